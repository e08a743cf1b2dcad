// Who asks: the PageRequest of a navigation, a new window or a download.
//
// WebKitGTK tells the app neither which frame asked for a navigation nor whether a user
// stands behind it, beyond the action's gesture flag. What this file relies on, found on
// this machine's WebKitGTK 2.50 and why a page can't forge it:
//
// - The gesture. webkit_navigation_action_is_user_gesture() is set by the engine while it
//   handles real input: a page's own timers, synthetic click() calls and events it
//   dispatches itself never carry it, and a click in one document does not lend it to a
//   frame of another origin. It holds for every call one handler makes (50 window.open
//   calls in one click all have it), so it says "a user did something", not "once". Which
//   gesture: the webview's own button and key presses, counted here before WebKit sees
//   them. A page's synthetic events never reach GTK, so each count is one real press.
// - The documents in the page. A script in a script world of its own, run at document start
//   in every frame (sandboxed ones, about:blank and srcdoc frames, frames in a closed shadow
//   tree included), reports each document's origin when it starts and when it goes
//   (pagehide, also when a frame is removed; pageshow brings it back from the page cache).
//   No page can reach that world or its handler, nor run before the script. While the page
//   holds no document of another origin than the top one, every request comes from the top
//   document or one of its origin, which can script the top document anyway.
// - Which document asked, when other origins are present: the evidence the request carries.
//   The Referer names the asking document; a page may leave it out but cannot make it name
//   another origin. A blob: URL names its creator's origin, and WebKit lets no other origin
//   navigate to or download it (it never even asks the app). Sec-Fetch-Site, on responses
//   and downloads of secure addresses, is the engine's alone: "none" marks a load no document
//   started, "same-origin" one that a document of the address's own origin started. A mailto:
//   or tel: navigation carries nothing: with another origin in the page, it counts as Other.
// Whatever is missing counts against the request (Other, no gesture): a page can make its
// own requests look worse, never better.
#include "framework/gtk/gtk_private.h"

#include <algorithm>
#include <cstring>
#include <libsoup/soup.h>

namespace fw::gtk {

namespace {

// Enough for any page; a page that makes more documents is judged as holding other origins.
constexpr std::size_t MAX_DOCUMENTS = 512;
// Navigations that a gesture or the app started, waiting for their response or download.
constexpr std::size_t MAX_REMEMBERED = 32;
constexpr std::size_t MAX_MESSAGE = 512;

// Every frame, document start, in the requests' own world. "start" of the top document
// begins a new page; "gone" and "show" follow a document into and out of the page cache.
constexpr std::string_view DOCUMENT_SCRIPT = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['@HANDLER@'];
  if (!handler) return;
  var id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var top = window === window.top ? '1' : '0';
  function say(kind) {
    try { handler.postMessage(kind + ' ' + id + ' ' + top + ' ' + String(self.origin)); } catch (e) { }
  }
  say('start');
  addEventListener('pageshow', function (event) { if (event.persisted) say('show'); }, true);
  addEventListener('pagehide', function () { say('gone'); }, true);
})();)JS";

std::string header(WebKitURIRequest* request, const char* name)
{
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

std::string origin_of(std::string_view text)
{
    auto parsed = url::Url::parse(text);
    return parsed ? parsed->origin().serialize() : std::string("null");
}

} // namespace

void PageRequests::attach(WebKitWebView* view, WebKitUserContentManager* content)
{
    m_world = "fw-documents-" + random_token(8);
    m_handler = "fw" + random_token(8);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, m_handler.c_str(), m_world.c_str());
    auto signal = "script-message-received::" + m_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_document_message), this);
    std::string source(DOCUMENT_SCRIPT);
    source.replace(source.find("@HANDLER@"), 9, m_handler);
    Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, m_world.c_str(), nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());

    // Before WebKit's own handlers (the signals run last), so a press is counted before the
    // page sees it.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), this);
}

void PageRequests::detach(WebKitWebView* view, WebKitUserContentManager* content)
{
    if (content)
        g_signal_handlers_disconnect_by_data(content, this);
    if (view)
        g_signal_handlers_disconnect_by_data(view, this);
}

gboolean PageRequests::on_input(GtkWidget*, GdkEvent* event, gpointer data)
{
    // A double click brings a second press and then a GDK_2BUTTON_PRESS: only presses count.
    auto type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS)
        ++static_cast<PageRequests*>(data)->m_gestures;
    return FALSE;
}

