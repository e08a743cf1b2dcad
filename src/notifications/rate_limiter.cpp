#include "notifications/rate_limiter.h"

namespace tovra {

namespace {
// A clock that jumps back must not make an old call look young, nor a refusal log
// look recent: an earlier "now" counts as no time elapsed.
RateLimiter::Instant::duration elapsed(RateLimiter::Instant since, RateLimiter::Instant now)
{
    return now < since ? RateLimiter::Instant::duration::zero() : now - since;
}
}

RateDecision RateLimiter::check(Instant now)
{
    while (!calls.empty() && elapsed(calls.front(), now) >= window)
        calls.pop_front();

    if (calls.size() < max) {
        calls.push_back(now);
        return RateDecision::Allow;
    }
    if (!last_refusal_log || elapsed(*last_refusal_log, now) >= window) {
        last_refusal_log = now;
        return RateDecision::RefuseAndLog;
    }
    return RateDecision::RefuseQuietly;
}

} // namespace tovra
