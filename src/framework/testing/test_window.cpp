// Windows: their state, the calls carried out, and the desktop's side a test drives.
#include "framework/testing/testing.h"
#include "framework/testing/window_state_fake.h"

#include <algorithm>

namespace fw::testing {

TestWindow::TestWindow(TestApp& app, const WindowConfig& config)
    : Window(app.shared_from_this(), config.label)
    , m_app(app)
    , m_config(config)
    , m_visible(config.visible)
{
    // The scale is read once, here. A later TestApp::set_display_scale only affects windows
    // created after it, while set_scale or change_scale alter this window.
    m_scale = app.display_scale();
    // The config's logical size becomes physical pixels, truncated toward zero. For example, 800 x
    // 600 at scale 1.5 gives m_size 1200 x 900.
    m_size = PhysicalSize { static_cast<uint32_t>(config.inner_size.width * m_scale),
        static_cast<uint32_t>(config.inner_size.height * m_scale) };
}

// A scripted failure returns before the call is recorded or its effect runs, so calls() lists only
// operations that took effect. The effect runs after m_lock is released because each effect takes
// m_lock itself, and std::mutex is not recursive.
Result<void> TestWindow::act(const std::string& op, const std::function<void()>& effect)
{
    if (auto f = failure(op))
        return fail(*f);
    {
        std::lock_guard g(m_lock);
        m_calls.push_back(op);
    }
    effect();
    return {};
}

// value refers to the member itself, so it is copied into the Result only while m_lock is held and
// cannot race the desktop-side setters.
template <class T> Result<T> TestWindow::read(const std::string& op, const T& value) const
{
    if (auto f = failure(op))
        return fail(*f);
    std::lock_guard g(m_lock);
    return value;
}

Result<void> TestWindow::show_impl()
{
    return act("show", [this] {
        std::lock_guard g(m_lock);
        m_visible = true;
    });
}

Result<void> TestWindow::hide_impl()
{
    // Hiding also drops focus, and a later show does not bring it back.
    return act("hide", [this] {
        std::lock_guard g(m_lock);
        m_visible = false;
        m_focused = false;
    });
}

Result<void> TestWindow::unminimize_impl()
{
    return act("unminimize", [this] {
        std::lock_guard g(m_lock);
        m_minimized = false;
    });
}

Result<void> TestWindow::set_focus_impl()
{
    return act("set_focus", [this] {
        std::lock_guard g(m_lock);
        m_focused = true;
    });
}

Result<void> TestWindow::close_impl()
{
    // When a close is already requested, this succeeds without recording a second "close" or
    // running shut() again.
    if (close_requested())
        return {};
    return act("close", [this] { shut(); });
}

// State is cleared under the lock, but destroyed() is called after the lock is released.
void TestWindow::shut()
{
    {
        std::lock_guard g(m_lock);
        m_visible = false;
        m_focused = false;
    }
    destroyed();
}

Result<bool> TestWindow::is_visible_impl()
{
    return read("is_visible", m_visible);
}

Result<bool> TestWindow::is_minimized_impl()
{
    return read("is_minimized", m_minimized);
}

Result<bool> TestWindow::is_maximized_impl()
{
    return read("is_maximized", m_maximized);
}

Result<PhysicalSize> TestWindow::inner_size_impl()
{
    return read("inner_size", m_size);
}

Result<double> TestWindow::scale_factor_impl()
{
    return read("scale_factor", m_scale);
}

Result<Theme> TestWindow::theme_impl()
{
    return read("theme", m_theme);
}

Result<void> TestWindow::set_background_color_impl(Rgba colour)
{
    return act("set_background_color", [this, colour] {
        std::lock_guard g(m_lock);
        m_background = colour;
    });
}

std::vector<std::string> TestWindow::calls() const
{
    std::lock_guard g(m_lock);
    return m_calls;
}

int TestWindow::count(const std::string& call) const
{
    std::lock_guard g(m_lock);
    // Only exact matches of the recorded name count, so "show" never matches "set_focus".
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

bool TestWindow::visible() const
{
    std::lock_guard g(m_lock);
    return m_visible;
}

bool TestWindow::minimized() const
{
    std::lock_guard g(m_lock);
    return m_minimized;
}

bool TestWindow::focused() const
{
    std::lock_guard g(m_lock);
    return m_focused;
}

std::optional<Rgba> TestWindow::background() const
{
    std::lock_guard g(m_lock);
    return m_background;
}

bool TestWindow::fullscreen() const
{
    std::lock_guard g(m_lock);
    return m_fullscreen;
}

// The logical size is the physical size divided by the scale, truncated: 1200 x 900 at 1.5 reports
// 800 x 600. m_x and m_y are already logical.
window_state::Geometry TestWindow::geometry() const
{
    std::lock_guard g(m_lock);
    return { m_x, m_y, static_cast<int>(m_size.width / m_scale), static_cast<int>(m_size.height / m_scale),
        m_maximized, m_fullscreen };
}

// The window-state facility records only after m_lock is released, so it can read geometry(),
// which takes m_lock, without deadlocking. With no window-state file, nothing is recorded.
void TestWindow::change_geometry(const std::function<void()>& change)
{
    {
        std::lock_guard g(m_lock);
        change();
    }
    if (m_app.m_window_state)
        m_app.m_window_state->record(*this);
}

void TestWindow::set_inner_size(PhysicalSize s)
{
    change_geometry([&] { m_size = s; });
}

// Scale, theme and minimized bypass change_geometry: the window-state facility records nothing and
// no event fires.
void TestWindow::set_scale(double s)
{
    std::lock_guard g(m_lock);
    m_scale = s;
}

void TestWindow::set_theme(Theme t)
{
    std::lock_guard g(m_lock);
    m_theme = t;
}

void TestWindow::set_minimized(bool m)
{
    std::lock_guard g(m_lock);
    m_minimized = m;
}

void TestWindow::set_maximized(bool m)
{
    change_geometry([&] { m_maximized = m; });
}

void TestWindow::set_fullscreen(bool f)
{
    change_geometry([&] { m_fullscreen = f; });
}

// The scale is captured under the same lock as the move, so the event uses the scale that held at
// that moment. For example, move(100, 50) at scale 2 fires Moved at (200, 100).
void TestWindow::move(int x, int y)
{
    double scale = 1.0;
    change_geometry([&] {
        m_x = x;
        m_y = y;
        scale = m_scale;
    });
    // The other fields of the event are fixed defaults; only position carries information.
    WindowEvent e { WindowEvent::Kind::Moved, {}, {}, 1.0, false, Theme::Light, {} };
    e.position = PhysicalPosition { static_cast<int32_t>(x * scale), static_cast<int32_t>(y * scale) };
    fire(e);
}

void TestWindow::fire(WindowEvent event)
{
    dispatch(event);
}

// The close runs through act, so it is recorded like an app-side close. A scripted "close" failure
// is only logged, and the result is still false.
bool TestWindow::request_close()
{
    if (close_requested())
        return true;
    log::log_if_failed("framework::testing", act("close", [this] { shut(); }), "the user's close");
    return false;
}

void TestWindow::resize(PhysicalSize s)
{
    set_inner_size(s);
    // The size is stored and recorded first, so a handler of Resized already reads the new size.
    fire(WindowEvent { WindowEvent::Kind::Resized, s, {}, 1.0, false, Theme::Light, {} });
}

// The physical size stays as it is, so the logical geometry changes: 1200 x 900 going from scale
// 1.5 to 2.0 reports 600 x 450. The window-state facility does not record this.
void TestWindow::change_scale(double scale)
{
    PhysicalSize s;
    {
        std::lock_guard g(m_lock);
        m_scale = scale;
        s = m_size;
    }
    fire(WindowEvent { WindowEvent::Kind::ScaleFactorChanged, s, {}, scale, false, Theme::Light, {} });
}

} // namespace fw::testing
