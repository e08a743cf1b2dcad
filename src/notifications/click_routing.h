// Clicks on shown notifications: from the notification centre to the page they stand for,
// and the two setup steps that prepare it (the click map and the click handler).
#pragma once

#include "framework/app.h"

#include <functional>
#include <string>
#include <string_view>

namespace tovra {

inline constexpr std::string_view CENTRE_TARGET = "tovra_desktop_lib::macos_notifications";

// Opens the page of a click: ~ "window.__tovraOpenNotification(url)", else location.assign.
// The placeholder takes the route URL as a JSON string.
std::string handoff_script(const std::string& route_url_text);

// The app's slot for the click handler (managed state, so every app routes its own
// clicks): set at most once, never replaced or emptied. Returns false (and drops the
// handler) when it was already set. The handler is handed the app it belongs to.
using ClickHandler = std::function<void(const fw::AppHandle&, std::string id)>;
bool set_click_handler(const fw::AppHandle&, ClickHandler);
bool has_click_handler(const fw::AppHandle&);
// Sets `click_handler` as the app's handler unless one is set. Any thread.
void route_clicks(const fw::AppHandle&);

// Posts the routing of a click to the main thread; returns at once.
void click_handler(const fw::AppHandle&, std::string id);

// The notification centre's answer to a click on a notification (default action): hands
// the id to the app's click handler, or logs that it is lost (also when the app is gone:
// `app` may be null).
void did_receive_response(const fw::AppHandle& app, std::string id);

// Main thread: takes the click's entry, brings the window forward and opens its page in
// "content" (hand-off to the page, the launcher, or a load with a pending link).
void open_notification_page(const fw::AppHandle&, std::string_view id);

// Setup: manages the `NotificationState` (once), loads "notification-clicks.json" into it
// and sets its path.
void setup_click_map(const fw::AppHandle&);
// Setup: routes clicks back to the app when it runs installed.
void setup_notification_centre(const fw::AppHandle&);

} // namespace tovra
