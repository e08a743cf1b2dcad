// Window-state facility: the size, position, maximized and full-screen state of each
// window, by label, in one JSON file of the app's config directory. Restored when a
// window is built (before it is first shown), saved shortly after it changes and when
// the app quits. Visibility and decorations are never stored.
#include "framework/window_state.h"
#include "framework/files.h"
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

    void load()
    {
        if (m_loaded)
            return;
        m_loaded = true;
        auto path = file();
        if (!path)
            return;
        // What cannot be used is left out, with one warning; the next save replaces the file.
        auto unusable = [&](std::string_view why) {
            log::warn(LOG_TARGET, "window state: {} is not usable ({}); defaults are used for the rest",
                path->string(), why);
            m_dirty = true;
        };
        auto text = read_state_file(*path, window_state::MAX_FILE_BYTES);
        if (!text) {
            unusable(text.message());
            return;
        }
        if (!*text)
            return;
        auto loaded = window_state::parse(**text);
        m_state = std::move(loaded.state);
        if (loaded.unusable)
            unusable(*loaded.unusable);
    }

    void window_created(GtkWindowImpl& window)
    {
        load();
        restore(window);
        std::weak_ptr<GtkWindowImpl> weak = window.shared_from_this();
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
        if (!m_dirty)
            return;
        m_dirty = false;
        auto path = file();
        if (!path)
            return;
        if (auto written = write_file_atomic(*path, m_state.dump(2)); !written)
            log::warn(LOG_TARGET, "window state: cannot save {}: {}", path->string(), written.message());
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
        auto it = m_state.find(window.label());
        if (it == m_state.end())
            return;
        auto r = window_state::restore(*it, monitors());
        auto* gtk_window = window.gtk_window();
        if (r.width && r.height)
            gtk_window_resize(gtk_window, *r.width, *r.height);
        if (r.x && r.y)
            gtk_window_move(gtk_window, *r.x, *r.y);
        if (r.maximized)
            gtk_window_maximize(gtk_window);
        if (r.fullscreen)
            gtk_window_fullscreen(gtk_window);
    }

    void record(GtkWindowImpl& window)
    {
        if (!window.alive())
            return;
        if (!window_state::record(m_state[window.label()], window.geometry(), window.minimized_now()))
            return;
        m_dirty = true;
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
    Json m_state = Json::object();
    bool m_loaded = false;
    bool m_dirty = false;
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
