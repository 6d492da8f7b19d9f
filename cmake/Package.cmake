# cpack --config <build>/CPackConfig.cmake -G DEB builds vidtrawl_<version>_<arch>.deb from what
# cmake --install lays out (see Install.cmake), always under /usr whatever prefix the build itself was
# configured with. scripts/package.sh drives it and also writes the browser extension's zip and xpi.
execute_process(COMMAND dpkg --print-architecture
                OUTPUT_VARIABLE VIDTRAWL_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE VIDTRAWL_DEB_ARCH_RC ERROR_QUIET)
if(NOT VIDTRAWL_DEB_ARCH_RC EQUAL 0 OR VIDTRAWL_DEB_ARCH STREQUAL "")
    set(VIDTRAWL_DEB_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vidtrawl)
set(CPACK_PACKAGE_VENDOR "Vidtrawl developers")
set(CPACK_PACKAGE_CONTACT "Vidtrawl developers <vidtrawl@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download manager that catches the videos and music your browser fetches")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "download manager that catches the videos and music your browser fetches
Vidtrawl notices the video and music files your browser fetches (through the
browser extension installed in /usr/share/vidtrawl/extension/), offers each for
download, downloads the accepted ones as jobs with progress and speed, and
converts them, or any file on disk, into one of 34 formats through FFmpeg.
It lives in the system tray.")

# The install code writes the link and the desktop entry with the prefix it is given, so CPack must
# stage with DESTDIR and the real /usr prefix: a staging prefix would end up in the entry's Exec line.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VIDTRAWL_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME "vidtrawl_${PROJECT_VERSION}_${VIDTRAWL_DEB_ARCH}.deb")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt 6, libcurl and SQLite come from what the binaries link (dpkg-shlibdeps); FFmpeg is a program
# the encoder front runs, which no linking shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")

include(CPack)
