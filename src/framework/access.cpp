#include "framework/access.h"

#include <algorithm>
#include <map>

namespace fw {

namespace {

bool any_glob(const std::vector<std::string>& patterns, std::string_view text)
{
    return std::any_of(
        patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

// A remote grant's URL pattern in its two parts: "scheme://host[:port]" and the path glob
// ("/" when the pattern names no path).
struct UrlPattern {
    std::string_view origin;
    std::string_view path;

    static std::optional<UrlPattern> split(std::string_view pattern)
    {
        auto scheme_end = pattern.find("://");
        if (scheme_end == std::string_view::npos)
            return std::nullopt;
        auto path_start = pattern.find('/', scheme_end + 3);
        return UrlPattern { pattern.substr(0, path_start),
            path_start == std::string_view::npos ? std::string_view("/") : pattern.substr(path_start) };
    }

    bool origin_matches(const url::Url& u) const
    {
        // Compared with the page's serialised origin, never with the raw URL text, so user
        // info or a look-alike host ("example.com.evil") cannot pass.
        auto o = u.origin();
        return !o.is_opaque() && glob_match(origin, o.serialize());
    }

    bool path_matches(const url::Url& u) const
    {
        std::string rest = u.pathname();
        if (u.query())
            rest += "?" + *u.query();
        return glob_match(path, rest);
    }

    // Whether the verdict can differ between two URLs of one document. Only an http(s)
    // document's path and query can change while it lives, and its path always starts with
    // "/": so "*" and "/*" give one verdict for the whole document.
    bool looks_at_path() const
    {
        auto stars = path.starts_with('/') ? path.substr(1) : path;
        return stars.empty() || stars.find_first_not_of('*') != std::string_view::npos;
    }
};

} // namespace

struct AccessTable::Grant {
    std::string command;
    bool deny = false;
    bool local = false;
    std::optional<std::string> remote; // URL pattern; none for a local grant
    std::vector<std::string> windows;
    std::vector<std::string> webviews;

    bool labels_match(const Caller& caller) const
    {
        return any_glob(webviews, caller.webview_label) || any_glob(windows, caller.window_label);
    }

    // The caller's kind of page (local, or remote on the pattern's origin), its path aside.
    bool origin_matches(const Caller& caller) const
    {
        if (!remote)
            return local && caller.local;
        auto pattern = UrlPattern::split(*remote);
        return pattern && !caller.local && caller.url && pattern->origin_matches(*caller.url);
    }

    bool looks_at_path() const
    {
        auto pattern = remote ? UrlPattern::split(*remote) : std::nullopt;
        return pattern && pattern->looks_at_path();
    }

    bool matches(const Caller& caller) const
    {
        if (!labels_match(caller) || !origin_matches(caller))
            return false;
        return !remote || url_pattern_match(*remote, *caller.url);
    }
};
bool glob_match(std::string_view pattern, std::string_view text)
{
    // Iterative matching with one backtrack point: the last "*" seen. Linear in practice,
    // never exponential.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool url_pattern_match(std::string_view pattern, const url::Url& u)
{
    auto parts = UrlPattern::split(pattern);
    return parts && parts->origin_matches(u) && parts->path_matches(u);
}

std::string AccessTable::command_name(std::string_view manifest_key, std::string_view command)
{
    if (manifest_key == APP_MANIFEST)
        return std::string(command);
    if (manifest_key.starts_with("core:"))
        manifest_key.remove_prefix(5);
    std::string name = "plugin:";
    name += manifest_key;
    name += '|';
    name += command;
    return name;
}

AccessTable::AccessTable(std::vector<Manifest> manifests)
    : m_manifests(std::move(manifests))
{ }

Result<std::unique_ptr<AccessTable>> AccessTable::create(
    std::vector<Manifest> manifests, std::vector<Capability> builtin)
{
    std::unique_ptr<AccessTable> table(new AccessTable(std::move(manifests)));
    for (const auto& capability : builtin) {
        if (auto added = table->add_capability(capability); !added)
            return fail("built-in capability " + capability.identifier + ": " + added.message());
    }
    return table;
}

Result<void> AccessTable::add_capability(const Capability& capability)
{
    std::lock_guard lock(m_lock);
    return add_locked(capability);
}

Result<void> AccessTable::add_locked(const Capability& capability)
{
    // Resolve everything first so that a capability with one bad name adds nothing.
    std::vector<std::shared_ptr<const Grant>> grants;
    auto add = [&](const std::string& command, bool deny) {
        auto base = [&] {
            Grant g;
            g.command = command;
            g.deny = deny;
            g.windows = capability.windows;
            g.webviews = capability.webviews;
            return g;
        };
        if (capability.local) {
            auto g = base();
            g.local = true;
            grants.push_back(std::make_shared<const Grant>(std::move(g)));
        }
        for (const auto& pattern : capability.remote_urls) {
            auto g = base();
            g.remote = pattern;
            grants.push_back(std::make_shared<const Grant>(std::move(g)));
        }
    };

    for (const auto& name : capability.permissions) {
        std::string_view key = APP_MANIFEST;
        std::string_view id = name;
        if (auto colon = name.rfind(':'); colon != std::string::npos) {
            key = std::string_view(name).substr(0, colon);
            id = std::string_view(name).substr(colon + 1);
        }
        auto manifest = std::find_if(
            m_manifests.begin(), m_manifests.end(), [&](const Manifest& m) { return m.key == key; });
        if (manifest == m_manifests.end())
            return fail("capability " + capability.identifier + ": unknown manifest " + std::string(key)
                + " (permission " + name + ")");
        auto permission = std::find_if(manifest->permissions.begin(), manifest->permissions.end(),
            [&](const Permission& p) { return p.identifier == id; });
        if (permission == manifest->permissions.end())
            return fail("capability " + capability.identifier + ": unknown permission " + name);
        for (const auto& command : permission->commands)
            add(command_name(key, command), false);
        for (const auto& command : permission->commands_denied)
            add(command_name(key, command), true);
    }

    m_grants.insert(m_grants.end(), grants.begin(), grants.end());
    return {};
}

Result<void> AccessTable::check(const std::string& command, const Caller& caller) const
{
    // Allowed when a grant that matches allows it and none that matches denies it.
    bool allowed = false;
    {
        std::lock_guard lock(m_lock);
        for (const auto& grant : m_grants) {
            if (grant->command != command || !grant->matches(caller))
                continue;
            if (grant->deny) {
                allowed = false;
                break;
            }
            allowed = true;
        }
    }
    if (!allowed)
        return fail("Command " + command + " not allowed by ACL");
    return {};
}

DocumentRights AccessTable::document_rights(const Caller& caller) const
{
    struct Verdict {
        bool allow = false, deny = false; // by grants that give one verdict for the document
        bool path_allow = false, path_deny = false; // by grants that look at its path
    };
    std::map<std::string, Verdict> found;
    {
        std::lock_guard lock(m_lock);
        for (const auto& grant : m_grants) {
            if (!grant->labels_match(caller) || !grant->origin_matches(caller))
                continue;
            auto& v = found[grant->command];
            if (grant->looks_at_path())
                (grant->deny ? v.path_deny : v.path_allow) = true;
            else if (grant->matches(caller))
                (grant->deny ? v.deny : v.allow) = true;
        }
    }
    DocumentRights rights;
    for (const auto& [command, v] : found) {
        if (v.deny)
            continue;
        if (v.path_deny || (v.path_allow && !v.allow))
            rights.by_path.push_back(command);
        else if (v.allow)
            rights.allowed.push_back(command);
    }
    return rights;
}

} // namespace fw
