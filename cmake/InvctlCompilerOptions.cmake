# Warning and floating-point settings shared by every target of the project.

# Strict warnings; every preset turns them into errors with
# CMAKE_COMPILE_WARNING_AS_ERROR, as CI builds them.
function(invctl_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wdouble-promotion -Wcast-align -Wformat=2 -Wundef -Wnull-dereference)
  endif()
endfunction()

# Every result must be the correctly rounded IEEE-754 double of its formula on
# every target: no fast-math, no fused multiply-add, and on 32-bit x86 SSE2
# instead of the x87 unit's 80-bit registers.
function(invctl_set_reproducible_fp target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_compile_options(${target} PRIVATE /arch:SSE2)
    endif()
  else()
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
    # 4-byte pointers on an x86 processor name: 32-bit x86 code, also when
    # the processor is named after a 64-bit host (-m32, a 32-bit MinGW
    # compiler driven by a 64-bit CMake).
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|x86_64|AMD64|amd64)$")
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()
