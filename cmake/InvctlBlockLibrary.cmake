# invctl_add_block_library(<target> <source>...
#                          [EXPORT_CHECK <test prefix> [FUNCTIONS_HEADER <header>]
#                                                      [RUNTIME_CALLS <regex>]])
#
# A shared library built as a circuit simulator or an FMU importer loads it:
# only what INVCTL_EXPORT marks is visible, the C and C++ runtimes are linked
# statically (no runtime DLL to install beside it on Windows, no libstdc++
# on Linux), nothing is left undefined but the C library, and floating point
# is reproducible. Used by the block, the benchmarks' baseline, the
# conformance check's variants and the FMUs.
#
# EXPORT_CHECK adds the tests that the library is one a simulator can load
# on any machine of its platform, named after the prefix:
#   <prefix>_exports_only_its_functions: exactly `simuser` (or, with
#     FUNCTIONS_HEADER, the functions that header lists) is exported,
#     undecorated on Windows; on Linux nothing is needed beyond the C runtime
#   <prefix>_imports_only_kernel32_and_msvcrt (Windows): no compiler's
#     runtime DLL is needed
#   <prefix>_is_cdecl_with_sse2_arithmetic (32-bit Windows): every export
#     returns as cdecl and runs no x87 instruction; calls into functions
#     matching RUNTIME_CALLS (the C runtime's) are not followed
#   <prefix>_has_no_fused_multiply_add (GNU toolchains, every target): its
#     machine code holds no fused multiply-add instruction, which would
#     round a * b + c once and so change the last bits
#     (tests/check_no_fused_multiply_add.cmake)
# The Windows checks read the DLL with the GNU toolchain's objdump
# (tests/check_windows_dll.cmake); an MSVC build has none of them.
function(invctl_add_block_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_CHECK;FUNCTIONS_HEADER;RUNTIME_CALLS" "")
  add_library(${target} SHARED ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE invctl_controller invctl_headers)
  target_compile_definitions(${target} PRIVATE INVCTL_BUILDING_LIBRARY)
  invctl_set_warnings(${target})
  invctl_set_reproducible_fp(${target})
  # Linked by the C driver, so libstdc++ never enters the link.
  set_target_properties(${target} PROPERTIES
    LINKER_LANGUAGE C
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(MSVC)
    # The static C runtime: the DLL then imports KERNEL32 only and needs no
    # Visual C++ redistributable on the user's machine.
    set_target_properties(${target} PROPERTIES
      MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  else()
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
    target_link_options(${target} PRIVATE -static-libgcc)
    if(WIN32)
      set_target_properties(${target} PROPERTIES PREFIX "")  # invctl.dll, not libinvctl.dll
      # A DLL that needs libgcc_s or libwinpthread fails to load on a machine
      # without MinGW; KERNEL32 and msvcrt are always there.
      target_link_options(${target} PRIVATE -static)
    else()
      target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-z,relro,-z,now)
      # Under the sanitizers their runtime is linked into the executable that
      # loads the library, so the library's references to it stay undefined.
      if(NOT INVCTL_SANITIZE AND NOT INVCTL_SANITIZE_THREADS)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
      endif()
    endif()
  endif()
  if(INVCTL_SANITIZE)
    # Clang's function-type check gives the types of functions called
    # through pointers a type_info of default visibility, which would become
    # an export of the library.
    target_compile_options(${target} PRIVATE -fno-sanitize=function)
  endif()

  if(NOT arg_EXPORT_CHECK OR NOT INVCTL_BUILD_TESTS)
    return()
  endif()
  set(header_argument "")
  if(arg_FUNCTIONS_HEADER)
    set(header_argument "-DFUNCTIONS_HEADER=${arg_FUNCTIONS_HEADER}")
  endif()
  if(NOT MSVC)
    if(NOT CMAKE_OBJDUMP)
      message(FATAL_ERROR "objdump of the toolchain not found: the fused multiply-add check needs it")
    endif()
    add_test(NAME ${arg_EXPORT_CHECK}_has_no_fused_multiply_add
             COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
                     -P "${PROJECT_SOURCE_DIR}/tests/check_no_fused_multiply_add.cmake")
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME ${arg_EXPORT_CHECK}_exports_only_its_functions
             COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DREADELF=${CMAKE_READELF}
                     ${header_argument} -P "${PROJECT_SOURCE_DIR}/tests/check_library_exports.cmake")
  elseif(WIN32 AND NOT MSVC)
    if(NOT CMAKE_OBJDUMP)
      message(FATAL_ERROR "objdump of the toolchain not found: the DLL checks need it")
    endif()
    set(checks exports imports)
    set(name_exports ${arg_EXPORT_CHECK}_exports_only_its_functions)
    set(name_imports ${arg_EXPORT_CHECK}_imports_only_kernel32_and_msvcrt)
    set(name_code ${arg_EXPORT_CHECK}_is_cdecl_with_sse2_arithmetic)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      list(APPEND checks code)
    endif()
    set(skip_argument "")
    if(arg_RUNTIME_CALLS)
      set(skip_argument "-DSKIP=${arg_RUNTIME_CALLS}")
    endif()
    foreach(check IN LISTS checks)
      add_test(NAME ${name_${check}}
               COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
                       -DCHECK=${check} ${header_argument} ${skip_argument}
                       -P "${PROJECT_SOURCE_DIR}/tests/check_windows_dll.cmake")
    endforeach()
  endif()
endfunction()
