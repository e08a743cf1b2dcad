// Native desktop notifications, as two facilities of the app:
//
// NotificationCenter: notifications sent as the installed application, under an id of
// the caller's choosing; a click on one comes back with that id. Available only when
// `installed_app()` holds (otherwise the desktop would not route clicks to this app).
//
// DesktopNotifier: a plain notification library for every other run (no id, no click).
//
// Every call is thread-safe and returns at once; answers arrive on callbacks, on a
// thread of the backend's choosing. A callback is called at most once; a callback the
// backend destroys without calling means "no answer". What the centre shows or withdraws
// is carried out on the main thread as a window's calls are (framework/app.h).
#pragma once

#include "framework/app.h"
#include "framework/result.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A body for a notification server that reads bodies as markup (the freedesktop servers
// that list "body-markup", GNOME Shell): "&", "<" and ">" become entities, so the text
// shows as typed and can bring no tag or link of its own. Quotes need nothing: the body
// is element content, never an attribute value.
std::string escape_body_markup(std::string_view text);

class NotificationCenter : public MainThreadHandle {
public:
    // Whether the process runs as the installed desktop application: its desktop entry
    // (named after the app's identifier) is installed, and it owns its bus name.
    // Computed anew on every call (callers that need one answer per process keep it).
    virtual bool installed_app() = 0;

    // granted, or refused with an optional error text.
    using AuthorizationCallback = std::function<void(bool granted, std::optional<std::string> error)>;
    virtual void request_authorization(AuthorizationCallback) = 0;

    // Delivers now. nullopt = handed to the desktop; otherwise the error text. Title and
    // body are plain text; the backend escapes the body for a server that reads markup.
    using DeliveryCallback = std::function<void(std::optional<std::string> error)>;
    void add(std::string id, std::string title, std::string body, DeliveryCallback);

    // Withdraws delivered notifications by id (unknown ids are ignored).
    void remove_delivered(std::vector<std::string> ids);
    // Withdraws every notification this process delivered.
    void remove_all_delivered();

    // Called on the main thread with the id of a notification whose default action
    // (a click on the notification itself) was taken. Dismissals never reach it. Replaces
    // the handler set before; any thread.
    void set_response_handler(std::function<void(std::string id)>);

protected:
    explicit NotificationCenter(const AppHandle& app)
        : MainThreadHandle(app, "", "notification centre")
    { }

    // The backend's part: main thread. `add_impl` answers through the callback, now or
    // later; a failure it returns leaves the callback unanswered.
    virtual Result<void> add_impl(std::string id, std::string title, std::string body, DeliveryCallback) = 0;
    virtual Result<void> remove_delivered_impl(std::vector<std::string> ids) = 0;
    virtual Result<void> remove_all_delivered_impl() = 0;

    // For the backend, on the main thread: the desktop reported a click on this
    // notification. The response handler gets its id.
    void dispatch_response(const std::string& id);
    bool has_response_handler_set() const;

private:
    mutable std::mutex m_handler_lock;
    std::function<void(std::string)> m_response_handler;
};

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // The library's name, for log lines.
    virtual std::string library_name() const = 0;
    // Names the application that notifications are sent as (an app identifier).
    virtual Result<void> set_sender(const std::string& identifier) = 0;
    // Shows a notification now; blocking (call off the main thread). Summary and body are
    // plain text, escaped as the server needs.
    virtual Result<void> show(
        const std::string& app_name, const std::string& summary, const std::string& body)
        = 0;
};

} // namespace fw
