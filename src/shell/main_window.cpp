#include "shell/main_window.h"

#include "framework/log.h"
#include "shell/shell.h"

#include <string>

namespace tovra {

void show_main_window(const fw::AppHandle& app)
{
    auto window = app->get_window(std::string(MAIN_WINDOW));
    if (!window)
        return;
    fw::log::log_if_failed(LOG_TARGET, window->unminimize(), "the window was not unminimized");
    fw::log::log_if_failed(LOG_TARGET, window->show(), "the window was not shown");
    fw::log::log_if_failed(LOG_TARGET, window->set_focus(), "the window was not focused");
}

bool main_window_in_tray(const fw::AppHandle& app)
{
    auto shell = app->try_state<Shell>();
    auto window = app->get_window(std::string(MAIN_WINDOW));
    if (!shell || !shell->tray_present.load() || !window)
        return false;
    auto visible = window->is_visible().wait();
    return visible && !*visible;
}

} // namespace tovra
