# Checks a built Windows DLL as the Windows loader and a simulator see it,
# from the PE tables and code that the toolchain's objdump prints.
# Usage: cmake -DDLL=<file> -DOBJDUMP=<objdump> -DCHECK=<check>
#              [-DFUNCTIONS_HEADER=<header> -DSKIP=<regex>] -P check_windows_dll.cmake
#   exports  the export table names exactly one function, `simuser`, with no
#            leading underscore and no @N suffix (with FUNCTIONS_HEADER, an
#            FMU's: exactly the functions its list names)
#   imports  the DLL imports from KERNEL32.dll and msvcrt.dll only, so it
#            loads on any Windows without a compiler's runtime DLLs
#   code     (32-bit x86) `simuser` returns with a plain `ret`, the caller
#            removing the arguments (cdecl, not stdcall), and it and every
#            function it calls in the DLL contain no x87 instruction: all
#            arithmetic is in SSE2 doubles, never in 80-bit registers (for an
#            FMU: every export; calls to functions matching SKIP, the C
#            runtime's, are not followed)

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/expected_exports.cmake")
expected_exports(expected)

function(run_objdump out)
  execute_process(COMMAND "${OBJDUMP}" ${ARGN} "${DLL}" OUTPUT_VARIABLE text
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${ARGN} failed on ${DLL}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "exports")
  run_objdump(lines -p)
  # The name pointer table lists one "[ index] name" line per exported name.
  set(in_names FALSE)
  set(exported "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(in_names AND NOT line MATCHES "^[ \t]*$")
      set(in_names FALSE)
    endif()
  endforeach()
  list(SORT exported)
  if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "${DLL}: expected exactly the exports [${expected}]; found: [${exported}]")
  endif()
  message(STATUS "exports: ${exported}")

elseif(CHECK STREQUAL "imports")
  run_objdump(lines -p)
  set(imported "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      list(APPEND imported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT imported)
    message(FATAL_ERROR "${DLL}: no import table found")
  endif()
  foreach(name IN LISTS imported)
    string(TOLOWER "${name}" lower)
    if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
      message(FATAL_ERROR "${DLL} imports ${name}: only KERNEL32.dll and msvcrt.dll are allowed")
    endif()
  endforeach()
  message(STATUS "imports: ${imported}")

elseif(CHECK STREQUAL "code")
  # Symbols of 32-bit cdecl functions carry a leading underscore.
  list(TRANSFORM expected PREPEND _ OUTPUT_VARIABLE pending)
  set(entries ${pending})
  set(checked "")
  while(pending)
    list(POP_FRONT pending function)
    list(APPEND checked "${function}")
    run_objdump(lines -d --no-show-raw-insn "--disassemble=${function}")
    set(in_body FALSE)
    set(instructions 0)
    foreach(line IN LISTS lines)
      if(line MATCHES "^[0-9a-f]+ <(.+)>:$")
        set(in_body FALSE)
        if(CMAKE_MATCH_1 STREQUAL function)
          set(in_body TRUE)
        endif()
      elseif(in_body AND line MATCHES "^ *[0-9a-f]+:[ \t]+([a-z][a-z0-9]*)(.*)$")
        set(mnemonic "${CMAKE_MATCH_1}")
        set(operands "${CMAKE_MATCH_2}")
        math(EXPR instructions "${instructions} + 1")
        # Every x87 mnemonic, and no SSE one, begins with f. Even the x87
        # return of a double from a function that is not inlined would change
        # bits: loading a signalling NaN into st(0) quietens it.
        if(mnemonic MATCHES "^f")
          message(FATAL_ERROR "${function} uses the x87 unit: ${line}")
        endif()
        # The convention is the interface's: functions inside the DLL may use
        # another (C++ member functions are thiscall on 32-bit MinGW).
        if(mnemonic MATCHES "^ret" AND operands MATCHES "\\$" AND function IN_LIST entries)
          message(FATAL_ERROR "${function} removes its own arguments (not cdecl): ${line}")
        endif()
        # Direct calls to other functions of the DLL are checked as well;
        # calls through the import table leave the DLL.
        if(mnemonic STREQUAL "call" AND operands MATCHES "<([^+>]+)>"
           AND NOT CMAKE_MATCH_1 IN_LIST checked AND NOT CMAKE_MATCH_1 IN_LIST pending)
          set(callee "${CMAKE_MATCH_1}")
          if(NOT SKIP OR NOT callee MATCHES "${SKIP}")
            list(APPEND pending "${callee}")
          endif()
        endif()
      endif()
    endforeach()
    if(instructions EQUAL 0)
      message(FATAL_ERROR "${DLL}: no code found for ${function} (a stdcall function would be "
                          "named ${function}@N)")
    endif()
  endwhile()
  message(STATUS "cdecl returns and SSE2 arithmetic only in: ${checked}")

else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}': use exports, imports or code")
endif()
