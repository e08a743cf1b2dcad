#include "url/url.h"

#include <gtest/gtest.h>

namespace {

url::Origin origin_of(const char* input)
{
    auto parsed = url::Url::parse(input);
    EXPECT_TRUE(parsed.ok()) << input;
    return parsed.ok() ? parsed->origin() : url::Origin::opaque();
}

struct SameOriginCase {
    const char* a;
    const char* b;
    bool same;
};

class SameOrigin : public testing::TestWithParam<SameOriginCase> { };

TEST_P(SameOrigin, ComparesTuples)
{
    const auto& c = GetParam();
    EXPECT_EQ(origin_of(c.a) == origin_of(c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(origin_of(c.b) == origin_of(c.a), c.same) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(Table, SameOrigin,
    testing::Values(
        // An explicit default port is the same origin as no port.
        SameOriginCase { "https://example.com", "https://example.com:443/path?q#f", true },
        SameOriginCase { "http://example.com:80/", "http://example.com/", true },
        SameOriginCase { "ws://example.com:80/", "ws://example.com/", true },
        SameOriginCase { "ftp://example.com:21/", "ftp://example.com/", true },
        SameOriginCase { "HTTPS://EXAMPLE.com/", "https://example.com/", true },
        SameOriginCase { "https://u:p@example.com/", "https://example.com/", true },
        SameOriginCase { "http://example.com:8080/", "http://example.com/", false },
        SameOriginCase { "http://example.com/", "https://example.com/", false },
        SameOriginCase { "ws://example.com/", "http://example.com/", false },
        SameOriginCase { "https://a.example.com/", "https://example.com/", false },
        // Hosts compare after parsing: IPv4 numbers and IDNA are normalised.
        SameOriginCase { "http://0x7f.1/", "http://127.0.0.1/", true },
        SameOriginCase { "http://[0:0::1]/", "http://[::1]/", true },
        SameOriginCase { "https://m\xC3\xBCnchen.de/", "https://xn--mnchen-3ya.de/", true },
        // A blob URL has the origin of the http(s) URL its path holds.
        SameOriginCase { "blob:https://example.com/3f2a", "https://example.com/", true },
        SameOriginCase { "blob:https://example.com:443/3f2a", "https://example.com/", true },
        SameOriginCase { "blob:http://example.com/3f2a", "https://example.com/", false },
        SameOriginCase { "blob:ftp://example.com/3f2a", "ftp://example.com/", false },
        SameOriginCase { "blob:ws://example.com/3f2a", "ws://example.com/", false },
        // Opaque origins equal nothing, not even the same URL.
        SameOriginCase { "file:///tmp/a", "file:///tmp/a", false },
        SameOriginCase { "data:text/plain,x", "data:text/plain,x", false },
        SameOriginCase { "app://localhost/index.html", "app://localhost/index.html", false },
        SameOriginCase { "blob:not-a-url", "blob:not-a-url", false },
        SameOriginCase { "blob:file:///tmp/a", "blob:file:///tmp/a", false }));

TEST(Origin, OpaqueIsNotEqualToItself)
{
    const url::Origin origin = origin_of("about:blank");
    EXPECT_TRUE(origin.is_opaque());
    EXPECT_FALSE(origin == origin);
    EXPECT_FALSE(url::Origin::opaque() == url::Origin::opaque());
}

TEST(Origin, Serialisation)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://example.com/path/?q#f", "https://example.com" },
        { "https://example.com:443/", "https://example.com" },
        { "http://localhost:5173/app", "http://localhost:5173" },
        { "http://[::1]:8080/", "http://[::1]:8080" },
        { "blob:https://example.com:8443/uuid", "https://example.com:8443" },
        { "file:///tmp/a", "null" },
        { "tovra://open?x=1", "null" },
        { "javascript:alert(1)", "null" },
    };
    for (const auto& [input, serialised] : cases)
        EXPECT_EQ(origin_of(input).serialize(), serialised) << input;
}

TEST(Origin, TupleNormalisesTheDefaultPort)
{
    EXPECT_TRUE(url::Origin::tuple("https", "example.com", 443) == origin_of("https://example.com/"));
    EXPECT_FALSE(url::Origin::tuple("https", "example.com", 443).port().has_value());
    EXPECT_EQ(url::Origin::tuple("https", "example.com", 8443).serialize(), "https://example.com:8443");
    EXPECT_FALSE(url::Origin::tuple("https", "example.com", 8443) == origin_of("https://example.com/"));
    EXPECT_EQ(origin_of("http://example.com:81/").port(), std::optional<uint16_t>(81));
    EXPECT_EQ(origin_of("http://[::1]/").host(), "[::1]");
}

} // namespace
