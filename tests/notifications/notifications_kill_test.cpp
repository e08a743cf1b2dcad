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
#include <vector>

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

    // Sizes 1..50, so a file of any state holds at least one entry. Made before the children
    // start, so that each child's step is the write alone.
    std::vector<std::string> texts;
    for (int n = 1; n <= 50; ++n)
        texts.push_back(click_map_text(map_of(n)));

    std::mt19937 rng(std::random_device {}());
    constexpr int ROUNDS = 150;
    int kills = 0, mid_write = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        std::size_t i = 0;
        auto kill = testing::kill_while_writing(
            [&] {
                (void)fw::write_file_atomic(file, texts[i]);
                i = (i + 7) % texts.size();
            },
            rng, 30'000);
        kills += kill.killed;
        mid_write += kill.mid_write;

        auto text = testing::read_file(file);
        auto loaded = load_click_map(text, NOW);
        ASSERT_FALSE(loaded.pending.empty())
            << "round " << round << ": unreadable file of " << text.size() << " bytes";
        ASSERT_EQ(click_map_text(loaded), text) << "round " << round;
    }
    EXPECT_EQ(kills, ROUNDS);
    // The rounds that tested something: most kills must meet a write under way.
    EXPECT_GT(mid_write, ROUNDS / 2) << mid_write << " of " << ROUNDS << " kills met a write under way";
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tovra
