// Webviews: a WebKitWebView per label on the window's layout, all on one web context;
// the five hooks of WebviewConfig; the page scripts.
#include "framework/gtk/gtk_private.h"

namespace fw::gtk {

namespace {

constexpr const char* WEBVIEW_KEY = "fw-webview";

WebKitSettings* shared_settings(bool mock_capture_devices)
{
    static WebKitSettings* settings = [mock_capture_devices] {
        WebKitSettings* s = webkit_settings_new();
#ifndef NDEBUG
        webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
        // Pages may ask for the microphone; whether they get it is the app's call
        // through the permission hook.
        webkit_settings_set_enable_media_stream(s, TRUE);
        if (mock_capture_devices)
            webkit_settings_set_enable_mock_capture_devices(s, TRUE);
        return s;
    }();
    return settings;
}

// No page opens a dialog: the dialog facility's script answers alert() and confirm() in
// the top frame, and this catches what it cannot reach (frames of the page, prompt()),
// which WebKit would otherwise show over the page while the page waits on it.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer)
{
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // A page must not keep the user from leaving it.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
    default:
        break;
    }
    return TRUE;
}

PermissionKind permission_kind(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media))
            return PermissionKind::DisplayCapture;
        // A request for camera and microphone together is a camera request: granting
        // it as "microphone" would hand out the camera too.
        if (webkit_user_media_permission_is_for_video_device(media))
            return PermissionKind::Camera;
        if (webkit_user_media_permission_is_for_audio_device(media))
            return PermissionKind::Microphone;
        return PermissionKind::Other;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return PermissionKind::Geolocation;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return PermissionKind::Notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return PermissionKind::ClipboardRead;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request))
        return PermissionKind::MediaKeySystem;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
        return PermissionKind::PointerLock;
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return PermissionKind::DeviceInfo;
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
        return PermissionKind::WebsiteData;
    return PermissionKind::Other;
}

// One download on its way, kept on the WebKitDownload.
struct DownloadState {
    std::weak_ptr<GtkWebviewImpl> webview;
    GtkApp* app = nullptr;
    std::function<bool(Webview&, DownloadEvent&)> hook;
    std::optional<url::Url> url;
    PageRequest request;
    std::filesystem::path destination;
    // The hook made the destination, empty, to hold its name.
    bool reserved = false;
    bool failed = false;
    bool reported = false;
};

std::filesystem::path path_from_destination(const char* destination)
{
    if (!destination)
        return {};
    if (g_str_has_prefix(destination, "file:")) {
        if (g_autofree gchar* path = g_filename_from_uri(destination, nullptr, nullptr))
            return std::filesystem::path(path);
    }
    return std::filesystem::path(destination);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data)
{
    auto* state = static_cast<DownloadState*>(data);
    std::filesystem::path destination = suggested ? suggested : "";
    auto webview = state->webview.lock();
    if (state->hook && webview && state->url) {
        DownloadEvent event { DownloadEvent::Kind::Requested, *state->url, nullptr, std::nullopt, false };
        event.destination = &destination;
        event.request = state->request;
        if (!state->hook(*webview, event)) {
            state->reported = true;
            webkit_download_cancel(download);
            return TRUE;
        }
        if (event.reserved) {
            // WebKit writes beside the destination (name.wkdownload) and renames onto it at
            // the end; it refuses to start over an existing file unless allowed to.
            state->reserved = true;
            webkit_download_set_allow_overwrite(download, TRUE);
        }
    }
    if (destination.empty())
        destination = "download";
    if (destination.is_relative()) {
        auto dir = state->app->path().download_dir();
        std::error_code ec;
        destination = (dir ? dir.value() : std::filesystem::current_path(ec)) / destination;
    }
    state->destination = destination;
    // A fresh account, or a user who removed it, has no download folder yet: WebKit would
    // fail the download without writing anything.
    if (auto parent = destination.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            log::warn(LOG_TARGET, "download: cannot create {}: {}", parent.string(), ec.message());
    }
    g_autofree gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data)
{
    static_cast<DownloadState*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data)
{
    auto* state = static_cast<DownloadState*>(data);
    // A download that did not get through never renamed its file onto the one the hook made
    // to hold the name: that one is still empty, and no one's.
    if (state->failed && state->reserved) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(state->destination, ec)
            && std::filesystem::file_size(state->destination, ec) == 0 && !ec)
            std::filesystem::remove(state->destination, ec);
    }
    if (state->reported)
        return;
    state->reported = true;
    auto webview = state->webview.lock();
    if (!state->hook || !webview || !state->url)
        return;
    DownloadEvent event { DownloadEvent::Kind::Finished, *state->url, nullptr, std::nullopt, false };
    event.success = !state->failed;
    // Only a download that succeeded wrote a file worth naming.
    if (event.success) {
        auto written = path_from_destination(webkit_download_get_destination(download));
        if (written.empty())
            written = state->destination;
        if (!written.empty())
            event.path = written;
    }
    // The download is over: the hook's answer decides nothing any more.
    state->hook(*webview, event);
}

} // namespace

