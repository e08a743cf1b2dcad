// In-memory menus: every item and menu made, their texts, check marks, enabled states
// and order, and every popup. Tests click items (dispatched like a real activation)
// and script failures. A change made off the main thread waits in the app's queue, as on
// GTK, until the test drains it.
#pragma once

#include "framework/menu.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fw::testing {

class MenuFake;

class MenuItemFake final : public MenuItem {
public:
    MenuItemFake(
        const AppHandle& app, std::string id, Kind kind, std::string text, bool enabled, bool checked)
        : MenuItem(app, std::move(id), kind)
        , m_text(std::move(text))
        , m_enabled(enabled)
        , m_checked(checked)
    { }

    std::string text() const;
    bool enabled() const;
    bool checked() const;
    // How often set_text was carried out (relabels that changed nothing count too).
    int text_changes() const;

    // Tests: make the setters fail with this text (nullopt: succeed).
    void fail_setters(std::optional<std::string> error);

private:
    friend class MenuFake;
    Result<void> set_checked_impl(bool) override;
    Result<void> set_text_impl(std::string) override;
    Result<void> set_enabled_impl(bool) override;
    // The user's click on a check item flips its mark.
    void toggle();

    mutable std::mutex m_lock;
    std::string m_text;
    bool m_enabled;
    bool m_checked;
    int m_text_changes = 0;
    std::optional<std::string> m_error;
};

class MenuFakeMenu final : public Menu {
public:
    MenuFakeMenu(const AppHandle& app, MenuFake& owner)
        : Menu(app)
        , m_owner(owner)
    { }

    std::vector<std::shared_ptr<MenuItemFake>> items() const;
    // One line per item: "id:text" for items, "[x] id:text" / "[ ] id:text" for check
    // items, "-" for separators, "(disabled)" appended when disabled.
    std::vector<std::string> describe() const;
    std::shared_ptr<MenuItemFake> find(const std::string& id) const;

private:
    Result<void> insert_impl(std::shared_ptr<MenuItem>, std::size_t position) override;
    Result<void> popup_impl(std::shared_ptr<Window>, LogicalPosition) override;

    MenuFake& m_owner;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<MenuItemFake>> m_items;
};

struct Popup {
    std::shared_ptr<MenuFakeMenu> menu;
    std::string window_label;
    LogicalPosition position;
};

class MenuFake final : public MenuFactory {
public:
    explicit MenuFake(const AppHandle& app)
        : m_app(app)
    { }

    // Activates the item with this id in this menu as the user would (main thread): false
    // (and no event) when the menu has no such item, or it is a separator or disabled.
    // The event goes to the app's menu-event handler.
    bool click(const MenuFakeMenu&, const std::string& id);

    std::vector<std::shared_ptr<MenuFakeMenu>> menus() const;
    std::vector<std::shared_ptr<MenuItemFake>> items() const; // in order of creation
    std::vector<Popup> popups() const;

    // Scripted failures: making an item with this id, any separator, any menu, a popup.
    void fail_item(std::string id, std::string error);
    void fail_separators(std::optional<std::string> error);
    void fail_menus(std::optional<std::string> error);
    void fail_popups(std::optional<std::string> error);

private:
    friend class MenuFakeMenu;
    Result<std::shared_ptr<MenuItem>> item_impl(MenuItemSpec, MenuItem::Kind) override;
    Result<std::shared_ptr<Menu>> menu_impl() override;
    Result<void> record_popup(std::shared_ptr<MenuFakeMenu>, const std::shared_ptr<Window>&, LogicalPosition);

    // The facility lives in the app: it must not keep it alive.
    std::weak_ptr<App> m_app;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<MenuFakeMenu>> m_menus;
    std::vector<std::shared_ptr<MenuItemFake>> m_items;
    std::vector<Popup> m_popups;
    std::vector<std::pair<std::string, std::string>> m_item_errors;
    std::optional<std::string> m_separator_error, m_menu_error, m_popup_error;
};

} // namespace fw::testing
