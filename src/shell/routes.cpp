#include "shell/routes.h"

#include "shell/policy.h"

#include <array>

namespace tovra {

namespace {

// Entry k - 1 is the template of kind k; Home has none.
constexpr std::array<std::string_view, 13> TEMPLATES = {
    "/?conversation={conversation_id}",
    "/chat/{conversation_id}",
    "/spaces/{space_id}",
    "/?conversation={conversation_id}&reminder={reminder_id}",
    "/?reminder={reminder_id}",
    "/spaces/{space_id}?reminder={reminder_id}",
    "/?approval={execution_id}",
    "/spaces/{space_id}?approval={execution_id}",
    "/?notice={notice_id}",
    "/spaces/{space_id}?notice={notice_id}",
    "/?briefing={briefing_id}",
    "/?piece={piece_id}",
    "/?settings=notifications",
};

constexpr size_t MAX_ID = 64;

constexpr bool is_id_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The whole text must be the template with each placeholder replaced by a valid id.
std::optional<std::vector<std::string>> match_template(std::string_view tmpl, std::string_view text)
{
    std::vector<std::string> ids;
    size_t t = 0, x = 0;
    while (t < tmpl.size()) {
        if (tmpl[t] == '{') {
            size_t close = tmpl.find('}', t);
            size_t start = x;
            while (x < text.size() && is_id_char(text[x]))
                ++x;
            size_t len = x - start;
            if (len < 1 || len > MAX_ID)
                return std::nullopt;
            ids.emplace_back(text.substr(start, len));
            t = close + 1;
        } else {
            size_t next = tmpl.find('{', t);
            std::string_view literal
                = tmpl.substr(t, next == std::string_view::npos ? std::string_view::npos : next - t);
            if (text.substr(x, literal.size()) != literal)
                return std::nullopt;
            x += literal.size();
            t += literal.size();
        }
    }
    if (x != text.size())
        return std::nullopt;
    return ids;
}

} // namespace

std::optional<Route> parse_route(std::optional<std::string_view> path)
{
    if (!path || *path == "/")
        return Route {};
    for (size_t i = 0; i < TEMPLATES.size(); ++i) {
        if (auto ids = match_template(TEMPLATES[i], *path))
            return Route { static_cast<Route::Kind>(i + 1), std::move(*ids) };
    }
    return std::nullopt;
}

std::string route_path(const Route& route)
{
    if (route.kind == Route::Kind::Home)
        return "/";
    std::string_view tmpl = TEMPLATES[static_cast<size_t>(route.kind) - 1];
    std::string out;
    size_t id = 0;
    for (size_t t = 0; t < tmpl.size();) {
        if (tmpl[t] == '{') {
            if (id < route.ids.size())
                out += route.ids[id];
            ++id;
            t = tmpl.find('}', t) + 1;
        } else {
            out += tmpl[t++];
        }
    }
    return out;
}

std::string_view route_kind_name(const Route& route)
{
    switch (route.kind) {
    case Route::Kind::Home:
        return "home";
    case Route::Kind::Conversation:
    case Route::Kind::Chat:
        return "conversation";
    case Route::Kind::Space:
        return "space";
    case Route::Kind::ConversationReminder:
        return "conversation_reminder";
    case Route::Kind::Reminder:
        return "reminder";
    case Route::Kind::SpaceReminder:
        return "space_reminder";
    case Route::Kind::Approval:
        return "approval";
    case Route::Kind::SpaceApproval:
        return "space_approval";
    case Route::Kind::Notice:
        return "notice";
    case Route::Kind::SpaceNotice:
        return "space_notice";
    case Route::Kind::Briefing:
        return "briefing";
    case Route::Kind::Piece:
        return "piece";
    case Route::Kind::Settings:
        return "settings";
    }
    return "home";
}

std::optional<url::Url> route_url(const Route& route, const url::Url& origin)
{
    const std::string rendered = route_path(route);
    // A route built by hand with wrong ids would render a path outside the templates.
    auto reparsed = parse_route(rendered);
    if (!reparsed || *reparsed != route)
        return std::nullopt;

    url::Url u = origin;
    u.set_hash("");
    auto q = rendered.find('?');
    if (q == std::string::npos) {
        u.set_pathname(rendered);
        u.set_search("");
    } else {
        u.set_pathname(rendered.substr(0, q));
        // The setter drops a leading "?"; keep it so that an empty query stays a query.
        u.set_search(rendered.substr(q));
    }
    if (!same_origin(u, origin))
        return std::nullopt;
    return u;
}

} // namespace tovra