std::optional<url::Url> parse_uri(const char* uri)
{
    if (!uri || !*uri)
        return std::nullopt;
    auto parsed = url::Url::parse(uri);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed).value();
}

GtkWebviewImpl::GtkWebviewImpl(GtkApp& app, std::shared_ptr<GtkWindowImpl> window, WebviewConfig config)
    : Webview(app.shared(), config.label, window->label())
    , m_app(app)
    , m_window(window)
    , m_config(std::move(config))
{
    m_content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    install_scripts(m_content.get());
    m_view = ref_object(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
        "user-content-manager", m_content.get(), "settings",
        shared_settings(app.context().config.mock_capture_devices), nullptr)));
    WebKitWebView* view = m_view.get();
    g_object_set_data(G_OBJECT(view), WEBVIEW_KEY, this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    m_requests.attach(view, m_content.get());
}

GtkWebviewImpl::~GtkWebviewImpl()
{
    detach();
}

GtkWebviewImpl* GtkWebviewImpl::from_view(WebKitWebView* view)
{
    return static_cast<GtkWebviewImpl*>(g_object_get_data(G_OBJECT(view), WEBVIEW_KEY));
}

void GtkWebviewImpl::install_scripts(WebKitUserContentManager* content)
{
    auto bridge = make_bridge_scripts();
    m_bridge_handler = bridge.handler;
    // The handler lives only in a named world: neither the page's own scripts nor any
    // frame can post to it; the world's script runs in the top frame alone.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, bridge.handler.c_str(), bridge.world.c_str());
    auto signal = "script-message-with-reply-received::" + bridge.handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), this);

    auto add = [content](WebKitUserScript* made) {
        Owned<WebKitUserScript, webkit_user_script_unref> script(made);
        webkit_user_content_manager_add_script(content, script.get());
    };
    add(webkit_user_script_new_for_world(bridge.world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge.world.c_str(), nullptr, nullptr));
    add(webkit_user_script_new(bridge.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    for (const auto& source : m_app.page_scripts()) {
        add(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    }
    if (!m_config.initialization_script.empty()) {
        add(webkit_user_script_new(m_config.initialization_script.c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
            nullptr));
    }
}

Result<void> GtkWebviewImpl::attach(LogicalPosition position, LogicalSize size)
{
    auto window = m_window.lock();
    if (!window || window->closed())
        return fail("the window is closed");
    std::optional<url::Url> start;
    if (m_config.url.kind == WebviewUrl::Kind::App) {
        auto path = m_config.url.app_path;
        while (!path.empty() && path.front() == '/')
            path.erase(path.begin());
        start = local_url(path);
    } else if (m_config.url.external) {
        start = *m_config.url.external;
    } else {
        return fail("the webview has no URL");
    }
    if (!m_config.languages.empty()) {
        std::vector<const char*> languages;
        for (const auto& l : m_config.languages)
            languages.push_back(l.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(m_app.web_context(), languages.data());
    }
    m_position = position;
    GtkWidget* widget = GTK_WIDGET(m_view.get());
    gtk_layout_put(GTK_LAYOUT(window->container()), widget, int(position.x + 0.5), int(position.y + 0.5));
    gtk_widget_set_size_request(
        widget, std::max(0, int(size.width + 0.5)), std::max(0, int(size.height + 0.5)));
    gtk_widget_show(widget);
    load(*start);
    window->adopt(*this);
    return {};
}

void GtkWebviewImpl::allocate()
{
    if (!m_view || gtk_widget_get_parent(GTK_WIDGET(m_view.get())) == nullptr)
        return;
    GtkRequisition requisition {};
    gtk_widget_get_preferred_size(GTK_WIDGET(m_view.get()), &requisition, nullptr);
    GtkAllocation allocation { int(m_position.x + 0.5), int(m_position.y + 0.5), requisition.width,
        requisition.height };
    gtk_widget_size_allocate(GTK_WIDGET(m_view.get()), &allocation);
}

void GtkWebviewImpl::detach()
{
    m_requests.detach(m_view.get(), m_content.get());
    if (m_content)
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view.get(), this);
        g_object_set_data(G_OBJECT(m_view.get()), WEBVIEW_KEY, nullptr);
        m_view.reset();
    }
}

void GtkWebviewImpl::set_background(Rgba color)
{
    if (!m_view)
        return;
    GdkRGBA rgba { color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0 };
    webkit_web_view_set_background_color(m_view.get(), &rgba);
}

// ---- hooks ---------------------------------------------------------------------------

gboolean GtkWebviewImpl::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkWebviewImpl*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The load this webview asked for has reached its policy decision: from here on, no
        // navigation older than it can commit.
        const bool own = !self->m_asked_uri.empty() && uri && self->m_asked_uri == uri;
        if (own)
            self->m_asked_uri.clear();
        auto target = parse_uri(uri);
        if (!target) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Asked for the top document and frames alike: WebKit says which only with the
        // response (below).
        auto request = self->m_requests.for_action(action, self->m_document, own);
        if (self->m_config.on_navigation && !self->m_config.on_navigation(*target, request)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        self->m_pending_uri = uri;
        if (own) {
            self->m_own_url = self->m_asked_url;
            self->m_own_uri = uri;
            self->m_own_started = false;
        }
        return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto target = parse_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        bool allowed = target && self->m_config.on_new_window
            && self->m_config.on_new_window(
                *target, {}, self->m_requests.for_action(action, self->m_document, false));
        if (!allowed) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        self->m_new_window_allowed = true;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const bool shown = webkit_response_policy_decision_is_mime_type_supported(response);
        // The first moment WebKit tells that a navigation replaces the top document (the
        // old one still on screen): the hook is asked again, knowing it. A response that
        // becomes a download leaves the page as it is; its download is asked about instead.
        if (shown && self->m_config.on_navigation
            && webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            WebKitURIRequest* asked = webkit_response_policy_decision_get_request(response);
            if (auto target = parse_uri(webkit_uri_request_get_uri(asked))) {
                auto request = self->m_requests.for_request(asked, self->m_document, true);
                request.target = PageRequest::Target::Top;
                if (!self->m_config.on_navigation(*target, request)) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
            }
        }
        if (!shown) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

GtkWidget* GtkWebviewImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto* self = static_cast<GtkWebviewImpl*>(data);
    if (std::exchange(self->m_new_window_allowed, false)) {
        // The hook already answered for this request (a link with a target).
        return nullptr;
    }
    // window.open comes here without a policy decision first.
    auto target = parse_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // The hook sees the request (and may open it elsewhere); its answer changes nothing here.
    if (target && self->m_config.on_new_window)
        self->m_config.on_new_window(
            *target, {}, self->m_requests.for_action(action, self->m_document, false));
    // The framework makes no windows on a page's request: whatever the hook said, the
    // page gets no new view.
    return nullptr;
}

gboolean GtkWebviewImpl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data)
{
    auto* self = static_cast<GtkWebviewImpl*>(data);
    if (!self->m_config.on_permission)
        return FALSE;
    auto keep = self->self();
    switch (self->m_config.on_permission(*self, permission_kind(request))) {
    case PermissionResponse::Allow:
        webkit_permission_request_allow(request);
        return TRUE;
    case PermissionResponse::Deny:
        webkit_permission_request_deny(request);
        return TRUE;
    case PermissionResponse::Default:
        return FALSE;
    }
    return FALSE;
}

