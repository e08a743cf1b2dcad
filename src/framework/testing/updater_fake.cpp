#include "framework/testing/updater_fake.h"

#include <chrono>

namespace fw::testing {

class PackageFake final : public UpdatePackage {
public:
    explicit PackageFake(uint64_t size)
        : m_size(size)
    { }
    uint64_t size() const override { return m_size; }

private:
    uint64_t m_size;
};

class UpdateClientFake final : public UpdateClient {
public:
    explicit UpdateClientFake(UpdaterFake& owner)
        : m_owner(owner)
    { }

    Result<std::optional<UpdateInfo>> check() override
    {
        std::lock_guard g(m_owner.m_lock);
        ++m_owner.m_checks;
        return m_owner.m_check;
    }

    Result<std::unique_ptr<UpdatePackage>> download(
        const UpdateInfo&, const ChunkCallback& on_chunk, const std::function<void()>& on_finished) override
    {
        DownloadScript script;
        {
            std::unique_lock g(m_owner.m_lock);
            ++m_owner.m_downloads;
            m_owner.m_waiting = true;
            m_owner.m_cv.notify_all();
            m_owner.m_cv.wait(g, [&] { return !m_owner.m_hold; });
            m_owner.m_waiting = false;
            script = m_owner.m_download;
        }
        uint64_t size = 0;
        for (auto n : script.pieces) {
            size += n;
            on_chunk(n, script.content_length);
        }
        if (script.error)
            return fail(*script.error);
        on_finished();
        return std::unique_ptr<UpdatePackage>(std::make_unique<PackageFake>(size));
    }

    Result<void> verify(const UpdateInfo&, const UpdatePackage&) override
    {
        std::lock_guard g(m_owner.m_lock);
        ++m_owner.m_verifies;
        if (m_owner.m_verify_error)
            return fail(*m_owner.m_verify_error);
        return {};
    }

    Result<void> install(const UpdateInfo& info, std::unique_ptr<UpdatePackage>) override
    {
        std::lock_guard g(m_owner.m_lock);
        if (m_owner.m_install_error)
            return fail(*m_owner.m_install_error);
        m_owner.m_installed = info.version;
        return {};
    }

private:
    UpdaterFake& m_owner;
};

UpdaterFake::UpdaterFake(UpdaterSettings settings)
    : m_settings(std::move(settings))
{ }

UpdaterSettings UpdaterFake::default_settings()
{
    UpdaterSettings s;
    s.endpoints = { "https://updates.example.test/app/update.json" };
    s.pubkey = std::string(FAKE_UPDATE_PUBKEY);
    s.require_signed_version = true;
    return s;
}

UpdaterBuilder UpdaterFake::builder()
{
    UpdaterSettings settings;
    {
        std::lock_guard g(m_lock);
        settings = m_settings;
    }
    return UpdaterBuilder(
        std::move(settings), [this](const UpdaterSettings& s) -> Result<std::unique_ptr<UpdateClient>> {
            std::lock_guard g(m_lock);
            ++m_builds;
            m_last = s;
            return std::unique_ptr<UpdateClient>(std::make_unique<UpdateClientFake>(*this));
        });
}

void UpdaterFake::set_check(Result<std::optional<UpdateInfo>> r)
{
    std::lock_guard g(m_lock);
    m_check = std::move(r);
}
void UpdaterFake::set_download(DownloadScript s)
{
    std::lock_guard g(m_lock);
    m_download = std::move(s);
}
void UpdaterFake::set_verify_error(std::optional<std::string> e)
{
    std::lock_guard g(m_lock);
    m_verify_error = std::move(e);
}
void UpdaterFake::set_install_error(std::optional<std::string> e)
{
    std::lock_guard g(m_lock);
    m_install_error = std::move(e);
}
void UpdaterFake::hold_download()
{
    std::lock_guard g(m_lock);
    m_hold = true;
}
void UpdaterFake::release_download()
{
    std::lock_guard g(m_lock);
    m_hold = false;
    m_cv.notify_all();
}
bool UpdaterFake::wait_download_held()
{
    std::unique_lock g(m_lock);
    return m_cv.wait_for(g, std::chrono::seconds(5), [&] { return m_waiting; });
}
int UpdaterFake::builds() const
{
    std::lock_guard g(m_lock);
    return m_builds;
}
int UpdaterFake::checks() const
{
    std::lock_guard g(m_lock);
    return m_checks;
}
int UpdaterFake::downloads() const
{
    std::lock_guard g(m_lock);
    return m_downloads;
}
int UpdaterFake::verifies() const
{
    std::lock_guard g(m_lock);
    return m_verifies;
}
std::optional<std::string> UpdaterFake::installed_version() const
{
    std::lock_guard g(m_lock);
    return m_installed;
}
UpdaterSettings UpdaterFake::last_settings() const
{
    std::lock_guard g(m_lock);
    return m_last;
}

UpdateInfo UpdaterFake::update(std::string version) const
{
    UpdateInfo u;
    u.version = std::move(version);
    {
        std::lock_guard g(m_lock);
        u.current_version = m_settings.current_version;
    }
    u.download_url = "https://updates.example.test/app/app-" + u.version;
    u.signature = "c2lnbmF0dXJl";
    return u;
}

} // namespace fw::testing
