// In-memory update facility: scripted manifest checks, download pieces and failures of
// each step, a gate that holds a download until the test lets it go, and a record of
// every client built and every step run.
#pragma once

#include "framework/updater.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw::testing {

// A public key that parses (the test-only key of tests/data/update).
inline constexpr std::string_view FAKE_UPDATE_PUBKEY
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDMxN0MwNjhDNkY2N0QyRQpSV1F1ZmZiR2FNQVgwMFhWaTZ1eG"
      "Y4dVVtYkpCckhNTnY4MVBxblhhcGhLbFArVGY0VTBCckhaZQo=";

struct DownloadScript {
    std::vector<std::size_t> pieces; // lengths of the pieces, in order
    std::optional<uint64_t> content_length; // the size reported with each piece
    std::optional<std::string> error; // fails after the pieces (no finish)
};

class UpdaterFake final : public Updater {
public:
    // The running version comes in with the settings, as the real facility takes it from
    // the app's context.
    explicit UpdaterFake(UpdaterSettings settings = default_settings());
    // Endpoints on a fake host, the test key, signed versions required; no running version.
    static UpdaterSettings default_settings();

    UpdaterBuilder builder() override;

    // ---- script (thread-safe) ----
    void set_check(Result<std::optional<UpdateInfo>>);
    void set_download(DownloadScript);
    void set_verify_error(std::optional<std::string>);
    void set_install_error(std::optional<std::string>);
    // While held, download() waits before its first piece until release_download().
    void hold_download();
    void release_download();
    // Waits (real time, up to 5 s) until a download is waiting at the gate.
    bool wait_download_held();

    // ---- record ----
    int builds() const;
    int checks() const;
    int downloads() const;
    int verifies() const;
    std::optional<std::string> installed_version() const;
    UpdaterSettings last_settings() const;

    // An update for this version, from the settings' running version, with a package URL on
    // the fake host.
    UpdateInfo update(std::string version) const;

private:
    friend class UpdateClientFake;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    UpdaterSettings m_settings;
    Result<std::optional<UpdateInfo>> m_check { std::optional<UpdateInfo> {} };
    DownloadScript m_download { { 10 }, 10, std::nullopt };
    std::optional<std::string> m_verify_error, m_install_error;
    bool m_hold = false, m_waiting = false;
    int m_builds = 0, m_checks = 0, m_downloads = 0, m_verifies = 0;
    std::optional<std::string> m_installed;
    UpdaterSettings m_last;
};

} // namespace fw::testing
