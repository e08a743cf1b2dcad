#include "framework/testing/window_state_fake.h"

#include "framework/testing/testing.h"

namespace fw::testing {

TestWindowState::TestWindowState(TestApp& app, std::string file_name)
    : m_app(app)
    , m_file_name(std::move(file_name))
{ }

std::optional<std::filesystem::path> TestWindowState::file()
{
    auto dir = m_app.path().app_config_dir();
    if (!dir)
        return std::nullopt;
    return dir.value() / m_file_name;
}

void TestWindowState::window_created(TestWindow& window)
{
    std::optional<window_state::Restore> r;
    {
        std::lock_guard g(m_lock);
        m_store.load(file());
        r = m_store.restore(window.label(), m_app.monitors());
    }
    if (!r)
        return;
    std::lock_guard g(window.m_lock);
    if (r->width && r->height)
        window.m_size = PhysicalSize { static_cast<uint32_t>(*r->width * window.m_scale),
            static_cast<uint32_t>(*r->height * window.m_scale) };
    if (r->x && r->y) {
        window.m_x = *r->x;
        window.m_y = *r->y;
    }
    window.m_maximized = r->maximized;
    window.m_fullscreen = r->fullscreen;
}

void TestWindowState::record(TestWindow& window)
{
    if (window.closed())
        return;
    auto geometry = window.geometry();
    bool minimized = window.minimized();
    {
        std::lock_guard g(m_lock);
        if (!m_store.record(window.label(), geometry, minimized) || m_save_queued)
            return;
        m_save_queued = true;
    }
    // Changes made before the queue runs are written together.
    if (!m_app.run_on_main_thread([this] { save_now(); })) {
        // After exit the queue takes nothing more: the exit's save wrote what there was.
        std::lock_guard g(m_lock);
        m_save_queued = false;
    }
}

void TestWindowState::save_now()
{
    std::lock_guard g(m_lock);
    m_save_queued = false;
    m_store.save(file());
}

} // namespace fw::testing
