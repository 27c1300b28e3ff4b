# What `cmake --install` puts in place and how `cpack -G DEB` packs it. The three programs install
# themselves (their folders' install() rules); this file adds the desktop's files: the launcher,
# the AppStream metainfo and the application icon in the hicolor theme, and the service's systemd
# unit. Nothing else of the build
# tree (test programs, static libraries, the drawing tools) is installed.
include(GNUInstallDirs)

set(HALYARD_APP_ID io.github.halyard.Halyard)
set(HALYARD_APP_ICON_SIZES 16 24 32 48 64 128 256)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/${HALYARD_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${HALYARD_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Drawn by ui/tools/draw_resources.cpp (res/draw-resources.sh) and committed, like res/icons/.
foreach(size ${HALYARD_APP_ICON_SIZES})
  install(FILES ${PROJECT_SOURCE_DIR}/res/app-icon/halyard-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME halyard.png)
endforeach()

# The unit names the installed program, so it is written when installing: the prefix is known
# only then (`cmake --install --prefix`, CPack's /usr).
set(HALYARD_SERVER_UNIT ${PROJECT_SOURCE_DIR}/packaging/halyard-server.service)
set(HALYARD_SERVER_UNIT_BUILT ${PROJECT_BINARY_DIR}/packaging/halyard-server.service)
install(CODE "
  set(HALYARD_SERVER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/halyard-server\")
  configure_file(\"${HALYARD_SERVER_UNIT}\" \"${HALYARD_SERVER_UNIT_BUILT}\" @ONLY)
")
install(FILES ${HALYARD_SERVER_UNIT_BUILT} DESTINATION lib/systemd/system)

set(CPACK_PACKAGE_NAME halyard)
set(CPACK_PACKAGE_VENDOR "Halyard developers")
set(CPACK_PACKAGE_CONTACT "Halyard developers <halyard@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop proxy client serving local SOCKS5 and HTTP ports")
set(CPACK_PACKAGE_DESCRIPTION
    "Halyard logs an account in to a proxy server of a subscription service,
keeps the login alive and serves a local SOCKS5 port and a local HTTP
proxy port whose connections it carries through a tunnel to that server.
The package holds the Qt window (halyard), the same client without a
window (halyard-cli) and a reference service (halyard-server).")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Halyard)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # halyard_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the programs' shared libraries

include(CPack)
