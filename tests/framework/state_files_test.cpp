// Reading what comes from outside: JSON nested beyond the bound is refused before anything
// is built, state files of every odd kind read as an error or nothing (never a wait or an
// exception), and a write replaces the file whole, never through a link.
#include "framework/files.h"
#include "framework/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {
namespace {

std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]")
{
    std::string s;
    for (std::size_t i = 0; i < depth; ++i)
        s += open;
    s += "1";
    for (std::size_t i = 0; i < depth; ++i)
        s += close;
    return s;
}

TEST(BoundedJson, DepthCountsOnlyBracketsOutsideStrings)
{
    EXPECT_EQ(json_depth("1"), 0u);
    EXPECT_EQ(json_depth(R"({"a":[1,{"b":[]}]})"), 4u);
    EXPECT_EQ(json_depth(R"({"a":"[[[[{{{{"})"), 1u);
    EXPECT_EQ(json_depth(R"({"a":"\"[[[["})"), 1u); // an escaped quote does not end the string
    EXPECT_EQ(json_depth(R"(["\\",[[]]])"), 3u); // an escaped backslash does
    EXPECT_EQ(json_depth("]]]][["), 2u); // unbalanced text never wraps the count
    EXPECT_EQ(json_depth(nested(1'000'000), 64), 65u); // counting stops past the limit
}

TEST(BoundedJson, RefusesDeepTextAndParsesTheRest)
{
    EXPECT_EQ(parse_json(nested(MAX_JSON_DEPTH)).dump().size(), 2 * MAX_JSON_DEPTH + 1);
    EXPECT_TRUE(parse_json(nested(MAX_JSON_DEPTH + 1)).is_discarded());
    // Deep enough to overflow the stack of any thread if it were built; also unterminated.
    EXPECT_TRUE(parse_json(nested(1'000'000, "{\"a\":", "}")).is_discarded());
    EXPECT_TRUE(parse_json(std::string(1'000'000, '[')).is_discarded());
    EXPECT_TRUE(parse_json("{\"a\":").is_discarded());
    EXPECT_TRUE(parse_json("").is_discarded());
    auto ok = parse_json(R"({"id":1,"cmd":"notify","args":{"title":"[{"}})");
    ASSERT_TRUE(ok.is_object());
    EXPECT_EQ(ok["args"]["title"], "[{");
}

class StateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / fmt::format("tovra-state-files-{}", ::getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    static std::string read(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::filesystem::path dir;
};

TEST_F(StateFiles, EveryOddKindOfFileIsAnErrorOrNothing)
{
    std::ofstream(dir / "plain") << "content";
    std::ofstream(dir / "big") << std::string(5000, 'x');
    std::filesystem::create_directory(dir / "dir");
    std::ofstream(dir / "a-file") << "x";
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_symlink(dir / "loop-b", dir / "loop-a");
    std::filesystem::create_symlink(dir / "loop-a", dir / "loop-b");
    std::filesystem::create_symlink(dir / "plain", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0); // no writer: a blocking open would hang

    struct Case {
        const char* name;
        std::optional<std::string> content; // nullopt: an error
        bool exists = true;
    };
    const Case cases[] = {
        { "plain", "content" },
        { "link", "content" },
        { "missing", std::nullopt, false },
        { "dangling", std::nullopt, false },
        { "big", std::nullopt },
        { "dir", std::nullopt },
        { "a-file/child", std::nullopt },
        { "loop-a", std::nullopt },
        { "fifo", std::nullopt },
    };
    for (const auto& c : cases) {
        auto r = read_state_file(dir / c.name, 4096);
        if (!c.exists) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.message();
            EXPECT_EQ(*r, std::nullopt) << c.name;
        } else if (c.content) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.message();
            EXPECT_EQ(*r, c.content) << c.name;
        } else {
            EXPECT_FALSE(r.ok()) << c.name;
        }
    }
    EXPECT_EQ(read_state_file(dir / "dir", 10).message(), "a directory, not a file");
    EXPECT_EQ(read_state_file(dir / "big", 4999).message(), "larger than 4999 bytes");
    EXPECT_EQ(read_state_file(dir / "big", 5000)->value().size(), 5000u);

    // In pieces, with the same bound.
    std::size_t total = 0;
    auto count = [&](std::string_view piece) { total += piece.size(); };
    auto whole = read_state_file_chunks(dir / "big", 5000, count);
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(*whole);
    EXPECT_EQ(total, 5000u);
}

TEST_F(StateFiles, AFileLargerThanItsBoundIsNeverReadToItsEnd)
{
    // 20 GB that cost nothing on disk: refused by its size, before a byte is read.
    const auto huge = dir / "huge";
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, 20ull << 30);
    std::size_t total = 0;
    auto count = [&](std::string_view piece) { total += piece.size(); };
    auto chunks = read_state_file_chunks(huge, 64 * 1024, count);
    ASSERT_FALSE(chunks.ok());
    EXPECT_EQ(chunks.message(), "larger than 65536 bytes");
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(read_state_file(huge, 64 * 1024).message(), "larger than 65536 bytes");

    // A file whose size tells nothing (it grows while it is read; this one is made as it
    // is read and says it is empty) is read up to the bound and no further.
    const std::filesystem::path made_while_read = "/proc/self/maps";
    ASSERT_EQ(std::filesystem::file_size(made_while_read), 0u);
    ASSERT_GT(read(made_while_read).size(), 100u);
    total = 0;
    chunks = read_state_file_chunks(made_while_read, 100, count);
    ASSERT_FALSE(chunks.ok());
    EXPECT_EQ(chunks.message(), "larger than 100 bytes");
    EXPECT_LE(total, 100u);
}

TEST_F(StateFiles, AWriteReplacesTheNameAndNeverFollowsALink)
{
    std::ofstream(dir / "target") << "keep me";
    std::filesystem::create_symlink(dir / "target", dir / "state");
    ASSERT_TRUE(write_file_atomic(dir / "state", "new").ok());
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "state"));
    EXPECT_EQ(read(dir / "state"), "new");
    EXPECT_EQ(read(dir / "target"), "keep me");
    EXPECT_EQ(names(), (std::vector<std::string> { "state", "target" })); // no temporary left behind

    // Missing directories are made; a directory in the way, or a parent that is a file, is an
    // error that leaves nothing behind.
    ASSERT_TRUE(write_file_atomic(dir / "a" / "b" / "state", "x").ok());
    EXPECT_EQ(read(dir / "a" / "b" / "state"), "x");
    std::filesystem::create_directory(dir / "taken");
    EXPECT_FALSE(write_file_atomic(dir / "taken", "x").ok());
    EXPECT_FALSE(write_file_atomic(dir / "target" / "child", "x").ok());
    EXPECT_EQ(names(), (std::vector<std::string> { "a", "state", "taken", "target" }));
}

} // namespace
} // namespace fw
