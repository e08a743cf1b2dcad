#include "shell/routes.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

using K = Route::Kind;

const std::string ID64(64, 'a');
const std::string ID65(65, 'a');

TEST(ParseRoute, Accepted)
{
    struct Case {
        std::string text;
        K kind;
        std::vector<std::string> ids;
        const char* name;
    } cases[] = {
        { "/", K::Home, {}, "home" },
        { "/?conversation=c1", K::Conversation, { "c1" }, "conversation" },
        { "/chat/c_1-X", K::Chat, { "c_1-X" }, "conversation" },
        { "/spaces/s1", K::Space, { "s1" }, "space" },
        { "/?conversation=c1&reminder=r1", K::ConversationReminder, { "c1", "r1" }, "conversation_reminder" },
        { "/?reminder=r1", K::Reminder, { "r1" }, "reminder" },
        { "/spaces/s1?reminder=r1", K::SpaceReminder, { "s1", "r1" }, "space_reminder" },
        { "/?approval=e1", K::Approval, { "e1" }, "approval" },
        { "/spaces/s1?approval=e1", K::SpaceApproval, { "s1", "e1" }, "space_approval" },
        { "/?notice=n1", K::Notice, { "n1" }, "notice" },
        { "/spaces/s1?notice=n1", K::SpaceNotice, { "s1", "n1" }, "space_notice" },
        { "/?briefing=b1", K::Briefing, { "b1" }, "briefing" },
        { "/?piece=p1", K::Piece, { "p1" }, "piece" },
        { "/?settings=notifications", K::Settings, {}, "settings" },
        { "/chat/" + ID64, K::Chat, { ID64 }, "conversation" },
        { "/spaces/" + ID64 + "?notice=" + ID64, K::SpaceNotice, { ID64, ID64 }, "space_notice" },
    };
    for (const auto& c : cases) {
        auto r = parse_route(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->kind, c.kind) << c.text;
        EXPECT_EQ(r->ids, c.ids) << c.text;
        EXPECT_EQ(route_kind_name(*r), c.name) << c.text;
        // The rendered form is the text it came from, and parses back to the same route.
        EXPECT_EQ(route_path(*r), c.text);
        EXPECT_EQ(parse_route(route_path(*r)), r);
    }
    EXPECT_EQ(parse_route(std::nullopt), Route {});
}

TEST(ParseRoute, Refused)
{
    const std::string refused[] = {
        "",
        "//",
        "/chat/",
        "/chat/c1/",
        "/Chat/c1",
        "/chat/" + ID65,
        "/chat/a.b",
        "/chat/a%20b",
        "/chat/c1#x",
        "/?settings=notifications&x",
        "/?settings=notifications&",
        "/?reminder=r1&conversation=c1",
        "/?conversation=c1&conversation=c2",
        "/?conversation=",
        "/?conversation=c1&other=1",
        "/spaces/s1?reminder=",
        "/spaces/s1?foo=r1",
        "/spaces/" + ID65 + "?notice=n1",
        "/spaces/s1?notice=" + ID65,
        "https://app.example.com/chat/c1",
        "/chat/c1?",
        "chat/c1",
    };
    for (const auto& text : refused)
        EXPECT_FALSE(parse_route(text)) << text;
}

TEST(RouteUrl, OnTheOrigin)
{
    auto origin = *url::Url::parse("https://app.example.com:8443/#frag");
    struct Case {
        Route route;
        const char* url;
    } cases[] = {
        { Route {}, "https://app.example.com:8443/" },
        { Route { K::Settings, {} }, "https://app.example.com:8443/?settings=notifications" },
        { Route { K::Chat, { "c1" } }, "https://app.example.com:8443/chat/c1" },
        { Route { K::SpaceReminder, { "s1", "r1" } }, "https://app.example.com:8443/spaces/s1?reminder=r1" },
        { Route { K::ConversationReminder, { "c1", "r1" } },
            "https://app.example.com:8443/?conversation=c1&reminder=r1" },
    };
    for (const auto& c : cases) {
        auto u = route_url(c.route, origin);
        ASSERT_TRUE(u) << c.url;
        EXPECT_EQ(u->href(), c.url);
    }
}

TEST(RouteUrl, RoutesNotMadeByTheParserGiveNone)
{
    auto origin = *url::Url::parse("https://app.example.com/");
    EXPECT_FALSE(route_url(Route { K::Chat, { "../../evil" } }, origin));
    EXPECT_FALSE(route_url(Route { K::Chat, { "x?y=1" } }, origin));
    EXPECT_FALSE(route_url(Route { K::Chat, {} }, origin));
    EXPECT_FALSE(route_url(Route { K::Settings, { "extra" } }, origin));
    EXPECT_FALSE(route_url(Route { K::Chat, { ID65 } }, origin));
}

} // namespace
} // namespace tovra
