// The window's surroundings that features below the setup change: the app menu and the
// tray menu with their update items, and the title-bar page. Setup builds them
// (app/menus.h, app/titlebar.h) and manages this state; a feature reaches them only
// through it.
//
// `Menus` and `TrayMenu` are managed state (`app->try_state<Menus>()`); `TrayMenu` only
// exists when the tray icon was built. Their items are shared handles: a change made
// through them shows in the menu, from any thread.
#pragma once

#include "framework/app.h"
#include "framework/menu.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tovra {

// The app menu, shown only as a popup from the title-bar page.
struct Menus {
    std::shared_ptr<fw::Menu> menu;
    // Made with the menu but not in it until a newer version is found; it then goes to
    // the top with a separator below it, once (`update_shown`).
    std::shared_ptr<fw::MenuItem> update;
    std::shared_ptr<fw::MenuItem> open_at_login;
    std::shared_ptr<fw::MenuItem> reload;
    std::shared_ptr<fw::MenuItem> quit;
    std::shared_ptr<fw::MenuItem> version;
    std::atomic<bool> update_shown { false };
};

// The tray icon's menu.
struct TrayMenu {
    std::shared_ptr<fw::Menu> menu;
    std::shared_ptr<fw::MenuItem> update; // as in Menus
    std::shared_ptr<fw::MenuItem> open;
    std::shared_ptr<fw::MenuItem> open_at_login;
    std::shared_ptr<fw::MenuItem> quit;
    std::atomic<bool> update_shown { false };
};

// Sets the label of the update item in both menus; the first time only, inserts it at the
// top of each menu with a separator below it. Main thread, where the menus change.
void place_update_items(const fw::AppHandle& app, const std::string& label);

// How a feature tells the title-bar page that what it shows changed. Setup fills `push`
// with the title bar's own state push before any feature starts.
struct TitlebarHook {
    std::function<void(const fw::AppHandle&)> push;
};
// Runs the hook (any thread); nothing happens while setup has not managed one.
void titlebar_changed(const fw::AppHandle& app);

} // namespace tovra
