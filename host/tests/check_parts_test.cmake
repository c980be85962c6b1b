cmake_minimum_required(VERSION 3.25)
# check_parts.cmake on small trees of its own: each include that goes around
# the table of parts is refused, with the include named, and a tree of
# includes within the table passes. Run as
#   cmake -DCHECK=check_parts.cmake -DSCRATCH=folder -P check_parts_test.cmake

set(root "${SCRATCH}/host")
set(outside "${SCRATCH}/outside")
file(REMOVE_RECURSE "${SCRATCH}")
foreach(file base/text.h sweep/grid.h cli/mode.h engine/circuit.h)
  file(WRITE "${root}/${file}" "#pragma once\n")
endforeach()
file(WRITE "${outside}/src/controller/state.h" "#pragma once\n")
file(WRITE "${outside}/fmu/instance.h" "#pragma once\n")
set(parts "controller:" "fmu:" "base:" "engine:base" "sweep:engine base controller"
          "cli:sweep engine base")
set(outside_parts "controller=${outside}/src" "fmu=${outside}")

# Each case: the part, its file's include line, and a part of the refusal
# (empty: the check passes).
set(cases
  "engine|#include \"../cli/mode.h\"|includes ../cli/mode.h: spell it from host/"
  "engine|#include \"./circuit.h\"|includes ./circuit.h: spell it from host/"
  "engine|#include <sweep/grid.h>|includes sweep/grid.h: engine/ may include only base, engine"
  "engine|#include \"sweep/grid.h\"|includes sweep/grid.h: engine/ may include only base, engine"
  "engine|  #  include \"cli/mode.h\"|includes cli/mode.h: engine/ may include only base, engine"
  "engine|#include \"grid.h\"|includes \"grid.h\": spell it from its part (sweep/grid.h)"
  "engine|#include \"instance.h\"|includes \"instance.h\": spell it from its part (fmu/instance.h)"
  "engine|#include \"controller/state.h\"|includes controller/state.h: engine/ may include only base, engine"
  "cli|#include <fmu/instance.h>|includes fmu/instance.h: cli/ may include only sweep, engine, base, cli"
  "sweep|#include \"controller/state.h\"|"
  "engine|#include \"base/text.h\"|"
  "engine|#include <vector>|"
  "engine|#include <sweep/sharedspice.h>|")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(LENGTH fields count)
  list(GET fields 0 part)
  list(GET fields 1 line)
  set(expected "")
  if(count GREATER 2)
    list(GET fields 2 expected)
  endif()
  file(REMOVE_RECURSE "${root}/${part}/case.cpp")
  file(WRITE "${root}/${part}/case.cpp" "${line}\nint x;\n")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DROOT=${root}" "-DPARTS=${parts}" "-DOUTSIDE=${outside_parts}"
            -P "${CHECK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE "${root}/${part}/case.cpp")
  string(REPLACE "\n" " " said "${out}${err}")
  string(REGEX REPLACE "  +" " " said "${said}")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      list(APPEND failures "${part}: ${line}: refused, but it keeps to the table: ${said}")
    endif()
  elseif(status EQUAL 0)
    list(APPEND failures "${part}: ${line}: passed, but it goes around the table")
  else()
    string(FIND "${said}" "${part}/case.cpp ${expected}" at)
    if(at LESS 0)
      list(APPEND failures "${part}: ${line}: refused without \"${expected}\": ${said}")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the check of the table of parts:\n  ${text}")
endif()
list(LENGTH cases count)
message(STATUS "${count} includes judged as the table says")
