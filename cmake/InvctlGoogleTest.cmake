# GoogleTest for the test suites: the installed one for native builds, or
# built from its sources for a cross target that has none installed (Debian's
# googletest package puts the sources in /usr/src/googletest).

set(INVCTL_GTEST_SOURCE_DIR "" CACHE PATH
    "Build GoogleTest from these sources instead of using an installed one")

if(INVCTL_GTEST_SOURCE_DIR)
  # Built once, by the first directory that includes this; its targets are
  # visible everywhere after that.
  if(NOT TARGET gtest)
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    add_subdirectory("${INVCTL_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest"
                     EXCLUDE_FROM_ALL SYSTEM)
    # Not our code: its warnings must not fail our build. (Its build defines
    # the GTest::gtest and GTest::gtest_main aliases that the tests link.)
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    # Every test program for Windows waits, before it exits, for the threads
    # that are still starting (GoogleTest's own among them): see the file.
    # An interface source, so that it is compiled into each program itself
    # rather than into a library the linker could leave it out of.
    if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_sources(gtest_main INTERFACE
                     "${CMAKE_CURRENT_LIST_DIR}/../tests/support/threads_started_before_exit.cpp")
    endif()
  endif()
else()
  find_package(GTest REQUIRED)
endif()
