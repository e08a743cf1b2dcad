#include "framework/notifications.h"

#include <fmt/format.h>

namespace fw {

std::string escape_body_markup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

void NotificationCenter::add(std::string id, std::string title, std::string body, DeliveryCallback done)
{
    // Not queued: the callback goes with the call, unanswered, which the caller reads as no
    // answer.
    log::log_if_failed("framework::notifications",
        post("add", &NotificationCenter::add_impl, std::move(id), std::move(title), std::move(body),
            std::move(done)),
        "notification not sent");
}

void NotificationCenter::set_response_handler(std::function<void(std::string id)> handler)
{
    std::lock_guard lock(m_handler_lock);
    m_response_handler = std::move(handler);
}

bool NotificationCenter::has_response_handler_set() const
{
    std::lock_guard lock(m_handler_lock);
    return static_cast<bool>(m_response_handler);
}

void NotificationCenter::dispatch_response(const std::string& id)
{
    std::function<void(std::string)> handler;
    {
        // A handler may replace itself: the running one stays alive through the call.
        std::lock_guard lock(m_handler_lock);
        handler = m_response_handler;
    }
    if (!handler)
        return;
    dispatch_event(fmt::format("response \"{}\"", log::escaped(id)), [&] { handler(id); });
}

void NotificationCenter::remove_delivered(std::vector<std::string> ids)
{
    log::log_if_failed("framework::notifications",
        post("remove_delivered", &NotificationCenter::remove_delivered_impl, std::move(ids)),
        "notifications not withdrawn");
}

void NotificationCenter::remove_all_delivered()
{
    log::log_if_failed("framework::notifications",
        post("remove_all_delivered", &NotificationCenter::remove_all_delivered_impl),
        "notifications not withdrawn");
}

} // namespace fw
