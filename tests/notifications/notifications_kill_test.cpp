// A process killed at any moment while it saves the click map never leaves a file that a
// later start cannot read: children save in a loop and are killed at random times.
#include "framework/files.h"
#include "notifications/click_map.h"
#include "support/files.h"
#include "support/kill.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

namespace tovra {
namespace {

constexpr uint64_t NOW = 1'700'000'000;

ClickMap map_of(int n)
{
    ClickMap m;
    for (int i = 0; i < n; ++i)
        m.pending.push_back(
            { Route { Route::Kind::SpaceApproval, { "space-" + std::to_string(i), std::string(40, 'e') } },
                fmt::format("K{:015d}", i), NOW - static_cast<uint64_t>(i) });
    return m;
}

TEST(ClickFileUnderKill, EverySurvivingFileLoads)
{
    auto dir = std::filesystem::temp_directory_path() / fmt::format("tovra-kill-{}", ::getpid());
    std::filesystem::remove_all(dir);
    auto file = dir / "notification-clicks.json";
    ASSERT_TRUE(fw::write_file_atomic(file, click_map_text(map_of(1))).ok());

    std::mt19937 rng(std::random_device {}());
    int kills = 0;
    for (int round = 0; round < 150; ++round) {
        // Sizes 1..50, so a file of any state holds at least one entry.
        int i = 0;
        kills += testing::kill_at_random(
            [&] {
                (void)fw::write_file_atomic(file, click_map_text(map_of(i + 1)));
                i = (i + 7) % 50;
            },
            rng, 30'000);

        auto text = testing::read_file(file);
        auto loaded = load_click_map(text, NOW);
        ASSERT_FALSE(loaded.pending.empty())
            << "round " << round << ": unreadable file of " << text.size() << " bytes";
        ASSERT_EQ(click_map_text(loaded), text) << "round " << round;
    }
    EXPECT_EQ(kills, 150);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tovra
