// The app's one window, which setup builds and every feature may bring forward, and the
// webview in it that shows the web app.
#pragma once

#include "framework/app.h"

#include <string_view>

namespace tovra {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view CONTENT_WEBVIEW = "content";

// Any thread: unminimizes, shows and focuses "main"; nothing when it does not exist.
void show_main_window(const fw::AppHandle& app);

} // namespace tovra
