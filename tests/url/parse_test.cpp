#include "url/parser.h"
#include "url/url.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseErrors, FailuresAreValuesWithShortTexts)
{
    const std::pair<std::string, const char*> cases[] = {
        { "example.com/path", "relative URL without a base" },
        { "", "relative URL without a base" },
        { "https://example.com:99999/", "invalid port number" },
        { "https://example.com:8o/", "invalid port number" },
        { "https://exa mple.com/", "invalid domain character" },
        { "https://exa%25mple.com/", "invalid domain character" },
        { "https://", "empty host" },
        { "https://user@/", "empty host" },
        { "https://1.2.3.256/", "invalid IPv4 address" },
        { "https://0x100000000/", "invalid IPv4 address" },
        { "https://[::1/", "invalid IPv6 address" },
        { "https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address" },
        { "https://%80/", "invalid international domain name" },
        { "https://a\xE2\x80\x8D"
          "b.com/",
            "invalid international domain name" },
        { "foo://a b/", "invalid host character" },
    };
    for (const auto& [input, error] : cases) {
        auto result = url::Url::parse(input);
        ASSERT_FALSE(result.ok()) << input << " parsed as " << result->href();
        EXPECT_EQ(result.error(), error) << input;
    }
}

TEST(ParseErrors, BaseGivenAsText)
{
    auto bad_base = url::Url::parse("a", "not a base");
    ASSERT_FALSE(bad_base.ok());
    EXPECT_EQ(bad_base.error(), "invalid base URL");

    auto relative = url::Url::parse("../c?d", "https://example.com/a/b/x");
    ASSERT_TRUE(relative.ok());
    EXPECT_EQ(relative->href(), "https://example.com/a/c?d");

    auto opaque_base = url::Url::parse("x", "mailto:a@b");
    ASSERT_FALSE(opaque_base.ok());
    EXPECT_EQ(opaque_base.error(), "relative URL without a base");
}

TEST(ParseErrors, InvalidUtf8InputIsReadAsReplacementCharacters)
{
    auto result = url::Url::parse("https://example.com/a\xFF?b\xC3#c\xE2\x82");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->href(), "https://example.com/a%EF%BF%BD?b%EF%BF%BD#c%EF%BF%BD");
}

TEST(Components, NullAndEmptyKeptApart)
{
    auto plain = *url::Url::parse("https://example.com/p");
    auto empty = *url::Url::parse("https://example.com/p?#");
    EXPECT_FALSE(plain.query().has_value());
    EXPECT_FALSE(plain.fragment().has_value());
    EXPECT_EQ(empty.query(), std::optional<std::string>(""));
    EXPECT_EQ(empty.fragment(), std::optional<std::string>(""));
    EXPECT_EQ(empty.href(), "https://example.com/p?#");
    EXPECT_EQ(empty.href_without_fragment(), "https://example.com/p?");
    EXPECT_FALSE(plain == empty);
}

TEST(Components, RawAccessors)
{
    auto u = *url::Url::parse("HTTPS://u:p@Example.COM:8443/a/%7e?x#y");
    EXPECT_EQ(u.scheme(), "https");
    EXPECT_TRUE(u.is_special());
    EXPECT_TRUE(u.has_host());
    EXPECT_TRUE(u.has_credentials());
    EXPECT_EQ(u.port_number(), std::optional<uint16_t>(8443));
    EXPECT_EQ(u.host(), "example.com:8443");
    EXPECT_FALSE(u.has_opaque_path());

    auto opaque = *url::Url::parse("mailto:someone@example.com");
    EXPECT_TRUE(opaque.has_opaque_path());
    EXPECT_FALSE(opaque.has_host());
    EXPECT_FALSE(opaque.is_special());
    EXPECT_EQ(opaque.pathname(), "someone@example.com");
}

} // namespace

namespace {

// The shortcut for plain absolute http(s) URLs must give exactly what the full parser gives,
// on the inputs it takes and on the near misses it must leave to the full parser.
TEST(FastPath, AgreesWithTheFullParser)
{
    const char* inputs[] = {
        "https://example.com",
        "https://example.com/",
        "http://example.com/a/b/c.html?x=1&y=2#frag",
        "HTTPS://EXAMPLE.COM/Path?Q#F",
        "HtTp://Example.com:80/",
        "https://example.com:443",
        "https://example.com:0/",
        "https://example.com:65535/",
        "https://example.com:65536/",
        "https://example.com:/",
        "https://example.com:08080/",
        "https://example.com./",
        "https://a..b/",
        "https://-/",
        "https://example.1/",
        "https://example.0x1/",
        "https://1.2.3.4/",
        "https://example.com/./a",
        "https://example.com/a/../b",
        "https://example.com/%2e/b",
        "https://example.com/.well-known/x",
        "https://example.com/a\\b",
        "https://example.com/a b",
        "https://example.com/a^b{c}`",
        "https://example.com/?a'b",
        "https://example.com/?a\"b",
        "https://example.com/#a b",
        "https://example.com/#a`b",
        "https://example.com?x",
        "https://example.com#x",
        "https://example.com/%zz?%zz#%zz",
        " https://example.com/ ",
        "https://exa\tmple.com/",
        "https://user@example.com/",
        "https://[::1]/",
        "https://ex%41mple.com/",
        "https://ex_ample.com/",
        "https://m\xC3\xBCnchen.de/",
        "https:example.com",
        "https:/example.com",
        "https:///example.com",
        "http://",
        "http://:80/",
        "https://example.com/a?b?c#d#e",
    };
    const url::Url base = *url::Url::parse("https://base.example/dir/file");
    for (const char* input : inputs) {
        for (const url::Url* b : { static_cast<const url::Url*>(nullptr), &base }) {
            auto fast = url::Url::parse(input, b);
            auto full = url::Parser::basic_parse_full(input, b);
            ASSERT_EQ(fast.ok(), full.ok()) << input;
            if (fast.ok())
                EXPECT_EQ(fast->href(), full->href()) << input;
            else
                EXPECT_EQ(fast.error(), full.error()) << input;
        }
    }
}

} // namespace
