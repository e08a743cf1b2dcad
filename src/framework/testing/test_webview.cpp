// Webviews: what the app asked of them, and the page's side a test drives.
#include "framework/testing/testing.h"

#include <utility>

namespace fw::testing {

namespace {
url::Url first_url(const WebviewUrl& u)
{
    // The external URL is used only when the kind is External and one is present; otherwise the
    // app path becomes a local URL.
    if (u.kind == WebviewUrl::Kind::External && u.external)
        return *u.external;
    return local_url(u.app_path);
}
}

TestWebview::TestWebview(
    TestApp& app, std::string window_label, WebviewConfig config, LogicalPosition position, LogicalSize size)
    : Webview(app.shared_from_this(), config.label, std::move(window_label))
    , m_config(std::move(config))
    , m_initial_url(first_url(m_config.url))
    , m_position(position)
    , m_size(size)
{
    // The creation geometry is the first entry, so layouts() is never empty and each later change
    // follows it.
    m_layouts.emplace_back(position, size);
}

Result<void> TestWebview::act(const std::string& op, const std::function<void()>& effect)
{
    // The common path of the setters: a failure returned for this operation name stops the effect
    // from running.
    if (auto f = failure(op))
        return fail(*f);
    effect();
    return {};
}

Result<url::Url> TestWebview::url_impl()
{
    if (auto f = failure("url"))
        return fail(*f);
    std::lock_guard g(m_lock);
    // The document is set only by commit, so url() fails after navigate until a load commits.
    if (!m_document)
        return fail("no document of the webview is known");
    return *m_document;
}

Result<void> TestWebview::navigate_impl(const url::Url& u)
{
    // When the navigation hook refuses, nothing is recorded and m_asked keeps its old value, yet
    // the call still succeeds.
    return act("navigate", [this, &u] {
        // A navigation the app starts passes the navigation hook too, as a page's own does.
        // The document on screen changes only when the test has the load commit.
        if (m_config.on_navigation && !m_config.on_navigation(u, asked_by(PageRequest::From::App)))
            return;
        std::lock_guard g(m_lock);
        m_navigations.push_back(u);
        // m_asked marks a pending navigation that stop_navigation can cancel; commit or a finished
        // load clears it.
        m_asked = u;
    });
}

Result<void> TestWebview::eval_impl(std::string script, std::function<void(Result<void>)> done)
{
    // done is called only when the script was recorded; a scripted failure goes back to the caller
    // without calling done.
    auto started = act("eval", [this, &script] {
        std::lock_guard g(m_lock);
        m_evaluations.push_back(std::move(script));
    });
    // There is no page to throw: what started ran.
    if (started)
        done({});
    return started;
}

Result<void> TestWebview::set_position_impl(LogicalPosition p)
{
    return act("set_position", [this, p] {
        std::lock_guard g(m_lock);
        m_position = p;
        // Each change appends the full geometry: created at (0,0) with 800x600, moving to (10,20)
        // adds ((10,20), 800x600).
        m_layouts.emplace_back(m_position, m_size);
    });
}

Result<void> TestWebview::set_size_impl(LogicalSize s)
{
    return act("set_size", [this, s] {
        std::lock_guard g(m_lock);
        m_size = s;
        m_layouts.emplace_back(m_position, m_size);
    });
}

std::vector<url::Url> TestWebview::navigations() const
{
    std::lock_guard g(m_lock);
    return m_navigations;
}

std::vector<std::string> TestWebview::evaluations() const
{
    std::lock_guard g(m_lock);
    return m_evaluations;
}

LogicalPosition TestWebview::position() const
{
    std::lock_guard g(m_lock);
    return m_position;
}

LogicalSize TestWebview::size() const
{
    std::lock_guard g(m_lock);
    return m_size;
}

std::vector<std::pair<LogicalPosition, LogicalSize>> TestWebview::layouts() const
{
    std::lock_guard g(m_lock);
    return m_layouts;
}

void TestWebview::page_load(PageLoadEvent event, const url::Url& u)
{
    // A finished load committed: the app's navigation is no longer on its way. The
    // document on screen is commit()'s alone.
    if (event == PageLoadEvent::Finished) {
        // Only Finished clears the pending navigation, so stop_navigation after Started still
        // reports Stopped.
        std::lock_guard g(m_lock);
        m_asked.reset();
    }
    if (m_config.on_page_load)
        m_config.on_page_load(*this, event, u);
}

void TestWebview::commit(const url::Url& u)
{
    std::lock_guard g(m_lock);
    m_document = u;
    m_asked.reset();
    m_bridge_warned = false;
}

bool TestWebview::stop_navigation()
{
    std::optional<url::Url> stopped;
    {
        std::lock_guard g(m_lock);
        // Takes and clears the pending URL under the lock; the hook runs after release.
        stopped = std::exchange(m_asked, std::nullopt);
    }
    if (stopped && m_config.on_page_load)
        m_config.on_page_load(*this, PageLoadEvent::Stopped, *stopped);
    return stopped.has_value();
}

void TestWebview::load(const url::Url& u)
{
    // Started fires before the document changes and Finished after, so only the Finished hook sees
    // the new document.
    page_load(PageLoadEvent::Started, u);
    commit(u);
    page_load(PageLoadEvent::Finished, u);
}

PageRequest TestWebview::asked_by(PageRequest::From from, std::optional<uint64_t> gesture) const
{
    std::lock_guard g(m_lock);
    return PageRequest { from, m_document, gesture, PageRequest::Target::Unknown };
}

bool TestWebview::request_navigation(const url::Url& u, std::optional<PageRequest> request)
{
    // Without a hook every navigation is allowed; with no request given, it is treated as coming
    // from the top frame.
    return m_config.on_navigation
        ? m_config.on_navigation(u, request ? *request : asked_by(PageRequest::From::Top))
        : true;
}

bool TestWebview::request_new_window(
    const url::Url& u, NewWindowFeatures features, std::optional<PageRequest> request)
{
    return m_config.on_new_window
        ? m_config.on_new_window(u, features, request ? *request : asked_by(PageRequest::From::Top))
        : true;
}

PermissionResponse TestWebview::request_permission(PermissionKind kind)
{
    return m_config.on_permission ? m_config.on_permission(*this, kind) : PermissionResponse::Default;
}

std::pair<bool, std::filesystem::path> TestWebview::request_download(
    const url::Url& u, std::filesystem::path proposed, std::optional<PageRequest> request)
{
    // The hook receives a pointer to proposed and may change it; the returned path is whatever it
    // holds afterwards.
    DownloadEvent e { DownloadEvent::Kind::Requested, u, &proposed, std::nullopt, false,
        request ? *request : asked_by(PageRequest::From::Top) };
    bool go = m_config.on_download ? m_config.on_download(*this, e) : true;
    return { go, proposed };
}

bool TestWebview::finish_download(const url::Url& u, std::optional<std::filesystem::path> path, bool success)
{
    // A finished download carries no proposed path and no request; the result is the hook's
    // answer, true without a hook.
    DownloadEvent e { DownloadEvent::Kind::Finished, u, nullptr, std::move(path), success };
    return m_config.on_download ? m_config.on_download(*this, e) : true;
}

} // namespace fw::testing
