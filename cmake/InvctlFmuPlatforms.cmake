# The platforms the FMUs have binaries for, one row each, and the one place
# that says so: fmu/CMakeLists.txt, fmu/assemble.cmake, simhost's FMU
# importer (a header generated from it), scripts/fmu and scripts/release
# (its archives, one a row) all read it. A new platform is one row here and its
# toolchain file in cmake/toolchains/ (and its presets).
#
# Columns: the preset that builds the binaries (its release preset is
# release-<preset>, building into build/release/<preset>); the system and
# processor of that build (CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR, x86
# processors as x86_64 and i686); the platform folder under binaries/ of
# FMI 2 and of FMI 3, "-" where that standard names none; the toolchain file
# in cmake/toolchains/, "-" for the native compiler; the binary's suffix.
#
# FMI 2.0 names folders for Windows, Linux and macOS on 32- and 64-bit x86
# only: 64-bit ARM Linux has none ("linux64" is x86-64), so the FMI 2 FMU
# holds the first three rows' binaries and FMI 3's aarch64-linux is in the
# FMI 3 FMU alone (docs/fmu.md).
set(INVCTL_FMU_PLATFORMS
  # preset  system   processor  FMI 2    FMI 3           toolchain                suffix
  "linux    Linux    x86_64     linux64  x86_64-linux    -                        .so"
  "win32    Windows  i686       win32    x86-windows     mingw-i686.cmake         .dll"
  "win64    Windows  x86_64     win64    x86_64-windows  mingw-x86_64.cmake       .dll"
  "aarch64  Linux    aarch64    -        aarch64-linux   aarch64-linux-gnu.cmake  .so")
set(INVCTL_FMU_PLATFORM_COLUMNS preset system processor fmi2 fmi3 toolchain suffix)

# invctl_fmu_platform_row(<row> <prefix>): sets <prefix>_<column> for each
# column of the row, "-" read as "".
function(invctl_fmu_platform_row row prefix)
  string(REGEX MATCHALL "[^ ]+" fields "${row}")
  foreach(column value IN ZIP_LISTS INVCTL_FMU_PLATFORM_COLUMNS fields)
    if(value STREQUAL "-")
      set(value "")
    endif()
    set(${prefix}_${column} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# invctl_fmu_platform_of(<system> <processor> <prefix>): the row of that
# system and processor as invctl_fmu_platform_row sets it; <prefix>_preset
# is empty where there is none.
function(invctl_fmu_platform_of system processor prefix)
  if(processor MATCHES "^(AMD64|amd64|x64)$")
    set(processor x86_64)
  elseif(processor MATCHES "^(i[3-6]86|x86)$")
    set(processor i686)
  elseif(processor STREQUAL "arm64")
    set(processor aarch64)
  endif()
  foreach(column IN LISTS INVCTL_FMU_PLATFORM_COLUMNS)
    set(${prefix}_${column} "" PARENT_SCOPE)
  endforeach()
  foreach(row IN LISTS INVCTL_FMU_PLATFORMS)
    invctl_fmu_platform_row("${row}" candidate)
    if(candidate_system STREQUAL system AND candidate_processor STREQUAL processor)
      foreach(column IN LISTS INVCTL_FMU_PLATFORM_COLUMNS)
        set(${prefix}_${column} "${candidate_${column}}" PARENT_SCOPE)
      endforeach()
      return()
    endif()
  endforeach()
endfunction()

# cmake -P cmake/InvctlFmuPlatforms.cmake: the table for the scripts, one
# row a line, "-" where a column is empty.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(row IN LISTS INVCTL_FMU_PLATFORMS)
    string(REGEX MATCHALL "[^ ]+" fields "${row}")
    list(JOIN fields " " line)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${line}")
  endforeach()
endif()
