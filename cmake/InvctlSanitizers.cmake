# INVCTL_SANITIZE: every target of the project, the block and whatever links
# or loads it, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# INVCTL_SANITIZE_THREADS: the same with ThreadSanitizer instead, which cannot
# be combined with AddressSanitizer (preset tsan: the FMUs' tests).
#
# Included from the top-level list file before any target is defined, so the
# directory-wide options reach every target added later, in any subdirectory.
#
# float-cast-overflow and signed-integer-overflow are named explicitly: GCC's
# -fsanitize=undefined leaves the first out. float-divide-by-zero stays off on
# purpose: the block divides by a zero frequency, bus voltage or step and
# takes the IEEE-754 infinity or NaN as its result.

option(INVCTL_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer"
       OFF)
option(INVCTL_SANITIZE_THREADS "Build every target with ThreadSanitizer" OFF)
if(INVCTL_SANITIZE AND INVCTL_SANITIZE_THREADS)
  message(FATAL_ERROR "INVCTL_SANITIZE and INVCTL_SANITIZE_THREADS exclude each other")
endif()

if(INVCTL_SANITIZE)
  # Clang links the sanitizer runtime into executables only, so the block's
  # shared library keeps needing nothing beyond the C runtime; GCC would add
  # its libasan and libubsan as dependencies of the library.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "INVCTL_SANITIZE needs Clang for C and C++ (the sanitize preset uses clang 14)")
  endif()
  set(INVCTL_SANITIZER_FLAGS
      -fsanitize=address,undefined
      -fsanitize=float-cast-overflow,signed-integer-overflow
      -fno-sanitize=float-divide-by-zero
      -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${INVCTL_SANITIZER_FLAGS})
  add_link_options(${INVCTL_SANITIZER_FLAGS})
endif()

if(INVCTL_SANITIZE_THREADS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "INVCTL_SANITIZE_THREADS needs Clang for C and C++ (the tsan preset uses clang 14)")
  endif()
  set(INVCTL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${INVCTL_SANITIZER_FLAGS})
  add_link_options(${INVCTL_SANITIZER_FLAGS})
endif()
