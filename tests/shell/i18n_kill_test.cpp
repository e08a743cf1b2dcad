// A process killed at any moment while it remembers the language never leaves an empty or
// torn "ui-language": children remember languages in a loop and are killed at random times;
// after each kill the file holds one whole code, and the next start reads it.
#include "shell/i18n.h"
#include "support/files.h"
#include "support/kill.h"
#include "support/shell_app.h"

#include <gtest/gtest.h>

#include <random>

namespace tovra {
namespace {

TEST(LanguageFileUnderKill, AlwaysOneWholeCode)
{
    // Not started: the children fork from a process with no threads of the app's.
    testing::ShellApp t;
    const auto& app = t.app;
    auto dir = t.config_dir();
    auto file = t.language_file();
    remember_language(app, "en");

    const std::vector<std::string> codes(UI_LANGUAGES.begin(), UI_LANGUAGES.end());
    std::mt19937 rng(std::random_device {}());
    std::size_t next = 0;
    constexpr int ROUNDS = 200;
    int kills = 0, mid_write = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto kill = testing::kill_while_writing(
            [&] { remember_language(app, codes[next++ % codes.size()]); }, rng, 20'000);
        kills += kill.killed;
        mid_write += kill.mid_write;

        std::string text = testing::read_file(file);
        ASSERT_NE(std::find(codes.begin(), codes.end(), text), codes.end())
            << "round " << round << ": \"" << text << "\"";
        ASSERT_EQ(setup_language(app), text) << "round " << round;
    }
    EXPECT_EQ(kills, ROUNDS);
    // The rounds that tested something: most kills must meet a write under way.
    EXPECT_GT(mid_write, ROUNDS / 2) << mid_write << " of " << ROUNDS << " kills met a write under way";
    // At most the one temporary sibling is left by a kill.
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++names;
    EXPECT_LE(names, 2u);
}

} // namespace
} // namespace tovra
