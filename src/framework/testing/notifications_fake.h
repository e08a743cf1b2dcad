// In-memory notification centre and desktop library: tests script the answers (granted,
// refused, never, dropped unanswered; delivery refused or never answered), read what was
// shown and withdrawn, and fire a click on a shown notification. What the centre shows or
// withdraws off the main thread waits in the app's queue, as on GTK, until the test drains
// it.
#pragma once

#include "framework/notifications.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

class NotificationCenterFake final : public NotificationCenter {
public:
    enum class Answer {
        Yes, // granted / delivered
        No, // refused (with the scripted error text, if any)
        Never, // the callback is kept and never called
        Dropped, // the callback is destroyed without being called
    };

    struct Shown {
        std::string id, title, body;
    };

    explicit NotificationCenterFake(const AppHandle& app)
        : NotificationCenter(app)
    { }

    bool installed_app() override;
    void request_authorization(AuthorizationCallback) override;

    void set_installed(bool);
    void script_authorization(Answer, std::optional<std::string> error = std::nullopt);
    void script_delivery(Answer, std::optional<std::string> error = std::nullopt);

    std::vector<Shown> shown() const;
    std::vector<std::string> removed() const; // every id passed to remove_delivered, in order
    int remove_all_calls() const;
    int authorization_requests() const;
    bool has_response_handler() const;

    // A click on the notification itself, as the desktop reports it (call on the main thread).
    void click(const std::string& id);
    // Destroys the callbacks kept by Answer::Never.
    void drop_kept_callbacks();

private:
    Result<void> add_impl(std::string id, std::string title, std::string body, DeliveryCallback) override;
    Result<void> remove_delivered_impl(std::vector<std::string> ids) override;
    Result<void> remove_all_delivered_impl() override;

    mutable std::mutex m_lock;
    bool m_installed = true;
    Answer m_auth = Answer::Yes;
    std::optional<std::string> m_auth_error;
    Answer m_delivery = Answer::Yes;
    std::optional<std::string> m_delivery_error;
    std::vector<Shown> m_shown;
    std::vector<std::string> m_removed;
    int m_remove_all = 0;
    int m_auth_requests = 0;
    std::vector<AuthorizationCallback> m_kept_auth;
    std::vector<DeliveryCallback> m_kept_delivery;
};

class DesktopNotifierFake final : public DesktopNotifier {
public:
    struct Shown {
        std::string app_name, summary, body;
    };

    std::string library_name() const override { return "libnotify"; }
    Result<void> set_sender(const std::string& identifier) override;
    Result<void> show(
        const std::string& app_name, const std::string& summary, const std::string& body) override;

    void fail_naming(std::optional<std::string> error);
    void fail_showing(std::optional<std::string> error);
    std::vector<std::string> senders() const;
    std::vector<Shown> shown() const;

private:
    mutable std::mutex m_lock;
    std::optional<std::string> m_name_error, m_show_error;
    std::vector<std::string> m_senders;
    std::vector<Shown> m_shown;
};

} // namespace fw::testing
