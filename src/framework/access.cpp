#include "framework/access.h"

#include <algorithm>

namespace fw {

namespace {

bool any_glob(const std::vector<std::string>& patterns, std::string_view text)
{
    return std::any_of(
        patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

} // namespace

struct AccessTable::Grant {
    std::string command;
    bool deny = false;
    bool local = false;
    std::optional<std::string> remote; // URL pattern; none for a local grant
    std::vector<std::string> windows;
    std::vector<std::string> webviews;

    bool matches(const Caller& caller) const
    {
        if (remote) {
            if (caller.local || !caller.url || !url_pattern_match(*remote, *caller.url))
                return false;
        } else if (!local || !caller.local) {
            return false;
        }
        return any_glob(webviews, caller.webview_label) || any_glob(windows, caller.window_label);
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
    // The origin part is compared with the page's serialised origin, never with the raw
    // URL text, so user info or a look-alike host ("example.com.evil") cannot pass.
    auto scheme_end = pattern.find("://");
    if (scheme_end == std::string_view::npos)
        return false;
    auto path_start = pattern.find('/', scheme_end + 3);
    std::string_view origin_part = pattern.substr(0, path_start);
    std::string_view path_part = path_start == std::string_view::npos ? "/" : pattern.substr(path_start);

    auto origin = u.origin();
    if (origin.is_opaque() || !glob_match(origin_part, origin.serialize()))
        return false;
    std::string rest = u.pathname();
    if (u.query())
        rest += "?" + *u.query();
    return glob_match(path_part, rest);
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

std::map<std::string, bool> AccessTable::verdicts(const Caller& caller, const std::string* only) const
{
    // A command is allowed when a grant that matches allows it and none that matches denies it.
    std::map<std::string, bool> allowed;
    std::lock_guard lock(m_lock);
    for (const auto& grant : m_grants) {
        if ((only && grant->command != *only) || !grant->matches(caller))
            continue;
        auto [it, fresh] = allowed.emplace(grant->command, !grant->deny);
        if (!fresh && grant->deny)
            it->second = false;
    }
    return allowed;
}

Result<void> AccessTable::check(const std::string& command, const Caller& caller) const
{
    auto found = verdicts(caller, &command);
    if (found.empty() || !found.begin()->second)
        return fail("Command " + command + " not allowed by ACL");
    return {};
}

std::vector<std::string> AccessTable::allowed_commands(const Caller& caller) const
{
    std::vector<std::string> names;
    for (const auto& [command, allowed] : verdicts(caller, nullptr))
        if (allowed)
            names.push_back(command);
    return names;
}

} // namespace fw
