// What the "content" webview may do: where it may navigate, what becomes of new windows,
// permission requests and downloads; and the small URL tools the rest of the shell shares
// (origin tests, the log form of a URL, the launcher's target and script literals).
#pragma once

#include "framework/app.h"
#include "shell/shell.h"
#include "url/url.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

enum class SchemeClass {
    Stay, // the webview may go there
    Outside, // handed to the system's handler
    Blocked, // refused
};

// ---- pure helpers: no state, any thread ------------------------------------------------

// Same WHATWG origin; an opaque origin (file, data, app, tovra, ...) equals nothing.
bool same_origin(const url::Url& a, const url::Url& b);
// The document the webview shows now, as it committed (never a navigation's target before it
// commits); nothing when there is no webview or it can't tell. The main thread answers: a
// worker that the main thread may wait for reads it before it starts.
std::optional<url::Url> page_of(fw::Webview* webview);
// Both the calling page and the last finished load are on the origin. The page is tested
// first; an absent value is never on the origin.
bool page_on_origin(
    const std::optional<url::Url>& page, const std::optional<url::Url>& last, const url::Url& origin);
SchemeClass classify_scheme(const url::Url&);
// The only form in which a page or link URL goes into the log: no credentials, query or
// fragment, and nothing after "/chat/" or "/spaces/".
std::string redact_url(const url::Url&);
// One of the app's own local pages (the launcher).
bool is_launcher_url(const url::Url&);
// The launcher's `to` value for a page of the origin: path and query, form-encoded.
std::string form_encode_target(const url::Url&);
// A JSON string literal of the text, for values written into injected scripts.
std::string js_string(std::string_view);

// Where a download goes in `dir` when the webview proposes `proposed` (a bare name or
// relative path): the proposed name, numbered "name (n).ext" while that name is taken. The
// name is taken as it is chosen: the file is created then, empty and exclusively, so no other
// download gets the name however close together they start. A name that can't be created for
// another reason than being taken, and where nothing is found, is chosen unreserved.
struct DownloadDestination {
    std::filesystem::path path;
    bool reserved = false; // the empty file was created here
};
DownloadDestination download_destination(
    const std::filesystem::path& dir, const std::filesystem::path& proposed);
// A path as the finished-download line writes it: None, or Some("...") with escapes.
std::string path_debug_form(const std::optional<std::filesystem::path>&);

// ---- hooks and actions -----------------------------------------------------------------

// Hands the URL to the system's default handler through the opener facility. Any thread.
void open_outside(const fw::AppHandle& app, const url::Url& url);

// Whether the request needs no gesture: the app's own, or one of the origin's top document
// on screen (or a document of its origin, which can script it).
bool from_origin_page(const fw::PageRequest& request, const url::Url& origin);
// Whether the page may open something outside the app now: the origin's page always; any
// other only for a user gesture, once per gesture (this takes the gesture).
bool may_open_outside(Shell& shell, const fw::PageRequest& request);
// A top-level page finished loading: refusals are logged once per page load.
void count_page_load(Shell& shell, fw::PageLoadEvent event);

// Main thread. true lets the navigation go ahead. A navigation that replaces the origin's
// page is refused unless the origin's page or the app asked for it, or a gesture started it.
bool handle_navigation(
    const fw::AppHandle& app, Shell& shell, const url::Url& url, const fw::PageRequest& request);
// Main thread. Always refuses (false); web and mail/phone links are opened outside, when
// may_open_outside allows it.
bool handle_new_window(const fw::AppHandle& app, Shell& shell, const url::Url& url,
    const fw::NewWindowFeatures& features, const fw::PageRequest& request);
// Main thread. The microphone only while both the page the webview shows and the last
// finished load are on the origin.
fw::PermissionResponse handle_permission(const Shell& shell, fw::Webview& webview, fw::PermissionKind kind);
// Main thread. A download that neither the origin's page (or the app) nor a user gesture
// started is refused (false); the others are given a place.
bool handle_download(const std::optional<std::filesystem::path>& download_dir, Shell& shell,
    fw::Webview& webview, fw::DownloadEvent& event);

} // namespace tovra
