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
#include <memory>

namespace tovra {

namespace {

// Managed state: the app's click handler, once set.
struct ClickHandlerSlot {
    std::atomic<ClickHandler*> handler { nullptr };
    ClickHandlerSlot() = default;
    ClickHandlerSlot(const ClickHandlerSlot&) = delete;
    ClickHandlerSlot& operator=(const ClickHandlerSlot&) = delete;
    ~ClickHandlerSlot() { delete handler.load(); }
};

// The app's slot when its handler is set; nullptr otherwise (also for no app).
std::shared_ptr<ClickHandlerSlot> filled_slot(const fw::AppHandle& app)
{
    auto slot = app ? app->try_state<ClickHandlerSlot>() : nullptr;
    return slot && slot->handler.load() ? slot : nullptr;
}

// The centre is the app's (a facility): its handler holds the app weakly.
void listen_for_clicks(const fw::AppHandle& app, fw::NotificationCenter& centre)
{
    centre.set_response_handler([weak = std::weak_ptr<fw::App>(app)](
                                    std::string id) { did_receive_response(weak.lock(), std::move(id)); });
}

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

bool set_click_handler(const fw::AppHandle& app, ClickHandler handler)
{
    // Two first callers may race; manage keeps the first slot, and both fill that one.
    if (!app->try_state<ClickHandlerSlot>())
        app->manage(std::make_shared<ClickHandlerSlot>());
    auto slot = app->try_state<ClickHandlerSlot>();
    auto fresh = std::make_unique<ClickHandler>(std::move(handler));
    ClickHandler* expected = nullptr;
    if (!slot->handler.compare_exchange_strong(expected, fresh.get()))
        return false;
    fresh.release();
    return true;
}

void route_clicks(const fw::AppHandle& app)
{
    if (!has_click_handler(app))
        set_click_handler(app, click_handler);
}

bool has_click_handler(const fw::AppHandle& app)
{
    return filled_slot(app) != nullptr;
}

void click_handler(const fw::AppHandle& app, std::string id)
{
    auto r = app->run_on_main_thread([app, id = std::move(id)] { open_notification_page(app, id); });
    if (!r)
        fw::log::error(NOTIFY_IMP_TARGET, "notification click lost: {}", r.message());
}

void did_receive_response(const fw::AppHandle& app, std::string id)
{
    auto slot = filled_slot(app);
    if (!slot) {
        fw::log::warn(CENTRE_TARGET, "notification click lost: no click handler");
        return;
    }
    (*slot->handler.load())(app, std::move(id));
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
        // with the slot empty it is logged as lost rather than dropped unheard. Once an entry
        // is installed, the next notification fills the slot (show_notification).
        if (centre)
            listen_for_clicks(app, *centre);
        return;
    }
    if (!set_click_handler(app, click_handler))
        return;
    // The handler is in its slot before the centre can deliver the first response.
    if (centre)
        listen_for_clicks(app, *centre);
}

} // namespace tovra
