// The access table: which webview, in which window, on which page, may call which page command.
// Product-agnostic machinery; the data (manifests, built-in grants) comes from the context.
#pragma once

#include "framework/result.h"
#include "url/url.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A permission of a manifest: the commands it allows.
struct Permission {
    std::string identifier; // e.g. "allow-notify"
    std::vector<std::string> commands;
    std::vector<std::string> commands_denied; // "deny-..." permissions; a matching deny wins
};

// The manifest key of the app's own commands: their permissions are named bare ("allow-x")
// and pages call them by their bare names.
inline constexpr std::string_view APP_MANIFEST = "__app-acl__";

// A set of permissions that a plugin or the app declares, under a manifest key
// (APP_MANIFEST for the app's own commands).
struct Manifest {
    std::string key;
    std::vector<Permission> permissions;
};

// A capability grants permissions to webviews (label globs) in windows (label globs)
// on local pages and/or remote URLs matching patterns. A call matches when its webview
// label matches one of `webviews` or its window label one of `windows`; neither list
// matches anything when empty.
struct Capability {
    std::string identifier;
    bool local = true;
    std::vector<std::string> windows; // globs
    std::vector<std::string> webviews; // globs
    // "scheme://host[:port]" (globs allowed) + a path glob, e.g. "https://example.com/*":
    // the page's origin must match the first part and its path and query the second.
    std::vector<std::string> remote_urls;
    // "allow-x" (the app's own manifest) or "<manifest key>:<permission>", e.g.
    // "core:window:allow-close".
    std::vector<std::string> permissions;
};

// Where a call comes from.
struct Caller {
    std::string webview_label;
    std::string window_label;
    std::optional<url::Url> url; // the top-level page
    bool local = false; // a page of the app's own scheme
};

// What a document may call, decided once for the whole document. While a document lives its
// webview, window, scheme and origin stay, but its path and query may change (the History API
// rewrites them without a new document): a command whose verdict depends on them is in
// `by_path`, to be decided per call, never in `allowed`.
struct DocumentRights {
    std::vector<std::string> allowed; // on every path the document can take; sorted
    std::vector<std::string> by_path; // on some paths only; sorted
};

class AccessTable {
public:
    // The manifests with the built-in capabilities granted. Fails when one of them cannot be
    // added: they are constants of the program, so that is a build fault.
    static Result<std::unique_ptr<AccessTable>> create(
        std::vector<Manifest> manifests, std::vector<Capability> builtin);

    // Resolves the capability's permissions by name; an unknown one is an error and
    // nothing is added. Thread-safe.
    Result<void> add_capability(const Capability&);

    // Ok, or the refusal text "Command {name} not allowed by ACL". Thread-safe.
    // Commands of a manifest other than the app's are named "plugin:<key without
    // "core:">|<command>" ("plugin:window|minimize").
    Result<void> check(const std::string& command, const Caller&) const;
    // What the caller's document may call whatever its path and query, and which commands
    // depend on them. Thread-safe.
    DocumentRights document_rights(const Caller&) const;

    // The name under which pages call a manifest's command.
    static std::string command_name(std::string_view manifest_key, std::string_view command);

private:
    explicit AccessTable(std::vector<Manifest> manifests);
    struct Grant;
    mutable std::mutex m_lock;
    std::vector<Manifest> m_manifests;
    std::vector<std::shared_ptr<const Grant>> m_grants;
    Result<void> add_locked(const Capability&);
};

// Glob match with "*" (any run of characters) and "?" (one character).
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a page URL matches a remote grant's URL pattern (see Capability::remote_urls).
bool url_pattern_match(std::string_view pattern, const url::Url&);

} // namespace fw
