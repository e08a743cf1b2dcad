// Native menus: items (plain, check, separator) and menus built from them, shown as a
// popup or as a tray icon's menu. The facility is a factory that the backend provides
// (`app->facility<fw::MenuFactory>()`).
//
// Threads: create items and menus on the main thread. Item setters, insert and append
// may be called from any thread: off the main thread the change is carried out on the
// main thread later, in call order. Items and menus may be dropped on any thread: the
// backend releases their native parts on the main thread. An activated item (not a separator, not disabled)
// reaches the app's menu-event handler (AppSpec::menu_event_handler) on the main thread
// with the item's id, whichever menu it sits in; activating a check item flips its
// check mark first, as native check items do.
#pragma once

#include "framework/app.h"
#include "framework/result.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class MenuItem {
public:
    enum class Kind { Normal, Check, Separator };

    virtual ~MenuItem() = default;
    const std::string& id() const { return m_id; }
    Kind kind() const { return m_kind; }

    // A check item's check mark; an error for the other kinds.
    virtual Result<void> set_checked(bool) = 0;
    virtual Result<void> set_text(std::string) = 0;
    virtual Result<void> set_enabled(bool) = 0;

protected:
    MenuItem(std::string id, Kind kind)
        : m_id(std::move(id))
        , m_kind(kind)
    { }

private:
    std::string m_id;
    Kind m_kind;
};

class Menu {
public:
    virtual ~Menu() = default;

    // An item belongs to at most one menu. Inserting at a position past the end appends.
    virtual Result<void> append(std::shared_ptr<MenuItem>) = 0;
    virtual Result<void> insert(std::shared_ptr<MenuItem>, std::size_t position) = 0;

    // Pops the menu up at a logical point of the window's client area. Any thread; the
    // main thread answers once the popup is shown (the choice arrives as a menu event), or
    // with the reason it could not be shown.
    virtual Answer<void> popup(const std::shared_ptr<Window>&, LogicalPosition) = 0;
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

    virtual Result<std::shared_ptr<MenuItem>> item(MenuItemSpec) = 0;
    virtual Result<std::shared_ptr<MenuItem>> separator() = 0;
    // A menu holding these items in this order.
    virtual Result<std::shared_ptr<Menu>> menu(std::vector<std::shared_ptr<MenuItem>> items) = 0;
};

} // namespace fw
