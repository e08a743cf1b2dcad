#include "framework/window_state.h"

#include "framework/files.h"
#include "framework/json.h"
#include "framework/log.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace fw::window_state {

namespace {

// Copies into `state` only the windows' values this facility writes; false when anything was
// left out.
bool keep_owned(const nlohmann::json& json, nlohmann::json& state)
{
    bool all = true;
    for (const auto& [label, entry] : json.items()) {
        if (!entry.is_object() || label.empty() || label.size() > MAX_LABEL_BYTES
            || state.size() >= MAX_WINDOWS) {
            all = false;
            continue;
        }
        nlohmann::json kept = nlohmann::json::object();
        for (const auto& [key, value] : entry.items()) {
            bool is_int = value.is_number_integer() && value.get<std::int64_t>() >= INT32_MIN
                && value.get<std::int64_t>() <= INT32_MAX;
            if (((key == "width" || key == "height") && is_int && value.get<int>() > 0)
                || ((key == "x" || key == "y") && is_int)
                || ((key == "maximized" || key == "fullscreen") && value.is_boolean()))
                kept[key] = value;
            else
                all = false;
        }
        state[label] = std::move(kept);
    }
    return all;
}

// The smallest rectangle that holds every monitor.
std::optional<Rect> screens_area(std::span<const Rect> monitors)
{
    if (monitors.empty())
        return std::nullopt;
    std::int64_t left = monitors[0].x, top = monitors[0].y;
    std::int64_t right = left + monitors[0].width, bottom = top + monitors[0].height;
    for (const auto& m : monitors.subspan(1)) {
        left = std::min<std::int64_t>(left, m.x);
        top = std::min<std::int64_t>(top, m.y);
        right = std::max<std::int64_t>(right, std::int64_t(m.x) + m.width);
        bottom = std::max<std::int64_t>(bottom, std::int64_t(m.y) + m.height);
    }
    auto clamp = [](std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); };
    return Rect { clamp(left), clamp(top), clamp(right - left), clamp(bottom - top) };
}

} // namespace

Loaded parse(std::string_view text)
{
    Loaded loaded;
    auto json = parse_json(text);
    if (!json.is_object()) {
        loaded.unusable = json.is_discarded() ? "not JSON" : "not a JSON object";
        return loaded;
    }
    if (!keep_owned(json, loaded.state))
        loaded.unusable = "unknown or wrongly typed values";
    return loaded;
}

bool on_some_monitor(int x, int y, int width, int height, std::span<const Rect> monitors)
{
    for (const auto& area : monitors) {
        std::int64_t left = std::max<std::int64_t>(x, area.x);
        std::int64_t top = std::max<std::int64_t>(y, area.y);
        std::int64_t right
            = std::min<std::int64_t>(std::int64_t(x) + std::max(width, 1), std::int64_t(area.x) + area.width);
        std::int64_t bottom = std::min<std::int64_t>(
            std::int64_t(y) + std::max(height, 1), std::int64_t(area.y) + area.height);
        if (right - left >= 32 && bottom - top >= 32)
            return true;
    }
    return false;
}

Restore restore(const nlohmann::json& entry, std::span<const Rect> monitors)
{
    Restore r;
    if (!entry.is_object())
        return r;
    // Values are checked again here: an entry need not come from parse().
    auto get = [&](const char* key) -> std::optional<int> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN
            || it->get<std::int64_t>() > INT32_MAX)
            return std::nullopt;
        return it->get<int>();
    };
    auto flag = [&](const char* key) {
        auto it = entry.find(key);
        return it != entry.end() && it->is_boolean() && it->get<bool>();
    };
    r.width = get("width");
    r.height = get("height");
    if ((r.width && *r.width <= 0) || (r.height && *r.height <= 0))
        r.width = r.height = std::nullopt;
    if (auto area = screens_area(monitors)) {
        if (r.width)
            r.width = std::min(*r.width, area->width);
        if (r.height)
            r.height = std::min(*r.height, area->height);
    }
    auto x = get("x"), y = get("y");
    if (x && y && on_some_monitor(*x, *y, r.width.value_or(100), r.height.value_or(100), monitors)) {
        r.x = x;
        r.y = y;
    }
    r.maximized = flag("maximized");
    r.fullscreen = flag("fullscreen");
    return r;
}

bool record(nlohmann::json& entry, const Geometry& g, bool minimized)
{
    if (!entry.is_object())
        entry = nlohmann::json::object();
    nlohmann::json before = entry;
    if (!g.maximized && !g.fullscreen && !minimized) {
        if (g.width > 0 && g.height > 0) {
            entry["width"] = g.width;
            entry["height"] = g.height;
        }
        entry["x"] = g.x;
        entry["y"] = g.y;
    }
    entry["maximized"] = g.maximized;
    entry["fullscreen"] = g.fullscreen;
    return entry != before;
}

void Store::load(const std::optional<std::filesystem::path>& file)
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (!file)
        return;
    auto unusable = [&](std::string_view why) {
        log::warn(m_log_target, "window state: {} is not usable ({}); defaults are used for the rest",
            file->string(), why);
        m_dirty = true;
    };
    auto text = read_state_file(*file, MAX_FILE_BYTES);
    if (!text) {
        unusable(text.message());
        return;
    }
    if (!*text)
        return;
    auto loaded = parse(**text);
    m_state = std::move(loaded.state);
    if (loaded.unusable)
        unusable(*loaded.unusable);
}

std::optional<Restore> Store::restore(const std::string& label, std::span<const Rect> monitors) const
{
    auto it = m_state.find(label);
    if (it == m_state.end())
        return std::nullopt;
    return window_state::restore(*it, monitors);
}

bool Store::record(const std::string& label, const Geometry& g, bool minimized)
{
    if (!window_state::record(m_state[label], g, minimized))
        return false;
    m_dirty = true;
    return true;
}

void Store::save(const std::optional<std::filesystem::path>& file)
{
    if (!m_dirty)
        return;
    m_dirty = false;
    if (!file)
        return;
    if (auto written = write_file_atomic(*file, m_state.dump(2)); !written)
        log::warn(m_log_target, "window state: cannot save {}: {}", file->string(), written.message());
}

} // namespace fw::window_state
