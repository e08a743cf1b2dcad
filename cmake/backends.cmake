# The real backend: GTK 3, WebKitGTK 4.1, GIO/D-Bus, libcurl, libnotify, libdbusmenu.
# Only this library sees their headers.
function(tovra_backend_gtk name)
  pkg_check_modules(GTKDEPS REQUIRED IMPORTED_TARGET
    gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 gio-2.0 gio-unix-2.0 libnotify dbusmenu-glib-0.4)
  # libcurl is opened with dlopen on first use (updater.cpp): only its headers are needed here,
  # so the executable does not map it and its dependencies at every start.
  pkg_check_modules(CURL REQUIRED libcurl)
  # Those standing on it see its entry, the updater client and the executable's helpers; its
  # own header stays private.
  tovra_floor(${name} DIR framework/gtk BELOW tovra_framework tovra_url tovra_text
    EXPORTS framework/gtk/create_app.h framework/gtk/curl_updater.h framework/gtk/executable.h
      framework/gtk/renderer.h
    PRIVATE_LINK PkgConfig::GTKDEPS ${CMAKE_DL_LIBS})
  target_include_directories(${name} SYSTEM PRIVATE ${CURL_INCLUDE_DIRS})
endfunction()
