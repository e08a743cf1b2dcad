// The one logger: the line format every output shares, the level, the observer, and a
// file that rotates keeping one older file.
#include "framework/log.h"
#include "framework/testing/testing.h"
#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

namespace log = fw::log;

const std::regex LINE(
    R"(^\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[([^\]]*)\]\[(ERROR|WARN|INFO)\] (.*)$)");

std::string utc_stamp(std::time_t t)
{
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "[%Y-%m-%d][%H:%M:%S]", &tm);
    return buf;
}

std::vector<std::string> read_lines(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(Log, EscapedValuesStayOnTheirLine)
{
    struct Case {
        std::string value, logged;
    };
    const Case cases[] = {
        { "plain, \xc3\xbcnicode \xe5\xad\x97 and a \\ backslash",
            "plain, \xc3\xbcnicode \xe5\xad\x97 and a \\ backslash" },
        { std::string("\0", 1), "\\u{0}" },
        { "a\nb\r\tc", "a\\nb\\r\\tc" },
        { "\x1b[31mred\x07", "\\u{1b}[31mred\\u{7}" },
        { "\x1f \x7f", "\\u{1f} \\u{7f}" },
        { "\xc2\x80\xc2\x85\xc2\x9f", "\\u{80}\\u{85}\\u{9f}" }, // C1, NEL among them
        { "\xc2\xa0", "\xc2\xa0" }, // a no-break space is text
        { "\xe2\x80\xa8|\xe2\x80\xa9", "\\u{2028}|\\u{2029}" },
        { "\xff\xc3(", "\\xff\\xc3(" }, // not UTF-8
        { "\xed\xa0\x80", "\\xed\\xa0\\x80" }, // a surrogate
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log::escaped(c.value), c.logged) << c.logged;
        auto line = log::format_line(log::Level::Warn, "t", log::escaped(c.value));
        for (unsigned char ch : line)
            EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << line;
    }
}

TEST(Log, LineCarriesUtcDateTimeTargetAndLevel)
{
    const auto before = std::time(nullptr);
    const auto line
        = log::format_line(log::Level::Warn, "tovra_desktop_lib::update", "update: already under way");
    const auto after = std::time(nullptr);

    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, LINE)) << line;
    const std::string stamp = line.substr(0, 22);
    EXPECT_TRUE(stamp == utc_stamp(before) || stamp == utc_stamp(after)) << stamp;
    EXPECT_EQ(line.substr(22), "[tovra_desktop_lib::update][WARN] update: already under way");

    EXPECT_TRUE(log::format_line(log::Level::Error, "t", "m").ends_with("[t][ERROR] m"));
    EXPECT_TRUE(log::format_line(log::Level::Info, "t", "m").ends_with("[t][INFO] m"));
}

TEST(Log, ObserverSeesInfoAndAboveOnly)
{
    fw::testing::LogCapture capture;
    log::info("a", "one {}", 1);
    log::warn("b", "two");
    log::error("c", "three");
    log::write(log::Level::Debug, "d", "dropped");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "one 1");
    EXPECT_EQ(records[0].level, log::Level::Info);
    EXPECT_EQ(records[1].target, "b");
    EXPECT_EQ(records[2].level, log::Level::Error);
}

TEST(Log, FileRotatesKeepingOneOlderFile)
{
    fw::testing::TestPaths paths;
    const auto dir = paths.root() / "logs";
    const auto file = dir / "Tovra.log";
    log::configure({ file, 600, false });

    std::vector<std::string> written;
    for (int i = 0; i < 60; ++i) {
        const std::string message = "line " + std::to_string(i) + " of the rotation test";
        log::info("tovra_desktop_lib", "{}", message);
        written.push_back(message);
    }
    log::write(log::Level::Debug, "tovra_desktop_lib", "a debug record");
    log::configure({}); // back to standard output only; closes the file

    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre("Tovra.1.log", "Tovra.log"));

    auto older = read_lines(dir / "Tovra.1.log");
    auto current = read_lines(file);
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(older.empty());
    EXPECT_LE(std::filesystem::file_size(file), 600u);
    EXPECT_LE(std::filesystem::file_size(dir / "Tovra.1.log"), 600u);

    // The two files hold the newest lines, in order, each in the one format.
    std::vector<std::string> messages;
    for (auto* lines : { &older, &current })
        for (auto& line : *lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, LINE)) << line;
            EXPECT_EQ(m[7], "tovra_desktop_lib");
            EXPECT_EQ(m[8], "INFO");
            messages.push_back(m[9]);
        }
    ASSERT_LT(messages.size(), written.size());
    EXPECT_TRUE(std::equal(messages.begin(), messages.end(), written.end() - messages.size()));
}

