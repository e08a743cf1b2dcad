#include "shell/ui_state.h"

namespace tovra {

namespace {

template <class M> void place_update_item(fw::MenuFactory* factory, M& m, const std::string& label)
{
    if (m.update)
        (void)m.update->set_text(label);
    if (m.update_shown.exchange(true))
        return;
    if (!m.menu || !m.update)
        return;
    (void)m.menu->insert(m.update, 0);
    if (!factory)
        return;
    if (auto sep = factory->separator())
        (void)m.menu->insert(*sep, 1);
}

} // namespace

void place_update_items(const fw::AppHandle& app, const std::string& label)
{
    auto factory = app->facility<fw::MenuFactory>();
    if (auto menus = app->try_state<Menus>())
        place_update_item(factory.get(), *menus, label);
    if (auto tray = app->try_state<TrayMenu>())
        place_update_item(factory.get(), *tray, label);
}

void titlebar_changed(const fw::AppHandle& app)
{
    if (auto hook = app->try_state<TitlebarHook>(); hook && hook->push)
        hook->push(app);
}

} // namespace tovra
