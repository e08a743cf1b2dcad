#include "shell/main_window.h"

#include <string>

namespace tovra {

void show_main_window(const fw::AppHandle& app)
{
    auto window = app->get_window(std::string(MAIN_WINDOW));
    if (!window)
        return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

} // namespace tovra
