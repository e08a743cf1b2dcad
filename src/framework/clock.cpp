#include "framework/clock.h"

#include <thread>

namespace fw {

namespace {

class SystemClock final : public Clock {
public:
    Monotonic now() override { return std::chrono::steady_clock::now(); }
    Wall wall_now() override { return std::chrono::system_clock::now(); }
    void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Monotonic deadline,
        const std::function<bool()>& pred) override
    {
        return cv.wait_until(lock, deadline, pred);
    }
};

} // namespace

Clock& system_clock()
{
    static SystemClock clock;
    return clock;
}

} // namespace fw
