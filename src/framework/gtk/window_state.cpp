// Window-state facility: the size, position, maximized and full-screen state of each
// window, by label, in one JSON file of the app's config directory. Restored when a
// window is built (before it is first shown), saved shortly after it changes and when
// the app quits. Visibility and decorations are never stored.
#include "framework/gtk/gtk_private.h"

#include <fstream>
#include <sstream>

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
        std::ifstream in(*path, std::ios::binary);
        if (!in)
            return;
        std::stringstream text;
        text << in.rdbuf();
        auto json = Json::parse(text.str(), nullptr, false);
        if (json.is_object())
            m_state = std::move(json);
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
        std::error_code ec;
        std::filesystem::create_directories(path->parent_path(), ec);
        // Written whole: a temporary sibling, then a rename over the old file.
        auto tmp = *path;
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << m_state.dump(2);
            if (!out) {
                log::warn(LOG_TARGET, "window state: cannot write {}", tmp.string());
                return;
            }
        }
        std::filesystem::rename(tmp, *path, ec);
        if (ec)
            log::warn(LOG_TARGET, "window state: cannot save {}: {}", path->string(), ec.message());
    }

private:
    std::optional<std::filesystem::path> file()
    {
        auto dir = m_app.path().app_config_dir();
        if (!dir)
            return std::nullopt;
        return dir.value() / m_file_name;
    }

    static bool on_some_monitor(int x, int y, int width, int height)
    {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return false;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            GdkRectangle window { x, y, std::max(width, 1), std::max(height, 1) };
            GdkRectangle overlap;
            // At least a corner of the window must be reachable to drag it back.
            if (gdk_rectangle_intersect(&area, &window, &overlap) && overlap.width >= 32
                && overlap.height >= 32)
                return true;
        }
        return false;
    }

    void restore(GtkWindowImpl& window)
    {
        auto it = m_state.find(window.label());
        if (it == m_state.end() || !it->is_object())
            return;
        const Json& s = *it;
        auto get_int = [&](const char* key) -> std::optional<int> {
            auto v = s.find(key);
            if (v == s.end() || !v->is_number_integer())
                return std::nullopt;
            return v->get<int>();
        };
        auto* gtk_window = window.gtk_window();
        auto width = get_int("width"), height = get_int("height");
        if (width && height && *width > 0 && *height > 0)
            gtk_window_resize(gtk_window, *width, *height);
        auto x = get_int("x"), y = get_int("y");
        if (x && y && on_some_monitor(*x, *y, width.value_or(100), height.value_or(100)))
            gtk_window_move(gtk_window, *x, *y);
        if (s.value("maximized", false))
            gtk_window_maximize(gtk_window);
        if (s.value("fullscreen", false))
            gtk_window_fullscreen(gtk_window);
    }

    void record(GtkWindowImpl& window)
    {
        if (!window.alive())
            return;
        auto g = window.geometry();
        Json& s = m_state[window.label()];
        if (!s.is_object())
            s = Json::object();
        Json before = s;
        // The normal size and place are kept while maximized or full screen, so that
        // leaving either state later goes back to them.
        if (!g.maximized && !g.fullscreen && !window.minimized_now()) {
            if (g.width > 0 && g.height > 0) {
                s["width"] = g.width;
                s["height"] = g.height;
            }
            s["x"] = g.x;
            s["y"] = g.y;
        }
        s["maximized"] = g.maximized;
        s["fullscreen"] = g.fullscreen;
        if (s == before)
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
