// In-memory deep-link facility: the start links are whatever the test sets.
// Later links are delivered by emitting fw::DEEP_LINK_EVENT on the app, as the real
// facility does (see emit_deep_links).
#pragma once

#include "framework/app.h"
#include "framework/deep_link.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

class DeepLinkFake final : public DeepLink {
public:
    Result<std::vector<url::Url>> get_current() override;

    void set_current(std::vector<url::Url> links);
    // nullopt = get_current succeeds; otherwise it fails with this text.
    void fail_with(std::optional<std::string> error);

private:
    mutable std::mutex m_lock;
    std::vector<url::Url> m_current;
    std::optional<std::string> m_error;
};

// The event a later start delivers: the links as a JSON array of strings.
void emit_deep_links(App& app, const std::vector<std::string>& links);

} // namespace fw::testing
