// The async runtime: a small fixed pool for short tasks and an elastic pool for work
// that blocks (the notification service, the network, files). Neither pool ever runs
// on the main thread, and nothing here polls: idle workers sleep on a condition.
#pragma once

#include "framework/clock.h"
#include "framework/result.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace fw {

// Runs fn on one of the two task workers. Thread-safe. A task must not block for
// long: hand blocking work to spawn_blocking.
void spawn_task(std::function<void()> fn);

// Runs fn on a thread of the elastic pool: an idle thread when there is one, else a new
// thread; a thread left idle for a while ends. Thread-safe.
void spawn_blocking(std::function<void()> fn);

// Tasks queued or running in either pool (tests use it to see that work has settled).
std::size_t runtime_busy();

// Runs fn, a write of one of the app's own files, on the elastic pool. The backends
// finish every such write before the process quits or restarts (finish_state_writes), so
// a change made just before the user quits is on disk afterwards. Thread-safe.
void spawn_state_write(std::function<void()> fn);

// How long quitting or restarting waits for the writes: long enough for a slow disk, short
// enough that a write stuck on a hung file system cannot keep the app from ending.
inline constexpr auto STATE_WRITE_BOUND = std::chrono::seconds(3);

// Waits until every state write spawned so far has ended, for at most `bound` (on the
// system's clock: the process is ending, whatever clock the app runs on); logs the wait,
// and what it gave up on. Returns how many writes are still running.
std::size_t finish_state_writes(std::chrono::milliseconds bound = STATE_WRITE_BOUND);

// A channel that carries at most one value from any thread to one receiver.
//
//     auto [tx, rx] = fw::OneShot<bool>::channel();
//     service.ask([tx](bool granted) { tx.send(granted); });
//     auto answer = rx.receive_for(app->clock(), std::chrono::seconds(60));
//
// The sender is copyable (callbacks need it); when the last copy goes without a value,
// the channel closes and the receiver stops waiting at once.
template <class T> class OneShot {
    struct State {
        std::mutex lock;
        std::condition_variable cv;
        std::optional<T> value;
        bool closed = false; // a value was sent, or every sender is gone
    };

    struct SenderGuard {
        std::shared_ptr<State> state;
        ~SenderGuard()
        {
            {
                std::lock_guard g(state->lock);
                state->closed = true;
            }
            state->cv.notify_all();
        }
    };

public:
    static constexpr const char* TIMED_OUT = "timed out";
    static constexpr const char* NO_ANSWER = "the sender went away without an answer";

    class Sender {
    public:
        // False when a value was already sent. Thread-safe.
        bool send(T value) const
        {
            auto& s = *m_guard->state;
            {
                std::lock_guard g(s.lock);
                if (s.closed)
                    return false;
                s.value = std::move(value);
                s.closed = true;
            }
            s.cv.notify_all();
            return true;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<SenderGuard> g)
            : m_guard(std::move(g))
        { }
        std::shared_ptr<SenderGuard> m_guard;
    };

    class Receiver {
    public:
        // Waits on the clock until the value arrives, the senders are gone or the
        // deadline passes. The value can be taken once.
        Result<T> receive_until(Clock& clock, Clock::Monotonic deadline)
        {
            auto& s = *m_state;
            std::unique_lock lock(s.lock);
            clock.wait_until(lock, s.cv, deadline, [&] { return s.closed; });
            if (s.value) {
                T v = std::move(*s.value);
                s.value.reset();
                return v;
            }
            return fail(s.closed ? NO_ANSWER : TIMED_OUT);
        }
        Result<T> receive_for(Clock& clock, Clock::Duration timeout)
        {
            return receive_until(clock, clock.now() + timeout);
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> s)
            : m_state(std::move(s))
        { }
        std::shared_ptr<State> m_state;
    };

    static std::pair<Sender, Receiver> channel()
    {
        auto state = std::make_shared<State>();
        // Not make_shared of a temporary: the temporary's destructor would close the channel.
        std::shared_ptr<SenderGuard> guard(new SenderGuard { state });
        return { Sender(std::move(guard)), Receiver(std::move(state)) };
    }
};

} // namespace fw
