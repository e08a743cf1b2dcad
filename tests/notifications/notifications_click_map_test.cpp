// The click map: its file format, loading, pruning bounds, saving through a temporary
// sibling, and the one-shot lookup of a click.
#include "notifications/click_map.h"
#include "notifications/notification_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

namespace tovra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// NOW equals the shell's NOW_SECS. WEEK is 7 × 86,400 = 604,800 s, the age bound the prune tests
// probe on each side.
constexpr uint64_t NOW = 1'700'000'000;
constexpr uint64_t WEEK = 604'800;

// Keeps the stored order, so comparisons check order as well as membership.
std::vector<std::string> ids(const ClickMap& m)
{
    std::vector<std::string> out;
    for (const auto& c : m.pending)
        out.push_back(c.id);
    return out;
}

// Left-pads the decimal number with 'A' to 16 characters: id_n(7) gives "AAAAAAAAAAAAAAA7" and
// id_n(59) gives "AAAAAAAAAAAAAA59". Distinct n give distinct ids.
std::string id_n(int n)
{
    auto s = std::to_string(n);
    return std::string(16 - s.size(), 'A') + s;
}

// Builds one entry by plain concatenation, with no escaping. `at` goes in raw, so a case can plant
// a negative number, a float or a quoted string.
std::string entry(std::string_view n, std::string_view route, std::string_view at)
{
    return "{\"n\":\"" + std::string(n) + "\",\"route\":\"" + std::string(route)
        + "\",\"at\":" + std::string(at) + "}";
}

// `v` is also inserted raw (default "1"), so cases can give it as 2, 1.0 or a string. Entries are
// joined with commas.
std::string file_of(const std::vector<std::string>& entries, std::string_view v = "1")
{
    std::string s = "{\"v\":" + std::string(v) + ",\"clicks\":[";
    for (std::size_t i = 0; i < entries.size(); ++i)
        s += (i ? "," : "") + entries[i];
    return s + "]}";
}

// Keys come out in sorted order, and the text has no trailing newline. The empty map is
// {"clicks":[],"v":1}: 19 bytes.
TEST(ClickMapFile, ExampleIs88BytesAndEmptyIs19)
{
    ClickMap m;
    m.pending.push_back({ Route { Route::Kind::Conversation, { "abc" } }, "AbCdEfGh12345678", 1700000000 });
    auto text = click_map_text(m);
    EXPECT_EQ(
        text, R"({"clicks":[{"at":1700000000,"n":"AbCdEfGh12345678","route":"/?conversation=abc"}],"v":1})");
    EXPECT_EQ(text.size(), 88u);
    EXPECT_EQ(click_map_text(ClickMap {}), R"({"clicks":[],"v":1})");

    // And it reads back to the same entry.
    auto back = load_click_map(text, 1700000000);
    ASSERT_EQ(back.pending.size(), 1u);
    EXPECT_EQ(back.pending[0].target, m.pending[0].target);
    EXPECT_EQ(back.pending[0].at, 1700000000u);
    EXPECT_THAT(back.evicted, IsEmpty());
}

