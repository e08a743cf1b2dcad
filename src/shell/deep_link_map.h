// The rule that turns deep links into a page of the origin, and the event payload that
// carries them. Needs nothing but the URL library, so that it can be fuzzed on its own.
#pragma once

#include "config/product.h"
#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

enum class DeepLinkRefusal {
    Scheme, // not the app's scheme
    Path, // names no page a deep link may open, or a malformed notification link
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

} // namespace tovra
