// In-memory login item: a flag, with scripted failures of each call.
#pragma once

#include "framework/login_item.h"

#include <mutex>
#include <optional>

namespace fw::testing {

class LoginItemsFake final : public LoginItems, public std::enable_shared_from_this<LoginItemsFake> {
public:
    Result<std::shared_ptr<LoginItem>> main_app(const std::string& name) override;

    bool enabled() const;
    void set_enabled(bool);
    std::optional<std::string> name() const; // the name last asked for
    int registrations() const;
    int unregistrations() const;

    // Each nullopt = succeeds.
    std::optional<std::string> open_error, status_error, register_error, unregister_error;

private:
    friend class LoginItemFake;
    mutable std::mutex m_lock;
    bool m_enabled = false;
    std::optional<std::string> m_name;
    int m_registrations = 0, m_unregistrations = 0;
};

} // namespace fw::testing
