// The one shared state of the shell, created once at start and shared by reference
// count with every handler, task and thread for the life of the process.
#pragma once

#include "config/product.h"
#include "tovra_version.h"
#include "url/url.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tovra {

inline constexpr std::string_view VERSION = TOVRA_VERSION;
inline constexpr std::string_view LOG_TARGET = "tovra_desktop_lib";

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct PageState {
    std::string_view lang = "en"; // always one of the static language codes
    std::optional<Rgb> background;
};

// A page the shell navigated to for a deep link or a notification, compared with the
// next page that finishes loading.
struct PendingLink {
    url::Url url;
    std::chrono::steady_clock::time_point opened;
    bool needs_query = false;
    uint8_t retries = 0;
};

// A value behind its own mutex. Hold the lock only to copy a value in or out, and never
// two of Shell's locks at once.
template <class T> struct Locked {
    mutable std::mutex lock;
    T value;

    T get() const
    {
        std::lock_guard g(lock);
        return value;
    }
    void set(T v)
    {
        std::lock_guard g(lock);
        value = std::move(v);
    }
};

// What the page policy keeps between the page's requests; the hooks use it on the main thread.
struct RequestGuard {
    // Top-level page loads finished so far.
    std::atomic<uint64_t> page_loads { 0 };
    // The gesture the last outside launch of a page other than the origin's took.
    std::atomic<uint64_t> launch_gesture { 0 };
    // For each kind of refusal, 1 + the page load it was last logged in (0: never).
    enum Kind { Launch, Download, TopNavigation, KINDS };
    std::atomic<uint64_t> logged[KINDS] {};
};

struct Shell {
    explicit Shell(url::Url origin_, bool in_tray_)
        : origin(std::move(origin_))
        , in_tray(in_tray_)
    { }

    const url::Url origin;
    Locked<std::optional<url::Url>> last_load;
    Locked<std::optional<PendingLink>> pending_link;
    Locked<PageState> page;
    RequestGuard requests;

    const bool in_tray;
    std::atomic<bool> maximized { false };
    std::atomic<bool> window_shown { false };
    std::atomic<bool> tray_present { false };
};

} // namespace tovra
