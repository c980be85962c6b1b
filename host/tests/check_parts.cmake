cmake_minimum_required(VERSION 3.25)
# Holds simhost's code to its table of parts (SIMHOST_PARTS in
# host/CMakeLists.txt): every include of a part's code (its tests aside),
# quoted or in angle brackets, is spelt from its part's root ("engine/x.h",
# never "../engine/x.h" or a bare "x.h" that is some part's file) and names
# the part itself or one the table lets it include. The table also holds
# parts outside host/ (the block's own controller/, the FMI declarations of
# fmu/), each with the folder its includes are spelt from. Run as
#   cmake -DROOT=host -DPARTS="base:;engine:base;..." \
#         -DOUTSIDE="controller=src;fmu=." -P check_parts.cmake
# and fails naming every include that breaks the table.

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
set(names "")
foreach(entry IN LISTS PARTS)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 part)
  list(APPEND names "${part}")
endforeach()
# Where each part's includes are found: host/ for its own parts.
foreach(part IN LISTS names)
  set(root_${part} "${ROOT}")
endforeach()
foreach(entry IN LISTS OUTSIDE)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 part)
  list(GET pair 1 folder)
  get_filename_component(root_${part} "${folder}" ABSOLUTE)
  if(NOT part IN_LIST names)
    message(FATAL_ERROR "OUTSIDE names ${part}, which the table of parts lacks")
  endif()
endforeach()

# Every part's files, for the bare names.
set(every_file "")
foreach(part IN LISTS names)
  file(GLOB_RECURSE files RELATIVE "${root_${part}}" "${root_${part}}/${part}/*")
  list(FILTER files EXCLUDE REGEX "/tests/|/node_modules/")
  list(APPEND every_file ${files})
endforeach()

set(faults "")
foreach(entry IN LISTS PARTS)
  string(FIND "${entry}" ":" colon)
  string(SUBSTRING "${entry}" 0 ${colon} part)
  math(EXPR after "${colon} + 1")
  string(SUBSTRING "${entry}" ${after} -1 allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  list(APPEND allowed "${part}")
  list(JOIN allowed ", " may)
  if(NOT root_${part} STREQUAL ROOT)
    continue()  # a part outside host/: only what it may be included by
  endif()
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${part}/*.h" "${ROOT}/${part}/*.cpp"
       "${ROOT}/${part}/*.c")
  foreach(source IN LISTS sources)
    if(source MATCHES "/tests/")
      continue()
    endif()
    file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*" "\\1;\\2" parsed
                           "${line}")
      list(GET parsed 0 quote)
      list(GET parsed 1 included)
      if(included MATCHES "(^|/)\\.\\.?/")
        list(APPEND faults "${source} includes ${included}: spell it from host/, without ./ or ../")
        continue()
      endif()
      if(included MATCHES "^([^/]+)/")
        set(target_part "${CMAKE_MATCH_1}")
        if(NOT target_part IN_LIST names)
          continue()
        endif()
        # In angle brackets, a name that is no file of the part is a
        # system header of the same first folder (<ngspice/sharedspice.h>).
        if(quote STREQUAL "<" AND NOT EXISTS "${root_${target_part}}/${included}")
          continue()
        endif()
        if(NOT target_part IN_LIST allowed)
          list(APPEND faults "${source} includes ${included}: ${part}/ may include only ${may}")
        endif()
      elseif(quote STREQUAL "\"")
        # A bare name that is some part's file would bypass the table.
        string(REPLACE "." "\\." pattern "${included}")
        set(same ${every_file})
        list(FILTER same INCLUDE REGEX "/${pattern}$")
        if(same)
          list(APPEND faults "${source} includes \"${included}\": spell it from its part (${same})")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the table of parts:\n  ${text}")
endif()
list(LENGTH names count)
message(STATUS "${count} parts, every include downwards")
