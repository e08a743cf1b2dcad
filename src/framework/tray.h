// The tray icon (a status icon in the desktop's panel) with its menu. The facility is
// provided by the backend (`app->facility<fw::Tray>()`).
//
// Threads: every call may be made on any thread; the main thread carries them out as a
// window's calls (framework/app.h). Build answers from the main thread; events arrive on
// the main thread. An icon stays on the panel until removed: the backend takes it off on
// the main thread.
#pragma once

#include "framework/menu.h"
#include "framework/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

class TrayIcon : public MainThreadHandle {
public:
    const std::string& id() const { return label(); }
    Result<void> set_tooltip(std::string);

protected:
    // `on_event`: the config's handler, which dispatch() hands the icon's events.
    TrayIcon(const AppHandle& app, std::string id, std::function<void(const TrayEvent&)> on_event)
        : MainThreadHandle(app, std::move(id), "tray icon")
        , m_on_event(std::move(on_event))
    { }

    // The backend's part: main thread, while the icon is on the panel.
    virtual Result<void> set_tooltip_impl(std::string) = 0;
    // Main thread, once: the icon leaves the panel.
    virtual void remove_impl() = 0;

    // For the backend, on the main thread: the panel reported an event on the icon.
    void dispatch(const TrayEvent&);

private:
    friend class Tray;
    void removed() { remove_impl(); }

    const std::function<void(const TrayEvent&)> m_on_event;
};

class Tray : public MainThreadHandle {
public:
    // Fails when the id is empty or taken, the image unusable, or the panel's host can't be
    // had (for instance no status-icon host on the session bus). The facility keeps the
    // icon until removed.
    Answer<std::shared_ptr<TrayIcon>> build(TrayIconConfig);
    // An icon built and not removed; nullptr otherwise.
    std::shared_ptr<TrayIcon> get(const std::string& id);
    // Takes the icon off the panel; its calls fail from now on. An unknown id is ignored.
    void remove(const std::string& id);

protected:
    explicit Tray(const AppHandle& app)
        : MainThreadHandle(app, "", "tray")
    { }

    // The backend's part: main thread. The config's id is free and its image has pixels
    // (of the stated size, for Rgba).
    virtual Result<std::shared_ptr<TrayIcon>> build_impl(TrayIconConfig) = 0;

private:
    Result<std::shared_ptr<TrayIcon>> build_on_main(TrayIconConfig);

    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<TrayIcon>> m_icons;
};

} // namespace fw
