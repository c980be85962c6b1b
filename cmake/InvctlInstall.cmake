# What a release holds, as `cmake --install` lays it out in a prefix;
# scripts/release installs it into a staging folder and archives that.
#
# Linux: a prefix as /usr/local is one, so that the unpacked tarball runs
# from anywhere and can be copied into /usr/local as it is:
#   bin/simhost, lib/libinvctl.so.MAJOR.MINOR.PATCH with its SONAME link and
#   the link linkers take, lib/simhost/ (the instruction counter that
#   simhost --firmware has QEMU load), include/invctl.h, lib/pkgconfig/invctl.pc,
#   lib/cmake/invctl/ (find_package(invctl), target invctl::invctl),
#   share/man/man1/simhost.1, share/doc/invctl/ (the user docs, examples,
#   changelog, licence), and README.md and LICENSE at the top for whoever
#   unpacks it. simhost finds the block in ../lib (host/blocks/loaded_block.cpp).
# Windows: one flat folder, simhost.exe beside the DLL it loads (Windows
#   looks beside the program), README.txt and LICENSE.txt in CRLF text.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The pages for users of a release; the rest of docs/ (the source tree's
# layout, hardening, the wine notes, the benchmarks' figures) is for those
# who build and change the project.
set(INVCTL_USER_PAGES block.md design-page.md fmu.md html-page.md ngspice.md release.md simhost.md
    sweeps.md windows.md)
set(INVCTL_USER_PICTURES design-page.png design-page-rule.png design-page-unstable.png
    ngspice-switched.png simhost-page-run.png simhost-page-zoom.png simhost-result.png
    sweep-bode.png sweep-page-heat-maps.png)
list(TRANSFORM INVCTL_USER_PAGES PREPEND "${PROJECT_SOURCE_DIR}/docs/")
list(TRANSFORM INVCTL_USER_PICTURES PREPEND "${PROJECT_SOURCE_DIR}/docs/")

if(WIN32)
  # On Windows the DLL alone, without its import library (a simulator loads
  # it at run time).
  install(TARGETS invctl simhost RUNTIME DESTINATION .)
  install(FILES "${PROJECT_SOURCE_DIR}/include/invctl.h" DESTINATION include)
  install(FILES "${PROJECT_SOURCE_DIR}/CHANGELOG.md" DESTINATION .)
  install(FILES ${INVCTL_USER_PAGES} ${INVCTL_USER_PICTURES} DESTINATION docs)
  # The pages a Windows user opens first, in text Notepad shows: which
  # simulator this DLL is for, and the licence.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(INVCTL_WORD_SIZE 32)
    set(INVCTL_ARCHITECTURE x86)
    set(INVCTL_OTHER_WORD_SIZE 64)
    set(INVCTL_OTHER_ARCHITECTURE x64)
  else()
    set(INVCTL_WORD_SIZE 64)
    set(INVCTL_ARCHITECTURE x64)
    set(INVCTL_OTHER_WORD_SIZE 32)
    set(INVCTL_OTHER_ARCHITECTURE x86)
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt.in"
                 "${PROJECT_BINARY_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF)
  configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_BINARY_DIR}/LICENSE.txt" @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/LICENSE.txt" DESTINATION .)
  return()
endif()

set(INVCTL_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/invctl")
install(TARGETS simhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS invctl LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# simhost --firmware's instruction counter, a plugin QEMU loads: a private
# folder of simhost's, where it looks (host/cli/firmware_mode.cpp).
if(TARGET simhost_instruction_counter)
  install(TARGETS simhost_instruction_counter LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/simhost)
endif()
install(FILES "${PROJECT_SOURCE_DIR}/include/invctl.h" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(invctl), which gives invctl::invctl, and pkg-config's invctl:
# both find the prefix from where they are, so that they hold wherever it is
# copied. scripts/release fills the same templates with Debian's folders.
file(RELATIVE_PATH INVCTL_LIBDIR_TO_INCLUDEDIR "/prefix/${CMAKE_INSTALL_LIBDIR}"
     "/prefix/${CMAKE_INSTALL_INCLUDEDIR}")
set(INVCTL_CMAKE_LIBDIR "\${CMAKE_CURRENT_LIST_DIR}/../..")
set(INVCTL_CMAKE_INCLUDEDIR "\${CMAKE_CURRENT_LIST_DIR}/../../${INVCTL_LIBDIR_TO_INCLUDEDIR}")
set(INVCTL_PC_LIBDIR "\${pcfiledir}/..")
set(INVCTL_PC_INCLUDEDIR "\${pcfiledir}/../${INVCTL_LIBDIR_TO_INCLUDEDIR}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/invctlConfig.cmake.in"
               "${PROJECT_BINARY_DIR}/invctlConfig.cmake" @ONLY)
# A new MAJOR version changes the outputs' bits: only the same MAJOR will do.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/invctlConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/invctlConfig.cmake" "${PROJECT_BINARY_DIR}/invctlConfigVersion.cmake"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/invctl)
configure_file("${PROJECT_SOURCE_DIR}/packaging/invctl.pc.in" "${PROJECT_BINARY_DIR}/invctl.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/invctl.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page, written by this build's simhost_manual_page from the
# flags and exit statuses simhost has, dated by SOURCE_DATE_EPOCH where it
# is set (a release: the commit's time), else today. A cross build runs the
# writer through its emulator, or installs no page when it has none.
if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "\" \"" invctl_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(invctl_emulator)
    set(invctl_emulator "\"${invctl_emulator}\"")
  endif()
  install(CODE "
    string(TIMESTAMP invctl_manual_date \"%Y-%m-%d\" UTC)
    execute_process(COMMAND ${invctl_emulator} \"$<TARGET_FILE:simhost_manual_page>\" \"\${invctl_manual_date}\"
                    OUTPUT_FILE \"${PROJECT_BINARY_DIR}/simhost.1\" RESULT_VARIABLE invctl_manual_status)
    if(NOT invctl_manual_status EQUAL 0)
      message(FATAL_ERROR \"simhost_manual_page failed: \${invctl_manual_status}\")
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
         TYPE FILE FILES \"${PROJECT_BINARY_DIR}/simhost.1\")")
endif()

install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux-readme.md" DESTINATION . RENAME README.md)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)
# The README again beside the docs, which link to it as ../README.md.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux-readme.md" DESTINATION ${INVCTL_DOC_DIR} RENAME README.md)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/CHANGELOG.md" DESTINATION ${INVCTL_DOC_DIR})
install(FILES ${INVCTL_USER_PAGES} ${INVCTL_USER_PICTURES} DESTINATION ${INVCTL_DOC_DIR}/docs)
# The netlists of simhost --netlist, which runs ngspice on Linux.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples" DESTINATION ${INVCTL_DOC_DIR})
