#include "notifications/click_routing.h"

#include "framework/files.h"
#include "framework/log.h"
#include "framework/notifications.h"
#include "notifications/click_map.h"
#include "notifications/notification_state.h"
#include "notifications/show.h"
#include "shell/main_window.h"
#include "shell/policy.h"
#include "shell/routes.h"
#include "shell/shell.h"

#include <atomic>

namespace tovra {

namespace {

// Never freed: the slot lives as long as the process.
std::atomic<ClickHandler*> g_click_handler { nullptr };

// The launcher page now shown, told to open the route's page once the origin answers.
std::optional<url::Url> launcher_target(const url::Url& page_now, const url::Url& route)
{
    url::Url u = page_now;
    if (!u.set_pathname("/index.html"))
        return std::nullopt;
    u.set_search("to=" + form_encode_target(route));
    u.set_hash("");
    return u;
}

} // namespace

std::string handoff_script(const std::string& route_url_text)
{
    auto u = js_string(route_url_text);
    return "(() => { const u = " + u
        + "; const open = window.__tovraOpenNotification; if (typeof open === 'function') { try { open(u); "
          "return; } "
          "catch (_) {} } location.assign(u); })();";
}

bool set_click_handler(ClickHandler handler)
{
    auto* fresh = new ClickHandler(std::move(handler));
    ClickHandler* expected = nullptr;
    if (!g_click_handler.compare_exchange_strong(expected, fresh)) {
        delete fresh;
        return false;
    }
    return true;
}

bool has_click_handler()
{
    return g_click_handler.load() != nullptr;
}

void click_handler(const fw::AppHandle& app, std::string id)
{
    auto r = app->run_on_main_thread([app, id = std::move(id)] { open_notification_page(app, id); });
    if (!r)
        fw::log::error(NOTIFY_IMP_TARGET, "notification click lost: {}", r.message());
}

void did_receive_response(std::string id)
{
    auto* handler = g_click_handler.load();
    if (!handler) {
        fw::log::warn(CENTRE_TARGET, "notification click lost: no click handler");
        return;
    }
    (*handler)(std::move(id));
}

void open_notification_page(const fw::AppHandle& app, std::string_view id)
{
    auto shell = app->try_state<Shell>();
    if (!shell)
        return;

    auto target = take_click(app, id);
    if (!target) {
        fw::log::warn(LOG_TARGET, "notification click refused: not a notification Tovra can still open");
        show_main_window(app);
        return;
    }
    auto url = route_url(*target, shell->origin);
    if (!url) {
        fw::log::warn(LOG_TARGET, "notification click refused: not a page on the Tovra origin");
        return;
    }
    fw::log::info(LOG_TARGET, "notification clicked: opening {}", route_kind_name(*target));
    show_main_window(app);

    auto content = app->get_webview(std::string(CONTENT_WEBVIEW));
    if (!content) {
        fw::log::warn(LOG_TARGET, "notification click: there is no content webview");
        return;
    }
    std::optional<url::Url> page;
    if (auto r = content->url().wait())
        page = std::move(r).value();
    auto last = shell->last_load.get();

    fw::Result<void> done;
    if (page_on_origin(page, last, shell->origin)) {
        fw::log::info(LOG_TARGET, "notification page: handed to the Tovra page (no reload)");
        done = content->eval(handoff_script(url->href()));
    } else if (page && is_launcher_url(*page) && (!last || is_launcher_url(*last))) {
        auto launcher = launcher_target(*page, *url);
        fw::log::info(LOG_TARGET, "notification page: handed to the launcher (no Tovra page loaded yet)");
        shell->pending_link.set(std::nullopt);
        done = launcher ? content->navigate(*launcher)
                        : fw::Result<void>(fw::fail("no launcher URL for the page"));
    } else {
        fw::log::info(LOG_TARGET, "notification page: loaded (the window was not on the Tovra page)");
        auto opened = app->clock().now();
        shell->pending_link.set(PendingLink { *url, opened, true, 0 });
        done = content->navigate(*url);
    }
    if (!done)
        fw::log::error(LOG_TARGET, "could not open the notification's page: {}", done.message());
}

void setup_click_map(const fw::AppHandle& app)
{
    // The page's commands need the limits even when no click can be kept.
    auto state = app->try_state<NotificationState>();
    if (!state) {
        state = std::make_shared<NotificationState>();
        app->manage(state);
    }
    auto dir = app->path().app_data_dir();
    if (!dir) {
        fw::log::warn(
            LOG_TARGET, "notifications: no app data dir; a click that starts the app opens no page");
        return;
    }
    auto file = *dir / CLICK_FILE_NAME;
    ClickMap loaded;
    // Whatever is at the name (a pipe, a directory, a huge file) is read as corrupt: never
    // waited on, and the start goes on without the clicks of earlier runs.
    auto text = fw::read_state_file(file, CLICK_FILE_MAX_BYTES);
    if (!text)
        fw::log::warn(LOG_TARGET,
            "notifications: the click map {} is not usable ({}); earlier notifications open no page",
            fw::log::escaped(file.string()), text.message());
    else if (*text)
        loaded = load_click_map(**text, now_secs(app->clock()));
    if (!loaded.pending.empty())
        fw::log::info(LOG_TARGET, "notifications: {} shown notification(s) can still be clicked",
            loaded.pending.size());
    {
        std::lock_guard lock(state->clicks.lock);
        state->clicks.value.pending = std::move(loaded.pending);
        state->clicks.value.evicted.clear();
    }
    state->set_click_file(file);
    remove_delivered_later(app, std::move(loaded.evicted));
}

void setup_notification_centre(const fw::AppHandle& app)
{
    auto centre = app->facility<fw::NotificationCenter>();
    if (!in_app_bundle(app)) {
        auto notifier = app->facility<fw::DesktopNotifier>();
        fw::log::info(NOTIFY_IMP_TARGET, "notifications: not a bundled app; a click opens no page ({})",
            notifier ? notifier->library_name() : std::string("no library"));
        // A click can still arrive (on a notification an earlier, installed run showed);
        // with the slot empty it is logged as lost rather than dropped unheard.
        if (centre)
            centre->set_response_handler([](std::string id) { did_receive_response(std::move(id)); });
        return;
    }
    if (!set_click_handler([app](std::string id) { click_handler(app, std::move(id)); }))
        return;
    // The handler is in its slot before the centre can deliver the first response.
    if (centre)
        centre->set_response_handler([](std::string id) { did_receive_response(std::move(id)); });
}

} // namespace tovra
