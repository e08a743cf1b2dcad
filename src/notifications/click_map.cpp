#include "notifications/click_map.h"

#include "framework/files.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/runtime.h"
#include "notifications/notification_state.h"
#include "notifications/show.h"

#include <cstring>
#include <limits>
#include <unordered_map>

namespace tovra {

namespace {

bool is_alnum_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

uint64_t secs_since_epoch(std::chrono::system_clock::time_point t)
{
    auto d = t.time_since_epoch();
    if (d.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

} // namespace

bool is_click_id(std::string_view id)
{
    if (id.size() != CLICK_ID_LEN)
        return false;
    for (char c : id)
        if (!is_alnum_ascii(c))
            return false;
    return true;
}

bool click_id_matches(std::string_view entry_id, std::string_view wanted)
{
    return entry_id.size() == wanted.size()
        && std::memcmp(entry_id.data(), wanted.data(), wanted.size()) == 0;
}

uint64_t now_secs()
{
    return secs_since_epoch(std::chrono::system_clock::now());
}
uint64_t now_secs(fw::Clock& clock)
{
    return secs_since_epoch(clock.wall_now());
}

void prune_click_map(ClickMap& map, uint64_t now)
{
    uint64_t horizon = now > std::numeric_limits<uint64_t>::max() - (CLICK_MAX_AGE_SECS + 1)
        ? std::numeric_limits<uint64_t>::max()
        : now + CLICK_MAX_AGE_SECS + 1;

    std::deque<PendingClick> kept;
    for (auto& c : map.pending) {
        uint64_t age = c.at > now ? 0 : now - c.at;
        if (age > CLICK_MAX_AGE_SECS || c.at > horizon)
            map.evicted.push_back(std::move(c.id));
        else
            kept.push_back(std::move(c));
    }
    while (kept.size() > CLICK_MAP_MAX) {
        map.evicted.push_back(std::move(kept.front().id));
        kept.pop_front();
    }
    map.pending = std::move(kept);
}

void click_entry_json(nlohmann::json& list, const PendingClick& c)
{
    nlohmann::json entry = nlohmann::json::object();
    entry["n"] = c.id;
    entry["route"] = route_path(c.target);
    entry["at"] = c.at;
    list.push_back(std::move(entry));
}

std::string click_map_text(const ClickMap& map)
{
    nlohmann::json clicks = nlohmann::json::array();
    for (const auto& c : map.pending)
        click_entry_json(clicks, c);
    // nlohmann's default object keeps keys sorted by byte order.
    nlohmann::json top = nlohmann::json::object();
    top["clicks"] = std::move(clicks);
    top["v"] = 1;
    return top.dump();
}

ClickSave click_snapshot(ClickMap& map)
{
    return ClickSave { ++map.generation, click_map_text(map) };
}

void save_click_map(NotificationState& state, ClickSave save)
{
    const auto* file = state.click_file();
    if (!file)
        return;
    // The writer's own lock, not the clicks' lock: it only keeps writes of the file in order.
    std::lock_guard lock(state.click_writer.lock);
    if (save.generation <= state.click_writer.written)
        return;
    auto r = fw::write_file_atomic(*file, save.text);
    // A failed write still counts: an older snapshot must not take its place.
    state.click_writer.written = save.generation;
    if (!r)
        fw::log::warn(LOG_TARGET, "notifications: could not keep the click map: {}", r.message());
}

void save_click_map_later(const std::shared_ptr<NotificationState>& state, ClickSave save)
{
    if (!state->click_file())
        return;
    fw::spawn_state_write(
        [state, save = std::move(save)]() mutable { save_click_map(*state, std::move(save)); });
}

ClickMap load_click_map(std::string_view text, uint64_t now)
{
    ClickMap map;
    auto doc = fw::parse_json(text);
    if (doc.is_discarded() || !doc.is_object())
        return map;
    auto v = doc.find("v");
    // Both the signed and the unsigned forms of the integer 1 count; 1.0 does not.
    if (v == doc.end() || !v->is_number_integer() || v->get<int64_t>() != 1)
        return map;
    // Taken entries in file order; an id taken again later replaces the earlier one, which
    // is marked dead here and skipped below. One hash lookup per element keeps a tampered
    // file of many thousand entries linear.
    std::vector<std::optional<PendingClick>> taken;
    std::unordered_map<std::string, std::size_t> slot_of;
    auto clicks = doc.find("clicks");
    if (clicks != doc.end() && clicks->is_array()) {
        for (const auto& e : *clicks) {
            if (!e.is_object())
                continue;
            auto n = e.find("n");
            auto route = e.find("route");
            auto at = e.find("at");
            if (n == e.end() || !n->is_string() || !is_click_id(n->get_ref<const std::string&>()))
                continue;
            if (route == e.end() || !route->is_string())
                continue;
            auto target = parse_route(std::string_view(route->get_ref<const std::string&>()));
            if (!target)
                continue;
            // Non-negative integers parse as unsigned ("-0" as a signed zero); negatives
            // and floats are refused.
            if (at == e.end() || !at->is_number_integer()
                || (!at->is_number_unsigned() && at->get<int64_t>() < 0))
                continue;
            const auto& id = n->get_ref<const std::string&>();
            auto [slot, fresh] = slot_of.try_emplace(id, taken.size());
            if (!fresh) {
                taken[slot->second].reset();
                slot->second = taken.size();
            }
            taken.emplace_back(PendingClick { std::move(*target), id, at->get<uint64_t>() });
        }
    }
    for (auto& c : taken)
        if (c)
            map.pending.push_back(std::move(*c));
    prune_click_map(map, now);
    return map;
}

std::optional<Route> take_click(const fw::AppHandle& app, std::string_view id)
{
    auto state = app->try_state<NotificationState>();
    if (!state)
        return std::nullopt;
    std::optional<Route> found;
    std::vector<std::string> evicted;
    ClickSave save;
    {
        std::lock_guard lock(state->clicks.lock);
        auto& map = state->clicks.value;
        prune_click_map(map, now_secs(app->clock()));
        for (auto it = map.pending.begin(); it != map.pending.end(); ++it) {
            if (click_id_matches(it->id, id)) {
                found = std::move(it->target);
                map.pending.erase(it);
                break;
            }
        }
        save = click_snapshot(map);
        evicted = std::exchange(map.evicted, {});
    }
    save_click_map_later(state, std::move(save));
    remove_delivered_later(app, std::move(evicted));
    return found;
}

} // namespace tovra
