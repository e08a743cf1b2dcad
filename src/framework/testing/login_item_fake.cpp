/*
 * Fakes the login-item facility in memory. main_app hands out item objects that each hold a shared
 * pointer back to the factory, so every item shares one enabled flag, its counters and its
 * scripted errors. Every read and write, from items and from tests, goes under the factory's
 * single mutex. Each item call checks its scripted error first and changes nothing when that error
 * is set.
 */
#include "framework/testing/login_item_fake.h"

namespace fw::testing {

class LoginItemFake final : public LoginItem {
public:
    explicit LoginItemFake(std::shared_ptr<LoginItemsFake> owner)
        : m_owner(std::move(owner))
    { }

    Result<bool> is_enabled() override
    {
        std::lock_guard g(m_owner->m_lock);
        if (m_owner->status_error)
            return fail(*m_owner->status_error);
        return m_owner->m_enabled;
    }
    Result<void> enable() override
    {
        std::lock_guard g(m_owner->m_lock);
        if (m_owner->register_error)
            return fail(*m_owner->register_error);
        // Counted on every successful call, even when the item was already enabled.
        ++m_owner->m_registrations;
        m_owner->m_enabled = true;
        return {};
    }
    Result<void> disable() override
    {
        std::lock_guard g(m_owner->m_lock);
        if (m_owner->unregister_error)
            return fail(*m_owner->unregister_error);
        ++m_owner->m_unregistrations;
        m_owner->m_enabled = false;
        return {};
    }

private:
    std::shared_ptr<LoginItemsFake> m_owner;
};

Result<std::shared_ptr<LoginItem>> LoginItemsFake::main_app(const std::string& name)
{
    {
        std::lock_guard g(m_lock);
        // Recorded before the scripted failure, so a failed open still shows the name asked for.
        m_name = name;
        if (open_error)
            return fail(*open_error);
    }
    // shared_from_this needs this factory to be owned by a shared_ptr; each item then keeps it
    // alive.
    return std::shared_ptr<LoginItem>(std::make_shared<LoginItemFake>(shared_from_this()));
}

bool LoginItemsFake::enabled() const
{
    std::lock_guard g(m_lock);
    return m_enabled;
}
void LoginItemsFake::set_enabled(bool v)
{
    std::lock_guard g(m_lock);
    m_enabled = v;
}
std::optional<std::string> LoginItemsFake::name() const
{
    std::lock_guard g(m_lock);
    return m_name;
}
int LoginItemsFake::registrations() const
{
    std::lock_guard g(m_lock);
    return m_registrations;
}
int LoginItemsFake::unregistrations() const
{
    std::lock_guard g(m_lock);
    return m_unregistrations;
}

} // namespace fw::testing