// The orders WebKitGTK 2.50 reports, found by experiment; a page "still loading" is one that
// committed and waits for a picture whose server never answers:
// - load_uri() while the page on screen is still loading: decide-policy for the new
//   navigation, then load-failed (COMMITTED, the page being left, CANCELLED), finished, and
//   started for the new navigation. A location.assign() of the page's own: the same order.
// - Back or Forward to a page kept in the page cache with a request in flight (a long
//   poll): decide-policy, started, committed, then load-failed (COMMITTED, that page,
//   CANCELLED) and finished. No navigation reached its decision since the commit.
// - window.stop() while a navigation waits for its response: load-failed (STARTED, that
//   navigation, CANCELLED) and finished; the view's URI names the page on screen again and
//   nothing else starts. A location.assign() of the page's own in that time cancels the
//   waiting navigation in the same way first, and only then reaches its policy decision.
// - load_uri() while an earlier navigation waits for its response: that one's load-failed
//   (STARTED, CANCELLED) and finished come after load_uri() returned, before the new
//   navigation's decide-policy.
gboolean GtkWebviewImpl::on_load_failed(
    WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data)
{
    auto* self = static_cast<GtkWebviewImpl*>(data);
    const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (cancelled && self->m_load_committed) {
        // A page that Back or Forward restores from the page cache reports the requests it
        // had in flight (a web app's long poll) as a cancelled load after it committed; the
        // page shows all the same, so its finish is still a page load. A page still loading
        // when a navigation this webview asked for takes over never finished: its load is
        // over, not done, and must not pass for one that finished.
        if (self->m_own_url && !self->m_own_started)
            self->m_load_failed = true;
    } else {
        // Cancelled before it committed, the load never showed a page.
        self->m_load_failed = true;
    }
    // WebKit then loads its error page for the failing address, unless the load was
    // cancelled or became a download; that page is no page of the app's either.
    bool error_page = !cancelled
        && !g_error_matches(
            error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        && !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
    self->m_error_page_uri = error_page && failing_uri ? failing_uri : "";

    // This webview's own navigation, cancelled while it waited for its response, by the page
    // and not by a later navigation this webview asked for (which waits for its decision).
    if (cancelled && !self->m_load_committed && self->m_own_url && self->m_own_started
        && self->m_asked_uri.empty()) {
        auto stopped = *std::exchange(self->m_own_url, std::nullopt);
        if (self->m_config.on_page_load) {
            auto keep = self->self();
            self->m_config.on_page_load(*self, PageLoadEvent::Stopped, stopped);
        }
    }
    return FALSE;
}

void GtkWebviewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkWebviewImpl*>(data);
    std::optional<url::Url> u;
    PageLoadEvent kind;
    if (event == WEBKIT_LOAD_STARTED) {
        self->m_load_committed = false;
        self->m_load_failed = false;
        const char* uri = webkit_web_view_get_uri(view);
        // While a load this webview asked for waits, WebKit names it for every event; a
        // load that starts under another name means WebKit let go of that request.
        if (!self->m_asked_uri.empty() && (!uri || self->m_asked_uri != uri))
            self->m_asked_uri.clear();
        self->m_loading_error_page = !self->m_error_page_uri.empty() && uri && self->m_error_page_uri == uri;
        self->m_error_page_uri.clear();
        if (self->m_loading_error_page)
            return;
        // At this point the view may still report the page it is leaving.
        auto pending = std::exchange(self->m_pending_uri, std::string());
        // The navigation this webview asked for starts (WebKit names it as the view's URI
        // from load_uri() on), or another one started in its place.
        if (self->m_own_url && !self->m_own_started) {
            self->m_own_started = true;
            if (!uri || self->m_own_uri != uri)
                self->m_own_url.reset();
        }
        u = parse_uri(pending.empty() ? uri : pending.c_str());
        kind = PageLoadEvent::Started;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        self->m_load_committed = true;
        self->m_own_url.reset();
        self->m_bridge_warned = false;
        self->commit(webkit_web_view_get_uri(view));
        return;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // WebKit ends a failed, cancelled or download-turned load with "finished" too;
        // only a page that was committed and loaded whole is one. It is the document that
        // committed that finished: by now the view's URI may name a navigation that started
        // since (WebKit finishes the current load when a new one starts).
        bool loaded = self->m_load_committed && !self->m_load_failed && !self->m_loading_error_page;
        // Once this webview's own navigation has started, a finish is its end (it failed or
        // was stopped); before that, it is the end of the page the navigation replaces.
        if (self->m_own_started)
            self->m_own_url.reset();
        self->m_load_committed = false;
        self->m_load_failed = false;
        self->m_loading_error_page = false;
        if (!loaded)
            return;
        u = self->m_document;
        kind = PageLoadEvent::Finished;
    } else {
        return;
    }
    if (!u || !self->m_config.on_page_load)
        return;
    auto keep = self->self();
    self->m_config.on_page_load(*self, kind, *u);
}

