// Window-state facility: the size, position, maximized and full-screen state of each
// window, by label, in one JSON file of the app's config directory. Restored when a
// window is built (before it is first shown), saved shortly after it changes and when
// the app quits. Visibility and decorations are never stored.
#include "framework/window_state.h"
#include "framework/gtk/gtk_private.h"

#include <vector>

namespace fw::gtk {

namespace {

class WindowState {
public:
    WindowState(GtkApp& app, std::string file_name)
        : m_app(app)
        , m_file_name(std::move(file_name))
    { }

    void window_created(GtkWindowImpl& window)
    {
        m_store.load(file());
        restore(window);
        std::weak_ptr<GtkWindowImpl> weak = window.self();
        window.on_geometry_changed([this, weak] {
            if (auto w = weak.lock())
                record(*w);
        });
    }

    void save_now()
    {
        if (m_timer) {
            g_source_remove(m_timer);
            m_timer = 0;
        }
        m_store.save(file());
    }

private:
    std::optional<std::filesystem::path> file()
    {
        auto dir = m_app.path().app_config_dir();
        if (!dir)
            return std::nullopt;
        return dir.value() / m_file_name;
    }

    static std::vector<window_state::Rect> monitors()
    {
        std::vector<window_state::Rect> all;
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return all;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            all.push_back({ area.x, area.y, area.width, area.height });
        }
        return all;
    }

    void restore(GtkWindowImpl& window)
    {
        auto r = m_store.restore(window.label(), monitors());
        if (!r)
            return;
        auto* gtk_window = window.gtk_window();
        if (r->width && r->height)
            gtk_window_resize(gtk_window, *r->width, *r->height);
        if (r->x && r->y)
            gtk_window_move(gtk_window, *r->x, *r->y);
        if (r->maximized)
            gtk_window_maximize(gtk_window);
        if (r->fullscreen)
            gtk_window_fullscreen(gtk_window);
    }

    void record(GtkWindowImpl& window)
    {
        if (window.closed())
            return;
        if (!m_store.record(window.label(), window.geometry(), window.minimized_now()))
            return;
        // Debounced: a drag sends many changes; one write after it settles. The timer
        // exists only while a change waits to be written.
        if (m_timer)
            g_source_remove(m_timer);
        m_timer = g_timeout_add(
            400,
            +[](gpointer self) -> gboolean {
                auto* state = static_cast<WindowState*>(self);
                state->m_timer = 0;
                state->save_now();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    GtkApp& m_app;
    std::string m_file_name;
    window_state::Store m_store { std::string(LOG_TARGET) };
    guint m_timer = 0;
};

} // namespace

Result<void> install_window_state(GtkApp& app, const AppSpec& spec)
{
    if (!spec.window_state_file || spec.window_state_file->empty())
        return fail("no window-state file name");
    // Lives as long as the process: the app keeps hooks that point at it.
    auto* state = new WindowState(app, *spec.window_state_file);
    app.on_window_created([state](GtkWindowImpl& w) { state->window_created(w); });
    app.on_quit([state] { state->save_now(); });
    return {};
}

} // namespace fw::gtk
