# Install rules and the Debian package.
include(GNUInstallDirs)

set(TOVRA_APP_ID "com.quorvane.tovra.desktop")

install(TARGETS tovra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${TOVRA_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_SOURCE_DIR}/packaging/${TOVRA_APP_ID}.service.in
  ${CMAKE_BINARY_DIR}/packaging/${TOVRA_APP_ID}.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${TOVRA_APP_ID}.service
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
foreach(size 16 24 32 48 64 128 256 512)
  set(icon ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}x${size}/${TOVRA_APP_ID}.png)
  if(EXISTS ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovra-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane <desktop@${TOVRA_SERVICE_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tovra desktop: the desktop edition of Tovra")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libgtk-3-0, libwebkit2gtk-4.1-0, libcurl4, libsodium23, libspdlog1.10, libbrotli1, libicu72, libnotify4, libdbusmenu-glib4, desktop-file-utils, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