TEST(ClickMapFile, LoadTable)
{
    const std::string a = id_n(1), b = id_n(2), c = id_n(3);
    const std::string now = std::to_string(NOW);
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> pending;
    };
    // From the table, a file is refused whole when `v` is not the integer 1, when text other than
    // white space follows the object, or when `clicks` is missing or not an array. A single bad
    // element is skipped while its neighbours stay. An `n` must be 16 characters with no '_'. `at`
    // must be a non-negative integer that fits in 64 bits. Refusals never show up in `evicted`.
    const Case cases[] = {
        { "valid", file_of({ entry(a, "/", now), entry(b, "/chat/x", now) }), { a, b } },
        { "v 2", file_of({ entry(a, "/", now) }, "2"), {} },
        { "v 1.0", file_of({ entry(a, "/", now) }, "1.0"), {} },
        { "v string", file_of({ entry(a, "/", now) }, "\"1\""), {} },
        { "no v", "{\"clicks\":[" + entry(a, "/", now) + "]}", {} },
        { "trailing text", file_of({ entry(a, "/", now) }) + "x", {} },
        { "trailing white space", file_of({ entry(a, "/", now) }) + " \n\t", { a } },
        { "not json", "{\"v\":1,", {} },
        { "empty text", "", {} },
        { "array top level", "[1]", {} },
        { "clicks missing", "{\"v\":1}", {} },
        { "clicks not an array", "{\"v\":1,\"clicks\":{}}", {} },
        { "element not an object", file_of({ "7", "\"x\"", entry(a, "/", now) }), { a } },
        { "n of 15", file_of({ entry(a.substr(1), "/", now), entry(b, "/", now) }), { b } },
        { "n of 17", file_of({ entry(a + "A", "/", now) }), {} },
        { "n with _", file_of({ entry("AAAAAAAAAAAAAAA_", "/", now) }), {} },
        { "n not a string", file_of({ "{\"n\":5,\"route\":\"/\",\"at\":" + now + "}" }), {} },
        { "route refused", file_of({ entry(a, "/chat/x/", now), entry(b, "/?bogus=1", now) }), {} },
        { "route empty", file_of({ entry(a, "", now) }), {} },
        { "at negative", file_of({ entry(a, "/", "-1") }), {} },
        { "at float", file_of({ entry(a, "/", now + ".0") }), {} },
        { "at string", file_of({ entry(a, "/", "\"" + now + "\"") }), {} },
        { "at above u64", file_of({ entry(a, "/", "18446744073709551616") }), {} },
        { "extra members ignored",
            file_of({ "{\"n\":\"" + a + "\",\"route\":\"/\",\"at\":" + now + ",\"x\":[]}" }), { a } },
        { "duplicate id: later wins at its place",
            file_of({ entry(a, "/", now), entry(b, "/", now), entry(a, "/chat/z", now) }), { b, a } },
    };
    for (const auto& c : cases) {
        auto m = load_click_map(c.text, NOW);
        EXPECT_EQ(ids(m), c.pending) << c.name;
        EXPECT_THAT(m.evicted, IsEmpty()) << c.name;
    }
    // The last case is the duplicate one. The surviving `a` carries the later route, /chat/z,
    // parsed as Chat with "z".
    auto dup = load_click_map(cases[std::size(cases) - 1].text, NOW);
    EXPECT_EQ(dup.pending.back().target, (Route { Route::Kind::Chat, { "z" } }));
}

// Entries are 60 s down to 1 s old, all within the week, so only the count limit of 50 acts. It
// removes the first ten in file order and reports them in that order.
TEST(ClickMapFile, SixtyEntriesKeepTheLastFiftyAndEvictTheFirstTen)
{
    std::vector<std::string> entries;
    for (int i = 0; i < 60; ++i)
        entries.push_back(entry(id_n(i), "/", std::to_string(NOW - 60 + i)));
    auto m = load_click_map(file_of(entries), NOW);
    ASSERT_EQ(m.pending.size(), 50u);
    EXPECT_EQ(m.pending.front().id, id_n(10));
    EXPECT_EQ(m.pending.back().id, id_n(59));
    std::vector<std::string> first_ten;
    for (int i = 0; i < 10; ++i)
        first_ten.push_back(id_n(i));
    EXPECT_EQ(m.evicted, first_ten);
}