void GtkWebviewImpl::commit(const char* uri)
{
    // WebKit's view URI is the target of a load asked for through the API from the moment it
    // is asked for until that load starts, whatever commits meanwhile: a navigation that was
    // already on its way can commit in that time and would be reported under the asked-for
    // name. Until the asked-for navigation reached its policy decision (on_decide_policy
    // clears m_asked_uri then), a commit under that name is of a document we can't name.
    if (!m_asked_uri.empty() && uri && m_asked_uri == uri) {
        m_document.reset();
        return;
    }
    m_asked_uri.clear();
    // WebKit's own page for an address that failed is no one's document.
    m_document = m_loading_error_page ? std::nullopt : parse_uri(uri);
}

void GtkWebviewImpl::load(const url::Url& target)
{
    webkit_web_view_load_uri(m_view.get(), target.href().c_str());
    // WebKit has made it the pending request: the view's URI is its name now.
    const char* asked = webkit_web_view_get_uri(m_view.get());
    m_asked_uri = asked ? asked : "";
    m_asked_url = target;
}

void GtkWebviewImpl::handle_download(WebKitDownload* download)
{
    auto* state = new DownloadState;
    state->webview = self();
    state->app = &m_app;
    state->hook = m_config.on_download;
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
        state->url = parse_uri(webkit_uri_request_get_uri(request));
        state->request = m_requests.for_request(request, m_document, true);
    }
    g_object_set_data_full(
        G_OBJECT(download), "fw-download", state, [](gpointer p) { delete static_cast<DownloadState*>(p); });

    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

