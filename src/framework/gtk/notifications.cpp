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

bool names_hold_service(GVariant* reply)
{
    if (!reply)
        return false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const char* name = nullptr;
    bool found = false;
    while (g_variant_iter_loop(iter, "&s", &name)) {
        if (g_str_equal(name, FREEDESKTOP_SERVICE) || g_str_equal(name, GTK_SERVICE))
            found = true;
    }
    g_variant_iter_free(iter);
    return found;
}

// One authorization question: the names on the bus now, then the ones it can start.
struct AuthQuery {
    GDBusConnection* bus; // a reference
    NotificationCenter::AuthorizationCallback cb;
    ~AuthQuery() { g_object_unref(bus); }
};

void on_activatable(GObject* source, GAsyncResult* res, gpointer data)
{
    std::unique_ptr<AuthQuery> q(static_cast<AuthQuery*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    bool found = names_hold_service(reply);
    if (reply)
        g_variant_unref(reply);
    if (found) {
        q->cb(true, std::nullopt);
    } else if (error) {
        q->cb(false, std::string(error->message));
    } else {
        q->cb(false, std::string("no notification service on the session bus"));
    }
    g_clear_error(&error);
}

void on_names(GObject* source, GAsyncResult* res, gpointer data)
{
    std::unique_ptr<AuthQuery> q(static_cast<AuthQuery*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    bool found = names_hold_service(reply);
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    if (found) {
        q->cb(true, std::nullopt);
        return;
    }
    GDBusConnection* bus = q->bus;
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        on_activatable, q.release());
}

class GtkNotificationCenter final : public NotificationCenter {
public:
    GtkNotificationCenter(GtkApp& app, std::string identifier)
        : m_app(app)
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
        auto* q = new AuthQuery { G_DBUS_CONNECTION(g_object_ref(bus)), std::move(cb) };
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_names, q);
    }

    void add(std::string id, std::string title, std::string body, DeliveryCallback cb) override
    {
        // GApplication is not thread-safe: send from the main loop. When the loop is
        // gone the callback dies unanswered, which the caller reads as no answer.
        (void)m_app.run_on_main_thread(
            [this, id = std::move(id), title = std::move(title), body = std::move(body), cb = std::move(cb)] {
                GNotification* n = g_notification_new(title.c_str());
                if (!body.empty())
                    g_notification_set_body(n, body.c_str());
                g_notification_set_default_action_and_target_value(
                    n, (std::string("app.") + CLICK_ACTION).c_str(), g_variant_new_string(id.c_str()));
                g_application_send_notification(G_APPLICATION(m_app.gapp()), id.c_str(), n);
                g_object_unref(n);
                {
                    std::lock_guard g(m_lock);
                    m_delivered.insert(id);
                }
                cb(std::nullopt);
            });
    }

    void remove_delivered(std::vector<std::string> ids) override
    {
        (void)m_app.run_on_main_thread([this, ids = std::move(ids)] {
            for (const auto& id : ids) {
                g_application_withdraw_notification(G_APPLICATION(m_app.gapp()), id.c_str());
                std::lock_guard g(m_lock);
                m_delivered.erase(id);
            }
        });
    }

    void remove_all_delivered() override
    {
        (void)m_app.run_on_main_thread([this] {
            std::set<std::string> ids;
            {
                std::lock_guard g(m_lock);
                ids.swap(m_delivered);
            }
            for (const auto& id : ids)
                g_application_withdraw_notification(G_APPLICATION(m_app.gapp()), id.c_str());
        });
    }

    void set_response_handler(std::function<void(std::string)> handler) override
    {
        std::lock_guard g(m_lock);
        m_handler = std::move(handler);
    }

    // The "app.notification-click" action (main thread).
    void clicked(const char* id)
    {
        // A click on a notification of an earlier run may be what started us.
        m_app.ensure_started();
        std::function<void(std::string)> handler;
        {
            std::lock_guard g(m_lock);
            // The desktop closes a clicked notification itself; withdrawing it later
            // would reach nothing.
            m_delivered.erase(id);
            handler = m_handler;
        }
        if (handler)
            handler(id);
    }

private:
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
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", m_identifier.c_str()),
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return false;
        }
        const char* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        const char* self = g_dbus_connection_get_unique_name(bus);
        bool mine = owner && self && g_str_equal(owner, self);
        g_variant_unref(reply);
        return mine;
    }

    GtkApp& m_app;
    std::string m_identifier;
    std::mutex m_lock;
    std::set<std::string> m_delivered;
    std::function<void(std::string)> m_handler;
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
        NotifyNotification* n
            = notify_notification_new(summary.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
        if (!m_desktop_entry.empty())
            notify_notification_set_hint_string(n, "desktop-entry", m_desktop_entry.c_str());
        GError* error = nullptr;
        bool ok = notify_notification_show(n, &error);
        g_object_unref(n);
        if (!ok) {
            std::string text = error ? error->message : "libnotify could not show the notification";
            g_clear_error(&error);
            return fail(text);
        }
        return {};
    }

private:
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
};

} // namespace

Result<void> install_notifications(GtkApp& app)
{
    auto centre = std::make_shared<GtkNotificationCenter>(app, app.context().config.identifier);
    GSimpleAction* action = g_simple_action_new(CLICK_ACTION, G_VARIANT_TYPE_STRING);
    // The centre lives as long as the app (a facility is never dropped).
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer data) {
        if (param && g_variant_is_of_type(param, G_VARIANT_TYPE_STRING))
            static_cast<GtkNotificationCenter*>(data)->clicked(g_variant_get_string(param, nullptr));
    }),
        centre.get());
    g_action_map_add_action(G_ACTION_MAP(app.gapp()), G_ACTION(action));
    g_object_unref(action);
    app.provide<NotificationCenter>(centre);
    app.provide<DesktopNotifier>(std::make_shared<LibnotifyNotifier>());
    return {};
}

} // namespace fw::gtk
