// Native menus: items (plain, check, separator) and menus built from them, shown as a
// popup or as a tray icon's menu. The facility is a factory that the backend provides
// (`app->facility<fw::MenuFactory>()`).
//
// Threads: every call may be made on any thread. Items and menus are models: making one
// touches nothing of the desktop. A change (setters, insert, append) is carried out on the
// main thread as a window's calls are (framework/app.h): at once there, else queued in call
// order; so a change a worker makes shows after whatever the main thread is doing now.
// Items and menus may be dropped on any thread: the backend releases their native parts on
// the main thread. An activated item (not a separator, not disabled) reaches the app's
// menu-event handler (AppSpec::menu_event_handler) on the main thread with the item's id,
// whichever menu it sits in; activating a check item flips its check mark first, as native
// check items do.
#pragma once

#include "framework/app.h"
#include "framework/result.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class Menu;

class MenuItem : public MainThreadHandle {
public:
    enum class Kind { Normal, Check, Separator };

    // Empty for a separator.
    const std::string& id() const { return label(); }
    Kind kind() const { return m_kind; }

    // A check item's check mark; an error for the other kinds.
    Result<void> set_checked(bool);
    Result<void> set_text(std::string);
    Result<void> set_enabled(bool);

protected:
    MenuItem(const AppHandle& app, std::string id, Kind kind)
        : MainThreadHandle(app, std::move(id), "menu item")
        , m_kind(kind)
    { }

    // The backend's part: main thread.
    virtual Result<void> set_checked_impl(bool) = 0;
    virtual Result<void> set_text_impl(std::string) = 0;
    virtual Result<void> set_enabled_impl(bool) = 0;

    // For the backend, on the main thread: the user chose the item (its check mark already
    // flipped). The app's menu-event handler gets its id.
    void dispatch_activation();

private:
    friend class Menu;
    Kind m_kind;
    // Taken by the first menu the item is put in, on the caller's thread.
    std::atomic<bool> m_placed { false };
};

class Menu : public MainThreadHandle {
public:
    // An item belongs to at most one menu: an item that is in one (or on its way there)
    // is refused at once. Inserting at a position past the end appends.
    Result<void> append(std::shared_ptr<MenuItem>);
    Result<void> insert(std::shared_ptr<MenuItem>, std::size_t position);

    // Pops the menu up at a logical point of the window's client area. The main thread
    // answers once the popup is shown (the choice arrives as a menu event), or with the
    // reason it could not be shown.
    Answer<void> popup(const std::shared_ptr<Window>&, LogicalPosition);

protected:
    explicit Menu(const AppHandle& app)
        : MainThreadHandle(app, "", "menu")
    { }

    // The backend's part: main thread. The item is of this app, and in no other menu.
    virtual Result<void> insert_impl(std::shared_ptr<MenuItem>, std::size_t position) = 0;
    // The window is of this app and open.
    virtual Result<void> popup_impl(std::shared_ptr<Window>, LogicalPosition) = 0;
};

struct MenuItemSpec {
    std::string id;
    std::string text;
    bool enabled = true;
    // Set: a check item with this check mark.
    std::optional<bool> checked;
};

class MenuFactory {
public:
    virtual ~MenuFactory() = default;

    // An item needs an id: it is what the menu-event handler gets.
    Result<std::shared_ptr<MenuItem>> item(MenuItemSpec);
    Result<std::shared_ptr<MenuItem>> separator();
    // A menu holding these items in this order.
    Result<std::shared_ptr<Menu>> menu(std::vector<std::shared_ptr<MenuItem>> items);

protected:
    // The backend's part, on the caller's thread: a new item of this kind (a separator's
    // spec is empty), a new empty menu.
    virtual Result<std::shared_ptr<MenuItem>> item_impl(MenuItemSpec, MenuItem::Kind) = 0;
    virtual Result<std::shared_ptr<Menu>> menu_impl() = 0;
};

} // namespace fw
