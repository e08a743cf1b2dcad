// Notifications on the desktop: GNotification through the GApplication when the app runs
// installed (the desktop hands clicks back to the app's "notification-click" action with
// the notification's id), libnotify otherwise.
#include "framework/notifications.h"
#include "framework/gtk/gtk_private.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <filesystem>
#include <mutex>
#include <set>

namespace fw::gtk {

namespace {

constexpr const char* CLICK_ACTION = "notification-click";
constexpr const char* FREEDESKTOP_SERVICE = "org.freedesktop.Notifications";
constexpr const char* GTK_SERVICE = "org.gtk.Notifications";

bool list_holds(GVariant* reply, const char* wanted)
{
    Owned<GVariantIter, g_variant_iter_free> iter;
    g_variant_get(reply, "(as)", iter.out());
    const char* item = nullptr;
    bool found = false;
    while (g_variant_iter_loop(iter.get(), "&s", &item))
        found = found || g_str_equal(item, wanted);
    return found;
}

bool names_hold_service(const GVariantPtr& reply)
{
    return reply && (list_holds(reply.get(), FREEDESKTOP_SERVICE) || list_holds(reply.get(), GTK_SERVICE));
}

// The answer of a finished call, or nothing; `error` (when given) gets its failure.
GVariantPtr call_finished(GObject* source, GAsyncResult* res, GErrorPtr* error = nullptr)
{
    return GVariantPtr(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error ? error->out() : nullptr));
}

// One authorization question: the names on the bus now, then the ones it can start.
struct AuthQuery {
    GObjectPtr<GDBusConnection> bus;
    NotificationCenter::AuthorizationCallback cb;
};

void on_activatable(GObject* source, GAsyncResult* res, gpointer data)
{
    std::unique_ptr<AuthQuery> q(static_cast<AuthQuery*>(data));
    GErrorPtr error;
    if (names_hold_service(call_finished(source, res, &error)))
        q->cb(true, std::nullopt);
    else
        q->cb(false, message_of(error, "no notification service on the session bus"));
}

void on_names(GObject* source, GAsyncResult* res, gpointer data)
{
    std::unique_ptr<AuthQuery> q(static_cast<AuthQuery*>(data));
    if (names_hold_service(call_finished(source, res))) {
        q->cb(true, std::nullopt);
        return;
    }
    GDBusConnection* bus = q->bus.get();
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        on_activatable, q.release());
}

// How the server that GNotification hands our notifications to reads a body. GLib picks
// its backend in this order: the portal in a sandbox (plain text), org.gtk.Notifications
// when that name has an owner (GNOME Shell, which reads markup), else the freedesktop
// interface, whose server says in GetCapabilities whether it reads "body-markup".
enum class BodyFormat { Plain, Markup };

// What can be told without the bus: the format, or none when the bus must be asked
// (`capabilities_only`: GNOTIFICATION_BACKEND names the freedesktop backend).
std::optional<BodyFormat> body_format_without_bus(bool& capabilities_only)
{
    auto starts_with_1 = [](const char* v) { return v && v[0] == '1'; };
    const char* forced = g_getenv("GNOTIFICATION_BACKEND");
    capabilities_only = forced && g_str_equal(forced, "freedesktop");
    if (forced && g_str_equal(forced, "portal"))
        return BodyFormat::Plain;
    if (forced && g_str_equal(forced, "gtk"))
        return BodyFormat::Markup;
    if (!capabilities_only
        && (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || starts_with_1(g_getenv("GTK_USE_PORTAL"))
            || starts_with_1(g_getenv("GIO_USE_PORTALS"))))
        return BodyFormat::Plain;
    return std::nullopt;
}

// One question about the body format, asked on the main loop.
struct FormatQuery {
    GObjectPtr<GDBusConnection> bus;
    std::function<void(BodyFormat, bool answered)> then;
};

void on_capabilities(GObject* source, GAsyncResult* res, gpointer data)
{
    std::unique_ptr<FormatQuery> q(static_cast<FormatQuery*>(data));
    auto reply = call_finished(source, res);
    if (!reply) {
        // No answer: escaping is the safe guess (a plain-text server shows entities, a
        // markup server unescaped text could be handed a link).
        q->then(BodyFormat::Markup, false);
        return;
    }
    q->then(list_holds(reply.get(), "body-markup") ? BodyFormat::Markup : BodyFormat::Plain, true);
}

