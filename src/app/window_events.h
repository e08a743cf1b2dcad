// The event handler of window "main": close to the tray, lay out the webviews, and tell
// the title bar when the maximized state changes.
#pragma once

#include "framework/app.h"

#include <memory>

namespace tovra {

// Main thread. Reaches Shell through the managed state.
void handle_window_event(
    const std::shared_ptr<fw::Window>& window, const fw::AppHandle& app, const fw::WindowEvent& event);

// Places every webview of the window at (0, 0) over its whole logical inner size; the
// "titlebar" webview gets height 0. Nothing when the size or scale can't be read.
void layout_webviews(const std::shared_ptr<fw::Window>& window);

// Installs handle_window_event on the window.
void install_window_events(const std::shared_ptr<fw::Window>& window, const fw::AppHandle& app);

} // namespace tovra
