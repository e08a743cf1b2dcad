# Install rules and the Debian package.
#
#   cmake --install build --prefix ~/.local     (a per-user install)
#   cd build && cpack -G DEB                     (tovra-desktop_<version>-1_<arch>.deb, prefix /usr)
#
# What gets installed: the executable, the desktop entry named after the app identifier
# (it registers the "tovra" scheme and lets the desktop start the app over D-Bus), the
# D-Bus service file that such a start goes through, and the icons in the hicolor theme.
include(GNUInstallDirs)

# A build that trusts the published test key (whose secret half is in this repository) must
# never be installed or packaged: anyone could sign an update it accepts. The refusal runs
# before any file is copied, for cmake --install and for cpack alike. The end-to-end test of
# the install copies such a build into a scratch prefix, and says so with
# -DTOVRA_SCRATCH_INSTALL_OF_TEST_BUILD=ON on `cmake -P cmake_install.cmake`; cpack never can.
if(TOVRA_TEST_KEYS)
  set(TOVRA_TEST_KEY_REFUSAL
    "this build was configured with TOVRA_TEST_KEYS=ON: its tovra trusts the published test update key (tests/data/update/test-only.pub, whose secret key is in the repository), so anyone could sign an update it installs. Install or package a build configured without it (scripts/run builds one into build/).")
  install(CODE "
    if(NOT TOVRA_SCRATCH_INSTALL_OF_TEST_BUILD OR CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?$\")
      message(FATAL_ERROR \"refusing to install: ${TOVRA_TEST_KEY_REFUSAL}\")
    endif()
  ")
endif()

set(TOVRA_ICON_SIZES 16 24 32 48 64 128 256 512)

install(TARGETS tovra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry and the D-Bus service file name the executable, whose place is only
# known when installing (--prefix, or /usr inside the package): both are written then.
install(CODE "
  set(TOVRA_APP_ID \"${TOVRA_APP_ID}\")
  set(TOVRA_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TOVRA_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(TOVRA_PACKAGING \"${CMAKE_SOURCE_DIR}/packaging\")
  set(TOVRA_STAGE \"${CMAKE_BINARY_DIR}/packaging/install\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install-entries.cmake\")
")

# The icons, drawn by scripts/make-icons, one per hicolor size and named after the entry.
foreach(size ${TOVRA_ICON_SIZES})
  set(icon ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}x${size}/${TOVRA_APP_ID}.png)
  if(NOT EXISTS ${icon})
    message(FATAL_ERROR "missing icon ${icon}: run scripts/make-icons")
  endif()
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The Debian package. Its files go under /usr; the scripts of packaging/debian register
# the scheme and the icons with the system once the files are in place.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovra-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane <desktop@${TOVRA_SERVICE_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tovra desktop, the desktop edition of Tovra")
set(CPACK_PACKAGE_DESCRIPTION
  "A native shell around the web service at ${TOVRA_SERVICE_DOMAIN}: its own window, notifications, a tray icon and tovra:// sign-in links.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Install with DESTDIR, so that the rules above see the package's own prefix (/usr), not
# the staging directory, when they write the executable's path into the entry and service.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${TOVRA_SERVICE_DOMAIN}")
# The libraries the executable links come from dpkg-shlibdeps; the rest is what the
# desktop needs around it (the icon theme the icons go into) and libcurl, which the
# updater opens with dlopen and shlibdeps therefore cannot see (7.85 for the
# protocol-list options).
find_program(TOVRA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOVRA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), hicolor-icon-theme")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgtk-3-0, libwebkit2gtk-4.1-0, libjavascriptcoregtk-4.1-0, libsoup-3.0-0, libglib2.0-0, libcurl4, libsodium23, libspdlog1.10-fmt9, libfmt9, libbrotli1, libicu72, libnotify4, libdbusmenu-glib4, hicolor-icon-theme")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# cpack reads this file before it installs anything: a test-key build is refused there too.
set(TOVRA_CPACK_CHECK ${CMAKE_BINARY_DIR}/packaging/cpack-project-config.cmake)
if(TOVRA_TEST_KEYS)
  file(WRITE ${TOVRA_CPACK_CHECK} "message(FATAL_ERROR \"refusing to package: ${TOVRA_TEST_KEY_REFUSAL}\")\n")
else()
  file(WRITE ${TOVRA_CPACK_CHECK} "")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${TOVRA_CPACK_CHECK})
include(CPack)
