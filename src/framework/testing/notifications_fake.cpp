/*
 * Fakes two notification services in memory. NotificationCenterFake answers authorization and
 * delivery by the scripted Answer: it calls the callback, keeps it uncalled until
 * drop_kept_callbacks, or lets it be destroyed uncalled. It also records shown and removed
 * notifications and forwards clicks to the base class's response dispatch. DesktopNotifierFake
 * records sender names and shown notifications, each with a scripted failure. Callbacks run after
 * the lock is released, so one may call back into the fake.
 */
#include "framework/testing/notifications_fake.h"

namespace fw::testing {

bool NotificationCenterFake::installed_app()
{
    std::lock_guard g(m_lock);
    return m_installed;
}

void NotificationCenterFake::request_authorization(AuthorizationCallback cb)
{
    Answer answer;
    std::optional<std::string> error;
    {
        std::lock_guard g(m_lock);
        // Counted before the answer is read, so kept and dropped requests count too.
        ++m_auth_requests;
        answer = m_auth;
        error = m_auth_error;
        if (answer == Answer::Never) {
            // Parked under the lock and never called.
            m_kept_auth.push_back(std::move(cb));
            return;
        }
    }
    if (answer == Answer::Dropped)
        return; // cb goes out of scope unanswered
    // The scripted text is passed with either answer, so a granted request can carry one too.
    cb(answer == Answer::Yes, std::move(error));
}

Result<void> NotificationCenterFake::add_impl(
    std::string id, std::string title, std::string body, DeliveryCallback cb)
{
    Answer answer;
    std::optional<std::string> error;
    {
        std::lock_guard g(m_lock);
        answer = m_delivery;
        error = m_delivery_error;
        // Only Yes records the notification; add_impl returns success for every answer, so a
        // refusal reaches the app only through the callback.
        if (answer == Answer::Yes)
            m_shown.push_back({ std::move(id), std::move(title), std::move(body) });
        if (answer == Answer::Never) {
            m_kept_delivery.push_back(std::move(cb));
            return {};
        }
    }
    if (answer == Answer::Dropped)
        return {};
    if (answer == Answer::Yes)
        cb(std::nullopt);
    else
        cb(error ? error : std::optional<std::string>("refused"));
    return {};
}

Result<void> NotificationCenterFake::remove_delivered_impl(std::vector<std::string> ids)
{
    std::lock_guard g(m_lock);
    m_removed.insert(m_removed.end(), ids.begin(), ids.end());
    return {};
}

Result<void> NotificationCenterFake::remove_all_delivered_impl()
{
    std::lock_guard g(m_lock);
    ++m_remove_all;
    return {};
}

void NotificationCenterFake::set_installed(bool v)
{
    std::lock_guard g(m_lock);
    m_installed = v;
}

void NotificationCenterFake::script_authorization(Answer a, std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_auth = a;
    m_auth_error = std::move(error);
}

void NotificationCenterFake::script_delivery(Answer a, std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_delivery = a;
    m_delivery_error = std::move(error);
}

std::vector<NotificationCenterFake::Shown> NotificationCenterFake::shown() const
{
    std::lock_guard g(m_lock);
    return m_shown;
}

std::vector<std::string> NotificationCenterFake::removed() const
{
    std::lock_guard g(m_lock);
    return m_removed;
}

int NotificationCenterFake::remove_all_calls() const
{
    std::lock_guard g(m_lock);
    return m_remove_all;
}

int NotificationCenterFake::authorization_requests() const
{
    std::lock_guard g(m_lock);
    return m_auth_requests;
}

bool NotificationCenterFake::has_response_handler() const
{
    return has_response_handler_set();
}

void NotificationCenterFake::click(const std::string& id)
{
    dispatch_response(id);
}

void NotificationCenterFake::drop_kept_callbacks()
{
    // The kept callbacks are swapped into these locals and destroyed on return, after the lock is
    // released.
    std::vector<AuthorizationCallback> auth;
    std::vector<DeliveryCallback> delivery;
    {
        std::lock_guard g(m_lock);
        auth.swap(m_kept_auth);
        delivery.swap(m_kept_delivery);
    }
}

Result<void> DesktopNotifierFake::set_sender(const std::string& identifier)
{
    std::lock_guard g(m_lock);
    // Recorded even when the scripted failure follows; show records only on success.
    m_senders.push_back(identifier);
    if (m_name_error)
        return fail(*m_name_error);
    return {};
}

Result<void> DesktopNotifierFake::show(
    const std::string& app_name, const std::string& summary, const std::string& body)
{
    std::lock_guard g(m_lock);
    if (m_show_error)
        return fail(*m_show_error);
    m_shown.push_back({ app_name, summary, body });
    return {};
}

void DesktopNotifierFake::fail_naming(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_name_error = std::move(error);
}

void DesktopNotifierFake::fail_showing(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_show_error = std::move(error);
}

std::vector<std::string> DesktopNotifierFake::senders() const
{
    std::lock_guard g(m_lock);
    return m_senders;
}

std::vector<DesktopNotifierFake::Shown> DesktopNotifierFake::shown() const
{
    std::lock_guard g(m_lock);
    return m_shown;
}

} // namespace fw::testing