// The file is written only when it is a regular file of its own: a link at its name is
// never followed, a pipe never waited on. Anything else there is one warning, and the lines
// go on to standard output.
TEST(Log, TheFileIsNeverALinkOrAPipe)
{
    fw::testing::TestPaths paths;
    const auto dir = paths.root() / "logs";
    const auto file = dir / "Tovra.log";
    const auto target = paths.root() / "target";
    const auto nowhere = paths.root() / "nowhere";
    namespace fs = std::filesystem;
    const std::pair<const char*, std::function<void()>> obstacles[] = {
        { "a link", [&] { fs::create_symlink(target, file); } },
        { "a dangling link", [&] { fs::create_symlink(nowhere, file); } },
        { "a hard link", [&] { fs::create_hard_link(target, file); } },
        { "a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); } },
        { "a directory", [&] { fs::create_directories(file / "inside"); } },
    };
    for (const auto& [what, place] : obstacles) {
        SCOPED_TRACE(what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        tovra::testing::write_file(target, "keep me");
        place();
        fw::testing::LogCapture capture;
        bool waited = tovra::testing::waited_on_pipe(file, [&] { log::configure({ file, 600, false }); });
        log::info("tovra_desktop_lib", "a line after the warning");
        log::configure({});
        EXPECT_FALSE(waited) << "the logger waited on the pipe";
        EXPECT_EQ(tovra::testing::read_file(target), "keep me");
        EXPECT_FALSE(fs::exists(nowhere));
        auto warnings = capture.matching("cannot open the log file ");
        EXPECT_EQ(warnings.size(), 1u);
        if (warnings.size() != 1)
            continue;
        EXPECT_EQ(warnings[0].level, log::Level::Warn);
        EXPECT_TRUE(warnings[0].message.starts_with("cannot open the log file " + file.string() + ": "))
            << warnings[0].message;
        EXPECT_TRUE(warnings[0].message.ends_with("; logging to standard output only"))
            << warnings[0].message;
    }

    // A file of its own, new or from an earlier run, is the user's alone.
    for (bool earlier : { false, true }) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (earlier) {
            tovra::testing::write_file(file, "");
            fs::permissions(file,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                    | fs::perms::others_read);
        }
        fw::testing::LogCapture capture;
        log::configure({ file, 600, false });
        log::info("tovra_desktop_lib", "kept");
        log::configure({});
        EXPECT_THAT(capture.matching("cannot open"), ::testing::IsEmpty());
        EXPECT_TRUE(tovra::testing::read_file(file).ends_with("[tovra_desktop_lib][INFO] kept\n"));
        EXPECT_EQ(
            fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << "earlier: " << earlier;
    }
}

// Any thread may log while another configures the logger or swaps the observer: no line is
// lost to a torn write or mixed with another (ThreadSanitizer checks the rest).
TEST(Log, AnyThreadLogsWhileTheLoggerChanges)
{
    fw::testing::TestPaths paths;
    const auto dir = paths.root() / "logs";
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };
    std::atomic<int> observed { 0 };
    std::thread changer([&] {
        for (int round = 0; !stop.load(); ++round) {
            log::configure({ dir / ("Tovra-" + std::to_string(round % 3) + ".log"), 10'000'000, false });
            log::set_observer([&](log::Level, std::string_view, std::string_view) { observed.fetch_add(1); });
            log::set_observer(nullptr);
            rounds.fetch_add(1);
        }
    });
    while (rounds.load() == 0)
        std::this_thread::yield();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 300; ++i)
                log::info("tovra_desktop_lib", "thread {} line {}", t, i);
        });
    for (auto& w : writers)
        w.join();
    stop.store(true);
    changer.join();
    log::configure({});

    std::size_t lines = 0;
    for (auto& e : std::filesystem::directory_iterator(dir))
        for (auto& line : read_lines(e.path())) {
            ++lines;
            EXPECT_TRUE(std::regex_match(line, LINE)) << line;
        }
    // Every line reached one of the files, whole.
    EXPECT_EQ(lines, 1200u);
    EXPECT_GT(rounds.load(), 1);
}

} // namespace
