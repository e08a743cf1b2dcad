#include "shell/page_load.h"

#include "framework/log.h"
#include "shell/policy.h"

namespace tovra {

bool link_landed(const PendingLink& pending, const url::Url& loaded)
{
    if (!same_origin(loaded, pending.url))
        return false;
    const std::string path = loaded.pathname();
    if (path == pending.url.pathname() && (!pending.needs_query || loaded.query() == pending.url.query()))
        return true;

    // The web app's sign-in page holding the pending page for after the sign-in.
    if (path != "/login")
        return false;
    auto pairs = url::form_urldecode(loaded.query().value_or(""));
    if (pairs.size() != 1 || pairs[0].first != "next")
        return false;
    std::string wanted = pending.url.pathname();
    if (pending.url.query())
        wanted += "?" + *pending.url.query();
    return pairs[0].second == wanted;
}

void reopen_deep_link(const std::shared_ptr<fw::Webview>& webview, const url::Url& url)
{
    if (!webview) {
        fw::log::error(LOG_TARGET, "could not reopen the deep link: {}", "the webview is gone");
        return;
    }
    if (auto r = webview->navigate(url); !r)
        fw::log::error(LOG_TARGET, "could not reopen the deep link: {}", r.message());
}

void settle_pending_link_on_download(Shell& shell, const fw::DownloadEvent& event)
{
    if (event.kind != fw::DownloadEvent::Kind::Requested)
        return;
    std::lock_guard lock(shell.pending_link.lock);
    if (shell.pending_link.value && link_landed(*shell.pending_link.value, event.url))
        shell.pending_link.value.reset();
}

void handle_page_load(
    const fw::AppHandle& app, Shell& shell, fw::Webview& webview, fw::PageLoadEvent event, const url::Url& u)
{
    if (event == fw::PageLoadEvent::Stopped) {
        // The page stopped the navigation to the pending page: it stays pending, to be opened
        // again at the next finished load, and the log says why it has not landed yet.
        bool pending = false;
        {
            std::lock_guard lock(shell.pending_link.lock);
            pending = shell.pending_link.value && shell.pending_link.value->url == u;
        }
        if (pending)
            fw::log::warn(LOG_TARGET, "deep link stopped before it landed");
        return;
    }
    if (event != fw::PageLoadEvent::Finished)
        return;
    fw::log::info(LOG_TARGET, "page loaded: {}", redact_url(u));
    shell.last_load.set(u);

    std::optional<url::Url> reopen;
    {
        std::unique_lock lock(shell.pending_link.lock);
        auto& slot = shell.pending_link.value;
        if (slot) {
            PendingLink& p = *slot;
            if (link_landed(p, u)) {
                slot.reset();
            } else {
                auto elapsed
                    = std::chrono::duration_cast<std::chrono::seconds>(app->clock().now() - p.opened);
                if (p.retries >= MAX_LINK_RETRIES || elapsed >= LINK_RETRY_WINDOW) {
                    slot.reset();
                    lock.unlock();
                    fw::log::warn(LOG_TARGET, "deep link did not land; giving up on it");
                } else {
                    ++p.retries;
                    reopen = p.url;
                }
            }
        }
    }
    if (reopen) {
        fw::log::warn(
            LOG_TARGET, "deep link superseded by {}; opening {} again", redact_url(u), redact_url(*reopen));
        app->spawn_thread(
            [target = app->get_webview(webview.label()), url = *reopen] { reopen_deep_link(target, url); });
    }

    if (shell.window_shown.exchange(true))
        return;
    if (shell.in_tray && shell.tray_present.load()) {
        fw::log::info(LOG_TARGET, "reopened after an update while it sat in the tray: staying there");
        return;
    }
    if (auto window = app->get_window(webview.window_label()))
        fw::log::log_if_failed(LOG_TARGET, window->show(), "the window was not shown");
}

} // namespace tovra
