#include "framework/testing/deep_link_fake.h"

namespace fw::testing {

Result<std::vector<url::Url>> DeepLinkFake::get_current()
{
    std::lock_guard g(m_lock);
    if (m_error)
        return fail(*m_error);
    return m_current;
}

void DeepLinkFake::set_current(std::vector<url::Url> links)
{
    std::lock_guard g(m_lock);
    m_current = std::move(links);
}

void DeepLinkFake::fail_with(std::optional<std::string> error)
{
    std::lock_guard g(m_lock);
    m_error = std::move(error);
}

void emit_deep_links(App& app, const std::vector<std::string>& links)
{
    app.emit(std::string(DEEP_LINK_EVENT), Json(links).dump());
}

} // namespace fw::testing
