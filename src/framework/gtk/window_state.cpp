// Window-state facility: the size, position, maximized and full-screen state of each
// window, by label, in one JSON file of the app's config directory. Restored when a
// window is built (before it is first shown), saved shortly after it changes and when
// the app quits. Visibility and decorations are never stored.
#include "framework/files.h"
#include "framework/gtk/gtk_private.h"
#include "framework/json.h"

#include <climits>
#include <cstdint>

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
        auto text = read_state_file(*path, MAX_FILE_BYTES);
        if (!text) {
            unusable(text.message());
            return;
        }
        if (!*text)
            return;
        auto json = parse_json(**text);
        if (!json.is_object()) {
            unusable(json.is_discarded() ? "not JSON" : "not a JSON object");
            return;
        }
        if (!keep_owned(json))
            unusable("unknown or wrongly typed values");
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

    // The file holds a few small entries; a larger one is not ours.
    static constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;
    static constexpr std::size_t MAX_WINDOWS = 16;

    // Copies into m_state only the windows' values this facility writes, each of its own type
    // and range; false when anything was left out.
    bool keep_owned(const Json& json)
    {
        bool all = true;
        for (const auto& [label, entry] : json.items()) {
            if (!entry.is_object() || label.empty() || label.size() > 64 || m_state.size() >= MAX_WINDOWS) {
                all = false;
                continue;
            }
            Json kept = Json::object();
            for (const auto& [key, value] : entry.items()) {
                bool is_int = value.is_number_integer() && value.get<std::int64_t>() >= INT32_MIN
                    && value.get<std::int64_t>() <= INT32_MAX;
                if (((key == "width" || key == "height") && is_int && value.get<int>() > 0)
                    || ((key == "x" || key == "y") && is_int)
                    || ((key == "maximized" || key == "fullscreen") && value.is_boolean()))
                    kept[key] = value;
                else
                    all = false;
            }
            m_state[label] = std::move(kept);
        }
        return all;
    }

    // The smallest rectangle that holds every monitor; none without a display.
    static std::optional<GdkRectangle> screens_area()
    {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || gdk_display_get_n_monitors(display) == 0)
            return std::nullopt;
        GdkRectangle all;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &all);
        for (int i = 1; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            gdk_rectangle_union(&all, &area, &all);
        }
        return all;
    }

    static bool on_some_monitor(int x, int y, int width, int height)
    {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return false;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            // In 64 bits: a remembered place near the ends of the int range must not wrap.
            std::int64_t left = std::max<std::int64_t>(x, area.x);
            std::int64_t top = std::max<std::int64_t>(y, area.y);
            std::int64_t right = std::min<std::int64_t>(
                std::int64_t(x) + std::max(width, 1), std::int64_t(area.x) + area.width);
            std::int64_t bottom = std::min<std::int64_t>(
                std::int64_t(y) + std::max(height, 1), std::int64_t(area.y) + area.height);
            // At least a corner of the window must be reachable to drag it back.
            if (right - left >= 32 && bottom - top >= 32)
                return true;
        }
        return false;
    }

    void restore(GtkWindowImpl& window)
    {
        auto it = m_state.find(window.label());
        if (it == m_state.end() || !it->is_object())
            return;
        // Values were checked for type and range when the file was loaded.
        const Json& s = *it;
        auto get = [&](const char* key) {
            return s.contains(key) ? std::optional<int>(s[key].get<int>()) : std::nullopt;
        };
        auto flag = [&](const char* key) { return s.contains(key) && s[key].get<bool>(); };
        auto* gtk_window = window.gtk_window();
        auto width = get("width"), height = get("height");
        // No larger than the screens together: a remembered size from a larger setup, or
        // an edited one, must not make a window that the window system struggles with.
        if (auto area = screens_area()) {
            if (width)
                width = std::min(*width, area->width);
            if (height)
                height = std::min(*height, area->height);
        }
        if (width && height)
            gtk_window_resize(gtk_window, *width, *height);
        auto x = get("x"), y = get("y");
        if (x && y && on_some_monitor(*x, *y, width.value_or(100), height.value_or(100)))
            gtk_window_move(gtk_window, *x, *y);
        if (flag("maximized"))
            gtk_window_maximize(gtk_window);
        if (flag("fullscreen"))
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
