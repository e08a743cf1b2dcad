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
//         "url":       "https://.../tovra",   // the new executable; https only
//         "signature": "dW50cnVzdGVk..."      // base64 of the package's whole .minisig file
//       }
//     }
//   }
// An endpoint list is tried in order; the first manifest that is fetched and parsed wins.
//
// Settings (the app's plugin_config "updater"): "endpoints" (array of https URLs), "pubkey"
// (base64 of the two-line minisign public key file) and "requireSignedVersion" (the
// signature's trusted comment must name the version, see version_named_in).
//
// Threads: every call of UpdateClient blocks on network or disk; call it from a plain
// thread of its own, never from the main thread.
#pragma once

#include "framework/result.h"
#include "url/url.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey; // base64 of the minisign public key file
    bool require_signed_version = false;
    std::string current_version; // the running version, for the newer-than-running test

    // From the app's plugin_config "updater" object; missing keys stay empty/false.
    static UpdaterSettings from_json(const nlohmann::json& updater, std::string current_version);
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

class UpdateClient {
public:
    virtual ~UpdateClient() = default;
    // Fetches the manifest. None when its version is not newer than the running one
    // (semantic-version order; a version that is not one counts as not newer).
    virtual Result<std::optional<UpdateInfo>> check() = 0;
    // GET with Accept "application/octet-stream"; a status outside 2xx is an error.
    // `on_finished` runs once after the last piece arrived.
    virtual Result<std::vector<uint8_t>> download(
        const UpdateInfo&, const ChunkCallback& on_chunk, const std::function<void()>& on_finished)
        = 0;
    // Verifies the bytes against the update's signature with the configured key.
    virtual Result<void> verify(const UpdateInfo&, std::span<const uint8_t> package) = 0;
    // Replaces the running executable with the package (atomic rename in its directory).
    virtual Result<void> install(const UpdateInfo&, std::span<const uint8_t> package) = 0;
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
// Pure helpers; the signature check itself is the backend's (framework/gtk/minisign.h).

struct MinisignKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> public_key {};
};
// From the text of a public key file (comment line and key line) or the key line alone.
Result<MinisignKey> parse_minisign_public_key(std::string_view text);

// The trusted comment names `version` when it holds it as a whole token: the character
// before it is not an ASCII letter, digit or "."; the character after it is not an ASCII
// letter, digit, "-" or "+", and not a "." followed by a digit. So "version:0.13.0" and
// "file:tovra-0.13.0.bin" name 0.13.0, "0.13.0-beta.1", "10.13.0" and "0.13.0.1" do not.
bool version_named_in(std::string_view trusted_comment, std::string_view version);

// Base64 (standard alphabet, padding optional, white space ignored).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view);

} // namespace fw
