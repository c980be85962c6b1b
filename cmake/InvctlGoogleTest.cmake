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
  endif()
else()
  find_package(GTest REQUIRED)
endif()
