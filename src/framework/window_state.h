// The window-state file's rules, apart from any window system: which values of the file are
// kept, how a remembered size and place are fitted to today's monitors, and what a change of
// a window's geometry writes. The backend reads monitors and windows and applies the result.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw::window_state {

// The file holds a few small entries; a larger one is not ours.
inline constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_WINDOWS = 16;
inline constexpr std::size_t MAX_LABEL_BYTES = 64;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A window's logical size and position as the window system reports them.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false, fullscreen = false;
};

struct Loaded {
    // Label -> the values this facility writes, each of its own type and range.
    nlohmann::json state = nlohmann::json::object();
    // Set when something in the text was left out, saying what; the next save replaces the file.
    std::optional<std::string> unusable;
};

// The usable part of the file's text. Never throws: a text that is not JSON, not an object, or
// holds unknown or wrongly typed values gives what could be kept and a reason.
Loaded parse(std::string_view text);

// What restoring a window's entry asks of the window system.
struct Restore {
    std::optional<int> width, height; // resize only when both are set
    std::optional<int> x, y; // move only when both are set
    bool maximized = false, fullscreen = false;
};

// The entry fitted to the monitors: no larger than all of them together (a size from a larger
// setup, or an edited one, must not make a window the window system struggles with), and placed
// only where a corner of at least 32 x 32 pixels lies on some monitor. Without monitors, sizes
// are kept and no place is restored.
Restore restore(const nlohmann::json& entry, std::span<const Rect> monitors);

// Whether a window at (x, y) of this size shows enough of itself on one of the monitors to be
// dragged back. In 64 bits: a place near the ends of the int range must not wrap.
bool on_some_monitor(int x, int y, int width, int height, std::span<const Rect> monitors);

// Writes the geometry into `entry` (made an object when it is not one); true when it changed.
// The normal size and place are kept while maximized, full screen or minimized, so that leaving
// either state later goes back to them.
bool record(nlohmann::json& entry, const Geometry& g, bool minimized);

// The file as a backend keeps it while the app runs: read when the first window is built,
// changed by every window's geometry, written back only when something changed. Not
// thread-safe; the backend calls it from one thread or under its own lock.
class Store {
public:
    // The backend's log target for the store's warnings.
    explicit Store(std::string log_target)
        : m_log_target(std::move(log_target))
    { }

    // Reads the file the first call only (none: no config directory). What cannot be used
    // is left out with one warning, and the next save replaces the file.
    void load(const std::optional<std::filesystem::path>& file);
    // What restoring the window with this label asks for; none without an entry.
    std::optional<Restore> restore(const std::string& label, std::span<const Rect> monitors) const;
    // Records a window's geometry; true when the state changed and a save is due.
    bool record(const std::string& label, const Geometry& g, bool minimized);
    // Writes the state when it changed since it was read or last written (a failure is a
    // warning).
    void save(const std::optional<std::filesystem::path>& file);

private:
    std::string m_log_target;
    nlohmann::json m_state = nlohmann::json::object();
    bool m_loaded = false;
    bool m_dirty = false;
};

} // namespace fw::window_state
