// The pages of the web app that a notification can open.
#pragma once

#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

struct Route {
    // In this order; the templates of the kinds after Home form one table.
    enum class Kind {
        Home,
        Conversation,
        Chat,
        Space,
        ConversationReminder,
        Reminder,
        SpaceReminder,
        Approval,
        SpaceApproval,
        Notice,
        SpaceNotice,
        Briefing,
        Piece,
        Settings,
    };
    Kind kind = Kind::Home;
    std::vector<std::string> ids; // in template order

    friend bool operator==(const Route&, const Route&) = default;
};

// An absent path or exactly "/" is Home; anything else must match a template.
std::optional<Route> parse_route(std::optional<std::string_view> path);
std::string route_path(const Route&);
std::string_view route_kind_name(const Route&);
std::optional<url::Url> route_url(const Route&, const url::Url& origin);

} // namespace tovra
