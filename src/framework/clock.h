// Time, sleeping and waiting with deadlines, behind one interface so that tests can
// drive them. The real clock is the system's; the testing backend's moves only when
// a test advances it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace fw {

class Clock {
public:
    using Monotonic = std::chrono::steady_clock::time_point;
    using Wall = std::chrono::system_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    // Thread-safe.
    virtual Monotonic now() = 0;
    virtual Wall wall_now() = 0;
    // Blocks the calling thread (never call on the main thread).
    virtual void sleep_for(Duration) = 0;
    // Waits on cv (lock held on entry and exit) until pred() is true or the monotonic
    // deadline passes. Returns pred(). Whoever makes pred() true notifies cv.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
        Monotonic deadline, const std::function<bool()>& pred)
        = 0;

    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d,
        const std::function<bool()>& pred)
    {
        return wait_until(lock, cv, now() + d, pred);
    }
};

// The system's clocks.
Clock& system_clock();

} // namespace fw
