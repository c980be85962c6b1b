# What a release holds, installed flat into one folder (the prefix): the
# block and simhost side by side (simhost loads the block beside itself by
# default), the header, the docs, and what belongs to the platform.
# scripts/release installs it into a staging folder and archives that.

include(GNUInstallDirs)

# On Linux also the versioned file and its SONAME link; on Windows the DLL
# alone, without its import library (a simulator loads it at run time).
install(TARGETS invctl simhost
        RUNTIME DESTINATION .
        LIBRARY DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/include/invctl.h" DESTINATION include)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/CHANGELOG.md" DESTINATION .)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

if(WIN32)
  # The page a Windows user opens first: which simulator this DLL is for.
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
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows-first-page.txt.in"
                 "${PROJECT_BINARY_DIR}/README-FIRST.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/README-FIRST.txt" DESTINATION .)
else()
  # The netlists of simhost --netlist, which runs ngspice on Linux.
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples" DESTINATION .)
endif()
