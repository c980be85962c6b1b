# Checks the built shared library as the platform loader sees it: `simuser`
# is its only exported symbol and it needs nothing beyond the C runtime.
# Usage: cmake -DLIBRARY=<file> -DREADELF=<readelf> [-DFUNCTIONS_HEADER=<header>]
#              -P check_library_exports.cmake
# With FUNCTIONS_HEADER (an FMU's), the exports must be exactly the functions
# that its list X(return type, name, (parameters)) names.

include("${CMAKE_CURRENT_LIST_DIR}/expected_exports.cmake")

execute_process(COMMAND "${READELF}" --wide --dyn-syms "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()

# Defined (section index not UND), globally visible symbols.
set(exported "")
expected_exports(expected)
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ +[A-Z]+ +(GLOBAL|WEAK) +DEFAULT +([0-9]+) +([^ ]+)$")
    list(APPEND exported "${CMAKE_MATCH_3}")
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "expected exactly the exports [${expected}]; found: [${exported}]")
endif()

execute_process(COMMAND "${READELF}" --dynamic "${LIBRARY}"
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed_lines "${dynamic}")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" needed "${line}")
  if(NOT needed MATCHES "^(libc|libm)\\.so\\.[0-9]+$")
    message(FATAL_ERROR "${LIBRARY} needs ${needed}; only the C runtime is allowed")
  endif()
endforeach()
message(STATUS "exports: ${exported}; needs: ${needed_lines}")
