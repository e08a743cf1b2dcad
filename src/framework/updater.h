// The update facility: fetches a signed update manifest over HTTPS, downloads the package
// it names, verifies its minisign signature and replaces the running executable.
//
// Manifest (JSON, served at each endpoint):
//   {
//     "version":  "0.13.0",                  // the package's version, MAJOR.MINOR.PATCH
//     "notes":    "What changed",            // optional
//     "pub_date": "2026-01-31T12:00:00Z",    // optional, RFC 3339
//     "platforms": {
//       "linux-x86_64": {                    // "linux-<machine>", machine as uname reports it
//         "url":       "https://.../app",     // the new executable; https only
//         "signature": "dW50cnVzdGVk..."      // base64 of the package's whole .minisig file
//       }
//     }
//   }
// An endpoint list is tried in order; the first manifest that is fetched and parsed wins.
//
// Settings (the app's plugin_config "updater"): "endpoints" (array of https URLs), "pubkey"
// (base64 of the two-line minisign public key file) and "requireSignedVersion" (the
// signature's trusted comment must name the version, see version_named_in). The running
// version and the program's names come from the rest of the context.
//
// Threads: every call of UpdateClient blocks on network or disk; call it from a plain
// thread of its own, never from the main thread.
#pragma once

#include "framework/result.h"
#include "url/url.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct Context;

// Bounds of a package download: its size, its rate over a sliding window (a stalled or
// trickling server), and an overall deadline that grows with the announced size. A
// download that breaks one fails like any other download error.
struct DownloadLimits {
    uint64_t max_bytes = 1ull << 30;
    uint64_t min_rate = 4 * 1024; // bytes per second, averaged over `rate_window`
    std::chrono::milliseconds rate_window = std::chrono::seconds(30);
    // The deadline is `allowance` plus the announced size at `min_average_rate`, at most
    // `longest` (also the deadline when no size is announced).
    uint64_t min_average_rate = 64 * 1024;
    std::chrono::milliseconds allowance = std::chrono::seconds(120);
    std::chrono::milliseconds longest = std::chrono::hours(1);

    std::chrono::milliseconds deadline(std::optional<uint64_t> announced_size) const;
};

// Watches one download against its limits. Not thread-safe (the transfer's own thread).
class DownloadGuard {
public:
    using Clock = std::chrono::steady_clock;
    DownloadGuard(const DownloadLimits& limits, Clock::time_point start);
    // With the bytes received so far and the announced size (none before the headers or
    // without one): the error that ends the download, or none to go on.
    std::optional<std::string> check(
        Clock::time_point now, uint64_t received, std::optional<uint64_t> announced_size);

private:
    DownloadLimits m_limits;
    Clock::time_point m_start;
    // (time, bytes received), at most one per eighth of the window, oldest first; the
    // newest one that is a full window old is the base the rate is measured from.
    std::deque<std::pair<Clock::time_point, uint64_t>> m_samples;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey; // base64 of the minisign public key file
    bool require_signed_version = false;
    std::string current_version; // the running version, for the newer-than-running test
    DownloadLimits download;
    // Where a package is staged while it downloads; empty: beside the running executable,
    // on the file system the atomic replace needs.
    std::string staging_dir;
    // The executable's file name, which staged packages are named after when the running
    // executable can't be read; and the User-Agent of every request (none when empty).
    std::string executable_name;
    std::string user_agent;

    // From the app's plugin_config "updater" object; missing keys stay empty/false.
    static UpdaterSettings from_json(const nlohmann::json& updater, std::string current_version);
    // The context's: its "updater" settings, its version, its executable's name and the
    // user agent "<source package>-updater" (none without a source package name).
    static UpdaterSettings from_context(const Context&);
};

// One update as the manifest announces it for this platform.
struct UpdateInfo {
    std::string version; // exactly as the manifest writes it
    std::string current_version;
    std::string notes;
    std::string pub_date;
    std::string download_url;
    std::string signature; // base64 of the .minisig file
};

// Called for every received piece of the download with its length and the download's
// size from Content-Length (none when absent or not a number).
using ChunkCallback = std::function<void(std::size_t piece_len, std::optional<uint64_t> size)>;

// A downloaded package, held by the client that fetched it (the real one: a file staged
// beside the executable, never the bytes in memory). Destroying it removes what is left.
class UpdatePackage {
public:
    virtual ~UpdatePackage() = default;
    virtual uint64_t size() const = 0;
};

class UpdateClient {
public:
    virtual ~UpdateClient() = default;
    // Fetches the manifest. None when its version is not newer than the running one
    // (semantic-version order; a version that is not one counts as not newer).
    virtual Result<std::optional<UpdateInfo>> check() = 0;
    // GET with Accept "application/octet-stream"; a status outside 2xx, a package over the
    // size cap or a download that breaks its rate or deadline is an error, and nothing of
    // it stays behind. `on_finished` runs once after the last piece arrived.
    virtual Result<std::unique_ptr<UpdatePackage>> download(
        const UpdateInfo&, const ChunkCallback& on_chunk, const std::function<void()>& on_finished)
        = 0;
    // Verifies the package against the update's signature with the configured key.
    virtual Result<void> verify(const UpdateInfo&, const UpdatePackage&) = 0;
    // Replaces the running executable with the package (atomic rename in its directory).
    virtual Result<void> install(const UpdateInfo&, std::unique_ptr<UpdatePackage>) = 0;
};

// Collects the settings of a client. Copyable value.
class UpdaterBuilder {
public:
    using Factory = std::function<Result<std::unique_ptr<UpdateClient>>(const UpdaterSettings&)>;
    UpdaterBuilder(UpdaterSettings settings, Factory factory)
        : m_settings(std::move(settings))
        , m_factory(std::move(factory))
    { }
    // Replaces the endpoint list. Fails, changing nothing, when a URL is not https.
    Result<void> endpoints(const std::vector<url::Url>& urls);
    // Fails when an endpoint is not an https URL or the public key is unreadable.
    Result<std::unique_ptr<UpdateClient>> build() const;
    const UpdaterSettings& settings() const { return m_settings; }

private:
    UpdaterSettings m_settings;
    Factory m_factory;
};

// The facility (`app->facility<fw::Updater>()`).
class Updater {
public:
    virtual ~Updater() = default;
    // A builder holding the configured settings.
    virtual UpdaterBuilder builder() = 0;
};

// ---- minisign -------------------------------------------------------------------------
// Pure helpers; the signature check itself is in framework/minisign.h.

struct MinisignKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> public_key {};
};
// From the text of a public key file (comment line and key line) or the key line alone.
Result<MinisignKey> parse_minisign_public_key(std::string_view text);
// The key that the settings' `pubkey` holds: the base64 of a minisign public key file.
Result<MinisignKey> settings_public_key(std::string_view pubkey);

// The trusted comment names `version` when it holds it as a whole token: the character
// before it is not an ASCII letter, digit or "."; the character after it is not an ASCII
// letter, digit, "-" or "+", and not a "." followed by a digit. So "version:0.13.0" and
// "file:app-0.13.0.bin" name 0.13.0, "0.13.0-beta.1", "10.13.0" and "0.13.0.1" do not.
bool version_named_in(std::string_view trusted_comment, std::string_view version);

} // namespace fw
