#include "framework/testing/tray_fake.h"

namespace fw::testing {

Result<void> TrayIconFake::set_tooltip(std::string t)
{
    std::lock_guard g(m_lock);
    m_config.tooltip = std::move(t);
    return {};
}

TrayIconConfig TrayIconFake::config() const
{
    std::lock_guard g(m_lock);
    return m_config;
}

void TrayIconFake::fire(const TrayEvent& e) const
{
    std::function<void(const TrayEvent&)> handler;
    {
        std::lock_guard g(m_lock);
        handler = m_config.on_event;
    }
    if (handler)
        handler(e);
}

Answer<std::shared_ptr<TrayIcon>> TrayFake::build(TrayIconConfig config)
{
    std::lock_guard g(m_lock);
    ++m_builds;
    if (m_error)
        return fail(*m_error);
    if (config.id.empty())
        return fail("a tray icon needs an id");
    if (m_icons.contains(config.id))
        return fail("a tray icon with this id exists");
    if (config.icon.bytes.empty())
        return fail("the tray icon has no image");
    if (config.icon.format == TrayImage::Format::Rgba
        && config.icon.bytes.size() != std::size_t(config.icon.width) * config.icon.height * 4)
        return fail("the tray image's size does not match its pixels");
    auto icon = std::make_shared<TrayIconFake>(std::move(config));
    m_icons[icon->id()] = icon;
    return Result<std::shared_ptr<TrayIcon>>(icon);
}

std::shared_ptr<TrayIcon> TrayFake::get(const std::string& id)
{
    return icon(id);
}

void TrayFake::remove(const std::string& id)
{
    std::lock_guard g(m_lock);
    m_icons.erase(id);
}

std::shared_ptr<TrayIconFake> TrayFake::icon(const std::string& id) const
{
    std::lock_guard g(m_lock);
    auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second;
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

void TrayFake::click(const std::string& id, TrayEvent::Button button, TrayEvent::ButtonState state) const
{
    TrayEvent e;
    e.kind = TrayEvent::Kind::Click;
    e.button = button;
    e.state = state;
    fire(id, e);
}

void TrayFake::fire(const std::string& id, const TrayEvent& e) const
{
    if (auto i = icon(id))
        i->fire(e);
}

} // namespace fw::testing
