#include "app/deep_links.h"
#include "framework/log.h"
#include "support/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace tovra {
namespace {

using ::testing::ElementsAre;

using testing::U;

const url::Url ORIGIN = *url::Url::parse("https://app.example.com/");

TEST(MapDeepLink, Table)
{
    const std::string id16 = "Ab3dEf6hIj9lMn0p";
    struct Case {
        std::string link;
        std::optional<std::string> target;
        std::optional<DeepLinkRefusal> refusal;
    } cases[] = {
        { "tovra://auth/verify-email?token=x", "https://app.example.com/auth/verify-email?token=x", {} },
        { "tovra://auth/verify-email/", "https://app.example.com/auth/verify-email", {} },
        { "tovra://auth/verify-email?token=x#frag", "https://app.example.com/auth/verify-email?token=x", {} },
        { "tovra://auth/magic-link/verify?code=1&x=2",
            "https://app.example.com/auth/magic-link/verify?code=1&x=2", {} },
        { "tovra://u:p@auth:99/magic-link/verify", "https://app.example.com/auth/magic-link/verify", {} },
        { "tovra://auth/verify-email?", "https://app.example.com/auth/verify-email?", {} },
        { "tovra://auth/verify-email//", {}, DeepLinkRefusal::Path },
        { "tovra://Auth/verify-email", {}, DeepLinkRefusal::Path },
        { "tovra://auth/verify-email/x", {}, DeepLinkRefusal::Path },
        { "tovra://auth/", {}, DeepLinkRefusal::Path },
        { "tovra:///auth/verify-email", {}, DeepLinkRefusal::Path },
        { "tovra:auth/verify-email", {}, DeepLinkRefusal::Path },
        { "tovra://chat/c1", {}, DeepLinkRefusal::Path },
        { "https://app.example.com/auth/verify-email", {}, DeepLinkRefusal::Scheme },
        { "TOVRA2://auth/verify-email", {}, DeepLinkRefusal::Scheme },
        { "tovra://open?n=" + id16, {}, DeepLinkRefusal::NotificationLink },
        { "tovra://open/?n=" + id16, {}, DeepLinkRefusal::NotificationLink },
        { "tovra://open?n=" + id16.substr(1), {}, DeepLinkRefusal::Path },
        { "tovra://open?n=" + id16 + "x", {}, DeepLinkRefusal::Path },
        { "tovra://open?n=Ab3dEf6h-j9lMn0p", {}, DeepLinkRefusal::Path },
        { "tovra://open:1?n=" + id16, {}, DeepLinkRefusal::Path },
        { "tovra://open/x?n=" + id16, {}, DeepLinkRefusal::Path },
        { "tovra://open?n=" + id16 + "#", {}, DeepLinkRefusal::Path },
        { "tovra://u@open?n=" + id16, {}, DeepLinkRefusal::Path },
        { "tovra://open", {}, DeepLinkRefusal::Path },
    };
    for (const auto& c : cases) {
        auto m = map_deep_link(ORIGIN, U(c.link));
        if (c.target) {
            ASSERT_TRUE(m.target) << c.link;
            EXPECT_EQ(m.target->href(), *c.target) << c.link;
            EXPECT_FALSE(m.refusal);
        } else {
            EXPECT_FALSE(m.target) << c.link;
            ASSERT_TRUE(m.refusal) << c.link;
            EXPECT_EQ(deep_link_refusal_name(*m.refusal), deep_link_refusal_name(*c.refusal)) << c.link;
        }
    }
}

TEST(MapDeepLinks, FirstAcceptedWinsAndEveryLinkIsLogged)
{
    std::vector<std::string> lines;
    std::mutex lock;
    fw::log::set_observer([&](fw::log::Level level, std::string_view, std::string_view msg) {
        std::lock_guard g(lock);
        lines.push_back((level == fw::log::Level::Warn ? "WARN " : "INFO ") + std::string(msg));
    });
    auto target = map_deep_links(ORIGIN,
        { U("https://evil.example/"), U("tovra://auth/verify-email?token=secret"), U("tovra://open?n=x"),
            U("tovra://auth/magic-link/verify?code=2") });
    fw::log::set_observer(nullptr);

    ASSERT_TRUE(target);
    EXPECT_EQ(target->href(), "https://app.example.com/auth/verify-email?token=secret");
    EXPECT_THAT(lines,
        ElementsAre("WARN deep link refused (Scheme): https://evil.example/",
            "INFO deep link tovra://auth/verify-email?[redacted] -> "
            "https://app.example.com/auth/verify-email?[redacted]",
            "WARN deep link refused (Path): tovra://open?[redacted]",
            "INFO deep link tovra://auth/magic-link/verify?[redacted] -> "
            "https://app.example.com/auth/magic-link/verify?[redacted]"));

    EXPECT_FALSE(map_deep_links(ORIGIN, {}));
}

TEST(DeepLinkPayload, Table)
{
    struct Case {
        const char* payload;
        std::optional<size_t> links;
    } cases[] = {
        { R"(["tovra://auth/verify-email?token=x"])", 1 },
        { " \n\t[ \"tovra://a\" , \"https://b.example/\" ]\r\n", 2 },
        { "[]", 0 },
        { R"("tovra://auth/verify-email")", std::nullopt },
        { "[1]", std::nullopt },
        { R"(["tovra://a", null])", std::nullopt },
        { R"(["relative/path"])", std::nullopt },
        { R"({"url":"tovra://a"})", std::nullopt },
        { R"(["tovra://a"] x)", std::nullopt },
        { R"(["tovra://a"])"
          "\x0b",
            std::nullopt },
        { "[\"tovra://a\"", std::nullopt },
        { "", std::nullopt },
        { "/* c */ []", std::nullopt },
    };
    for (const auto& c : cases) {
        auto links = parse_deep_link_payload(c.payload);
        ASSERT_EQ(links.has_value(), c.links.has_value()) << c.payload;
        if (links) {
            EXPECT_EQ(links->size(), *c.links) << c.payload;
        }
    }
}

TEST(LauncherPath, WithAndWithoutTarget)
{
    EXPECT_EQ(launcher_path(std::nullopt), "index.html");
    EXPECT_EQ(launcher_path(U("https://app.example.com/auth/verify-email?token=a b")),
        "index.html?to=%2Fauth%2Fverify-email%3Ftoken%3Da%2520b");
}

} // namespace
} // namespace tovra
