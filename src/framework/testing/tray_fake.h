// In-memory tray: records every icon built with its settings; tests fire tray events
// and script a build failure (as when no status-icon host is on the bus).
#pragma once

#include "framework/tray.h"

#include <map>
#include <mutex>
#include <optional>

namespace fw::testing {

class TrayIconFake final : public TrayIcon {
public:
    explicit TrayIconFake(TrayIconConfig config)
        : TrayIcon(config.id)
        , m_config(std::move(config))
    { }
    Result<void> set_tooltip(std::string) override;

    TrayIconConfig config() const;
    void fire(const TrayEvent&) const;

private:
    mutable std::mutex m_lock;
    TrayIconConfig m_config;
};

class TrayFake final : public Tray {
public:
    Answer<std::shared_ptr<TrayIcon>> build(TrayIconConfig) override;
    std::shared_ptr<TrayIcon> get(const std::string& id) override;
    void remove(const std::string& id) override;

    std::shared_ptr<TrayIconFake> icon(const std::string& id) const;
    int builds() const; // attempts, failed ones included
    void fail_builds(std::optional<std::string> error);

    // The icon's event handler with a left click released (or any event).
    void click(const std::string& id, TrayEvent::Button = TrayEvent::Button::Left,
        TrayEvent::ButtonState = TrayEvent::ButtonState::Up) const;
    void fire(const std::string& id, const TrayEvent&) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<TrayIconFake>> m_icons;
    std::optional<std::string> m_error;
    int m_builds = 0;
};

} // namespace fw::testing
