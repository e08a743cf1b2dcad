// The shown notifications that can still be clicked, and their file.
#pragma once

#include "framework/app.h"
#include "shell/routes.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

struct NotificationState;

struct PendingClick {
    Route target;
    std::string id; // 16 ASCII letters or digits
    uint64_t at = 0; // Unix seconds
};

struct ClickMap {
    std::deque<PendingClick> pending; // oldest first
    std::vector<std::string> evicted; // dropped by pruning, still to be removed
    uint64_t generation = 0; // bumped by each snapshot taken for a save
};

// The file's text as of one moment of the map, numbered so that a later save wins.
struct ClickSave {
    uint64_t generation = 0;
    std::string text;
};

// The one writer of the click file: writes run one at a time, and a snapshot older than
// one already written is dropped, whatever order the threads hand them in.
struct ClickWriter {
    std::mutex lock;
    uint64_t written = 0;
};

inline constexpr std::string_view CLICK_FILE_NAME = "notification-clicks.json";
inline constexpr std::size_t CLICK_ID_LEN = 16;
inline constexpr std::size_t CLICK_MAP_MAX = 50;
// Fifty entries of the longest route take about 11 KB; a file several times that size was
// not written by the shell and is read as corrupt.
inline constexpr std::size_t CLICK_FILE_MAX_BYTES = 64 * 1024;
// An entry lives while it is at most this old, and at most one second more in the future.
inline constexpr uint64_t CLICK_MAX_AGE_SECS = 604'799;

// 16 ASCII letters or digits.
bool is_click_id(std::string_view);
// Exact, case-sensitive comparison of two click ids.
bool click_id_matches(std::string_view entry_id, std::string_view wanted);

// Wall-clock Unix seconds, fraction dropped; 0 before 1970.
uint64_t now_secs();
uint64_t now_secs(fw::Clock&);

// Drops entries too old or too far in the future, then the oldest inserted beyond 50;
// their ids go to `evicted` in the order dropped.
void prune_click_map(ClickMap&, uint64_t now);

// Appends the entry object {"at","n","route"} to the list.
void click_entry_json(nlohmann::json& list, const PendingClick&);
// The file's text: compact, keys in byte order.
std::string click_map_text(const ClickMap&);

// Numbers the map's state and renders its text. Called with the lock of the clicks held,
// so that the numbers follow the order of the changes.
ClickSave click_snapshot(ClickMap&);
// Writes the snapshot as a state file (fw::write_file_atomic), unless a newer one was
// written already; logs a failure and leaves the old file in place. Nothing happens while
// there is no click file. Blocks on the disk: never with a lock of the state held.
void save_click_map(NotificationState&, ClickSave);
// The same as a state write on a blocking worker (finished before the app quits or
// restarts); returns at once.
void save_click_map_later(const std::shared_ptr<NotificationState>&, ClickSave);

// Reads the file's text; unknown versions and malformed content give an empty map,
// malformed entries are skipped. The result is pruned with `now`.
ClickMap load_click_map(std::string_view text, uint64_t now);

// Takes the entry of a click id out of the map (once), saving the map and removing
// pruned notifications in the background. Main thread.
std::optional<Route> take_click(const fw::AppHandle&, std::string_view id);

} // namespace tovra
