// The page-load hook of the "content" webview: records the last finished load, shows the
// window at the first one, and opens a pending deep-link or notification page again when
// the web app sent it elsewhere before it landed.
#pragma once

#include "framework/app.h"
#include "shell/shell.h"

#include <memory>

namespace tovra {

// Re-navigations of one pending page, and the time within which one may still start.
inline constexpr uint8_t MAX_LINK_RETRIES = 2;
inline constexpr std::chrono::seconds LINK_RETRY_WINDOW { 20 };

// Whether the finished load of `loaded` is the pending page (or the sign-in page that
// carries it in its "next" parameter).
bool link_landed(const PendingLink& pending, const url::Url& loaded);

// Main thread. `app` provides the clock and the thread for a re-navigation. A stopped
// navigation to the pending page is logged; the page stays pending.
void handle_page_load(const fw::AppHandle& app, Shell& shell, fw::Webview& webview, fw::PageLoadEvent event,
    const url::Url& url);

// A download of the pending page is that page arriving: the link is settled, and no later
// page load opens (and downloads) it again. Main thread.
void settle_pending_link_on_download(Shell& shell, const fw::DownloadEvent& event);

// Body of the short-lived thread that opens a superseded page again.
void reopen_deep_link(const std::shared_ptr<fw::Webview>& webview, const url::Url& url);

} // namespace tovra
