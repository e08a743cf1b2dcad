// Checks for the test programs that own their main thread (an event loop runs there, so
// gtest can't): each check prints one line, from any thread, and is counted when it fails.
#pragma once

#include "support/time_factor.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tovra::testing {

namespace detail {
inline std::mutex g_checks_lock;
inline int g_check_failures = 0;
}

inline void check(bool ok, const std::string& what)
{
    std::lock_guard lock(detail::g_checks_lock);
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++detail::g_check_failures;
}

// Asks `done` every `every` until it holds or `timeout` (scaled by the time factor) has
// passed; whether it held. For what the desktop or another process does in its own time.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout,
    std::chrono::milliseconds every = std::chrono::milliseconds(50))
{
    const auto give_up = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(every);
    }
}

// The checks failed so far.
inline int failures()
{
    std::lock_guard lock(detail::g_checks_lock);
    return detail::g_check_failures;
}

} // namespace tovra::testing
