// In-memory opener: records every URL it was asked to open, with a scripted failure.
#pragma once

#include "framework/opener.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

class OpenerFake final : public Opener {
public:
    Result<void> open_url(const std::string& url) override;

    // Every URL asked for, failed ones included, in order.
    std::vector<std::string> opened() const;
    // nullopt = every open succeeds; otherwise each open fails with this text.
    void fail_with(std::optional<std::string> error);

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_opened;
    std::optional<std::string> m_error;
};

} // namespace fw::testing
