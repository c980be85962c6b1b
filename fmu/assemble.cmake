# Packs the two FMUs from the unpacked folders that the builds of the FMU
# platforms (cmake/InvctlFmuPlatforms.cmake: linux, win32, win64, aarch64)
# leave under build/<preset>/fmu, each archive with the binaries of every
# platform its FMI version names a folder for, then reads each archive back
# and checks it.
# Usage: cmake -DBUILD_ROOT=<build> -DOUTPUT=<folder> -P fmu/assemble.cmake
#   writes <folder>/invctl_fmi2.fmu and <folder>/invctl_fmi3.fmu
cmake_minimum_required(VERSION 3.25)

if(NOT BUILD_ROOT OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DBUILD_ROOT=<build> -DOUTPUT=<folder> -P assemble.cmake")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/InvctlFmuPlatforms.cmake")

foreach(version 2 3)
  set(name invctl_fmi${version})
  set(stage "${OUTPUT}/${name}")
  set(archive "${OUTPUT}/${name}.fmu")
  file(REMOVE_RECURSE "${stage}")
  file(REMOVE "${archive}")
  set(members modelDescription.xml)
  set(description "")
  foreach(row IN LISTS INVCTL_FMU_PLATFORMS)
    invctl_fmu_platform_row("${row}" row)
    set(preset "${row_preset}")
    set(platform "${row_fmi${version}}")
    if(NOT platform)
      continue()  # the standard names no folder for it
    endif()
    set(folder "${BUILD_ROOT}/${preset}/fmu/invctl-fmi${version}")
    set(binary "binaries/${platform}/${name}${row_suffix}")
    foreach(file modelDescription.xml "${binary}")
      if(NOT EXISTS "${folder}/${file}")
        message(FATAL_ERROR "${folder}/${file} is missing: build the FMUs of preset ${preset} "
                            "first (cmake --build --preset ${preset} --target fmus)")
      endif()
    endforeach()
    # One model description for every platform, or the archive would lie
    # about some of its binaries.
    file(READ "${folder}/modelDescription.xml" this_description)
    if(description AND NOT this_description STREQUAL description)
      message(FATAL_ERROR "the FMI ${version} model description of preset ${preset} differs "
                          "from that of preset linux: rebuild them all from the same sources")
    endif()
    set(description "${this_description}")
    file(COPY "${folder}/${binary}" DESTINATION "${stage}/binaries/${platform}")
    list(APPEND members "${binary}")
  endforeach()
  file(WRITE "${stage}/modelDescription.xml" "${description}")

  # The same sources give the same archive bytes: each member's time is the
  # commit's (SOURCE_DATE_EPOCH, which scripts/release sets) or else a fixed
  # one, in UTC (zip stores local times), its mode fixed, and zip -X leaves
  # out the fields that would hold owners and access and change times.
  set(stamp "2000-01-01 00:00:00 UTC")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(stamp "@$ENV{SOURCE_DATE_EPOCH}")
  endif()
  list(TRANSFORM members PREPEND "${stage}/" OUTPUT_VARIABLE member_paths)
  file(CHMOD ${member_paths} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  find_program(ZIP zip REQUIRED)
  execute_process(COMMAND touch -d "${stamp}" ${members} WORKING_DIRECTORY "${stage}"
                  RESULT_VARIABLE touch_status)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP}" -q -X -D -9 "${archive}"
                          ${members}
                  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
  if(NOT touch_status EQUAL 0)
    set(status "${touch_status}")
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not write ${archive}")
  endif()

  # Read back: exactly the members, each the same bytes as packed.
  set(check "${OUTPUT}/${name}.check")
  file(REMOVE_RECURSE "${check}")
  file(MAKE_DIRECTORY "${check}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${archive}"
                  OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${archive}"
                  WORKING_DIRECTORY "${check}" RESULT_VARIABLE extract_status)
  if(NOT status EQUAL 0 OR NOT extract_status EQUAL 0)
    message(FATAL_ERROR "${archive} cannot be read back as a zip archive")
  endif()
  string(REGEX REPLACE "\n$" "" listed "${listed}")
  string(REPLACE "\n" ";" listed "${listed}")
  list(FILTER listed EXCLUDE REGEX "/$")  # directory entries
  set(expected_members ${members})
  list(SORT listed)
  list(SORT expected_members)
  if(NOT listed STREQUAL expected_members)
    message(FATAL_ERROR "${archive} holds [${listed}], not [${expected_members}]")
  endif()
  foreach(member IN LISTS members)
    file(SHA256 "${stage}/${member}" packed)
    file(SHA256 "${check}/${member}" unpacked)
    if(NOT packed STREQUAL unpacked)
      message(FATAL_ERROR "${member} in ${archive} is not the file that was packed")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${check}")
  message(STATUS "${archive}: ${members}")
endforeach()
