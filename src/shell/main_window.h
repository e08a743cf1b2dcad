// The app's one window, which setup builds and every feature may bring forward, and the
// webview in it that shows the web app.
#pragma once

#include "framework/app.h"

#include <string_view>

namespace tovra {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view CONTENT_WEBVIEW = "content";
// The argument of a start that keeps the window hidden in the tray.
inline constexpr std::string_view IN_TRAY_ARG = "--in-tray";

// Any thread: unminimizes, shows and focuses "main"; nothing when it does not exist.
void show_main_window(const fw::AppHandle& app);
// Whether "main" sits hidden in the tray: there is a tray icon and the window is not on
// screen (closed or hidden to the tray, or started there). Main thread, where the answer
// is the window's state at this moment.
bool main_window_in_tray(const fw::AppHandle& app);

} // namespace tovra
