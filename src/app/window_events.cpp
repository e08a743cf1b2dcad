#include "app/window_events.h"

#include "app/menus.h"
#include "app/titlebar.h"
#include "framework/log.h"
#include "shell/shell.h"

#include <algorithm>

namespace tovra {

void layout_webviews(const std::shared_ptr<fw::Window>& window)
{
    // The event's own values may be stale by the time it is handled: ask the window.
    auto scale = window->scale_factor().wait();
    auto size = window->inner_size().wait();
    if (!scale || !size || !(*scale > 0))
        return;
    double w = double(size->width) / *scale;
    double h = std::max(double(size->height) / *scale, 0.0);
    for (auto& webview : window->webviews()) {
        fw::log::log_if_failed(
            LOG_TARGET, webview->set_position(fw::LogicalPosition { 0, 0 }), "a webview was not moved");
        bool titlebar = webview->label() == TITLEBAR_LABEL;
        fw::log::log_if_failed(LOG_TARGET, webview->set_size(fw::LogicalSize { w, titlebar ? 0.0 : h }),
            "a webview was not resized");
    }
}

void handle_window_event(
    const std::shared_ptr<fw::Window>& window, const fw::AppHandle& app, const fw::WindowEvent& event)
{
    auto shell = app->try_state<Shell>();
    switch (event.kind) {
    case fw::WindowEvent::Kind::CloseRequested:
        if (shell && shell->tray_present.load()) {
            if (event.prevent_close)
                event.prevent_close();
            hide_window(window);
            fw::log::info(LOG_TARGET, "window closed to the tray");
        }
        return;
    case fw::WindowEvent::Kind::Resized:
    case fw::WindowEvent::Kind::ScaleFactorChanged: {
        layout_webviews(window);
        auto maximized = window->is_maximized().wait();
        bool now = maximized && *maximized;
        if (shell && shell->maximized.exchange(now) != now)
            push_titlebar_state(app);
        return;
    }
    default:
        return;
    }
}

void install_window_events(const std::shared_ptr<fw::Window>& window, const fw::AppHandle& app)
{
    // Weak handles: the window owns its handler, and the app owns the window.
    window->on_window_event([weak_window = std::weak_ptr<fw::Window>(window),
                                weak_app = std::weak_ptr<fw::App>(app)](const fw::WindowEvent& e) {
        auto w = weak_window.lock();
        auto a = weak_app.lock();
        if (w && a)
            handle_window_event(w, a, e);
    });
}

} // namespace tovra
