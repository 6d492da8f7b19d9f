# cmake --install <build> [--prefix <prefix>] lays out:
#   <prefix>/lib/vidtrawl/            the program folder: vidtrawl, Core.dll, avformat.dll (once
#                                     built), setting.ini, help/
#   <prefix>/bin/vidtrawl             a link to the program
#   <prefix>/share/applications/vidtrawl.desktop
#   <prefix>/share/icons/hicolor/{scalable,NxN}/apps/vidtrawl.{svg,png}
#   <prefix>/share/vidtrawl/extension/  the browser extension, for loading unpacked
# Where the program folder is writable by its user (a per-user prefix such as ~/.local) the
# settings stay beside the program; a system install keeps each user's in ~/.config/vidtrawl/.
include(GNUInstallDirs)
set(VIDTRAWL_INSTALL_DIR lib/vidtrawl)
file(RELATIVE_PATH VIDTRAWL_LINK_TARGET /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${VIDTRAWL_INSTALL_DIR}/vidtrawl)

install(TARGETS vidtrawl RUNTIME DESTINATION ${VIDTRAWL_INSTALL_DIR})
install(TARGETS CoreHook LIBRARY DESTINATION ${VIDTRAWL_INSTALL_DIR})
install(PROGRAMS ${VIDTRAWL_PROGRAM_DIR}/avformat.dll DESTINATION ${VIDTRAWL_INSTALL_DIR} OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/assets/setting.ini DESTINATION ${VIDTRAWL_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/help/ DESTINATION ${VIDTRAWL_INSTALL_DIR}/help)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/extension/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vidtrawl/extension)

install(FILES ${PROJECT_SOURCE_DIR}/assets/art/vidtrawl.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${VIDTRAWL_ICON_SIZES})
    install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/vidtrawl.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The link and the desktop entry name the program by the prefix chosen at install time.
install(CODE "
    set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${dest}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${VIDTRAWL_LINK_TARGET}\" \"\${dest}/${CMAKE_INSTALL_BINDIR}/vidtrawl\" SYMBOLIC)
    message(STATUS \"Installing: \${dest}/${CMAKE_INSTALL_BINDIR}/vidtrawl\")
    set(VIDTRAWL_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${VIDTRAWL_INSTALL_DIR}/vidtrawl\")
    configure_file(\"${PROJECT_SOURCE_DIR}/assets/vidtrawl.desktop.in\"
                   \"\${dest}/${CMAKE_INSTALL_DATADIR}/applications/vidtrawl.desktop\" @ONLY)
    message(STATUS \"Installing: \${dest}/${CMAKE_INSTALL_DATADIR}/applications/vidtrawl.desktop\")
")
