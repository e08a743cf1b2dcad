// What the framework's contract programs share (tests/contract/): what the app's hooks saw,
// read from the worker that drives the contract, and the main thread's queue as that
// worker reaches it.
#pragma once

#include "framework/app.h"
#include "framework/log.h"
#include "framework/testing/testing.h"
#include "support/time_factor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace tovra::testing {

// What the hooks record, under one lock; a contract derives its own fields.
struct Observations {
    std::mutex lock;
    std::condition_variable changed;

    // Waits for the condition (under the lock) up to the deadline, scaled by the time factor.
    template <class P> bool wait_for(P pred, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock l(lock);
        return changed.wait_for(l, scaled(timeout), pred);
    }
    template <class F> void update(F f)
    {
        {
            std::lock_guard l(lock);
            f();
        }
        changed.notify_all();
    }
};

// Queued work runs in order on the main thread: once this marker ran, every call made
// before it from this thread has been carried out.
inline void settle(const fw::AppHandle& app)
{
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    if (app->run_on_main_thread([done] { done->set_value(); }).ok())
        (void)f.wait_for(scaled(std::chrono::seconds(20)));
}

// How long a contract waits for an answer from the main thread: the framework's own bound,
// stretched by the tests' time factor.
inline std::chrono::milliseconds answer_wait()
{
    return scaled(fw::ANSWER_BOUND);
}

// The error lines the log holds with this text: a handler's exception the framework caught.
inline long logged_errors(const fw::testing::LogCapture& log, std::string_view text)
{
    auto lines = log.matching(text);
    return std::count_if(lines.begin(), lines.end(),
        [](const fw::testing::LogRecord& r) { return r.level == fw::log::Level::Error; });
}

// Runs fn on the main thread and waits for its result.
template <class F> auto on_main(const fw::AppHandle& app, F fn) -> decltype(fn())
{
    auto p = std::make_shared<std::promise<decltype(fn())>>();
    auto f = p->get_future();
    (void)app->run_on_main_thread([p, fn = std::move(fn)]() mutable { p->set_value(fn()); });
    return f.get();
}

} // namespace tovra::testing
