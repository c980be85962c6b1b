# The project's version (project(VERSION) in the top-level list file) as the
# files of a release carry it; nothing else states it.
#
# invctl_set_file_version(<target> <description>): on Windows, a VERSIONINFO
# resource (what Properties > Details shows of the DLL or program) with the
# version and the description; elsewhere nothing.

if(WIN32)
  enable_language(RC)
endif()

function(invctl_set_file_version target description)
  if(NOT WIN32)
    return()
  endif()
  set(INVCTL_RC_DESCRIPTION "${description}")
  set(INVCTL_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(INVCTL_RC_FILE_TYPE VFT_APP)
  else()
    set(INVCTL_RC_FILE_TYPE VFT_DLL)
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}.in" @ONLY)
  # The file name is known only at generation time.
  file(GENERATE OUTPUT "${rc}" INPUT "${rc}.in")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
