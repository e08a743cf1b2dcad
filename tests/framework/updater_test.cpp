// The update facility's backend-neutral rules: the download's limits and its guard, and
// which trusted comments name a version.
#include "framework/updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(DownloadLimits, TheDeadlineGrowsWithTheAnnouncedSize)
{
    using std::chrono::milliseconds;
    const fw::DownloadLimits limits; // 2 minutes, plus the size at 64 KiB/s, at most an hour
    struct Case {
        std::optional<uint64_t> size;
        milliseconds want;
    };
    const Case cases[] = {
        { std::nullopt, 1h }, // no size: the longest
        { 0, 120s },
        { 64 * 1024, 121s },
        { 96 * 1024, 121'500ms },
        { 150'000'000, 120s + milliseconds(2'288'818) }, // a usual package: about 40 minutes
        { 1ull << 30, 1h }, // the cap would need 4.5 hours at the floor
        { UINT64_MAX, 1h },
    };
    for (const auto& c : cases)
        EXPECT_EQ(limits.deadline(c.size), c.want) << (c.size ? std::to_string(*c.size) : "none");
}

TEST(DownloadGuard, RateFloorOverTheWindowAndTheDeadline)
{
    using Clock = fw::DownloadGuard::Clock;
    const fw::DownloadLimits limits; // 4 KiB/s over 30 s; 2 min plus the size at 64 KiB/s
    const Clock::time_point t0 {};
    // The first second (from the start, one check a second) at which the guard ends it.
    auto ends_at = [&](auto received_at, std::optional<uint64_t> size, int seconds) {
        fw::DownloadGuard guard(limits, t0);
        for (int s = 1; s <= seconds; ++s)
            if (auto why = guard.check(t0 + std::chrono::seconds(s), received_at(s), size))
                return std::make_pair(s, *why);
        return std::make_pair(0, std::string());
    };

    // 8 KiB/s for ten minutes without a size: above the floor, well inside the hour.
    EXPECT_EQ(ends_at([](int s) { return s * 8192ull; }, std::nullopt, 600).first, 0);
    // Slow to start: under the floor within the first window only.
    EXPECT_EQ(ends_at([](int s) { return s < 20 ? 0ull : (s - 20) * 65536ull; }, std::nullopt, 120).first, 0);
    // Fast for a minute, then nothing: a whole window later (within one sample step).
    auto stalled = ends_at([](int s) { return std::min(s, 60) * 1048576ull; }, std::nullopt, 200);
    EXPECT_GE(stalled.first, 90);
    EXPECT_LE(stalled.first, 94);
    EXPECT_EQ(stalled.second, "update download stalled: under 4096 bytes/s over 30 s");
    // 2 bytes a second: stalled as soon as the first window is over.
    auto trickle = ends_at([](int s) { return s * 2ull; }, 150'000'000, 200);
    EXPECT_EQ(trickle.first, 30);
    // 16 KiB/s of an announced 4 MiB (256 s): above the floor, but the deadline is 120 + 64 s.
    auto throttled = ends_at([](int s) { return s * 16384ull; }, 4u << 20, 400);
    EXPECT_EQ(throttled.first, 185);
    EXPECT_EQ(throttled.second, "update download not finished within 184 s");
}

TEST(UpdateSignedVersion, TrustedCommentNamesTheVersion)
{
    struct Case {
        const char* comment;
        bool named;
    };
    const Case cases[] = {
        { "version:0.13.0", true },
        { "timestamp:1700000000\tfile:tovra-0.13.0\thashed", true },
        { "file:tovra-0.13.0.bin", true },
        { "0.13.0", true },
        { "file:tovra_0.13.0_linux-x86_64", true },
        { "version:0.13.0-beta.1", false },
        { "version:0.13.0+build5", false },
        { "version:10.13.0", false },
        { "version:0.13.01", false },
        { "version:0.13.0.1", false },
        { "version:v0.13.0", false },
        { "version:1.0.13.0", false },
        { "version:0.12.5 then 0.13.0", true },
        { "file:tovra", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::version_named_in(c.comment, "0.13.0"), c.named) << c.comment;
}

} // namespace
