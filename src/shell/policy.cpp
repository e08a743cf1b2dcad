#include "shell/policy.h"

#include "framework/log.h"
#include "framework/opener.h"
#include "text/text.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace tovra {

namespace {

bool path_is_free(const std::filesystem::path& p)
{
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    return ec || st.type() == std::filesystem::file_type::not_found;
}

// Takes the name by creating the file: O_EXCL fails when anything, a dangling link included,
// already has it. Any other failure leaves the name to the old test: free when nothing is
// found there (the download then fails to write, as it would have).
std::optional<DownloadDestination> claim(const std::filesystem::path& p)
{
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return DownloadDestination { p, true };
    }
    if (errno != EEXIST && path_is_free(p))
        return DownloadDestination { p, false };
    return std::nullopt;
}

// The last normal component of a relative path: trailing "/" and "." components do not
// count, and a path ending in ".." has none.
std::optional<std::string> last_component(const std::string& path)
{
    std::optional<std::string> last;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (!part.empty() && part != ".")
            last = part;
        i = j + 1;
    }
    if (last && *last == "..")
        return std::nullopt;
    return last;
}

} // namespace

bool same_origin(const url::Url& a, const url::Url& b)
{
    return a.origin() == b.origin();
}

std::optional<url::Url> page_of(fw::Webview* webview)
{
    if (!webview)
        return std::nullopt;
    auto now = webview->url().wait();
    if (!now)
        return std::nullopt;
    return std::move(now).value();
}

bool page_on_origin(
    const std::optional<url::Url>& page, const std::optional<url::Url>& last, const url::Url& origin)
{
    if (!page || !same_origin(*page, origin))
        return false;
    return last && same_origin(*last, origin);
}

SchemeClass classify_scheme(const url::Url& u)
{
    const std::string& s = u.scheme();
    if (s == "http" || s == "https" || s == "about" || s == "blob" || s == "data" || s == fw::LOCAL_SCHEME)
        return SchemeClass::Stay;
    if (s == "tel" || s == "mailto")
        return SchemeClass::Outside;
    return SchemeClass::Blocked;
}

std::string redact_url(const url::Url& original)
{
    url::Url u = original;
    const bool had_query = u.query().has_value();
    u.set_search("");
    u.set_hash("");
    u.set_username("");
    u.set_password("");

    std::string out;
    const std::string path = u.pathname();
    bool redacted_path = false;
    for (std::string_view prefix : { std::string_view("/chat/"), std::string_view("/spaces/") }) {
        if (path.size() > prefix.size() && path.starts_with(prefix)) {
            u.set_pathname(prefix);
            out = u.href() + "[redacted]";
            redacted_path = true;
            break;
        }
    }
    if (!redacted_path)
        out = u.href();
    if (had_query)
        out += "?[redacted]";
    // A serialised URL holds no control characters; this keeps it so whatever the parser let through.
    return fw::log::escaped(out);
}

bool is_launcher_url(const url::Url& u)
{
    // The framework serves its pages only under its own scheme; no http host stands in for
    // it here, so a development origin on http://localhost is never taken for the launcher.
    return u.scheme() == fw::LOCAL_SCHEME;
}

std::string form_encode_target(const url::Url& u)
{
    std::string text = u.pathname();
    if (u.query()) {
        text += '?';
        text += *u.query();
    }
    return url::form_urlencode_bytes(text);
}

std::string js_string(std::string_view value)
{
    return text::json_string(value);
}

DownloadDestination download_destination(
    const std::filesystem::path& dir, const std::filesystem::path& proposed)
{
    std::string name = text::to_valid_utf8(last_component(proposed.string()).value_or(""));
    if (name.empty())
        name = "download";
    // A fresh account, or a user who removed it, has no download folder yet.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    if (auto first = claim(dir / name))
        return *first;

    std::string stem = name, ext;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (unsigned long long n = 1;; ++n) {
        if (auto candidate = claim(dir / fmt::format("{} ({}){}", stem, n, ext)))
            return *candidate;
    }
}

std::string path_debug_form(const std::optional<std::filesystem::path>& path)
{
    if (!path)
        return "None";
    std::string out = "Some(\"";
    text::append_escaped(out, path->string(),
        { .quoted = true, .hidden = text::is_control, .byte_case = text::HexCase::Upper });
    out += "\")";
    return out;
}

void open_outside(const fw::AppHandle& app, const url::Url& url)
{
    const std::string shown = redact_url(url);
    fw::log::info(LOG_TARGET, "opening outside the app: {}", shown);
    auto opener = app ? app->facility<fw::Opener>() : nullptr;
    if (!opener) {
        fw::log::error(LOG_TARGET, "could not open {}: {}", shown, "no opener");
        return;
    }
    if (auto r = opener->open_url(url.href()); !r)
        fw::log::error(LOG_TARGET, "could not open {}: {}", shown, r.message());
}

bool from_origin_page(const fw::PageRequest& request, const url::Url& origin)
{
    using From = fw::PageRequest::From;
    return request.from == From::App
        || (request.from == From::Top && request.top && same_origin(*request.top, origin));
}

