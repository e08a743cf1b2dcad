#include "framework/minisign.h"

#include "framework/log.h"
#include "text/text.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fw {

void minisign_init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            log::error("framework::minisign", "libsodium could not be initialised");
    });
}

namespace {

std::string errno_text(int e)
{
    return std::strerror(e);
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        lines.push_back(l);
        start = end + 1;
    }
    return lines;
}

std::string hex_id(const uint8_t* id)
{
    // minisign prints key ids as a little-endian 64-bit number.
    const std::array<uint8_t, 8> big_endian { id[7], id[6], id[5], id[4], id[3], id[2], id[1], id[0] };
    return text::hex_encode(big_endian, text::HexCase::Upper);
}

// Whether `signature` signs the message: Ed25519 over the message itself ("Ed"), or over
// its BLAKE2b-512 hash ("ED", prehashed). Reading the message may fail.
using MessageCheck = std::function<Result<bool>(bool prehashed, const uint8_t* signature)>;

bool signature_matches(
    const MinisignKey& key, const uint8_t* signature, bool prehashed, std::span<const uint8_t> message)
{
    if (prehashed) {
        uint8_t hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, message.data(), message.size(), nullptr, 0);
        return crypto_sign_verify_detached(signature, hash, sizeof hash, key.public_key.data()) == 0;
    }
    return crypto_sign_verify_detached(signature, message.data(), message.size(), key.public_key.data()) == 0;
}

Result<std::string> verify_minisign_with(const MinisignKey& key, std::string_view minisig_text,
    const MessageCheck& message_matches, std::optional<std::string_view> required_version)
{
    minisign_init();
    auto lines = lines_of(minisig_text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
        return fail("update signature is not a minisign signature");
    constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
    if (!lines[2].starts_with(TRUSTED_PREFIX))
        return fail("update signature has no trusted comment");
    auto sig = text::base64_decode(lines[1]);
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES)
        return fail("update signature is not a minisign signature");
    auto global = text::base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return fail("update signature has no valid global signature");

    const uint8_t* alg = sig->data();
    const uint8_t* key_id = sig->data() + 2;
    const uint8_t* signature = sig->data() + 10;
    bool prehashed;
    if (alg[0] == 'E' && alg[1] == 'd')
        prehashed = false;
    else if (alg[0] == 'E' && alg[1] == 'D')
        prehashed = true;
    else
        return fail("update signature uses an unknown algorithm");
    if (std::memcmp(key_id, key.key_id.data(), 8) != 0)
        return fail(fmt::format("update signature was made with key {}, not with the update key {}",
            hex_id(key_id), hex_id(key.key_id.data())));

    auto matches = message_matches(prehashed, signature);
    if (!matches)
        return matches.error();
    if (!*matches)
        return fail("update signature does not match the package");

    std::string_view trusted = lines[2].substr(TRUSTED_PREFIX.size());
    std::vector<uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(
            global->data(), signed_comment.data(), signed_comment.size(), key.public_key.data()))
        return fail("update signature's trusted comment was altered");

    if (required_version && !version_named_in(trusted, *required_version))
        return fail(fmt::format(
            "update signature is not for version {} (trusted comment: {})", *required_version, trusted));
    return std::string(trusted);
}

Result<bool> file_matches(const MinisignKey& key, const uint8_t* signature, bool prehashed, int fd)
{
    auto unreadable
        = [] { return fail(fmt::format("cannot read the update package: {}", errno_text(errno))); };
    if (!prehashed) {
        // The legacy algorithm signs the whole message; map it rather than read it in.
        struct stat st { };
        if (fstat(fd, &st) != 0)
            return unreadable();
        if (st.st_size == 0)
            return signature_matches(key, signature, false, {});
        auto size = static_cast<std::size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED)
            return unreadable();
        bool ok = signature_matches(key, signature, false, { static_cast<const uint8_t*>(map), size });
        munmap(map, size);
        return ok;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<uint8_t> buf(1 << 16);
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable();
        if (n == 0)
            break;
        crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
        at += n;
    }
    uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    return crypto_sign_verify_detached(signature, hash, sizeof hash, key.public_key.data()) == 0;
}

} // namespace

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view minisig_text,
    std::span<const uint8_t> message, std::optional<std::string_view> required_version)
{
    return verify_minisign_with(
        key, minisig_text,
        [&](bool prehashed, const uint8_t* signature) -> Result<bool> {
            return signature_matches(key, signature, prehashed, message);
        },
        required_version);
}

Result<std::string> verify_minisign_file(const MinisignKey& key, std::string_view minisig_text, int fd,
    std::optional<std::string_view> required_version)
{
    return verify_minisign_with(
        key, minisig_text,
        [&](bool prehashed, const uint8_t* signature) { return file_matches(key, signature, prehashed, fd); },
        required_version);
}

} // namespace fw
