// The minisign check against signatures that the minisign tool itself made with the
// test-only key, in both of its formats, and against every way one can be wrong.
#include "framework/minisign.h"
#include "framework/updater.h"
#include "support/files.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using tovra::testing::read_file;
using tovra::testing::write_file;

std::vector<uint8_t> bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

class Minisign : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("tovra-minisign-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        package = "#!/bin/sh\necho tovra 0.13.0\n" + std::string(3000, 'x');
        write_file(dir / "tovra", package);
        auto k = fw::parse_minisign_public_key(
            read_file(fs::path(TOVRA_SOURCE_DIR) / "tests/data/update/test-only.pub"));
        ASSERT_TRUE(k.ok()) << k.message();
        key = *k;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The signature file minisign writes for the package; `flags` e.g. "-l" (legacy).
    std::string sign(const std::string& trusted, const std::string& flags = "",
        const std::string& secret = TOVRA_SOURCE_DIR "/tests/data/update/test-only.key")
    {
        fs::remove(dir / "tovra.minisig");
        std::string cmd = std::string(MINISIGN) + " -S -q " + flags + " -s '" + secret + "' -m '"
            + (dir / "tovra").string() + "' -t '" + trusted + "' </dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return read_file(dir / "tovra.minisig");
    }

    fs::path dir;
    std::string package;
    fw::MinisignKey key;
};

TEST_F(Minisign, AcceptsBothFormatsForTheNamedVersion)
{
    for (const char* flags : { "", "-l" }) {
        auto sig = sign("timestamp:1700000000\tfile:tovra-0.13.0\thashed", flags);
        auto r = fw::verify_minisign(key, sig, bytes(package), "0.13.0");
        ASSERT_TRUE(r.ok()) << flags << ": " << r.message();
        EXPECT_EQ(*r, "timestamp:1700000000\tfile:tovra-0.13.0\thashed");
    }
    // Without the requirement, any trusted comment will do.
    auto sig = sign("nothing about versions");
    EXPECT_TRUE(fw::verify_minisign(key, sig, bytes(package), std::nullopt).ok());
}

TEST_F(Minisign, RefusesWhatDoesNotMatch)
{
    const std::string good = sign("version:0.13.0");

    // A tampered package.
    auto tampered = package;
    tampered[10] ^= 1;
    auto r = fw::verify_minisign(key, good, bytes(tampered), "0.13.0");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "update signature does not match the package");

    // A signature for another version.
    r = fw::verify_minisign(key, sign("version:0.12.9"), bytes(package), "0.13.0");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "update signature is not for version 0.13.0 (trusted comment: version:0.12.9)");
    r = fw::verify_minisign(key, sign("version:0.13.0-beta.1"), bytes(package), "0.13.0");
    EXPECT_FALSE(r.ok());

    // The trusted comment edited after signing: the global signature catches it.
    auto edited = good;
    auto at = edited.find("version:0.13.0");
    edited.replace(at, 14, "version:0.14.0");
    r = fw::verify_minisign(key, edited, bytes(package), "0.14.0");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "update signature's trusted comment was altered");

    // Another key: refused on its id, before any cryptography.
    std::string cmd = std::string(MINISIGN) + " -G -W -q -p '" + (dir / "other.pub").string() + "' -s '"
        + (dir / "other.key").string() + "' </dev/null >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    r = fw::verify_minisign(
        key, sign("version:0.13.0", "", (dir / "other.key").string()), bytes(package), "0.13.0");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message().find("not with the update key D317C068C6F67D2E"), std::string::npos) << r.message();

    // The other key's id with the test key's bytes is still refused by the signature itself.
    auto other = fw::parse_minisign_public_key(read_file(dir / "other.pub"));
    ASSERT_TRUE(other.ok());
    fw::MinisignKey mixed = key;
    mixed.key_id = other->key_id;
    r = fw::verify_minisign(
        mixed, sign("version:0.13.0", "", (dir / "other.key").string()), bytes(package), "0.13.0");
    EXPECT_FALSE(r.ok());

    // Not a signature file at all.
    EXPECT_FALSE(fw::verify_minisign(key, "", bytes(package), std::nullopt).ok());
    EXPECT_FALSE(
        fw::verify_minisign(key, good.substr(0, good.size() / 2), bytes(package), std::nullopt).ok());
}

TEST(MinisignKey, ParsesTheConfiguredForm)
{
    // The settings hold the base64 of the two-line key file.
    auto file = read_file(fs::path(TOVRA_SOURCE_DIR) / "tests/data/update/test-only.pub");
    auto k = fw::parse_minisign_public_key(file);
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(k->key_id[0], 0x2e); // D317C068C6F67D2E, little-endian
    EXPECT_EQ(k->key_id[7], 0xd3);
    EXPECT_FALSE(fw::parse_minisign_public_key("untrusted comment: x\nnot base64!").ok());
    EXPECT_FALSE(fw::parse_minisign_public_key("RWQ=").ok());
    auto b = text::base64_decode("aGVsbG8=");
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(b->begin(), b->end()), "hello");
    EXPECT_FALSE(text::base64_decode("aGVs*G8="));
}

} // namespace
