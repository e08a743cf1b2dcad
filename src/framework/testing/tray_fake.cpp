#include "framework/testing/tray_fake.h"

namespace fw::testing {

Result<void> TrayIconFake::set_tooltip_impl(std::string t)
{
    std::lock_guard g(m_lock);
    m_config.tooltip = std::move(t);
    return {};
}

void TrayIconFake::remove_impl()
{
    std::lock_guard g(m_lock);
    m_removed = true;
}

TrayIconConfig TrayIconFake::config() const
{
    std::lock_guard g(m_lock);
    return m_config;
}

bool TrayIconFake::removed() const
{
    std::lock_guard g(m_lock);
    return m_removed;
}

void TrayIconFake::fire(const TrayEvent& e)
{
    dispatch(e);
}

Result<std::shared_ptr<TrayIcon>> TrayFake::build_impl(TrayIconConfig config)
{
    auto app = this->app();
    if (!app)
        return fail("the app is gone");
    std::lock_guard g(m_lock);
    ++m_builds;
    if (m_error)
        return fail(*m_error);
    return std::shared_ptr<TrayIcon>(std::make_shared<TrayIconFake>(app, std::move(config)));
}

std::shared_ptr<TrayIconFake> TrayFake::icon(const std::string& id)
{
    return std::dynamic_pointer_cast<TrayIconFake>(get(id));
}

int TrayFake::builds() const
{
    std::lock_guard g(m_lock);
    return m_builds;
}

void TrayFake::fail_builds(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_error = std::move(error);
}

void TrayFake::click(const std::string& id, TrayEvent::Button button, TrayEvent::ButtonState state)
{
    TrayEvent e;
    e.kind = TrayEvent::Kind::Click;
    e.button = button;
    e.state = state;
    fire(id, e);
}

void TrayFake::fire(const std::string& id, const TrayEvent& e)
{
    if (auto i = icon(id))
        i->fire(e);
}

} // namespace fw::testing
