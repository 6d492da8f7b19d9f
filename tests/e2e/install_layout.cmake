# Installs the build into a fresh prefix and checks the layout a user gets.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<prefix> -P install_layout.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(f lib/vidtrawl/vidtrawl lib/vidtrawl/Core.dll lib/vidtrawl/setting.ini lib/vidtrawl/help/guide.html
          lib/vidtrawl/help/about.html share/applications/vidtrawl.desktop
          share/icons/hicolor/scalable/apps/vidtrawl.svg share/icons/hicolor/16x16/apps/vidtrawl.png
          share/icons/hicolor/256x256/apps/vidtrawl.png)
    if(NOT EXISTS ${PREFIX}/${f})
        message(FATAL_ERROR "missing after install: ${f}")
    endif()
endforeach()
if(EXISTS ${BUILD_DIR}/bin/avformat.dll AND NOT EXISTS ${PREFIX}/lib/vidtrawl/avformat.dll)
    message(FATAL_ERROR "avformat.dll was built but not installed")
endif()

file(READ ${PREFIX}/share/applications/vidtrawl.desktop desktop)
if(NOT desktop MATCHES "\nExec=\"${PREFIX}/lib/vidtrawl/vidtrawl\"\n" OR NOT desktop MATCHES "\nIcon=vidtrawl\n")
    message(FATAL_ERROR "the desktop entry does not name the installed program:\n${desktop}")
endif()

if(NOT IS_SYMLINK ${PREFIX}/bin/vidtrawl)
    message(FATAL_ERROR "bin/vidtrawl is not a link to the program")
endif()
execute_process(COMMAND ${PREFIX}/bin/vidtrawl --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^Vidtrawl [0-9]+\\.[0-9]+")
    message(FATAL_ERROR "bin/vidtrawl --version: ${rc} ${version}")
endif()
file(REMOVE_RECURSE ${PREFIX})
