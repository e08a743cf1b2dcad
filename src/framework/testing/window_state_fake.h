// The in-memory backend's window-state facility: the real file and its rules
// (framework/window_state.h) over the recorded windows and the monitors the test sets.
// Restored when a window is built; a change is written when the main thread's queue next
// runs (where the GTK backend waits for a drag to settle), and at exit.
#pragma once

#include "framework/window_state.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace fw::testing {

class TestApp;
class TestWindow;

class TestWindowState {
public:
    TestWindowState(TestApp& app, std::string file_name);

    // Reads the file on the first call, then gives the window its entry.
    void window_created(TestWindow&);
    // The window's size, place or state changed.
    void record(TestWindow&);
    // Writes what changed now.
    void save_now();

private:
    std::optional<std::filesystem::path> file();

    TestApp& m_app;
    std::string m_file_name;
    std::mutex m_lock;
    window_state::Store m_store { "framework::testing" };
    bool m_save_queued = false;
};

} // namespace fw::testing
