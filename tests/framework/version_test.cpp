// The version rule of updates: exactly three plain numbers, compared as numbers.
#include "framework/version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

TEST(UpdateVersion, ParsesExactlyThreeNumbers)
{
    struct Case {
        const char* text;
        std::optional<fw::Version> want;
    };
    const Case cases[] = {
        { "1.2.3", fw::Version { 1, 2, 3 } },
        { "  1.2.3\n", fw::Version { 1, 2, 3 } },
        { "\u00a01.2.3\u2003", fw::Version { 1, 2, 3 } }, // Unicode white space
        { "+1.+2.+3", fw::Version { 1, 2, 3 } },
        { "0.12.10", fw::Version { 0, 12, 10 } },
        { "18446744073709551615.0.0", fw::Version { UINT64_MAX, 0, 0 } },
        { "18446744073709551616.0.0", std::nullopt }, // overflow
        { "1.2", std::nullopt },
        { "1.2.3.4", std::nullopt },
        { "0.12.5.1", std::nullopt },
        { "1.2.3.", std::nullopt },
        { ".1.2.3", std::nullopt },
        { "1..2.3", std::nullopt },
        { "1.2.3-beta", std::nullopt },
        { "0.13.0-beta.1", std::nullopt },
        { "v1.2.3", std::nullopt },
        { "1.2.x", std::nullopt },
        { "1.-2.3", std::nullopt },
        { "1.+.3", std::nullopt },
        { "1.++2.3", std::nullopt },
        { "1. 2.3", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::parse_version(c.text), c.want) << '"' << c.text << '"';
}

TEST(UpdateVersion, NextVersionPartWalksThePieces)
{
    fw::VersionSplit split { "7.+x." };
    auto a = fw::next_version_part(split);
    EXPECT_EQ(a.kind, fw::VersionPart::Kind::Number);
    EXPECT_EQ(a.value, 7u);
    EXPECT_EQ(fw::next_version_part(split).kind, fw::VersionPart::Kind::NotNumber);
    EXPECT_EQ(fw::next_version_part(split).kind, fw::VersionPart::Kind::NotNumber); // the empty last piece
    EXPECT_EQ(fw::next_version_part(split).kind, fw::VersionPart::Kind::End);
    EXPECT_EQ(fw::next_version_part(split).kind, fw::VersionPart::Kind::End);
}

// One rule decides what is newer, for the update facility's own test and for the check
// after it: three plain numbers each, compared as numbers.
TEST(UpdateVersion, NewerIsStrictlyGreaterByNumbers)
{
    struct Case {
        const char* announced;
        const char* running;
        bool newer;
    };
    const Case cases[] = {
        { "0.13.0", "0.12.5", true },
        { "0.12.6", "0.12.5", true },
        { "0.12.10", "0.12.5", true }, // numbers, not text
        { "1.0.0", "0.12.5", true },
        { "1.0.0", "0.99.99", true },
        { "0.12.5", "0.12.5", false },
        { "0.12.4", "0.12.5", false },
        { "0.11.99", "0.12.5", false },
        { " 0.13.0 ", "0.12.5", true },
        { "0.013.0", "0.12.5", true }, // leading zeros are digits
        { "+0.+13.0", "0.12.5", true },
        // A pre-release or build suffix is not three numbers, on either side.
        { "0.13.0-beta.1", "0.12.5", false },
        { "0.13.0+build.7", "0.12.5", false },
        { "0.13.0", "0.13.0-beta.1", false },
        { "v0.13.0", "0.12.5", false },
        { "0.13", "0.12.5", false },
        { "0.12.5.1", "0.12.5", false },
        { "", "0.12.5", false },
        { "1.0.0", "not a version", false },
        { "18446744073709551615.0.0", "0.12.5", true },
        { "18446744073709551616.0.0", "0.12.5", false }, // past 64 bits
        { "0.12.18446744073709551615", "0.12.18446744073709551614", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::is_newer(c.announced, c.running), c.newer) << c.announced << " over " << c.running;
}

} // namespace
