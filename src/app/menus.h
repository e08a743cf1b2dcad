// The app menu, the tray icon with its menu, and open at login. The menus' state
// (`Menus`, `TrayMenu`) is in shell/ui_state.h, where the update feature reaches it.
#pragma once

#include "framework/app.h"
#include "framework/login_item.h"
#include "framework/menu.h"
#include "framework/result.h"
#include "framework/tray.h"
#include "shell/ui_state.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tovra {

// Menu item ids, as handle_menu_event receives them.
inline constexpr std::string_view MENU_OPEN = "open";
inline constexpr std::string_view MENU_OPEN_AT_LOGIN = "open-at-login";
inline constexpr std::string_view MENU_RELOAD = "reload";
inline constexpr std::string_view MENU_QUIT = "quit";
inline constexpr std::string_view MENU_VERSION = "version";
inline constexpr std::string_view MENU_UPDATE = "update";

inline constexpr std::string_view TRAY_ID = "tovra";
inline constexpr std::string_view TRAY_LOG_TARGET = "tovra_desktop_lib::tray::other";

// Builds the app menu with the labels of `lang`, the check item in the given state,
// and manages it. An error ends the setup.
fw::Result<void> build_app_menu(const fw::AppHandle& app, std::string_view lang, bool open_at_login);
// Builds the tray menu and the tray icon and manages `TrayMenu`. On success the caller
// sets `Shell::tray_present`.
fw::Result<void> build_tray(const fw::AppHandle& app, std::string_view lang, bool open_at_login);

// Setup's menu and tray steps: reads the open-at-login state, builds and manages the app
// menu (its error ends the setup), then the tray (a failure is logged and leaves no
// tray; `Shell::tray_present` is set on success). Returns the open-at-login state.
fw::Result<bool> setup_menus_and_tray(const fw::AppHandle& app, std::string_view lang);
// Setup's line once the menus and the update state are in place.
void log_menus_ready(std::string_view lang, bool open_at_login);

// Menu events of both menus (main thread).
void handle_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event);
// Tray icon events (main thread): a released left click shows or hides the window.
void handle_tray_event(const fw::AppHandle& app, const fw::TrayEvent& event);
// Hides the window; an error is ignored.
void hide_window(const std::shared_ptr<fw::Window>& window);

// True when the login item is on; false without a login-item service or on an error.
bool open_at_login_enabled(const fw::AppHandle& app);
// The login item of the application "Tovra"; none (logged) when it can't be had.
std::shared_ptr<fw::LoginItem> login_item_launcher(const fw::AppHandle& app);
// Turns open at login over and checks both menus' items to the state read back.
void toggle_open_at_login(const fw::AppHandle& app);

} // namespace tovra
