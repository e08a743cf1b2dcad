/*
 * Records every requested URL under a mutex, failed ones too, and fails each open with the
 * scripted text when one is set.
 */
#include "framework/testing/opener_fake.h"

namespace fw::testing {

Result<void> OpenerFake::open_url(const std::string& url)
{
    std::lock_guard g(m_lock);
    m_opened.push_back(url);
    if (m_error)
        return fail(*m_error);
    return {};
}

std::vector<std::string> OpenerFake::opened() const
{
    std::lock_guard g(m_lock);
    return m_opened;
}

void OpenerFake::fail_with(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_error = std::move(error);
}

} // namespace fw::testing
