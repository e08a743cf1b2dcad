// Deep links of the app's scheme "tovra": the sign-in and e-mail verification links that
// the system hands to the shell, at start or while it runs.
#pragma once

#include "framework/app.h"
#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

inline constexpr std::string_view DEEP_LINK_SCHEME = "tovra";

enum class DeepLinkRefusal {
    Scheme,           // not the app's scheme
    Path,             // names no page a deep link may open, or a malformed notification link
    NotificationLink, // a notification link, which a deep link may not carry
};
std::string_view deep_link_refusal_name(DeepLinkRefusal);

// The page of the origin a link opens, or why it is refused. Logs nothing.
struct DeepLinkTarget {
    std::optional<url::Url> target;
    std::optional<DeepLinkRefusal> refusal;
};
DeepLinkTarget map_deep_link(const url::Url& origin, const url::Url& link);

// Maps the links of one event (or of the start), logging each accepted and refused link;
// the first accepted page is the result. Pure but for the log; any thread.
std::optional<url::Url> map_deep_links(const url::Url& origin, const std::vector<url::Url>& links);

// The event payload: a JSON array of absolute URL strings; anything else is none.
std::optional<std::vector<url::Url>> parse_deep_link_payload(std::string_view payload);

// Main thread: navigates "content" to the page of the event's first acceptable link and
// brings the window forward.
void handle_deep_link_event(const fw::AppHandle& app, const std::string& payload);
// Subscribes handle_deep_link_event to the deep-link event for the life of the process.
void listen_deep_links(const fw::AppHandle& app);

// The page the launcher is to open first: from the links the shell was started with.
std::optional<url::Url> start_target(const fw::AppHandle& app, const url::Url& origin);
// The launcher's local path for that target: "index.html?to=..." or "index.html".
std::string launcher_path(const std::optional<url::Url>& target);

} // namespace tovra
