#include "url/url.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

enum class Setter { Username, Password, Pathname, Search, Hash };

struct SetterCase {
    const char* start;
    Setter setter;
    const char* value;
    const char* href; // expected afterwards
    bool applied; // what the setter returns (always true for search and hash)
};

bool apply(url::Url& u, Setter setter, std::string_view value)
{
    switch (setter) {
    case Setter::Username:
        return u.set_username(value);
    case Setter::Password:
        return u.set_password(value);
    case Setter::Pathname:
        return u.set_pathname(value);
    case Setter::Search:
        u.set_search(value);
        return true;
    case Setter::Hash:
        u.set_hash(value);
        return true;
    }
    return false;
}

class Setters : public testing::TestWithParam<SetterCase> { };

TEST_P(Setters, FollowTheSetterRules)
{
    const auto& c = GetParam();
    auto parsed = url::Url::parse(c.start);
    ASSERT_TRUE(parsed.ok()) << c.start;
    url::Url u = *parsed;
    EXPECT_EQ(apply(u, c.setter, c.value), c.applied) << c.start << " <- " << c.value;
    EXPECT_EQ(u.href(), c.href) << c.start << " <- " << c.value;
    // What a setter leaves behind is a URL the parser gives back unchanged.
    auto reparsed = url::Url::parse(u.href());
    ASSERT_TRUE(reparsed.ok()) << u.href();
    EXPECT_EQ(reparsed->href(), u.href());
}

INSTANTIATE_TEST_SUITE_P(Table, Setters,
    testing::Values(
        // Credentials are percent-encoded with the userinfo set.
        SetterCase { "https://example.com/", Setter::Username,
            "user name@:", "https://user%20name%40%3A@example.com/", true },
        SetterCase { "https://u@example.com/", Setter::Password, "p@ss/w\xC3\xB6rd",
            "https://u:p%40ss%2Fw%C3%B6rd@example.com/", true },
        SetterCase { "https://u:p@example.com/", Setter::Password, "", "https://u@example.com/", true },
        SetterCase { "https://u@example.com/", Setter::Username, "", "https://example.com/", true },
        SetterCase { "https://u:p@example.com/", Setter::Username, "", "https://:p@example.com/", true },
        // No credentials without a host, on an empty host, or on file URLs.
        SetterCase { "file:///tmp/a", Setter::Username, "u", "file:///tmp/a", false },
        SetterCase { "file://server/share", Setter::Password, "p", "file://server/share", false },
        SetterCase {
            "mailto:someone@example.com", Setter::Username, "u", "mailto:someone@example.com", false },
        SetterCase { "sc:///path", Setter::Password, "p", "sc:///path", false },
        // Path: dot segments, percent-encoding, "?" and "#" are path code points here.
        SetterCase { "https://example.com/a/b?q#f", Setter::Pathname, "/x/../y z",
            "https://example.com/y%20z?q#f", true },
        SetterCase {
            "https://example.com/a?q", Setter::Pathname, "c?d#e", "https://example.com/c%3Fd%23e?q", true },
        SetterCase { "https://example.com/a", Setter::Pathname, "", "https://example.com/", true },
        SetterCase { "https://example.com/a", Setter::Pathname, "\\b\\c", "https://example.com/b/c", true },
        SetterCase { "foo://host/a", Setter::Pathname, "", "foo://host", true },
        SetterCase { "foo://host/a", Setter::Pathname, "\\b", "foo://host/\\b", true },
        SetterCase { "foo:/a", Setter::Pathname, "", "foo:/", true },
        SetterCase { "foo:/a", Setter::Pathname, "//x", "foo:/.//x", true },
        SetterCase { "file:///C:/x", Setter::Pathname, "/C|/a/../..", "file:///C:/", true },
        SetterCase { "mailto:x@y", Setter::Pathname, "/z", "mailto:x@y", false },
        // Query: special URLs also encode "'"; "#" is part of the query here.
        SetterCase { "https://h/p?a#f", Setter::Search, "?b c'", "https://h/p?b%20c%27#f", true },
        SetterCase { "https://h/p?a#f", Setter::Search, "#x", "https://h/p?%23x#f", true },
        SetterCase { "https://h/p?a#f", Setter::Search, "??x", "https://h/p??x#f", true },
        SetterCase { "foo://h/p", Setter::Search, "'\t\n", "foo://h/p?'", true },
        SetterCase { "https://h/p?a#f", Setter::Search, "", "https://h/p#f", true },
        SetterCase { "https://h/p#f", Setter::Search, "?", "https://h/p?#f", true },
        // Fragment.
        SetterCase { "https://h/p#f", Setter::Hash, "#a b`#", "https://h/p#a%20b%60#", true },
        SetterCase { "https://h/p#f", Setter::Hash, "", "https://h/p", true },
        SetterCase { "https://h/p", Setter::Hash, "#", "https://h/p#", true },
        SetterCase { "data:space ?q", Setter::Search, "", "data:space%20", true },
        SetterCase { "data:space #f", Setter::Hash, "", "data:space%20", true }));

TEST(Setters, NullAndEmptyQueryStayApart)
{
    auto u = *url::Url::parse("https://h/p?x#y");
    u.set_search("?");
    ASSERT_TRUE(u.query().has_value());
    EXPECT_EQ(*u.query(), "");
    EXPECT_EQ(u.search(), "");
    u.set_search("");
    EXPECT_FALSE(u.query().has_value());

    u.set_hash("#");
    ASSERT_TRUE(u.fragment().has_value());
    EXPECT_EQ(*u.fragment(), "");
    EXPECT_EQ(u.hash(), "");
    u.set_hash("");
    EXPECT_FALSE(u.fragment().has_value());
    EXPECT_EQ(u.href(), "https://h/p");
}

} // namespace
