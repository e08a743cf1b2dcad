#include "framework/tray.h"

#include <fmt/format.h>

namespace fw {

Result<void> TrayIcon::set_tooltip(std::string tooltip)
{
    return post("set_tooltip", &TrayIcon::set_tooltip_impl, std::move(tooltip));
}

namespace {

std::string_view tray_event_name(TrayEvent::Kind kind)
{
    switch (kind) {
    case TrayEvent::Kind::Click:
        return "Click";
    case TrayEvent::Kind::DoubleClick:
        return "DoubleClick";
    case TrayEvent::Kind::Enter:
        return "Enter";
    case TrayEvent::Kind::Move:
        return "Move";
    case TrayEvent::Kind::Leave:
        return "Leave";
    }
    return "unknown";
}

} // namespace

void TrayIcon::dispatch(const TrayEvent& event)
{
    if (!m_on_event)
        return;
    // The handler may remove this icon.
    auto keep = shared_from_this();
    dispatch_event(fmt::format("event {}", tray_event_name(event.kind)), [&] { m_on_event(event); });
}

Answer<std::shared_ptr<TrayIcon>> Tray::build(TrayIconConfig config)
{
    if (config.id.empty())
        return fail("a tray icon needs an id");
    if (config.icon.bytes.empty())
        return fail("the tray icon has no image");
    if (config.icon.format == TrayImage::Format::Rgba
        && (config.icon.width == 0 || config.icon.height == 0
            || config.icon.bytes.size() != std::size_t(config.icon.width) * config.icon.height * 4))
        return fail("the tray image's size does not match its pixels");
    return ask(&Tray::build_on_main, std::move(config));
}

Result<std::shared_ptr<TrayIcon>> Tray::build_on_main(TrayIconConfig config)
{
    {
        std::lock_guard lock(m_lock);
        if (m_icons.contains(config.id))
            return fail("a tray icon with this id exists");
    }
    auto icon = build_impl(std::move(config));
    if (!icon)
        return icon;
    std::lock_guard lock(m_lock);
    m_icons[icon.value()->id()] = icon.value();
    return icon;
}

std::shared_ptr<TrayIcon> Tray::get(const std::string& id)
{
    std::lock_guard lock(m_lock);
    auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second;
}

void Tray::remove(const std::string& id)
{
    std::shared_ptr<TrayIcon> icon;
    {
        std::lock_guard lock(m_lock);
        auto it = m_icons.find(id);
        if (it == m_icons.end())
            return;
        icon = std::move(it->second);
        m_icons.erase(it);
    }
    icon->close_then("the icon stays on the panel", &TrayIcon::removed);
}

} // namespace fw
