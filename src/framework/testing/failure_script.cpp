// Calls a test scripts to fail.
#include "framework/testing/testing.h"

namespace fw::testing {

void FailureScript::set_failure(std::string op, std::string message)
{
    std::lock_guard g(m_lock);
    m_failures[std::move(op)] = std::move(message);
}

void FailureScript::clear_failure(const std::string& op)
{
    std::lock_guard g(m_lock);
    m_failures.erase(op);
}

std::optional<std::string> FailureScript::failure(const std::string& op) const
{
    std::lock_guard g(m_lock);
    auto it = m_failures.find(op);
    if (it == m_failures.end())
        return std::nullopt;
    return it->second;
}

} // namespace fw::testing
