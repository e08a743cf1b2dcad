// Checks for the test programs that own their main thread (an event loop runs there, so
// gtest can't): each check prints one line, from any thread, and is counted when it fails.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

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

// The checks failed so far.
inline int failures()
{
    std::lock_guard lock(detail::g_checks_lock);
    return detail::g_check_failures;
}

} // namespace tovra::testing
