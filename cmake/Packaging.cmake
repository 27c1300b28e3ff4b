# What `cmake --install` puts in place and how `cpack -G DEB` packs it, as two packages from one
# run, one per install component:
#   client  -> halyard         the window and halyard-cli, the launcher, the metainfo, the icons
#   server  -> halyard-server  the reference service and its systemd unit
# Each program installs itself with halyard_install_program() (its folder's CMakeLists.txt),
# which also makes its manual page. Nothing else of the build tree (test programs, static
# libraries, the drawing tools) is installed.
include(GNUInstallDirs)

set(HALYARD_APP_ID io.github.halyard.Halyard)
set(HALYARD_APP_ICON_SIZES 16 24 32 48 64 128 256)
set(HALYARD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(HALYARD_PACKAGING_BUILD_DIR ${PROJECT_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The sanitizer trees test; only the plain tree is installed and packaged.
if(HALYARD_SANITIZE OR HALYARD_TSAN OR HALYARD_FUZZ)
  set(HALYARD_PACKAGED_TREE OFF)
else()
  set(HALYARD_PACKAGED_TREE ON)
endif()

# An optimised plain tree is built with the hardening Debian gives its own packages: fortified
# libc calls, the stack protector, relocations read-only and bound at start (PIE is the
# compiler's default here). The fortified calls need the optimiser, so a Debug tree goes without.
if(HALYARD_PACKAGED_TREE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# The changelog's newest entry carries the package's version: the project's, the only one.
file(STRINGS ${HALYARD_PACKAGING_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^halyard \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${changelog_head}\": its newest entry "
                      "must be version ${PROJECT_VERSION}, the project's")
endif()

# Installs a program into a component's package with its manual page, made at build time from
# the program's --help by help2man and compressed.
function(halyard_install_program target component section summary)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  if(NOT HALYARD_PACKAGED_TREE)
    return()
  endif()
  set(page ${HALYARD_PACKAGING_BUILD_DIR}/man/${target}.${section}.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DSECTION=${section}
            -DSUMMARY=${summary} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake
    COMMENT "Writing the manual page ${target}(${section})"
    VERBATIM)
  add_custom_target(${target}_manual_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# The client's desktop files.
install(FILES ${HALYARD_PACKAGING_DIR}/${HALYARD_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${HALYARD_PACKAGING_DIR}/${HALYARD_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)
# Drawn by ui/tools/draw_resources.cpp (res/draw-resources.sh) and committed, like res/icons/.
foreach(size ${HALYARD_APP_ICON_SIZES})
  install(FILES ${PROJECT_SOURCE_DIR}/res/app-icon/halyard-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME halyard.png COMPONENT client)
endforeach()

# The service's systemd unit names the installed program, so it is written when installing:
# the prefix is known only then (`cmake --install --prefix`, CPack's /usr).
set(HALYARD_SERVER_UNIT ${HALYARD_PACKAGING_DIR}/halyard-server.service)
set(HALYARD_SERVER_UNIT_BUILT ${HALYARD_PACKAGING_BUILD_DIR}/halyard-server.service)
install(CODE "
  set(HALYARD_SERVER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/halyard-server\")
  configure_file(\"${HALYARD_SERVER_UNIT}\" \"${HALYARD_SERVER_UNIT_BUILT}\" @ONLY)
" COMPONENT server)
install(FILES ${HALYARD_SERVER_UNIT_BUILT} DESTINATION lib/systemd/system COMPONENT server)

# Each package's /usr/share/doc/PACKAGE: the machine-readable copyright file and the changelog,
# compressed as Debian wants it (gzip -9n).
set(HALYARD_CHANGELOG_BUILT ${HALYARD_PACKAGING_BUILD_DIR}/changelog)
if(HALYARD_PACKAGED_TREE)
  add_custom_command(
    OUTPUT ${HALYARD_CHANGELOG_BUILT}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${HALYARD_PACKAGING_DIR}/changelog ${HALYARD_CHANGELOG_BUILT}
    COMMAND gzip -9nf ${HALYARD_CHANGELOG_BUILT}
    DEPENDS ${HALYARD_PACKAGING_DIR}/changelog
    VERBATIM)
  add_custom_target(halyard_changelog ALL DEPENDS ${HALYARD_CHANGELOG_BUILT}.gz)
endif()
foreach(component client server)
  if(component STREQUAL "client")
    set(package halyard)
  else()
    set(package halyard-server)
  endif()
  install(FILES ${HALYARD_PACKAGING_DIR}/copyright ${HALYARD_CHANGELOG_BUILT}.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME halyard)
set(CPACK_PACKAGE_VENDOR "Halyard developers")
set(CPACK_PACKAGE_CONTACT "Halyard developers <halyard@example.org>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Halyard)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # halyard_<version>_<arch>.deb, halyard-server_...
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the programs' shared libraries
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME halyard)
# The window's one font family for CJK and Latin text.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS fonts-noto-cjk)
# The country ranges the routing reads; without them it routes by the other rules.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS libloc-database)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
    "desktop proxy client serving local SOCKS5 and HTTP ports
Halyard logs an account in to a proxy server of a subscription service,
keeps the login alive and serves a local SOCKS5 port and a local HTTP
proxy port whose connections it carries through a tunnel to that server.
The package holds the Qt window (halyard) with its tray icon, live
counters and run log, and the same client without a window (halyard-cli).")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME halyard-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "reference service for the Halyard proxy client
halyard-server speaks the server side of Halyard's tunnel: logins and
heartbeats, notices, the HTTP and SOCKS5 relays on the control port and
the enciphered server list on the list port, with its accounts in SQLite
or PostgreSQL. The package holds the program and a sandboxed systemd unit
that runs it under a dynamic user; the unit is not enabled on install.")

include(CPack)
