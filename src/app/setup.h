// The setup hook and the main window: the start-up steps that run once on the main
// thread when the event loop starts, the launcher watchdog, and the pieces that bring
// the window forward from outside the page.
#pragma once

#include "framework/app.h"
#include "framework/clock.h"
#include "shell/main_window.h"
#include "shell/shell.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tovra {

inline constexpr std::chrono::seconds LAUNCHER_WATCHDOG_DELAY { 3 };

// The web app's two surface colours.
inline constexpr fw::Rgba LIGHT_BACKGROUND { 246, 248, 252, 255 };
inline constexpr fw::Rgba DARK_BACKGROUND { 12, 16, 24, 255 };

// The setup hook (main thread, once). A fatal step's error ends it at once.
fw::Result<void> setup_shell(const fw::AppHandle& app, std::shared_ptr<Shell> shell);

// "main": title, size, minimum size, hidden, with decorations.
fw::WindowConfig main_window_config();
// "content" on a local page path (with query), hooks not yet set.
fw::WebviewConfig content_webview_config(std::string launcher_path);
// Adds the webview "content" to a run-time capability being built.
void content_capability(fw::Capability& capability);
// The capabilities' URL pattern: the origin's serialisation followed by "/*".
std::string origin_pattern(const url::Url& origin);
// The window's background for its theme; the light one when the theme can't be read.
fw::Rgba window_background(const fw::Result<fw::Theme>& theme);
// "content"'s place: (0, 0), the logical inner size (physical size / scale factor).
fw::LogicalSize content_size(fw::PhysicalSize inner, double scale_factor);

// Body of the watchdog thread: after 3 s shows the window unless a page load did first
// (or the shell sits in the tray).
void launcher_watchdog(
    const std::shared_ptr<fw::Window>& window, const std::shared_ptr<Shell>& shell, fw::Clock& clock);

// A later start of the program: brings the window forward; its arguments are ignored.
void on_second_instance(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd);
// A reopen while no window is visible shows the window; everything else is ignored.
void handle_run_event(const fw::AppHandle& app, const fw::RunEvent& event);

} // namespace tovra
