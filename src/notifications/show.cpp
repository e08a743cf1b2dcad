#include "notifications/show.h"

#include "framework/log.h"
#include "framework/notifications.h"
#include "framework/runtime.h"
#include "notifications/click_map.h"
#include "notifications/click_routing.h"
#include "notifications/notification_state.h"
#include "shell/shell.h"

#include <array>
#include <cerrno>
#include <mutex>
#include <sys/random.h>
#include <system_error>
#include <utility>

namespace tovra {

namespace {

// The largest multiple of 62 that fits in a byte: bytes at or above it are dropped so
// that every character of the alphabet is equally likely.
constexpr unsigned UNBIASED_LIMIT = 256 - 256 % CLICK_ID_ALPHABET.size();

std::once_flag g_name_app_once;

// Adds characters to `id` from the front of `bytes` until it has 16; false when the
// bytes run out first.
bool append_click_chars(std::string& id, std::span<const uint8_t>& bytes)
{
    while (id.size() < CLICK_ID_LEN) {
        if (bytes.empty())
            return false;
        unsigned b = bytes.front();
        bytes = bytes.subspan(1);
        if (b < UNBIASED_LIMIT)
            id.push_back(CLICK_ID_ALPHABET[b % CLICK_ID_ALPHABET.size()]);
    }
    return true;
}

struct Authorization {
    bool granted = false;
    std::optional<std::string> error;
};

std::optional<std::string_view> fail_show(std::string_view reason)
{
    fw::log::warn(NOTIFY_IMP_TARGET, "notification not shown: {}", reason);
    return "show_failed";
}

void name_app_once(fw::DesktopNotifier& notifier, const std::string& identifier)
{
    auto r = notifier.set_sender(identifier);
    if (!r)
        fw::log::warn(
            NOTIFY_IMP_TARGET, "notifications: could not name the app {}: {}", identifier, r.message());
}

std::optional<std::string_view> show_without_click(const fw::AppHandle& app, const ShowRequest& request)
{
    auto notifier = app->facility<fw::DesktopNotifier>();
    if (!notifier)
        return fail_show("no desktop notification library");
    // A failed naming is not retried: the library still shows under the product name.
    std::call_once(g_name_app_once, [&] { name_app_once(*notifier, app->context().config.identifier); });
    auto r = notifier->show(std::string(PRODUCT_NAME), request.title, request.body);
    if (!r)
        return fail_show(r.message());
    return std::nullopt;
}

// Records the click before the centre is asked anything, so that the entry exists
// even when the notification then fails; returns the ids pruning dropped.
std::vector<std::string> record_click(const fw::AppHandle& app,
    const std::shared_ptr<NotificationState>& state, const Route& target, const std::string& id)
{
    std::vector<std::string> evicted;
    ClickSave save;
    {
        std::lock_guard lock(state->clicks.lock);
        auto& map = state->clicks.value;
        auto now = now_secs(app->clock());
        std::erase_if(map.pending, [&](const PendingClick& c) { return c.id == id; });
        map.pending.push_back(PendingClick { target, id, now });
        prune_click_map(map, now);
        save = click_snapshot(map);
        evicted = std::exchange(map.evicted, {});
    }
    save_click_map_later(state, std::move(save));
    return evicted;
}

} // namespace

bool in_app_bundle(const fw::AppHandle& app)
{
    auto centre = app->facility<fw::NotificationCenter>();
    return centre && centre->installed_app();
}

std::optional<std::string> click_id_from_bytes(std::span<const uint8_t>& bytes)
{
    std::string id;
    if (!append_click_chars(id, bytes))
        return std::nullopt;
    return id;
}

fw::Result<std::string> random_click_id()
{
    // 32 bytes nearly always suffice (each byte is kept with probability 248/256).
    std::array<uint8_t, 32> buf {};
    std::string id;
    for (int round = 0; round < 16; ++round) {
        std::size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::getrandom(buf.data() + got, buf.size() - got, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fw::fail(std::generic_category().message(errno));
            }
            got += static_cast<std::size_t>(n);
        }
        std::span<const uint8_t> rest(buf);
        if (append_click_chars(id, rest))
            return id;
    }
    return fw::fail("the random source kept giving unusable bytes");
}

std::optional<std::string_view> show_notification(
    const fw::AppHandle& app, const ShowRequest& request, const std::string& /*open_label*/)
{
    auto state = app->try_state<NotificationState>();
    auto centre = app->facility<fw::NotificationCenter>();
    if (!state || !centre || !in_app_bundle(app))
        return show_without_click(app, request);

    auto id = random_click_id();
    if (!id) {
        fw::log::warn(
            LOG_TARGET, "notifications: no random click id ({}); a click opens no page", id.message());
        return show_without_click(app, request);
    }

    // Setup gives clicks their handler when the app runs installed at start; an entry
    // installed since then needs it now, or this notification's click would be lost.
    route_clicks(app);
    auto evicted = record_click(app, state, request.target, *id);
    remove_delivered(app, evicted);

    auto& clock = app->clock();
    {
        auto [tx, rx] = fw::OneShot<Authorization>::channel();
        // The callback holds the only sender: a centre that drops it unanswered closes
        // the channel, and the wait ends at once.
        centre->request_authorization([tx = std::move(tx)](bool granted, std::optional<std::string> error) {
            tx.send(Authorization { granted, std::move(error) });
        });
        auto answer = rx.receive_for(clock, AUTHORIZATION_DEADLINE);
        if (!answer)
            return fail_show("the allow-notifications prompt was not answered");
        if (!answer->granted) {
            if (answer->error)
                return fail_show(fmt::format("not allowed ({})", *answer->error));
            return fail_show("not allowed in System Settings \u203a Notifications");
        }
    }
    {
        auto [tx, rx] = fw::OneShot<std::optional<std::string>>::channel();
        centre->add(*id, request.title, request.body,
            [tx = std::move(tx)](std::optional<std::string> error) { tx.send(std::move(error)); });
        auto answer = rx.receive_for(clock, DELIVERY_DEADLINE);
        if (!answer)
            return fail_show("the notification centre did not answer");
        if (*answer)
            return fail_show(fmt::format("refused ({})", **answer));
    }
    return std::nullopt;
}

void remove_delivered(const fw::AppHandle& app, const std::vector<std::string>& ids)
{
    if (ids.empty())
        return;
    auto centre = app->facility<fw::NotificationCenter>();
    if (!centre || !in_app_bundle(app))
        return;
    centre->remove_delivered(ids);
    fw::log::info(
        NOTIFY_IMP_TARGET, "notifications: {} older one(s) removed from Notification Center", ids.size());
}

void remove_delivered_later(const fw::AppHandle& app, std::vector<std::string> ids)
{
    if (ids.empty())
        return;
    fw::spawn_blocking([app, ids = std::move(ids)] { remove_delivered(app, ids); });
}

} // namespace tovra
