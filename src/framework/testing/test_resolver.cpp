// A page command's answer, as the page would see it.
#include "framework/testing/testing.h"

namespace fw::testing {

void TestResolver::resolve(Json value)
{
    {
        std::lock_guard g(m_lock);
        // Only the first settle counts; a later resolve or reject is ignored.
        if (m_value || m_error)
            return;
        m_value = std::move(value);
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    m_cv.notify_all();
}

void TestResolver::reject(Json error)
{
    {
        std::lock_guard g(m_lock);
        if (m_value || m_error)
            return;
        m_error = std::move(error);
    }
    m_cv.notify_all();
}

bool TestResolver::settled() const
{
    std::lock_guard g(m_lock);
    return m_value || m_error;
}

std::optional<Json> TestResolver::resolved() const
{
    std::lock_guard g(m_lock);
    return m_value;
}

std::optional<Json> TestResolver::rejected() const
{
    std::lock_guard g(m_lock);
    return m_error;
}

bool TestResolver::wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock g(m_lock);
    // Returns false on timeout; the predicate returns true at once if already settled and guards
    // against spurious wakeups.
    return m_cv.wait_for(g, timeout, [&] { return m_value || m_error; });
}

} // namespace fw::testing
