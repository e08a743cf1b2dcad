// The minisign signature check (libsodium): a package against the text of its .minisig file.
#pragma once

#include "framework/result.h"
#include "framework/updater.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fw {

// Verifies `message` against the text of a .minisig file: algorithm "Ed" (Ed25519 over
// the message) or "ED" (over its BLAKE2b-512 hash), the key id, the signature, and the
// global signature over signature || trusted comment. When `required_version` is set,
// the trusted comment must name it (version_named_in). Returns the trusted comment.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view minisig_text,
    std::span<const uint8_t> message, std::optional<std::string_view> required_version);

// The same for a message in a file, read from `fd` (from its start, whatever its offset)
// in pieces for "ED"; an "Ed" signature needs the whole message, which is mapped.
Result<std::string> verify_minisign_file(const MinisignKey& key, std::string_view minisig_text, int fd,
    std::optional<std::string_view> required_version);

// Initialises libsodium once; the checks above call it themselves.
void minisign_init();

} // namespace fw
