#include "url/url.h"

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string REPLACEMENT = "\xEF\xBF\xBD";

TEST(FormUrlencoded, ByteSerialiser)
{
    EXPECT_EQ(url::form_urlencode_bytes("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(url::form_urlencode_bytes("a b"), "a+b");
    EXPECT_EQ(url::form_urlencode_bytes("~!'()+&=/?#%"), "%7E%21%27%28%29%2B%26%3D%2F%3F%23%25");
    EXPECT_EQ(url::form_urlencode_bytes("\xC3\xA9\xFF"), "%C3%A9%FF");
    EXPECT_EQ(url::form_urlencode_bytes(std::string_view("\0\n", 2)), "%00%0A");
    EXPECT_EQ(url::form_urlencode_bytes(""), "");
}

TEST(FormUrlencoded, PairParser)
{
    const std::pair<const char*, Pairs> cases[] = {
        { "a=1&b=2", { { "a", "1" }, { "b", "2" } } },
        // "+" is a space; an encoded "+" stays a plus.
        { "q=a+b%2Bc", { { "q", "a b+c" } } },
        { "a+b=c+d", { { "a b", "c d" } } },
        // Empty pieces are skipped; a piece without "=" has an empty value.
        { "&&a&=b&c=&", { { "a", "" }, { "", "b" }, { "c", "" } } },
        { "=", { { "", "" } } },
        { "a=b=c", { { "a", "b=c" } } },
        { "", {} },
        // Malformed escapes stay as they are.
        { "e=%41%zz%4&%=%%", { { "e", "A%zz%4" }, { "%", "%%" } } },
        { "x=%2", { { "x", "%2" } } },
        { "%C3%A9=%e2%82%ac", { { "\xC3\xA9", "\xE2\x82\xAC" } } },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(url::form_urldecode(input), expected) << input;
}

TEST(FormUrlencoded, InvalidUtf8BecomesReplacementCharacters)
{
    const std::pair<const char*, std::string> cases[] = {
        { "x=%FF", REPLACEMENT }, { "x=%C3%28", REPLACEMENT + "(" },
        { "x=%E2%82", REPLACEMENT }, // truncated sequence: one U+FFFD
        { "x=%F0%80%80%80", REPLACEMENT + REPLACEMENT + REPLACEMENT + REPLACEMENT }, // overlong
        { "x=%ED%A0%80", REPLACEMENT + REPLACEMENT + REPLACEMENT }, // surrogate
        { "x=a\xFF"
          "b",
            "a" + REPLACEMENT + "b" },
        { "x=%F4%90%80%80", REPLACEMENT + REPLACEMENT + REPLACEMENT + REPLACEMENT }, // above U+10FFFF
    };
    for (const auto& [input, value] : cases) {
        auto pairs = url::form_urldecode(input);
        ASSERT_EQ(pairs.size(), 1u) << input;
        EXPECT_EQ(pairs[0].second, value) << input;
    }
}

TEST(FormUrlencoded, RoundTrip)
{
    const Pairs pairs = {
        { "a b", "c&d=e" },
        { "\xC3\xBC", "+%" },
        { "", "" },
        { "emoji", "\xF0\x9F\x98\x80 ok" },
        { "to", "https://app.tovra.com/chat/42?x=1#m" },
    };
    const std::string encoded = url::form_urlencode(pairs);
    EXPECT_EQ(encoded,
        "a+b=c%26d%3De&%C3%BC=%2B%25&=&emoji=%F0%9F%98%80+ok&to=https%3A%2F%2Fapp.tovra.com%2Fchat%2F42%3Fx%"
        "3D1%23m");
    EXPECT_EQ(url::form_urldecode(encoded), pairs);
}

TEST(FormUrlencoded, SerialiserMakesStringsValidUtf8)
{
    EXPECT_EQ(url::form_urlencode({ { "k", "a\xFF" } }), "k=a%EF%BF%BD");
}

} // namespace