// ---- the platform's part of the public calls (main thread, webview open) -----------

Result<url::Url> GtkWebviewImpl::url_impl()
{
    if (!m_document)
        return fail("no document of the webview is known");
    return *m_document;
}

Result<void> GtkWebviewImpl::navigate_impl(const url::Url& target)
{
    load(target);
    return {};
}

Result<void> GtkWebviewImpl::eval_impl(std::string script, std::function<void(Result<void>)> done)
{
    using Done = std::function<void(Result<void>)>;
    webkit_web_view_evaluate_javascript(
        m_view.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GErrorPtr error;
            GObjectPtr<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
            (*done)(error ? Result<void>(fail(error->message)) : Result<void>());
        },
        new Done(std::move(done)));
    return {};
}

Result<void> GtkWebviewImpl::set_position_impl(LogicalPosition position)
{
    auto window = m_window.lock();
    if (!window || !window->container())
        return closed_error();
    m_position = position;
    gtk_layout_move(GTK_LAYOUT(window->container()), GTK_WIDGET(m_view.get()), int(position.x + 0.5),
        int(position.y + 0.5));
    return {};
}

Result<void> GtkWebviewImpl::set_size_impl(LogicalSize size)
{
    gtk_widget_set_size_request(
        GTK_WIDGET(m_view.get()), std::max(0, int(size.width + 0.5)), std::max(0, int(size.height + 0.5)));
    return {};
}

} // namespace fw::gtk
