// The update manifest's rules without a network: what a manifest must hold for this
// platform. Which versions are offered is the shared rule, tested in tests/framework/version_test.cpp.
#include "framework/update_manifest.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(UpdateManifest, ReadsThePlatformsEntryAndSaysWhatIsMissing)
{
    auto info = parse_update_manifest(R"({"version":"0.13.0","notes":"n","pub_date":"2026-01-31T12:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://example.test/tovra","signature":"c2ln"},
                     "linux-aarch64":{"url":"https://example.test/arm"}}})",
        "0.12.5", "linux-x86_64");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->version, "0.13.0");
    EXPECT_EQ(info->current_version, "0.12.5");
    EXPECT_EQ(info->notes, "n");
    EXPECT_EQ(info->pub_date, "2026-01-31T12:00:00Z");
    EXPECT_EQ(info->download_url, "https://example.test/tovra");
    EXPECT_EQ(info->signature, "c2ln");

    struct Case {
        const char* text;
        const char* platform;
        const char* error;
    };
    const Case cases[] = {
        { "not json", "linux-x86_64", "update manifest is not a JSON object" },
        { "[]", "linux-x86_64", "update manifest is not a JSON object" },
        { R"({"version":13,"platforms":{}})", "linux-x86_64", "update manifest has no version" },
        { R"({"version":"1.0.0","platforms":[]})", "linux-x86_64", "update manifest has no platforms" },
        { R"({"version":"1.0.0","platforms":{"linux-x86_64":"x"}})", "linux-x86_64",
            "update manifest has no package for linux-x86_64" },
        { R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})", "linux-aarch64",
            "update manifest has no package for linux-aarch64" },
        { R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":1}}})", "linux-x86_64",
            "update manifest entry linux-x86_64 needs url and signature" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_update_manifest(c.text, "0.12.5", c.platform);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), c.error);
    }
}

TEST(UpdateManifest, PlatformKeyNamesTheMachine)
{
    auto key = update_platform_key();
    EXPECT_TRUE(key.starts_with("linux-"));
    EXPECT_GT(key.size(), 6u);
}

} // namespace
} // namespace fw
