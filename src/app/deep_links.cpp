#include "app/deep_links.h"

#include "app/setup.h"
#include "framework/deep_link.h"
#include "framework/json.h"
#include "framework/log.h"
#include "shell/main_window.h"
#include "shell/policy.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace tovra {

namespace {

constexpr std::string_view NOTIFICATION_HOST = "open";
constexpr size_t CLICK_ID_LENGTH = 16;

bool is_ascii_alnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool well_formed_notification_link(const url::Url& link)
{
    if (!link.username().empty() || !link.password().empty() || link.port_number() || link.fragment())
        return false;
    const std::string path = link.pathname();
    if (!path.empty() && path != "/")
        return false;
    const auto& q = link.query();
    if (!q || q->size() != 2 + CLICK_ID_LENGTH || !q->starts_with("n="))
        return false;
    for (size_t i = 2; i < q->size(); ++i)
        if (!is_ascii_alnum((*q)[i]))
            return false;
    return true;
}

} // namespace

std::string_view deep_link_refusal_name(DeepLinkRefusal r)
{
    switch (r) {
    case DeepLinkRefusal::Scheme:
        return "Scheme";
    case DeepLinkRefusal::Path:
        return "Path";
    case DeepLinkRefusal::NotificationLink:
        return "NotificationLink";
    }
    return "Path";
}

DeepLinkTarget map_deep_link(const url::Url& origin, const url::Url& link)
{
    if (link.scheme() != DEEP_LINK_SCHEME)
        return { std::nullopt, DeepLinkRefusal::Scheme };
    const std::string host = link.hostname();
    if (host == NOTIFICATION_HOST)
        return { std::nullopt,
            well_formed_notification_link(link) ? DeepLinkRefusal::NotificationLink : DeepLinkRefusal::Path };
    if (!link.has_host() || host.empty())
        return { std::nullopt, DeepLinkRefusal::Path };

    std::string page = "/" + host + link.pathname();
    if (page.ends_with('/'))
        page.pop_back();
    if (page != "/auth/magic-link/verify" && page != "/auth/verify-email")
        return { std::nullopt, DeepLinkRefusal::Path };

    url::Url target = origin;
    target.set_hash("");
    target.set_pathname(page);
    // A leading "?" keeps an empty query a query; no query at all removes it.
    target.set_search(link.query() ? "?" + *link.query() : std::string());
    return { std::move(target), std::nullopt };
}

std::optional<url::Url> map_deep_links(const url::Url& origin, const std::vector<url::Url>& links)
{
    std::optional<url::Url> result;
    for (const auto& link : links) {
        auto mapped = map_deep_link(origin, link);
        if (mapped.target) {
            fw::log::info(LOG_TARGET, "deep link {} -> {}", redact_url(link), redact_url(*mapped.target));
            if (!result)
                result = std::move(mapped.target);
        } else {
            fw::log::warn(LOG_TARGET, "deep link refused ({}): {}", deep_link_refusal_name(*mapped.refusal),
                redact_url(link));
        }
    }
    return result;
}

std::optional<std::vector<url::Url>> parse_deep_link_payload(std::string_view payload)
{
    auto json = fw::parse_json(payload);
    if (!json.is_array())
        return std::nullopt;
    std::vector<url::Url> links;
    links.reserve(json.size());
    for (const auto& item : json) {
        if (!item.is_string())
            return std::nullopt;
        auto parsed = url::Url::parse(item.get_ref<const std::string&>());
        if (!parsed)
            return std::nullopt;
        links.push_back(std::move(parsed).value());
    }
    return links;
}

void handle_deep_link_event(const fw::AppHandle& app, const std::string& payload)
{
    auto links = parse_deep_link_payload(payload);
    if (!links)
        return;
    auto shell = app->try_state<Shell>();
    if (!shell)
        return;
    auto target = map_deep_links(shell->origin, *links);
    if (!target)
        return;
    auto content = app->get_webview(std::string(CONTENT_WEBVIEW));
    if (!content) {
        fw::log::warn(LOG_TARGET, "deep link arrived before the window existed; dropped");
        return;
    }
    shell->pending_link.set(PendingLink { *target, app->clock().now(), false, 0 });
    if (auto r = content->navigate(*target); !r)
        fw::log::error(LOG_TARGET, "could not open the deep link: {}", r.message());
    show_main_window(app);
}

void listen_deep_links(const fw::AppHandle& app)
{
    app->listen(
        std::string(fw::DEEP_LINK_EVENT), [weak = std::weak_ptr<fw::App>(app)](const std::string& payload) {
            if (auto app = weak.lock())
                handle_deep_link_event(app, payload);
        });
}

std::optional<url::Url> start_target(const fw::AppHandle& app, const url::Url& origin)
{
    auto facility = app->facility<fw::DeepLink>();
    if (!facility)
        return std::nullopt;
    auto current = facility->get_current();
    if (!current || current->empty())
        return std::nullopt;
    return map_deep_links(origin, *current);
}

std::string launcher_path(const std::optional<url::Url>& target)
{
    if (!target)
        return "index.html";
    return "index.html?to=" + form_encode_target(*target);
}

} // namespace tovra
