#include "framework/testing/menu_fake.h"

#include "framework/log.h"

#include <algorithm>

namespace fw::testing {

// ---- items ----

Result<void> MenuItemFake::set_checked(bool v)
{
    std::lock_guard g(m_lock);
    if (m_error)
        return fail(*m_error);
    if (kind() != Kind::Check)
        return fail("not a check item");
    m_checked = v;
    return {};
}

Result<void> MenuItemFake::set_text(std::string v)
{
    std::lock_guard g(m_lock);
    if (m_error)
        return fail(*m_error);
    m_text = std::move(v);
    ++m_text_changes;
    return {};
}

Result<void> MenuItemFake::set_enabled(bool v)
{
    std::lock_guard g(m_lock);
    if (m_error)
        return fail(*m_error);
    m_enabled = v;
    return {};
}

std::string MenuItemFake::text() const
{
    std::lock_guard g(m_lock);
    return m_text;
}
bool MenuItemFake::enabled() const
{
    std::lock_guard g(m_lock);
    return m_enabled;
}
bool MenuItemFake::checked() const
{
    std::lock_guard g(m_lock);
    return m_checked;
}
int MenuItemFake::text_changes() const
{
    std::lock_guard g(m_lock);
    return m_text_changes;
}
void MenuItemFake::fail_setters(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_error = std::move(error);
}

// ---- menus ----

static Result<std::shared_ptr<MenuItemFake>> ours(const std::shared_ptr<MenuItem>& item)
{
    auto fake = std::dynamic_pointer_cast<MenuItemFake>(item);
    if (!fake)
        return fail("not an item of this menu factory");
    return fake;
}

Result<void> MenuFakeMenu::append(std::shared_ptr<MenuItem> item)
{
    return insert(std::move(item), SIZE_MAX);
}

Result<void> MenuFakeMenu::insert(std::shared_ptr<MenuItem> item, std::size_t position)
{
    auto fake = ours(item);
    if (!fake)
        return fake.error();
    std::lock_guard g(m_lock);
    if (std::find(m_items.begin(), m_items.end(), *fake) != m_items.end())
        return fail("the item is already in this menu");
    m_items.insert(m_items.begin() + std::min(position, m_items.size()), *fake);
    return {};
}

Answer<void> MenuFakeMenu::popup(const std::shared_ptr<Window>& window, LogicalPosition at)
{
    std::shared_ptr<MenuFakeMenu> self;
    for (auto& m : m_owner.menus())
        if (m.get() == this)
            self = m;
    return m_owner.record_popup(std::move(self), window, at);
}

std::vector<std::shared_ptr<MenuItemFake>> MenuFakeMenu::items() const
{
    std::lock_guard g(m_lock);
    return m_items;
}

std::vector<std::string> MenuFakeMenu::describe() const
{
    std::vector<std::string> out;
    for (auto& item : items()) {
        std::string line;
        switch (item->kind()) {
        case MenuItem::Kind::Separator:
            out.push_back("-");
            continue;
        case MenuItem::Kind::Check:
            line = item->checked() ? "[x] " : "[ ] ";
            break;
        case MenuItem::Kind::Normal:
            break;
        }
        line += item->id() + ":" + item->text();
        if (!item->enabled())
            line += " (disabled)";
        out.push_back(std::move(line));
    }
    return out;
}

std::shared_ptr<MenuItemFake> MenuFakeMenu::find(const std::string& id) const
{
    for (auto& item : items())
        if (item->kind() != MenuItem::Kind::Separator && item->id() == id)
            return item;
    return nullptr;
}

// ---- factory ----

Result<std::shared_ptr<MenuItem>> MenuFake::item(MenuItemSpec spec)
{
    std::lock_guard g(m_lock);
    for (auto& [id, error] : m_item_errors)
        if (id == spec.id)
            return fail(error);
    auto kind = spec.checked ? MenuItem::Kind::Check : MenuItem::Kind::Normal;
    auto item = std::make_shared<MenuItemFake>(
        std::move(spec.id), kind, std::move(spec.text), spec.enabled, spec.checked.value_or(false));
    m_items.push_back(item);
    return std::shared_ptr<MenuItem>(item);
}

Result<std::shared_ptr<MenuItem>> MenuFake::separator()
{
    std::lock_guard g(m_lock);
    if (m_separator_error)
        return fail(*m_separator_error);
    auto item = std::make_shared<MenuItemFake>("", MenuItem::Kind::Separator, "", true, false);
    m_items.push_back(item);
    return std::shared_ptr<MenuItem>(item);
}

Result<std::shared_ptr<Menu>> MenuFake::menu(std::vector<std::shared_ptr<MenuItem>> items)
{
    {
        std::lock_guard g(m_lock);
        if (m_menu_error)
            return fail(*m_menu_error);
    }
    auto menu = std::make_shared<MenuFakeMenu>(*this);
    for (auto& item : items)
        if (auto r = menu->append(item); !r)
            return r.error();
    std::lock_guard g(m_lock);
    m_menus.push_back(menu);
    return std::shared_ptr<Menu>(menu);
}

void MenuFake::set_dispatch(Dispatch d)
{
    std::lock_guard g(m_lock);
    m_dispatch = std::move(d);
}

bool MenuFake::click(const MenuFakeMenu& menu, const std::string& id)
{
    auto item = menu.find(id);
    if (!item || !item->enabled())
        return false;
    // As a native check item toggles itself.
    if (item->kind() == MenuItem::Kind::Check)
        log::log_if_failed("framework::testing", item->set_checked(!item->checked()), "the check mark stays");
    Dispatch d;
    {
        std::lock_guard g(m_lock);
        d = m_dispatch;
    }
    if (d)
        d(MenuEvent { id });
    return true;
}

std::vector<std::shared_ptr<MenuFakeMenu>> MenuFake::menus() const
{
    std::lock_guard g(m_lock);
    return m_menus;
}
std::vector<std::shared_ptr<MenuItemFake>> MenuFake::items() const
{
    std::lock_guard g(m_lock);
    return m_items;
}
std::vector<Popup> MenuFake::popups() const
{
    std::lock_guard g(m_lock);
    return m_popups;
}

void MenuFake::fail_item(std::string id, std::string error)
{
    std::lock_guard g(m_lock);
    m_item_errors.emplace_back(std::move(id), std::move(error));
}
void MenuFake::fail_separators(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_separator_error = std::move(error);
}
void MenuFake::fail_menus(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_menu_error = std::move(error);
}
void MenuFake::fail_popups(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_popup_error = std::move(error);
}

Result<void> MenuFake::record_popup(
    std::shared_ptr<MenuFakeMenu> menu, const std::shared_ptr<Window>& window, LogicalPosition at)
{
    std::lock_guard g(m_lock);
    if (m_popup_error)
        return fail(*m_popup_error);
    if (!window)
        return fail("no window to show the menu in");
    m_popups.push_back(Popup { std::move(menu), window->label(), at });
    return {};
}

} // namespace fw::testing
