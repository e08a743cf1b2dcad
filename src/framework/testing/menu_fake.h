// In-memory menus: every item and menu made, their texts, check marks, enabled states
// and order, and every popup. Tests click items (dispatched like a real activation)
// and script failures.
#pragma once

#include "framework/menu.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fw::testing {

class MenuFake;

class MenuItemFake final : public MenuItem {
public:
    MenuItemFake(std::string id, Kind kind, std::string text, bool enabled, bool checked)
        : MenuItem(std::move(id), kind)
        , m_text(std::move(text))
        , m_enabled(enabled)
        , m_checked(checked)
    { }

    Result<void> set_checked(bool) override;
    Result<void> set_text(std::string) override;
    Result<void> set_enabled(bool) override;

    std::string text() const;
    bool enabled() const;
    bool checked() const;
    // How often set_text was called (relabels that changed nothing count too).
    int text_changes() const;

    // Tests: make the setters fail with this text (nullopt: succeed).
    void fail_setters(std::optional<std::string> error);

private:
    mutable std::mutex m_lock;
    std::string m_text;
    bool m_enabled;
    bool m_checked;
    int m_text_changes = 0;
    std::optional<std::string> m_error;
};

class MenuFakeMenu final : public Menu {
public:
    explicit MenuFakeMenu(MenuFake& owner)
        : m_owner(owner)
    { }

    Result<void> append(std::shared_ptr<MenuItem>) override;
    Result<void> insert(std::shared_ptr<MenuItem>, std::size_t position) override;
    Answer<void> popup(const std::shared_ptr<Window>&, LogicalPosition) override;

    std::vector<std::shared_ptr<MenuItemFake>> items() const;
    // One line per item: "id:text" for items, "[x] id:text" / "[ ] id:text" for check
    // items, "-" for separators, "(disabled)" appended when disabled.
    std::vector<std::string> describe() const;
    std::shared_ptr<MenuItemFake> find(const std::string& id) const;

private:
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
    using Dispatch = std::function<void(const MenuEvent&)>;
    explicit MenuFake(Dispatch dispatch = nullptr)
        : m_dispatch(std::move(dispatch))
    { }

    Result<std::shared_ptr<MenuItem>> item(MenuItemSpec) override;
    Result<std::shared_ptr<MenuItem>> separator() override;
    Result<std::shared_ptr<Menu>> menu(std::vector<std::shared_ptr<MenuItem>> items) override;

    void set_dispatch(Dispatch);
    // Activates the item with this id in this menu as the user would: false (and no
    // event) when the menu has no such item, or it is a separator or disabled.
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
    Result<void> record_popup(std::shared_ptr<MenuFakeMenu>, const std::shared_ptr<Window>&, LogicalPosition);

    mutable std::mutex m_lock;
    Dispatch m_dispatch;
    std::vector<std::shared_ptr<MenuFakeMenu>> m_menus;
    std::vector<std::shared_ptr<MenuItemFake>> m_items;
    std::vector<Popup> m_popups;
    std::vector<std::pair<std::string, std::string>> m_item_errors;
    std::optional<std::string> m_separator_error, m_menu_error, m_popup_error;
};

} // namespace fw::testing
