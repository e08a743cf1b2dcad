// A process killed at any moment while it saves the click map never leaves a file that a
// later start cannot read: children save in a loop and are killed at random times.
#include "notifications/click_map.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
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

std::string read(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ClickFileUnderKill, EverySurvivingFileLoads)
{
    auto dir = std::filesystem::temp_directory_path() / fmt::format("tovra-kill-{}", ::getpid());
    std::filesystem::remove_all(dir);
    auto file = dir / "notification-clicks.json";
    ASSERT_TRUE(write_click_file(file, click_map_text(map_of(1))).ok());

    std::mt19937 rng(std::random_device {}());
    std::uniform_int_distribution<int> delay_us(0, 30'000);
    int kills = 0;
    for (int round = 0; round < 150; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Sizes 1..50, so a file of any state holds at least one entry.
            for (int i = 0;; i = (i + 7) % 50)
                (void)write_click_file(file, click_map_text(map_of(i + 1)));
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        kills += WIFSIGNALED(status) ? 1 : 0;

        auto text = read(file);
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
