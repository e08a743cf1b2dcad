#include "framework/testing/testing.h"

namespace fw::testing {

struct FakeClock::Waiter {
    std::mutex* user_lock;
    std::condition_variable* cv;
    Monotonic deadline;
    bool blocked = false;
    int in_use = 0; // advances currently notifying it
};

FakeClock::FakeClock()
    // Far from the epoch, so that code subtracting durations from now() stays sane.
    : m_now(Monotonic {} + std::chrono::hours(24 * 365))
    , m_wall(Wall {} + std::chrono::seconds(1'735'689'600)) // 2025-01-01 00:00:00 UTC
{ }

Clock::Monotonic FakeClock::now()
{
    std::lock_guard g(m_lock);
    return m_now;
}

Clock::Wall FakeClock::wall_now()
{
    std::lock_guard g(m_lock);
    return m_wall;
}

void FakeClock::set_wall(Wall wall)
{
    std::lock_guard g(m_lock);
    m_wall = wall;
}

std::size_t FakeClock::blocked() const
{
    std::lock_guard g(m_lock);
    return m_blocked;
}

uint64_t FakeClock::generation() const
{
    std::lock_guard g(m_lock);
    return m_generation;
}

void FakeClock::sleep_for(Duration d)
{
    std::mutex lock;
    std::condition_variable cv;
    std::unique_lock held(lock);
    wait_until(held, cv, now() + d, [] { return false; });
}

void FakeClock::enter(const std::shared_ptr<Waiter>& w)
{
    std::lock_guard g(m_lock);
    m_waiters.push_back(w);
}

void FakeClock::leave(const std::shared_ptr<Waiter>& w)
{
    // An advance may still be about to lock the waiter's mutex: wait until it is done,
    // so that the mutex and condition (often on the waiter's stack) outlive its use.
    std::unique_lock g(m_lock);
    m_released.wait(g, [&] { return w->in_use == 0; });
    std::erase(m_waiters, w);
}

bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
    Monotonic deadline, const std::function<bool()>& pred)
{
    auto w = std::make_shared<Waiter>(Waiter { lock.mutex(), &cv, deadline });
    // Registered before time is first read: an advance after that read must find us.
    enter(w);
    for (;;) {
        if (pred())
            break;
        {
            std::lock_guard g(m_lock);
            if (m_now >= deadline)
                break;
            w->blocked = true;
            ++m_blocked;
            ++m_generation;
        }
        // The caller's mutex stays held from the time check until the wait releases it,
        // and advance() takes that mutex before notifying: no wake-up is lost.
        cv.wait(lock);
        {
            std::lock_guard g(m_lock);
            if (w->blocked) {
                w->blocked = false;
                --m_blocked;
                ++m_generation;
            }
        }
    }
    lock.unlock();
    leave(w);
    lock.lock();
    return pred();
}

void FakeClock::advance(Duration d)
{
    std::vector<std::shared_ptr<Waiter>> due;
    {
        std::lock_guard g(m_lock);
        m_now += d;
        m_wall += std::chrono::duration_cast<Wall::duration>(d);
        for (auto& w : m_waiters) {
            if (w->deadline > m_now)
                continue;
            // Counted as running from now on, so that a test waiting for quiet does not
            // mistake a thread that is about to wake for a blocked one.
            if (w->blocked) {
                w->blocked = false;
                --m_blocked;
                ++m_generation;
            }
            ++w->in_use;
            due.push_back(w);
        }
    }
    for (auto& w : due) {
        {
            std::lock_guard g(*w->user_lock);
            w->cv->notify_all();
        }
        {
            std::lock_guard g(m_lock);
            --w->in_use;
        }
        m_released.notify_all();
    }
}

} // namespace fw::testing