void ask_capabilities(std::unique_ptr<FormatQuery> q)
{
    GDBusConnection* bus = q->bus.get();
    g_dbus_connection_call(bus, FREEDESKTOP_SERVICE, "/org/freedesktop/Notifications", FREEDESKTOP_SERVICE,
        "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        on_capabilities, q.release());
}

void on_gtk_server_owner(GObject* source, GAsyncResult* res, gpointer data)
{
    std::unique_ptr<FormatQuery> q(static_cast<FormatQuery*>(data));
    if (call_finished(source, res)) {
        q->then(BodyFormat::Markup, true);
        return;
    }
    ask_capabilities(std::move(q));
}

class GtkNotificationCenter final : public NotificationCenter {
public:
    GtkNotificationCenter(GtkApp& app, std::string identifier)
        : NotificationCenter(app.shared())
        , m_app(app)
        , m_identifier(std::move(identifier))
    { }

    bool installed_app() override { return entry_installed() && owns_bus_name(); }

    void request_authorization(AuthorizationCallback cb) override
    {
        GDBusConnection* bus = m_app.dbus();
        if (!bus) {
            cb(false, std::string("no session bus"));
            return;
        }
        auto* q = new AuthQuery { ref_object(bus), std::move(cb) };
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_names, q);
    }

    // The "app.notification-click" action (main thread).
    void clicked(const char* id)
    {
        // A click on a notification of an earlier run may be what started us.
        m_app.ensure_started();
        {
            std::lock_guard g(m_lock);
            // The desktop closes a clicked notification itself; withdrawing it later
            // would reach nothing.
            m_delivered.erase(id);
        }
        dispatch_response(id);
    }

private:
    // GApplication is not thread-safe: these run on the main thread.
    Result<void> add_impl(std::string id, std::string title, std::string body, DeliveryCallback cb) override
    {
        with_body_format([this, id, title, body, cb](BodyFormat format) {
            send(id, title, format == BodyFormat::Markup ? escape_body_markup(body) : body);
            cb(std::nullopt);
        });
        return {};
    }

    Result<void> remove_delivered_impl(std::vector<std::string> ids) override
    {
        for (const auto& id : ids) {
            g_application_withdraw_notification(G_APPLICATION(m_app.gapp()), id.c_str());
            std::lock_guard g(m_lock);
            m_delivered.erase(id);
        }
        return {};
    }

    Result<void> remove_all_delivered_impl() override
    {
        std::set<std::string> ids;
        {
            std::lock_guard g(m_lock);
            ids.swap(m_delivered);
        }
        for (const auto& id : ids)
            g_application_withdraw_notification(G_APPLICATION(m_app.gapp()), id.c_str());
        return {};
    }

    // Main thread. The summary needs no escaping: servers show it as plain text. GNotification
    // has no sound property (nor a way to pass the freedesktop "sound-name" hint), so the
    // server plays what it plays by default.
    void send(const std::string& id, const std::string& title, const std::string& body)
    {
        GObjectPtr<GNotification> n(g_notification_new(title.c_str()));
        if (!body.empty())
            g_notification_set_body(n.get(), body.c_str());
        g_notification_set_default_action_and_target_value(
            n.get(), (std::string("app.") + CLICK_ACTION).c_str(), g_variant_new_string(id.c_str()));
        g_application_send_notification(G_APPLICATION(m_app.gapp()), id.c_str(), n.get());
        std::lock_guard g(m_lock);
        m_delivered.insert(id);
    }

    // Main thread. Runs `then` with the body format, now when it is known, else once the
    // bus has answered; the first answer a server gave is kept for the process, as GLib
    // keeps the backend it chose.
    // At most 4 s for both questions: callers wait only a few seconds for the delivery answer.
    void with_body_format(std::function<void(BodyFormat)> then)
    {
        if (m_format) {
            then(*m_format);
            return;
        }
        bool capabilities_only = false;
        auto known = body_format_without_bus(capabilities_only);
        GDBusConnection* bus = m_app.dbus();
        if (known || !bus) {
            // Without a bus nothing is shown anyway; escaping is the safe side.
            m_format = known.value_or(BodyFormat::Markup);
            then(*m_format);
            return;
        }
        auto q = std::make_unique<FormatQuery>(
            FormatQuery { ref_object(bus), [this, then](BodyFormat f, bool answered) {
                             if (answered && !m_format)
                                 m_format = f;
                             then(f);
                         } });
        if (capabilities_only) {
            ask_capabilities(std::move(q));
            return;
        }
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", GTK_SERVICE), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
            1000, nullptr, on_gtk_server_owner, q.release());
    }

    bool entry_installed() const
    {
        auto name = m_identifier + ".desktop";
        std::error_code ec;
        if (std::filesystem::is_regular_file(
                std::filesystem::path(g_get_user_data_dir()) / "applications" / name, ec))
            return true;
        for (const char* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
            if (std::filesystem::is_regular_file(std::filesystem::path(*dir) / "applications" / name, ec))
                return true;
        return false;
    }

    // The name belongs to this process's connection (not to an earlier instance, and
    // not to nobody, as when the app runs without a bus or non-unique).
    bool owns_bus_name() const
    {
        GDBusConnection* bus = m_app.dbus();
        if (!bus)
            return false;
        // Without an answer (no owner, no bus daemon) the name is nobody's.
        GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", m_identifier.c_str()),
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
        if (!reply)
            return false;
        const char* owner = nullptr;
        g_variant_get(reply.get(), "(&s)", &owner);
        const char* self = g_dbus_connection_get_unique_name(bus);
        return owner && self && g_str_equal(owner, self);
    }

    GtkApp& m_app;
    std::string m_identifier;
    std::mutex m_lock;
    std::set<std::string> m_delivered;
    std::optional<BodyFormat> m_format; // main thread only
};