TEST(ClickMapFile, LoadTimeGrowsLinearlyWithTheEntries)
{
    // A tampered file with 50,000 distinct ids (the shell writes at most 50): each one
    // must cost the same as in a file of 50, not grow with those taken before it.
    auto file_with = [](int n) {
        std::vector<std::string> entries;
        for (int i = 0; i < n; ++i)
            entries.push_back(entry(id_n(i), "/?piece=p" + std::to_string(i), std::to_string(NOW)));
        return file_of(entries);
    };
    // The large file has 1,000 times the entries. Linear work gives a ratio near 1,000 and
    // pairwise comparison near 1,000,000; the 10,000 bound separates the two.
    const std::string small = file_with(50), large = file_with(50'000);
    // Best of a few rounds: the machine is shared, the fastest round is the least disturbed.
    auto seconds_per_load = [](const std::string& text, int loads, int rounds) {
        double best = 1e9;
        for (int r = 0; r < rounds; ++r) {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < loads; ++i)
                EXPECT_EQ(load_click_map(text, NOW).pending.size(), 50u);
            best = std::min(
                best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best / loads;
    };
    // 200 small loads per round make the time measurable; one large load per round is enough.
    double per_small = seconds_per_load(small, 200, 5);
    double per_large = seconds_per_load(large, 1, 3);
    // 1,000 times the entries: about 1,000 times the time when linear, about a million
    // times when each entry is compared with every earlier one.
    EXPECT_LT(per_large / per_small, 10'000.0) << per_small << " s vs " << per_large << " s";

    // Of 50,000 entries, ids 49,950 to 49,999 stay and the other 49,950 are evicted.
    auto m = load_click_map(large, NOW);
    EXPECT_EQ(m.pending.front().id, id_n(49'950));
    EXPECT_EQ(m.pending.back().id, id_n(49'999));
    EXPECT_EQ(m.evicted.size(), 49'950u);
}

TEST(ClickMapPrune, AgeAndFutureBounds)
{
    struct Case {
        uint64_t now, at;
        bool kept;
    };
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // An entry is kept when its age is below WEEK and it is at most WEEK in the future; both
    // bounds include the edge that stays. When now is max, now + WEEK saturates to max, so an `at`
    // of max is kept. When now is 0, WEEK ahead is kept and WEEK + 1 is not.
    const Case cases[] = {
        { NOW, NOW - (WEEK - 1), true }, // 604,799 s old
        { NOW, NOW - WEEK, false }, // 604,800 s old
        { NOW, NOW + WEEK, true }, // 604,800 s ahead
        { NOW, NOW + WEEK + 1, false }, // 604,801 s ahead
        { NOW, NOW, true },
        { 0, WEEK, true }, // a clock before 1970 reads 0
        { 0, WEEK + 1, false },
        { max, max, true }, // the horizon saturates instead of wrapping
        { max - 5, max, true },
        { max, 0, false },
    };
    for (const auto& c : cases) {
        ClickMap m;
        m.pending.push_back({ Route {}, id_n(1), c.at });
        prune_click_map(m, c.now);
        EXPECT_EQ(m.pending.size(), c.kept ? 1u : 0u) << "now " << c.now << " at " << c.at;
        EXPECT_EQ(m.evicted.size(), c.kept ? 0u : 1u);
    }
}

// 52 fresh entries with falling `at`, plus one a week old. The age check evicts ZZZ first. The
// count limit then drops id_n(0) and id_n(1), the first inserted, even though they carry the
// largest `at`.
TEST(ClickMapPrune, CountLimitDropsEarliestInsertedNotSmallestAt)
{
    ClickMap m;
    for (int i = 0; i < 52; ++i)
        m.pending.push_back({ Route {}, id_n(i), NOW - static_cast<uint64_t>(i) }); // newest first by time
    m.pending.push_back({ Route {}, "ZZZZZZZZZZZZZZZZ", NOW - WEEK }); // too old: dropped by age first
    prune_click_map(m, NOW);
    EXPECT_EQ(m.pending.size(), 50u);
    EXPECT_THAT(m.evicted, ElementsAre("ZZZZZZZZZZZZZZZZ", id_n(0), id_n(1)));
}

// The click map of the shell as setup left it (its file in the data directory).
struct ShellFixture : ::testing::Test {
    void TearDown() override { EXPECT_TRUE(app->wait_idle()); }

    // Members start in declaration order. `s` builds and starts the app, and the fields after it
    // copy its app, state, centre and paths.
    testing::NotificationApp s;
    std::shared_ptr<fw::testing::TestApp> app = s.app;
    std::shared_ptr<NotificationState> state = app->try_state<NotificationState>();
    std::shared_ptr<fw::testing::NotificationCenterFake> centre = s.centre;
    std::filesystem::path dir = s.data_dir(), file = s.click_file();
    fw::testing::LogCapture log;
};

// The exact text is on disk, no ".tmp" sibling is left behind, and no log line mentions the click
// map.
TEST_F(ShellFixture, SaveWritesThroughTheSiblingAndCreatesTheDirectory)
{
    ClickMap m;
    m.pending.push_back({ Route { Route::Kind::Settings, {} }, "AbCdEfGh12345678", 5 });
    save_click_map(*state, click_snapshot(m));
    EXPECT_EQ(testing::read_file(file),
        R"({"clicks":[{"at":5,"n":"AbCdEfGh12345678","route":"/?settings=notifications"}],"v":1})");
    EXPECT_FALSE(std::filesystem::exists(dir / "notification-clicks.json.tmp"));
    EXPECT_THAT(log.matching("click map"), IsEmpty());
}

TEST(ClickMapSave, NothingIsWrittenWithoutAClickFile)
{
    // Started without a data directory: setup kept no click file.
    testing::NotificationApp s(false);
    // This must come before start(), which the `false` constructor allows. The Data directory is
    // cleared before setup runs.
    s.app->paths().set(fw::testing::TestPaths::Dir::Data, std::nullopt);
    ASSERT_TRUE(s.start().ok());
    auto state = s.app->try_state<NotificationState>();
    ASSERT_TRUE(state);
    fw::testing::LogCapture log;
    ClickMap m;
    m.pending.push_back({ Route {}, "AbCdEfGh12345678", 5 });
    save_click_map(*state, click_snapshot(m));
    // Neither the direct save nor the background save creates the directory or logs any record.
    save_click_map_later(state, click_snapshot(m));
    EXPECT_TRUE(s.app->wait_idle());
    EXPECT_FALSE(std::filesystem::exists(s.data_dir()));
    EXPECT_THAT(log.records(), IsEmpty());
}

TEST_F(ShellFixture, AnOlderSnapshotNeverOverwritesANewerOne)
{
    ClickMap m;
    m.pending.push_back({ Route {}, "AAAAAAAAAAAAAAAA", NOW });
    auto older = click_snapshot(m);
    m.pending.push_back({ Route {}, "BBBBBBBBBBBBBBBB", NOW });
    auto newer = click_snapshot(m);
    // The threads hand them in the wrong order: the newer reaches the writer first.
    save_click_map(*state, newer);
    save_click_map(*state, older);
    EXPECT_THAT(ids(load_click_map(testing::read_file(file), NOW)),
        ElementsAre("AAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBB"));

    // Many saves racing on blocking workers: the file ends as the last change made.
    for (int i = 0; i < 40; ++i) {
        ClickSave save;
        {
            std::lock_guard g(state->clicks.lock);
            auto& map = state->clicks.value;
            map.pending.clear();
            auto n = std::to_string(i);
            // The id is "ID" plus i zero-padded to 14 digits. For i = 39 this gives
            // "ID00000000000039", 16 characters.
            map.pending.push_back({ Route {}, "ID" + std::string(14 - n.size(), '0') + n, NOW });
            // The snapshot is taken under the same lock as the change, which ties its order to the
            // change. The 40 saves may then finish in any order, and the file still ends with i =
            // 39.
            save = click_snapshot(map);
        }
        save_click_map_later(state, std::move(save));
    }
    ASSERT_TRUE(app->wait_idle());
    EXPECT_THAT(ids(load_click_map(testing::read_file(file), NOW)), ElementsAre("ID00000000000039"));
}

// A save that cannot finish (the name or the temporary name taken by a directory) warns,
// keeps what was on disk, so that the next start loads the old state, and leaves nothing.
TEST_F(ShellFixture, AFailedSaveKeepsTheOldFileAndWarns)
{
    const std::string old_text = R"({"clicks":[{"at":1700000000,"n":"AbCdEfGh12345678","route":"/"}],"v":1})";
    const auto tmp = dir / "notification-clicks.json.tmp";
    ClickMap m;
    m.pending.push_back({ Route { Route::Kind::Piece, { "p1" } }, "QQQQQQQQQQQQQQQQ", NOW });
    for (const auto& taken : { file, tmp }) {
        SCOPED_TRACE(taken.filename().string());
        // Each round starts from an empty folder, so the first round leaves nothing behind for the
        // second.
        std::filesystem::remove_all(dir);
        // A non-empty directory takes the name. Afterwards the test checks that the directory is
        // still there.
        std::filesystem::create_directories(taken / "occupied");
        if (taken == tmp)
            testing::write_file(file, old_text);
        log.clear();
        save_click_map(*state, click_snapshot(m));
        auto warnings = log.matching("notifications: could not keep the click map: ");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, fw::log::Level::Warn);
        EXPECT_EQ(warnings[0].target, "tovra_desktop_lib");
        EXPECT_TRUE(std::filesystem::is_directory(taken / "occupied"));
        if (taken == tmp)
            EXPECT_THAT(ids(load_click_map(testing::read_file(file), NOW)), ElementsAre("AbCdEfGh12345678"));
        else
            EXPECT_FALSE(std::filesystem::exists(tmp));
    }
}

// A link planted at the temporary name is replaced, never written through; the file is the
// user's alone.
TEST_F(ShellFixture, ALinkAtTheTemporaryNameIsNeverWrittenThrough)
{
    std::filesystem::create_directories(dir);
    // The link target sits outside the data directory. Afterwards its content must be unchanged,
    // the link must be gone, and the file must have owner read and write only.
    const auto target = dir.parent_path() / "elsewhere";
    testing::write_file(target, "keep me");
    std::filesystem::create_symlink(target, dir / "notification-clicks.json.tmp");
    ClickMap m;
    m.pending.push_back({ Route {}, "AbCdEfGh12345678", NOW });
    save_click_map(*state, click_snapshot(m));
    EXPECT_EQ(testing::read_file(target), "keep me");
    EXPECT_EQ(testing::read_file(file), click_map_text(m));
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(dir / "notification-clicks.json.tmp")));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_THAT(log.matching("click map"), IsEmpty());
}

TEST_F(ShellFixture, TakeClickOnceSavesAndRemovesPrunedInTheBackground)
{
    {
        std::lock_guard g(state->clicks.lock);
        state->clicks.value.pending.push_back({ Route {}, "OLDOLDOLDOLDOLD1", NOW - WEEK });
        state->clicks.value.pending.push_back(
            { Route { Route::Kind::Space, { "s" } }, "AbCdEfGh12345678", NOW - 10 });
    }
    // The lowercase id misses, because ids compare case-sensitively. The lookup still prunes the
    // week-old entry, and its withdrawal reaches the centre only after the worker finishes and
    // drain() runs the main-thread queue.
    EXPECT_FALSE(take_click(app, "abcdefgh12345678")) << "ids compare case-sensitively";
    EXPECT_TRUE(app->wait_idle());
    app->drain(); // the withdrawal, queued for the main thread by the worker
    EXPECT_THAT(centre->removed(), ElementsAre("OLDOLDOLDOLDOLD1"));

    // The matching id returns its route once. The emptied map is then saved, and a second take
    // finds nothing.
    auto got = take_click(app, "AbCdEfGh12345678");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Route { Route::Kind::Space, { "s" } }));
    EXPECT_TRUE(app->wait_idle());
    EXPECT_EQ(testing::read_file(file), R"({"clicks":[],"v":1})");
    EXPECT_FALSE(take_click(app, "AbCdEfGh12345678"));
}

TEST_F(ShellFixture, TakeClickPrunesBeforeItLooks)
{
    {
        std::lock_guard g(state->clicks.lock);
        // Exactly WEEK old, this entry is pruned before the lookup, so even its own id misses, and
        // it is withdrawn.
        state->clicks.value.pending.push_back({ Route {}, "AbCdEfGh12345678", NOW - WEEK });
    }
    EXPECT_FALSE(take_click(app, "AbCdEfGh12345678"));
    EXPECT_TRUE(app->wait_idle());
    app->drain();
    EXPECT_THAT(centre->removed(), ElementsAre("AbCdEfGh12345678"));
}

} // namespace
} // namespace tovra
