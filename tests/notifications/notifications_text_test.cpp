// The pure rules of the notification commands: text cleaning, the sliding-window limit,
// argument validation and click ids.
#include "framework/notifications.h"
#include "notifications/notify.h"
#include "notifications/rate_limiter.h"
#include "notifications/show.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tovra {
namespace {

TEST(CleanText, Table)
{
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    const std::string a100(100, 'a');
    const std::string cut_on_space = std::string(79, 'x') + " yz";
    const Case cases[] = {
        { "Hello", 80, "Hello" }, { "  \t Hello \n ", 80, "Hello" }, { "two\twords", 80, "two words" },
        { "line\r\nbreak", 80, "line  break" }, // one space each, not collapsed
        { "zero\u200Bwidth", 80, "zerowidth" }, // U+200B dropped
        { "soft\u00ADhyphen", 80, "softhyphen" }, // U+00AD
        { "\u202Eevil\u202C", 80, "evil" }, // bidi overrides
        { "tag\U000E0041s", 80, "tags" }, // tag characters
        { "bom\uFEFF", 80, "bom" }, { "\u0600x\u0605", 80, "x" }, { "\U0001D173note\U0001D17A", 80, "note" },
        { "\u200B\u2060\uFEFF", 80, "" }, // format only: empty
        { " \t\u00A0\u3000 ", 80, "" }, // white space only: empty
        { "a\u2028b\u2029c", 80, "a b c" }, // separators become spaces
        { "ctl\u0085x\u009Fy\u007Fz", 80, "ctl x y z" }, // C1 controls and DEL
        { "nbsp\u00A0kept", 80, "nbsp\u00A0kept" }, // white space inside stays
        { "\u2003em\u2003", 80, "em" }, // U+2003 trimmed at the ends
        { a100, 80, std::string(80, 'a') },
        { cut_on_space, 80, std::string(79, 'x') }, // the cut ends in a space
        { std::string(240, 'b') + "c", 240, std::string(240, 'b') },
        { "\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9" }, // characters, not bytes
        { "\U0001F600\U0001F600", 1, "\U0001F600" }, { "bad\xFFutf8", 80, "bad\uFFFDutf8" }, { "", 80, "" },
        { "\u180E\u061C\u06DD\u070F\u0890\u0891\u08E2\U000110BD\U000110CD\U00013430\U0001343F\U0001BCA0"
          "\U0001BCA3\U000E0001\U000E007F",
            80, "" },
        { "\uFFF9\uFFFA\uFFFB\u2066\u206F\u2064ok", 80, "ok" },
        { "\u2065x", 80, "\u2065x" }, // unassigned between the ranges: kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_text(c.in, c.limit), c.out) << "input: " << c.in;
}

TEST(BodyMarkup, EscapesWhatAMarkupServerWouldReadAsTags)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        { "plain words", "plain words" },
        { "", "" },
        { "a < b & c > d", "a &lt; b &amp; c &gt; d" },
        { "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;" },
        { "<a href='https://evil.example/'>link</a>",
            "&lt;a href='https://evil.example/'&gt;link&lt;/a&gt;" },
        { "&amp; stays visible", "&amp;amp; stays visible" }, // an entity is shown as typed
        { "&#60;script&#x3e;", "&amp;#60;script&amp;#x3e;" },
        { R"("quotes" and 'apostrophes')", R"("quotes" and 'apostrophes')" }, // element content
        { "café 😀 <é>", "café 😀 &lt;é&gt;" }, // UTF-8 untouched
        { "<<>>&&", "&lt;&lt;&gt;&gt;&amp;&amp;" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::escape_body_markup(c.in), c.out) << "input: " << c.in;
}

TEST(ShowRequestFromArgs, TitleFirstThenPathThenBody)
{
    auto ok = ShowRequest::from_args(" Hi\tthere ", "Body\u200B text", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ShowRequest>(ok));
    const auto& r = std::get<ShowRequest>(ok);
    EXPECT_EQ(r.title, "Hi there");
    EXPECT_EQ(r.body, "Body text");
    EXPECT_EQ(r.target.kind, Route::Kind::Home);

    auto slash = ShowRequest::from_args("t", "", std::string_view("/"));
    ASSERT_TRUE(std::holds_alternative<ShowRequest>(slash));
    EXPECT_EQ(std::get<ShowRequest>(slash).target.kind, Route::Kind::Home);
    EXPECT_EQ(std::get<ShowRequest>(slash).body, "");

    auto chat = ShowRequest::from_args("t", "b", std::string_view("/chat/abc-1"));
    ASSERT_TRUE(std::holds_alternative<ShowRequest>(chat));
    EXPECT_EQ(std::get<ShowRequest>(chat).target, (Route { Route::Kind::Chat, { "abc-1" } }));

    using R = ShowRequest::Refusal;
    auto refusal = [](auto v) { return std::get<R>(v); };
    EXPECT_EQ(refusal(ShowRequest::from_args(" \u200B ", "b", std::string_view("/nope"))), R::EmptyTitle);
    EXPECT_EQ(refusal(ShowRequest::from_args("t", "b", std::string_view("/nope"))), R::BadPath);
    EXPECT_EQ(refusal(ShowRequest::from_args("t", "b", std::string_view(""))), R::BadPath);
    // The path is taken as sent: it is not cleaned.
    EXPECT_EQ(refusal(ShowRequest::from_args("t", "b", std::string_view(" /chat/abc"))), R::BadPath);
}

TEST(RateLimiter, SixPerSlidingMinuteAndOneLoggedRefusalPerMinute)
{
    using namespace std::chrono_literals;
    using D = RateDecision;
    const RateLimiter::Instant t0 {};
    RateLimiter l;
    struct Step {
        std::chrono::milliseconds at;
        D expect;
    };
    const Step steps[] = {
        { 0ms, D::Allow },
        { 1000ms, D::Allow },
        { 2000ms, D::Allow },
        { 3000ms, D::Allow },
        { 4000ms, D::Allow },
        { 5000ms, D::Allow },
        { 6000ms, D::RefuseAndLog }, // seventh in the minute, logged
        { 7000ms, D::RefuseQuietly }, // eighth, quiet
        { 59999ms, D::RefuseQuietly }, // the oldest is not yet 60 s old
        { 60000ms, D::Allow }, // exactly 60 s: the call at 0 no longer counts
        { 60500ms, D::RefuseQuietly }, // refusal log at 6 s is not yet 60 s old
        { 61000ms, D::Allow }, // the call at 1 s expired
        { 61500ms, D::RefuseQuietly },
        { 62000ms, D::Allow },
        { 63000ms, D::Allow },
        { 64000ms, D::Allow },
        { 65000ms, D::Allow }, // the window now holds 60..65 s
        { 65999ms, D::RefuseQuietly }, // 59.999 s since the logged refusal
        { 66000ms, D::RefuseAndLog }, // exactly 60 s since it: logged again
        { 67000ms, D::RefuseQuietly },
    };
    for (const auto& s : steps)
        EXPECT_EQ(l.check(t0 + s.at), s.expect) << "at " << s.at.count() << " ms";
    EXPECT_EQ(l.last_refusal_log, t0 + 66000ms);
}

TEST(RateLimiter, EarlierInstantCountsAsNoTimeElapsed)
{
    using namespace std::chrono_literals;
    const RateLimiter::Instant t0 = RateLimiter::Instant {} + 100s;
    RateLimiter l;
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(l.check(t0), RateDecision::Allow);
    EXPECT_EQ(l.check(t0 - 50s), RateDecision::RefuseAndLog);
    EXPECT_EQ(l.check(t0 - 90s), RateDecision::RefuseQuietly);
    EXPECT_EQ(l.calls.size(), 6u);
}

TEST(ClickId, MapsBytesUniformlyAndSkipsBiasedOnes)
{
    std::vector<uint8_t> bytes;
    for (uint8_t b = 0; b < 16; ++b)
        bytes.push_back(static_cast<uint8_t>(b * 16));
    // 0, 16, ..., 240: all below 248, each kept: index = byte % 62.
    std::span<const uint8_t> in(bytes);
    auto id = click_id_from_bytes(in);
    ASSERT_TRUE(id);
    std::string expect;
    for (auto b : bytes)
        expect.push_back(CLICK_ID_ALPHABET[b % 62]);
    EXPECT_EQ(*id, expect);
    EXPECT_TRUE(in.empty());

    // Bytes 248..255 would make "A".."H" likelier: they are dropped.
    std::vector<uint8_t> biased = { 248, 255, 61, 250 };
    biased.insert(biased.end(), 15, 0);
    std::span<const uint8_t> in2(biased);
    auto id2 = click_id_from_bytes(in2);
    ASSERT_TRUE(id2);
    EXPECT_EQ(*id2, "9" + std::string(15, 'A'));

    std::vector<uint8_t> short_bytes(20, 255);
    std::span<const uint8_t> in3(short_bytes);
    EXPECT_FALSE(click_id_from_bytes(in3));
}

TEST(ClickId, RandomIdsAreWellFormedAndDistinct)
{
    std::set<std::string> seen;
    std::map<char, int> counts;
    for (int i = 0; i < 2000; ++i) {
        auto id = random_click_id();
        ASSERT_TRUE(id) << id.message();
        ASSERT_EQ(id->size(), 16u);
        for (char c : *id) {
            ASSERT_NE(CLICK_ID_ALPHABET.find(c), std::string_view::npos);
            ++counts[c];
        }
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 2000u);
    // 32,000 characters over 62 letters: about 516 each. With the modulo bias "A".."H"
    // would average ~625; uniform sampling keeps every letter well under that.
    EXPECT_EQ(counts.size(), 62u);
    for (auto [c, n] : counts)
        EXPECT_LT(n, 620) << c;
}

} // namespace
} // namespace tovra
