// In-memory tray: records every icon built with its settings; tests fire tray events
// and script a build failure (as when no status-icon host is on the bus). A change made
// off the main thread waits in the app's queue, as on GTK, until the test drains it.
#pragma once

#include "framework/tray.h"

#include <mutex>
#include <optional>

namespace fw::testing {

class TrayIconFake final : public TrayIcon {
public:
    TrayIconFake(const AppHandle& app, TrayIconConfig config)
        : TrayIcon(app, config.id, config.on_event)
        , m_config(std::move(config))
    { }

    TrayIconConfig config() const;
    // The panel reports an event (main thread): the icon's handler gets it.
    void fire(const TrayEvent&);
    // Taken off the panel (Tray::remove, carried out on the main thread).
    bool removed() const;

private:
    Result<void> set_tooltip_impl(std::string) override;
    void remove_impl() override;

    mutable std::mutex m_lock;
    TrayIconConfig m_config;
    bool m_removed = false;
};

class TrayFake final : public Tray {
public:
    explicit TrayFake(const AppHandle& app)
        : Tray(app)
    { }

    std::shared_ptr<TrayIconFake> icon(const std::string& id);
    int builds() const; // attempts that reached the backend, failed ones included
    void fail_builds(std::optional<std::string> error);

    // The icon's event handler with a left click released (or any event).
    void click(const std::string& id, TrayEvent::Button = TrayEvent::Button::Left,
        TrayEvent::ButtonState = TrayEvent::ButtonState::Up);
    void fire(const std::string& id, const TrayEvent&);

private:
    Result<std::shared_ptr<TrayIcon>> build_impl(TrayIconConfig) override;

    mutable std::mutex m_lock;
    std::optional<std::string> m_error;
    int m_builds = 0;
};

} // namespace fw::testing
