// A sliding-window limit on page commands.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace tovra {

enum class RateDecision { Allow, RefuseAndLog, RefuseQuietly };

struct RateLimiter {
    using Instant = std::chrono::steady_clock::time_point;

    std::deque<Instant> calls;
    std::chrono::steady_clock::duration window = std::chrono::seconds(60);
    std::optional<Instant> last_refusal_log;
    std::size_t max = 6;

    // Records the call when it is allowed. The caller holds the limiter's mutex.
    RateDecision check(Instant now);
};

} // namespace tovra