bool may_open_outside(Shell& shell, const fw::PageRequest& request)
{
    if (from_origin_page(request, shell.origin))
        return true;
    if (!request.gesture)
        return false;
    // Gestures are numbered in the order they came: one launch each, and never an older one
    // after a newer one was taken.
    auto& taken = shell.requests.launch_gesture;
    uint64_t last = taken.load();
    while (*request.gesture > last) {
        if (taken.compare_exchange_weak(last, *request.gesture))
            return true;
    }
    return false;
}

void count_page_load(Shell& shell, fw::PageLoadEvent event)
{
    // A load that never finished (one the policy refused, say) is no new page: counting it
    // would give a page that keeps trying a line for every try.
    if (event == fw::PageLoadEvent::Finished)
        ++shell.requests.page_loads;
}

namespace {

// A page that keeps asking gets one line per page load, not one per request.
void refused(Shell& shell, RequestGuard::Kind kind, std::string_view line)
{
    const uint64_t load = shell.requests.page_loads.load() + 1;
    if (shell.requests.logged[kind].exchange(load) != load)
        fw::log::warn(LOG_TARGET, "{}", line);
}

} // namespace

bool handle_navigation(
    const fw::AppHandle& app, Shell& shell, const url::Url& url, const fw::PageRequest& request)
{
    switch (classify_scheme(url)) {
    case SchemeClass::Stay:
        // The window has no address bar: a frame of another site that replaced the web app
        // with a page of its own would pass for it.
        if (request.target == fw::PageRequest::Target::Top && request.top
            && same_origin(*request.top, shell.origin) && !from_origin_page(request, shell.origin)
            && !request.gesture) {
            refused(shell, RequestGuard::TopNavigation, "navigation of the window refused: no user gesture");
            return false;
        }
        return true;
    case SchemeClass::Outside:
        if (may_open_outside(shell, request))
            open_outside(app, url);
        else
            refused(shell, RequestGuard::Launch, "outside launch refused: no user gesture");
        return false;
    case SchemeClass::Blocked:
        break;
    }
    fw::log::warn(LOG_TARGET, "navigation blocked: {}", redact_url(url));
    return false;
}

bool handle_new_window(const fw::AppHandle& app, Shell& shell, const url::Url& url,
    const fw::NewWindowFeatures&, const fw::PageRequest& request)
{
    const std::string& s = url.scheme();
    if (s != "tel" && s != "http" && s != "https" && s != "mailto")
        fw::log::warn(LOG_TARGET, "new window ignored: {}", redact_url(url));
    else if (may_open_outside(shell, request))
        open_outside(app, url);
    else
        refused(shell, RequestGuard::Launch, "outside launch refused: no user gesture");
    return false;
}

fw::PermissionResponse handle_permission(const Shell& shell, fw::Webview& webview, fw::PermissionKind kind)
{
    if (kind != fw::PermissionKind::Microphone) {
        fw::log::info(
            LOG_TARGET, "permission {} left to the platform default", fw::permission_kind_name(kind));
        return fw::PermissionResponse::Default;
    }
    // The last finished load alone can be stale: a page the engine restores from its
    // history may never report a finished load. The page showing now must be the
    // origin's too, as for notifications: the document that committed last, never the target
    // of a navigation still on its way. The request comes from that document: the engine
    // drops a document's pending requests when the next one commits.
    if (page_on_origin(page_of(&webview), shell.last_load.get(), shell.origin)) {
        fw::log::info(LOG_TARGET, "microphone granted to the Tovra origin");
        return fw::PermissionResponse::Allow;
    }
    fw::log::warn(LOG_TARGET, "microphone denied: the page is not on the Tovra origin");
    return fw::PermissionResponse::Deny;
}

bool handle_download(const std::optional<std::filesystem::path>& download_dir, Shell& shell, fw::Webview&,
    fw::DownloadEvent& event)
{
    switch (event.kind) {
    case fw::DownloadEvent::Kind::Requested: {
        if (!from_origin_page(event.request, shell.origin) && !event.request.gesture) {
            refused(shell, RequestGuard::Download, "download refused: no user gesture");
            return false;
        }
        if (!event.destination)
            return true;
        std::filesystem::path& dest = *event.destination;
        const std::string proposed = dest.string();
        if (download_dir && (proposed.empty() || proposed.front() != '/')) {
            auto chosen = download_destination(*download_dir, dest);
            dest = chosen.path;
            event.reserved = chosen.reserved;
        }
        fw::log::info(LOG_TARGET, "download started: {} -> {}", redact_url(event.url),
            fw::log::escaped(text::to_valid_utf8(dest.string())));
        return true;
    }
    case fw::DownloadEvent::Kind::Finished:
        fw::log::info(LOG_TARGET, "download finished (success={}): {} -> {}",
            event.success ? "true" : "false", redact_url(event.url), path_debug_form(event.path));
        return true;
    }
    return true;
}

} // namespace tovra