class LibnotifyNotifier final : public DesktopNotifier {
public:
    std::string library_name() const override { return "libnotify"; }

    Result<void> set_sender(const std::string& identifier) override
    {
        std::lock_guard g(m_lock);
        if (auto r = init_locked(); !r)
            return r;
        m_desktop_entry = identifier;
        return {};
    }

    Result<void> show(
        const std::string& app_name, const std::string& summary, const std::string& body) override
    {
        // libnotify keeps process-wide state; one notification at a time.
        std::lock_guard g(m_lock);
        if (!notify_is_initted()) {
            if (!notify_init(app_name.c_str()))
                return fail("libnotify could not start");
        } else {
            notify_set_app_name(app_name.c_str());
        }
        std::string shown = body_reads_markup_locked() ? escape_body_markup(body) : body;
        GObjectPtr<NotifyNotification> n(
            notify_notification_new(summary.c_str(), shown.empty() ? nullptr : shown.c_str(), nullptr));
        if (!m_desktop_entry.empty())
            notify_notification_set_hint_string(n.get(), "desktop-entry", m_desktop_entry.c_str());
        GErrorPtr error;
        if (!notify_notification_show(n.get(), error.out()))
            return fail(message_of(error, "libnotify could not show the notification"));
        return {};
    }

private:
    // libnotify always talks to the freedesktop server: its capabilities decide. Asked on
    // this (blocking) thread; the first answer is kept, no answer means escape.
    bool body_reads_markup_locked()
    {
        if (m_markup)
            return *m_markup;
        GList* caps = notify_get_server_caps();
        if (!caps)
            return true;
        bool markup = false;
        for (GList* c = caps; c; c = c->next)
            markup = markup || g_str_equal(static_cast<const char*>(c->data), "body-markup");
        g_list_free_full(caps, g_free);
        m_markup = markup;
        return markup;
    }

    Result<void> init_locked()
    {
        if (notify_is_initted())
            return {};
        const char* name = g_get_application_name();
        if (!notify_init(name ? name : "app"))
            return fail("libnotify could not start");
        return {};
    }

    std::mutex m_lock;
    std::string m_desktop_entry;
    std::optional<bool> m_markup;
};

} // namespace

Result<void> install_notifications(GtkApp& app)
{
    auto centre = std::make_shared<GtkNotificationCenter>(app, app.context().config.identifier);
    GObjectPtr<GSimpleAction> action(g_simple_action_new(CLICK_ACTION, G_VARIANT_TYPE_STRING));
    // The centre lives as long as the app (a facility is never dropped).
    g_signal_connect(action.get(), "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer data) {
            if (param && g_variant_is_of_type(param, G_VARIANT_TYPE_STRING))
                static_cast<GtkNotificationCenter*>(data)->clicked(g_variant_get_string(param, nullptr));
        }),
        centre.get());
    g_action_map_add_action(G_ACTION_MAP(app.gapp()), G_ACTION(action.get()));
    app.provide<NotificationCenter>(centre);
    app.provide<DesktopNotifier>(std::make_shared<LibnotifyNotifier>());
    return {};
}

} // namespace fw::gtk
