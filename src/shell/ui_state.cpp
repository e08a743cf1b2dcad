#include "shell/ui_state.h"

#include "framework/log.h"
#include "shell/shell.h"

namespace tovra {

namespace {

template <class M> void place_update_item(fw::MenuFactory* factory, M& m, const std::string& label)
{
    if (m.update)
        fw::log::log_if_failed(
            LOG_TARGET, m.update->set_text(label), "the update menu item was not relabelled");
    if (m.update_shown.exchange(true))
        return;
    if (!m.menu || !m.update)
        return;
    fw::log::log_if_failed(LOG_TARGET, m.menu->insert(m.update, 0), "the update menu item was not placed");
    if (!factory)
        return;
    if (auto sep = factory->separator())
        fw::log::log_if_failed(
            LOG_TARGET, m.menu->insert(*sep, 1), "the update menu item's separator was not placed");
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
