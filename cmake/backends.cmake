# The real backend: GTK 3, WebKitGTK 4.1, GIO/D-Bus, libcurl, libnotify, libdbusmenu.
# Only this library sees their headers.
function(tovra_backend_gtk name)
  pkg_check_modules(GTKDEPS REQUIRED IMPORTED_TARGET
    gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 gio-2.0 gio-unix-2.0 libnotify dbusmenu-glib-0.4)
  # libcurl is opened with dlopen on first use (updater.cpp): only its headers are needed here,
  # so the executable does not map it and its dependencies at every start.
  pkg_check_modules(CURL REQUIRED libcurl)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/framework/gtk/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TOVRA_WARNINGS} -Wno-deprecated-declarations)
  target_include_directories(${name} SYSTEM PRIVATE ${CURL_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC tovra_framework PkgConfig::GTKDEPS ${CMAKE_DL_LIBS})
endfunction()
