# What `cmake --install` puts where, and the packages `cpack` makes of it: a Debian package on Linux, a zip per Windows build.
include(GNUInstallDirs)

# Who maintains the package: set it where the package is made
# (-DQUILLFORT_PACKAGE_MAINTAINER="Name <address>"; scripts/package.sh takes
# DEBFULLNAME and DEBEMAIL, as Debian's own tools do). The default names the
# project itself, on the reserved .invalid domain, so that it can never reach
# a stranger.
set(QUILLFORT_PACKAGE_MAINTAINER "Quillfort developers <developers@quillfort.invalid>"
    CACHE STRING "The Debian package's maintainer, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${QUILLFORT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "timestamped zip backups of a project folder or of one file")
# Only what the install rules name goes into a package, at its top level.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

if(WIN32)
  # The program file, a note beside it, and the terms of what it holds
  # (libarchive, zlib, libgit2, PCRE2 and http-parser are linked in);
  # Windows readers expect CR LF.
  configure_file(res/tools-menu.txt.in README.txt NEWLINE_STYLE CRLF @ONLY)
  file(READ res/copyright terms)
  string(REPLACE "\n" "\r\n" terms "${terms}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT.txt "${terms}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS res/copyright)
  install(TARGETS quillfort RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT.txt
          DESTINATION .)
  # Named Quillfort-<version>-win32.zip or -win64.zip after the build's pointer size.
  set(CPACK_GENERATOR ZIP)
else()
  configure_file(docs/quillfort.1.in quillfort.1 @ONLY)
  install(TARGETS quillfort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillfort.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  foreach(size 16 32)
    install(FILES res/icon-${size}.png RENAME quillfort.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  # The copyright and the changelog, where Debian's policy wants them (cpack
  # compresses the changelog). The changelog's date is the build's, or
  # SOURCE_DATE_EPOCH's where that is set, as for reproducible builds.
  string(TIMESTAMP QUILLFORT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(res/changelog.in changelog @ONLY)
  install(FILES res/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillfort)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME quillfort)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # No Homepage field: the project has no web site of its own yet.
  set(CPACK_PACKAGE_DESCRIPTION [[Quillfort writes one zip archive per run into a _backups folder: of a
project's source files, or of one file. The archive's name carries the
local date and time, the mode and an optional label.]])
  # The linked libraries (libarchive, the C++ runtime) as dpkg-shlibdeps finds
  # them. GTK, ALSA, libedit and libgit2 are loaded only when present, so they
  # are recommended, not required; libgit2's package is the one that holds
  # the file the program loads.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgtk-3-0, libasound2, libedit2")
  get_filename_component(libgit2_folder ${QUILLFORT_LIBGIT2_FILE} DIRECTORY)
  execute_process(COMMAND dpkg-query -S ${libgit2_folder}/${QUILLFORT_LIBGIT2_SONAME}
                  OUTPUT_VARIABLE libgit2_owner RESULT_VARIABLE libgit2_found ERROR_QUIET)
  if(libgit2_found EQUAL 0 AND libgit2_owner MATCHES "^([^:,]+)")
    string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", ${CMAKE_MATCH_1}")
  endif()
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/compress_docs.cmake)
endif()

include(CPack)
