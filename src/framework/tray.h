// The tray icon (a status icon in the desktop's panel) with its menu. The facility is
// provided by the backend (`app->facility<fw::Tray>()`).
//
// Threads: build from any thread (the main thread answers); events arrive on the main
// thread. An icon may be dropped on any thread: the backend takes it off the panel on the
// main thread.
#pragma once

#include "framework/menu.h"
#include "framework/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };

    Kind kind = Kind::Click;
    Button button = Button::Left; // Click, DoubleClick
    ButtonState state = ButtonState::Up; // Click
    LogicalPosition position; // where the panel reported it, when it did
};

struct TrayImage {
    enum class Format { Rgba, Png };
    Format format = Format::Png;
    std::vector<uint8_t> bytes; // Rgba: straight alpha, rows from the top
    uint32_t width = 0, height = 0; // Rgba only
};

struct TrayIconConfig {
    std::string id;
    std::string tooltip;
    TrayImage icon;
    // A monochrome image that the panel may recolour to match its own colours.
    bool icon_is_template = false;
    std::shared_ptr<Menu> menu;
    // false: a left click is an event, not the menu.
    bool menu_on_left_click = false;
    std::function<void(const TrayEvent&)> on_event;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    const std::string& id() const { return m_id; }
    // Any thread.
    virtual Result<void> set_tooltip(std::string) = 0;

protected:
    explicit TrayIcon(std::string id)
        : m_id(std::move(id))
    { }

private:
    std::string m_id;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Fails when the icon, the menu or the panel's host can't be had (for instance no
    // status-icon host on the session bus). The facility keeps the icon until removed.
    virtual Answer<std::shared_ptr<TrayIcon>> build(TrayIconConfig) = 0;
    virtual std::shared_ptr<TrayIcon> get(const std::string& id) = 0;
    virtual void remove(const std::string& id) = 0;
};

} // namespace fw
