/*
 * Keeps menus and items entirely in memory for tests. MenuFake is the factory: it applies scripted
 * failures, then makes items and menus, keeps each in creation order, and records the popups its
 * menus forward to it. Each item and menu has its own mutex; getters return copies, so describe,
 * find and click work on snapshots of a menu's item list. click flips a check item itself and then
 * dispatches its activation as a real one would.
 */
#include "framework/testing/menu_fake.h"

#include "framework/testing/testing.h"

#include <algorithm>

namespace fw::testing {

// ---- items ----

Result<void> MenuItemFake::set_checked_impl(bool v)
{
    std::lock_guard g(m_lock);
    // All three setters share one scripted error, and a failure leaves the item unchanged.
    if (m_error)
        return fail(*m_error);
    m_checked = v;
    return {};
}

void MenuItemFake::toggle()
{
    std::lock_guard g(m_lock);
    m_checked = !m_checked;
}

Result<void> MenuItemFake::set_text_impl(std::string v)
{
    std::lock_guard g(m_lock);
    if (m_error)
        return fail(*m_error);
    m_text = std::move(v);
    // Counted on each successful relabel, including one to the same text.
    ++m_text_changes;
    return {};
}

Result<void> MenuItemFake::set_enabled_impl(bool v)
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

Result<void> MenuFakeMenu::insert_impl(std::shared_ptr<MenuItem> item, std::size_t position)
{
    // Only items this fake created can be inserted; any other MenuItem subclass fails the cast.
    auto fake = std::dynamic_pointer_cast<MenuItemFake>(item);
    if (!fake)
        return fail("not an item of this backend's menus");
    std::lock_guard g(m_lock);
    // A position past the end is clamped: inserting at 99 into three items appends it as the
    // fourth.
    m_items.insert(m_items.begin() + std::ptrdiff_t(std::min(position, m_items.size())), fake);
    return {};
}

Result<void> MenuFakeMenu::popup_impl(std::shared_ptr<Window> window, LogicalPosition at)
{
    // The owning factory holds the popup list and its scripted failure, so the check and recording
    // happen there.
    return m_owner.record_popup(std::static_pointer_cast<MenuFakeMenu>(shared_from_this()), window, at);
}

std::vector<std::shared_ptr<MenuItemFake>> MenuFakeMenu::items() const
{
    std::lock_guard g(m_lock);
    return m_items;
}

std::vector<std::string> MenuFakeMenu::describe() const
{
    std::vector<std::string> out;
    // Reads each item through its own lock while the menu lock is not held, since items() returned
    // a copy.
    for (auto& item : items()) {
        std::string line;
        switch (item->kind()) {
        case MenuItem::Kind::Separator:
            out.push_back("-");
            continue;
        case MenuItem::Kind::Check:
            // A checked item "sound" titled "Sound" gives "[x] sound:Sound"; a disabled normal
            // item "quit" titled "Quit" gives "quit:Quit (disabled)".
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
    // Separators never match, whatever their id; when ids repeat, the first in menu order wins.
    for (auto& item : items())
        if (item->kind() != MenuItem::Kind::Separator && item->id() == id)
            return item;
    return nullptr;
}

// ---- factory ----

Result<std::shared_ptr<MenuItem>> MenuFake::item_impl(MenuItemSpec spec, MenuItem::Kind kind)
{
    // The app is held weakly, so creation fails once the app is destroyed.
    auto app = m_app.lock();
    if (!app)
        return fail("the app is gone");
    std::lock_guard g(m_lock);
    if (kind == MenuItem::Kind::Separator && m_separator_error)
        return fail(*m_separator_error);
    // A scripted item error hits every non-separator item with that id; the first entry added for
    // an id decides the text.
    for (auto& [id, error] : m_item_errors)
        if (kind != MenuItem::Kind::Separator && id == spec.id)
            return fail(error);
    auto item = std::make_shared<MenuItemFake>(
        app, std::move(spec.id), kind, std::move(spec.text), spec.enabled, spec.checked.value_or(false));
    m_items.push_back(item);
    return std::shared_ptr<MenuItem>(item);
}

Result<std::shared_ptr<Menu>> MenuFake::menu_impl()
{
    auto app = m_app.lock();
    if (!app)
        return fail("the app is gone");
    std::lock_guard g(m_lock);
    if (m_menu_error)
        return fail(*m_menu_error);
    auto menu = std::make_shared<MenuFakeMenu>(app, *this);
    m_menus.push_back(menu);
    return std::shared_ptr<Menu>(menu);
}

bool MenuFake::click(const MenuFakeMenu& menu, const std::string& id)
{
    auto item = menu.find(id);
    if (!item || !item->enabled())
        return false;
    // As a native check item toggles itself.
    if (item->kind() == MenuItem::Kind::Check)
        item->toggle();
    // Dispatched after the toggle, so a handler reading the item sees its new check state.
    item->dispatch_activation();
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
    // As on the desktop: a menu pops up only over a window that is shown.
    if (auto shown = std::dynamic_pointer_cast<TestWindow>(window); shown && !shown->visible())
        return fail("the window is not on screen");
    // The visibility check runs first, so an off-screen window fails even with no popup error
    // scripted.
    std::lock_guard g(m_lock);
    if (m_popup_error)
        return fail(*m_popup_error);
    m_popups.push_back(Popup { std::move(menu), window->label(), at });
    return {};
}

} // namespace fw::testing