void PageRequests::on_document_message(
    WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value))
        return;
    g_autofree gchar* text = jsc_value_to_string(value);
    if (text && std::strlen(text) <= MAX_MESSAGE)
        static_cast<PageRequests*>(data)->document_message(text);
}

void PageRequests::document_message(std::string_view text)
{
    // "<kind> <id> <0|1> <origin>", as DOCUMENT_SCRIPT writes it.
    std::vector<std::string> fields;
    for (size_t start = 0; start <= text.size() && fields.size() < 5;) {
        size_t end = std::min(text.find(' ', start), text.size());
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() != 4 || fields[1].empty())
        return;
    const std::string& kind = fields[0];
    const bool top = fields[2] == "1";
    if (kind == "gone") {
        m_documents.erase(fields[1]);
        return;
    }
    if (kind != "start" && kind != "show")
        return;
    if (kind == "start" && top) {
        // A new top document: the page it replaced is gone, frames and all (those the page
        // cache keeps said so on pagehide and come back with pageshow).
        m_documents.clear();
        m_overflow = false;
    }
    if (m_documents.size() >= MAX_DOCUMENTS && !m_documents.contains(fields[1])) {
        m_overflow = true;
        return;
    }
    m_documents[fields[1]] = Document { fields[3], top };
}

PageRequest::From PageRequests::from_of(WebKitURIRequest* request, const char* uri) const
{
    if (header(request, "Sec-Fetch-Site") == "none")
        return PageRequest::From::App;
    // The top document's own report names its origin. Until it has come, what the page holds
    // is not known. (A new top document's report comes before anything it can ask for: its
    // script runs first, and the page's process sends in order.) An opaque origin is no
    // one's: not even the top document's own frames share it.
    const Document* top = nullptr;
    for (const auto& [id, d] : m_documents) {
        if (d.top)
            top = &d;
    }
    if (!top || top->origin == "null")
        return PageRequest::From::Other;
    bool others = m_overflow;
    for (const auto& [id, d] : m_documents)
        others = others || d.origin != top->origin;
    if (!others)
        return PageRequest::From::Top;
    // Sec-Fetch-Site compares the asking document's origin with the address asked for.
    const bool same_origin_target = uri && origin_of(uri) == top->origin;
    if (same_origin_target && header(request, "Sec-Fetch-Site") == "same-origin")
        return PageRequest::From::Top;
    std::string referer = header(request, "Referer");
    std::string evidence;
    if (!referer.empty())
        evidence = origin_of(referer);
    else if (uri && g_str_has_prefix(uri, "blob:"))
        evidence = origin_of(uri);
    return evidence == top->origin ? PageRequest::From::Top : PageRequest::From::Other;
}

PageRequest PageRequests::for_action(
    WebKitNavigationAction* action, const std::optional<url::Url>& top, bool by_app)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    PageRequest r;
    r.top = top;
    r.from = by_app ? PageRequest::From::App : from_of(request, uri);
    // The engine's flag with no press of ours behind it comes from the app's own scripts.
    if (webkit_navigation_action_is_user_gesture(action) && m_gestures > 0)
        r.gesture = m_gestures;
    if (uri && (r.from == PageRequest::From::App || r.gesture)) {
        if (m_remembered.size() >= MAX_REMEMBERED)
            m_remembered.pop_front();
        m_remembered.push_back({ uri, r.from, r.gesture });
    }
    return r;
}

PageRequest PageRequests::for_request(
    WebKitURIRequest* request, const std::optional<url::Url>& top, bool forget)
{
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    PageRequest r;
    r.top = top;
    r.from = from_of(request, uri);
    if (!uri)
        return r;
    auto it = std::find_if(
        m_remembered.rbegin(), m_remembered.rend(), [&](const Remembered& m) { return m.uri == uri; });
    if (it == m_remembered.rend())
        return r;
    if (it->from == PageRequest::From::App)
        r.from = PageRequest::From::App;
    r.gesture = it->gesture;
    // One navigation, one response or download: the next request for the same address must
    // show its own gesture.
    if (forget)
        m_remembered.erase(std::next(it).base());
    return r;
}

} // namespace fw::gtk
