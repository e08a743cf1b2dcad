// The access table: which webview, in which window, on which page, may call which page command.
// Product-agnostic machinery; the data (manifests, built-in grants) comes from the context.
#pragma once

#include "framework/result.h"
#include "url/url.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// A permission of a manifest: the commands it allows.
struct Permission {
    std::string identifier; // e.g. "allow-notify"
    std::vector<std::string> commands;
};

// A set of permissions that a plugin or the app declares, under a manifest key
// ("__app-acl__" for the app's own commands).
struct Manifest {
    std::string key;
    std::vector<Permission> permissions;
};

// A capability grants permissions to webviews (label globs) in windows (label globs)
// on local pages and/or remote URLs matching patterns.
struct Capability {
    std::string identifier;
    bool local = true;
    std::vector<std::string> windows;      // globs; empty = any window
    std::vector<std::string> webviews;     // globs; empty = none unless windows match
    std::vector<std::string> remote_urls;  // URL patterns, e.g. "https://example.com/*"
    std::vector<std::string> permissions;  // "allow-x" (app manifest) or "plugin:allow-x"
};

// Where a call comes from.
struct Caller {
    std::string webview_label;
    std::string window_label;
    std::optional<url::Url> url; // the top-level page
    bool local = false;          // a page of the app's own scheme
};

class AccessTable {
public:
    AccessTable(std::vector<Manifest> manifests, std::vector<Capability> builtin);

    // Resolves the capability's permissions by name; an unknown one is an error and
    // nothing is added. Thread-safe.
    Result<void> add_capability(const Capability&);

    // Ok, or the refusal text "Command {name} not allowed by ACL". Thread-safe.
    Result<void> check(const std::string& command, const Caller&) const;

private:
    struct Grant;
    mutable std::mutex m_lock;
    std::vector<Manifest> m_manifests;
    std::vector<std::shared_ptr<const Grant>> m_grants;
    Result<void> add_locked(const Capability&);
};

// Glob match with "*" (any run of characters) and "?" (one character).
bool glob_match(std::string_view pattern, std::string_view text);

} // namespace fw
