#include "framework/menu.h"

namespace fw {

Result<void> MenuItem::set_checked(bool checked)
{
    if (m_kind != Kind::Check)
        return fail("not a check item");
    return post("set_checked", &MenuItem::set_checked_impl, checked);
}

Result<void> MenuItem::set_text(std::string text)
{
    return post("set_text", &MenuItem::set_text_impl, std::move(text));
}

Result<void> MenuItem::set_enabled(bool enabled)
{
    return post("set_enabled", &MenuItem::set_enabled_impl, enabled);
}

void MenuItem::dispatch_activation()
{
    // The handler may drop the last reference to this item (a rebuilt menu).
    auto keep = shared_from_this();
    if (auto app = this->app())
        app->dispatch_menu_event(MenuEvent { id() });
}

Result<void> Menu::append(std::shared_ptr<MenuItem> item)
{
    return insert(std::move(item), SIZE_MAX);
}

Result<void> Menu::insert(std::shared_ptr<MenuItem> item, std::size_t position)
{
    if (!item)
        return fail("no menu item");
    if (!same_app(*this, *item))
        return fail("not an item of this app's menus");
    // Claimed here, on the caller's thread: a second insert of the item fails now, not
    // later on the main thread where no caller hears of it.
    if (item->m_placed.exchange(true))
        return fail("the item is already in a menu");
    return post("insert", &Menu::insert_impl, std::move(item), position);
}

Answer<void> Menu::popup(const std::shared_ptr<Window>& window, LogicalPosition at)
{
    if (!window)
        return fail("no window to show the menu in");
    if (!same_app(*this, *window))
        return fail("not a window of this app");
    if (window->closed())
        return fail("the window is closed");
    return ask(&Menu::popup_impl, window, at);
}

Result<std::shared_ptr<MenuItem>> MenuFactory::item(MenuItemSpec spec)
{
    if (spec.id.empty())
        return fail("a menu item needs an id");
    auto kind = spec.checked ? MenuItem::Kind::Check : MenuItem::Kind::Normal;
    return item_impl(std::move(spec), kind);
}

Result<std::shared_ptr<MenuItem>> MenuFactory::separator()
{
    return item_impl(MenuItemSpec {}, MenuItem::Kind::Separator);
}

Result<std::shared_ptr<Menu>> MenuFactory::menu(std::vector<std::shared_ptr<MenuItem>> items)
{
    auto made = menu_impl();
    if (!made)
        return made;
    for (auto& item : items)
        if (auto added = made.value()->append(item); !added)
            return added.error();
    return made;
}

} // namespace fw
