// Answer<T>: the main thread's answer to a call made on any thread. A call that needs the
// main thread's answer returns one; a call that only changes something posts and returns a
// plain Result at once.
#pragma once

#include "framework/result.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>

namespace fw {

// How long wait() waits unless the caller says otherwise: long enough for a main thread that
// is busy for a moment (a web process starting), short enough to end a wait that can't end.
inline constexpr std::chrono::milliseconds ANSWER_BOUND { 10'000 };

// Asked on the main thread, the call was carried out at once and the answer is here. Asked
// on another thread, the call waits in the main thread's queue and the answer comes when
// the main thread gets to it. wait() waits for it at most `bound` (real time): a worker that
// the main thread is itself waiting for gets an error at the deadline, never a deadlock.
template <class T> class [[nodiscard]] Answer {
public:
    Answer(Result<T> now)
        : m_now(std::move(now))
    { }
    Answer(Error error)
        : m_now(Result<T>(std::move(error)))
    { }
    explicit Answer(std::future<Result<T>> later)
        : m_later(std::move(later))
    { }

    // Whether wait() would return at once.
    bool ready() const
    {
        return m_now.has_value()
            || (m_later.valid() && m_later.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    }

    // The answer (taken once), or why there is none.
    Result<T> wait(std::chrono::milliseconds bound = ANSWER_BOUND)
    {
        if (m_now) {
            Result<T> now = std::move(*m_now);
            m_now.reset();
            return now;
        }
        if (!m_later.valid())
            return fail("the answer was already taken");
        if (m_later.wait_for(bound) != std::future_status::ready)
            return fail("no answer from the main thread in " + std::to_string(bound.count()) + " ms");
        try {
            return m_later.get();
        } catch (const std::future_error&) {
            // The queued call was dropped unrun: the event loop ended first.
            return fail("the event loop has ended");
        }
    }

private:
    std::optional<Result<T>> m_now;
    std::future<Result<T>> m_later;
};

} // namespace fw
