#include "framework/updater.h"

#include "framework/context.h"
#include "text/text.h"

#include <algorithm>
#include <fmt/format.h>

namespace fw {

UpdaterSettings UpdaterSettings::from_json(const nlohmann::json& updater, std::string current_version)
{
    UpdaterSettings s;
    s.current_version = std::move(current_version);
    if (!updater.is_object())
        return s;
    if (auto it = updater.find("endpoints"); it != updater.end() && it->is_array()) {
        for (const auto& e : *it)
            if (e.is_string())
                s.endpoints.push_back(e.get<std::string>());
    }
    if (auto it = updater.find("pubkey"); it != updater.end() && it->is_string())
        s.pubkey = it->get<std::string>();
    if (auto it = updater.find("requireSignedVersion"); it != updater.end() && it->is_boolean())
        s.require_signed_version = it->get<bool>();
    return s;
}

UpdaterSettings UpdaterSettings::from_context(const Context& context)
{
    const auto& config = context.config.plugin_config;
    auto updater = config.find("updater");
    auto s = from_json(
        updater == config.end() ? nlohmann::json() : updater->second, context.package.version.to_string());
    s.executable_name = context.config.main_binary_name;
    if (!context.package.crate_name.empty())
        s.user_agent = std::string(context.package.crate_name) + "-updater";
    return s;
}

namespace {

// Insecure transport is not something the settings can ask for: a non-https endpoint
// is refused outright rather than tried.
Result<void> require_https(const url::Url& u)
{
    if (u.scheme() != "https")
        return fail(fmt::format("update endpoint must use https: {}", u.href()));
    return {};
}

} // namespace

Result<void> UpdaterBuilder::endpoints(const std::vector<url::Url>& urls)
{
    std::vector<std::string> list;
    for (const auto& u : urls) {
        if (auto r = require_https(u); !r)
            return r.error();
        list.push_back(u.href());
    }
    m_settings.endpoints = std::move(list);
    return {};
}

Result<std::unique_ptr<UpdateClient>> UpdaterBuilder::build() const
{
    if (m_settings.endpoints.empty())
        return fail("no update endpoint configured");
    for (const auto& e : m_settings.endpoints) {
        auto u = url::Url::parse(e);
        if (!u)
            return fail(fmt::format("update endpoint is not a URL: {}", e));
        if (auto r = require_https(*u); !r)
            return r.error();
    }
    if (auto key = settings_public_key(m_settings.pubkey); !key)
        return key.error();
    if (!m_factory)
        return fail("no update client available");
    return m_factory(m_settings);
}

std::chrono::milliseconds DownloadLimits::deadline(std::optional<uint64_t> announced_size) const
{
    if (!announced_size || min_average_rate == 0)
        return longest;
    uint64_t whole = *announced_size / min_average_rate;
    if (whole >= static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(longest).count()))
        return longest;
    auto at_rate = std::chrono::milliseconds(
        whole * 1000 + (*announced_size % min_average_rate) * 1000 / min_average_rate);
    return std::min(allowance + at_rate, longest);
}

DownloadGuard::DownloadGuard(const DownloadLimits& limits, Clock::time_point start)
    : m_limits(limits)
    , m_start(start)
{
    m_samples.emplace_back(start, 0);
}

std::optional<std::string> DownloadGuard::check(
    Clock::time_point now, uint64_t received, std::optional<uint64_t> announced_size)
{
    using std::chrono::duration;
    using std::chrono::milliseconds;
    auto deadline = m_limits.deadline(announced_size);
    if (now - m_start > deadline)
        return fmt::format("update download not finished within {:g} s", duration<double>(deadline).count());

    const auto window = m_limits.rate_window;
    if (now - m_samples.back().first >= window / 8)
        m_samples.emplace_back(now, received);
    // Keep the newest sample that is a full window old as the base of the rate.
    while (m_samples.size() >= 2 && now - m_samples[1].first >= window)
        m_samples.pop_front();
    const auto& [since, base] = m_samples.front();
    auto span = std::chrono::duration_cast<milliseconds>(now - since);
    if (span >= window && span.count() > 0) {
        uint64_t got = received - base;
        if (got * 1000 < m_limits.min_rate * static_cast<uint64_t>(span.count()))
            return fmt::format("update download stalled: under {} bytes/s over {:g} s", m_limits.min_rate,
                duration<double>(window).count());
    }
    return std::nullopt;
}

Result<MinisignKey> parse_minisign_public_key(std::string_view text)
{
    // The key line is the last non-empty line; a comment line before it is optional.
    std::string_view line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view l = text.substr(start, end - start);
        while (!l.empty() && (l.back() == '\r' || l.back() == ' '))
            l.remove_suffix(1);
        if (!l.empty() && !l.starts_with("untrusted comment:"))
            line = l;
        start = end + 1;
    }
    auto raw = text::base64_decode(line);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return fail("update public key is not a minisign Ed25519 public key");
    MinisignKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
    return key;
}

Result<MinisignKey> settings_public_key(std::string_view pubkey)
{
    auto decoded = text::base64_decode(pubkey);
    if (!decoded)
        return fail("update public key is not base64");
    return parse_minisign_public_key(
        std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
}

bool version_named_in(std::string_view comment, std::string_view version)
{
    if (version.empty())
        return false;
    auto alnum
        = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t at = comment.find(version); at != std::string_view::npos;
         at = comment.find(version, at + 1)) {
        if (at > 0) {
            char b = comment[at - 1];
            if (alnum(b) || b == '.')
                continue;
        }
        size_t end = at + version.size();
        if (end < comment.size()) {
            char a = comment[end];
            if (alnum(a) || a == '-' || a == '+')
                continue;
            if (a == '.' && end + 1 < comment.size() && digit(comment[end + 1]))
                continue;
        }
        return true;
    }
    return false;
}

} // namespace fw
