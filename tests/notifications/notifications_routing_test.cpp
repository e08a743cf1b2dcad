// Click routing on the in-memory backend: the three ways a click opens its page, the
// refusals, and the two setup steps.
#include "notifications/click_map.h"
#include "notifications/click_routing.h"
#include "notifications/notification_shell.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace tovra {
namespace {

using fw::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::NotificationShell;
using testing::U;

constexpr const char* ID = "AbCdEfGh12345678";

std::vector<std::string> hrefs(const std::vector<url::Url>& urls)
{
    std::vector<std::string> out;
    for (const auto& u : urls)
        out.push_back(u.href());
    return out;
}

struct Routing : ::testing::Test {
    void SetUp() override { add(ID, Route { Route::Kind::Conversation, { "abc" } }); }
    void add(std::string id, Route r)
    {
        std::lock_guard g(s.state->clicks.lock);
        s.state->clicks.value.pending.push_back({ std::move(r), std::move(id), testing::NOW_SECS - 5 });
    }
    NotificationShell s;
    LogCapture log;
};

TEST_F(Routing, HandsTheUrlToTheLoadedPage)
{
    s.on_origin("https://app.example.com/chat/c1");
    auto before = PendingLink { U("https://app.example.com/x"), {}, false, 1 };
    s.shell->pending_link.set(before);

    open_notification_page(s.app, ID);
    EXPECT_THAT(s.content->evaluations(),
        ElementsAre(
            "(() => { const u = \"https://app.example.com/?conversation=abc\"; const open = "
            "window.__tovraOpenNotification; if (typeof open === 'function') { try { open(u); return; } "
            "catch (_) {} } location.assign(u); })();"));
    EXPECT_THAT(s.content->navigations(), IsEmpty());
    EXPECT_EQ(s.main->calls(), (std::vector<std::string> { "unminimize", "show", "set_focus" }));
    EXPECT_EQ(s.shell->pending_link.get()->url, before.url) << "the hand-off leaves the pending link alone";
    EXPECT_THAT(log.messages(),
        ElementsAre("notification clicked: opening conversation",
            "notification page: handed to the Tovra page (no reload)"));
}

TEST_F(Routing, PointsTheLauncherAtTheRouteWhileNoPageOfTheOriginLoaded)
{
    s.content->load(U("app://localhost/index.html?x=1#f"));
    s.shell->last_load.set(U("app://localhost/index.html"));
    s.shell->pending_link.set(PendingLink { U("https://app.example.com/x"), {}, true, 0 });

    open_notification_page(s.app, ID);
    EXPECT_THAT(hrefs(s.content->navigations()),
        ElementsAre("app://localhost/index.html?to=%2F%3Fconversation%3Dabc"));
    EXPECT_FALSE(s.shell->pending_link.get());
    EXPECT_THAT(log.messages(),
        ElementsAre("notification clicked: opening conversation",
            "notification page: handed to the launcher (no Tovra page loaded yet)"));
}

TEST_F(Routing, LoadsTheRouteWithAPendingLinkOtherwise)
{
    struct Case {
        const char* name;
        std::optional<std::string> page, last;
    };
    const Case cases[] = {
        { "page of the origin still loading", "https://app.example.com/", std::nullopt },
        { "page of the origin, last load elsewhere", "https://app.example.com/",
            "https://elsewhere.example/" },
        { "launcher after the origin had loaded", "app://localhost/index.html", "https://app.example.com/" },
        { "another site", "https://elsewhere.example/", "https://elsewhere.example/" },
    };
    for (const auto& c : cases) {
        NotificationShell t;
        {
            std::lock_guard g(t.state->clicks.lock);
            t.state->clicks.value.pending.push_back(
                { Route { Route::Kind::SpaceNotice, { "s1", "n2" } }, ID, testing::NOW_SECS });
        }
        if (c.page)
            t.content->load(U(*c.page));
        if (c.last)
            t.shell->last_load.set(U(*c.last));
        LogCapture l;
        open_notification_page(t.app, ID);
        EXPECT_THAT(
            hrefs(t.content->navigations()), ElementsAre("https://app.example.com/spaces/s1?notice=n2"))
            << c.name;
        auto p = t.shell->pending_link.get();
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->url.href(), "https://app.example.com/spaces/s1?notice=n2");
        EXPECT_TRUE(p->needs_query);
        EXPECT_EQ(p->retries, 0);
        EXPECT_EQ(p->opened, t.app->clock().now());
        EXPECT_THAT(l.messages(),
            ElementsAre("notification clicked: opening space_notice",
                "notification page: loaded (the window was not on the Tovra page)"))
            << c.name;
    }
}

TEST_F(Routing, ASecondClickOnlyBringsTheWindowForward)
{
    s.on_origin();
    open_notification_page(s.app, ID);
    s.main->set_minimized(true);
    log.clear();
    open_notification_page(s.app, ID);
    EXPECT_EQ(s.content->evaluations().size(), 1u);
    EXPECT_THAT(
        log.messages(), ElementsAre("notification click refused: not a notification Tovra can still open"));
    EXPECT_EQ(log.records()[0].level, fw::log::Level::Warn);
    EXPECT_EQ(s.main->count("unminimize"), 2);
}

TEST_F(Routing, FailuresAreLoggedAndKeepThePendingLink)
{
    s.content->load(U("https://app.example.com/"));
    s.content->set_failure("navigate", "the web process is gone");
    open_notification_page(s.app, ID);
    EXPECT_THAT(log.messages(),
        ElementsAre("notification clicked: opening conversation",
            "notification page: loaded (the window was not on the Tovra page)",
            "could not open the notification's page: the web process is gone"));
    EXPECT_TRUE(s.shell->pending_link.get());
    EXPECT_EQ(s.main->count("show"), 1);
}

TEST_F(Routing, ClickHandlerRunsTheRoutingOnTheMainThread)
{
    s.on_origin();
    std::thread([&] { click_handler(s.app, ID); }).join();
    EXPECT_THAT(s.content->evaluations(), IsEmpty());
    EXPECT_EQ(s.app->drain(), 1u);
    EXPECT_EQ(s.content->evaluations().size(), 1u);
}

TEST(SetupClickMap, LoadsPrunesAndWithdrawsDroppedOnesInTheBackground)
{
    NotificationShell s;
    std::filesystem::create_directories(s.click_file.parent_path());
    std::string text = R"({"v":1,"clicks":[)";
    for (int i = 0; i < 60; ++i)
        text += fmt::format(R"({}{{"n":"ID{:014d}","route":"/?piece=p{}","at":{}}})", i ? "," : "", i, i,
            testing::NOW_SECS - 100);
    text += "]}";
    std::ofstream(s.click_file, std::ios::binary) << text;
    LogCapture log;

    setup_click_map(s.app);
    EXPECT_EQ(s.pending_clicks(), 50u);
    ASSERT_TRUE(s.state->click_file());
    EXPECT_EQ(*s.state->click_file(), s.click_file);
    EXPECT_EQ(testing::read_file(s.click_file), text) << "loading never writes";
    ASSERT_TRUE(s.app->wait_idle());
    EXPECT_EQ(s.centre->removed().size(), 10u);
    EXPECT_EQ(s.centre->removed().front(), "ID00000000000000");
    EXPECT_EQ(log.matching("shown notification(s) can still be clicked")[0].message,
        "notifications: 50 shown notification(s) can still be clicked");

    // A click after a restart opens its page.
    s.on_origin();
    open_notification_page(s.app, "ID00000000000059");
    EXPECT_THAT(
        s.content->evaluations().back(), ::testing::HasSubstr("\"https://app.example.com/?piece=p59\""));
}

TEST(SetupClickMap, MissingOrBrokenFileGivesAnEmptyMapSilently)
{
    for (std::optional<std::string> content :
        { std::optional<std::string>(), std::optional<std::string>("{\"v\":2}") }) {
        NotificationShell s;
        if (content) {
            std::filesystem::create_directories(s.click_file.parent_path());
            std::ofstream(s.click_file, std::ios::binary) << *content;
        }
        LogCapture log;
        setup_click_map(s.app);
        EXPECT_EQ(s.pending_clicks(), 0u);
        EXPECT_TRUE(s.state->click_file());
        EXPECT_THAT(log.records(), IsEmpty());
    }
}

TEST(SetupClickMap, AFileFarLargerThanFiftyEntriesCanBeIsReadAsCorrupt)
{
    auto file_with = [](int n) {
        std::string text = R"({"v":1,"clicks":[)";
        for (int i = 0; i < n; ++i)
            text += fmt::format(R"({}{{"n":"ID{:014d}","route":"/?piece=p{}","at":{}}})", i ? "," : "", i, i,
                testing::NOW_SECS - 100);
        return text + "]}";
    };
    NotificationShell tampered, normal;
    for (auto* s : { &tampered, &normal })
        std::filesystem::create_directories(s->click_file.parent_path());
    const std::string big = file_with(50'000);
    std::ofstream(tampered.click_file, std::ios::binary) << big;
    std::ofstream(normal.click_file, std::ios::binary) << file_with(50);

    // Best of several rounds on each: the machine is shared.
    auto best_setup = [](NotificationShell& s) {
        double best = 1e9;
        for (int round = 0; round < 10; ++round) {
            auto start = std::chrono::steady_clock::now();
            setup_click_map(s.app);
            best = std::min(
                best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    LogCapture log;
    double t_tampered = best_setup(tampered);
    EXPECT_EQ(tampered.pending_clicks(), 0u);
    EXPECT_THAT(log.records(), IsEmpty()) << "read as an unreadable file: silently";
    EXPECT_EQ(testing::read_file(tampered.click_file), big) << "loading never writes";

    double t_normal = best_setup(normal);
    EXPECT_EQ(normal.pending_clicks(), 50u);
    // Refusing the big file costs no more than a few loads of a full one, whatever its size.
    EXPECT_LT(t_tampered / t_normal, 20.0) << t_tampered << " s vs " << t_normal << " s";
}

TEST(SetupClickMap, NoDataDirectory)
{
    NotificationShell s;
    s.app->paths().set(fw::testing::TestPaths::Dir::Data, std::nullopt);
    LogCapture log;
    setup_click_map(s.app);
    EXPECT_FALSE(s.state->click_file());
    EXPECT_THAT(log.messages(),
        ElementsAre("notifications: no app data dir; a click that starts the app opens no page"));
}

TEST(SetupNotificationCentre, NotInstalledLeavesClicksUnroutedAndSaysSo)
{
    NotificationShell s;
    s.centre->set_installed(false);
    LogCapture log;
    setup_notification_centre(s.app);
    EXPECT_FALSE(has_click_handler());
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(
        log.records()[0].message, "notifications: not a bundled app; a click opens no page (libnotify)");
    EXPECT_EQ(log.records()[0].target, "tovra_desktop_lib::notifications::imp");

    // A click can still arrive (on a notification an earlier, installed run showed): it is
    // heard and logged as lost.
    ASSERT_TRUE(s.centre->has_response_handler());
    s.centre->click(ID);
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[1].message, "notification click lost: no click handler");
    EXPECT_EQ(log.records()[1].target, "tovra_desktop_lib::macos_notifications");
}

TEST(SetupNotificationCentre, InstalledNessIsDecidedOnceAtSetup)
{
    // Not installed at setup, installed later (the desktop entry appeared): notifications
    // keep going through the plain library, so no click is recorded that no handler hears.
    NotificationShell s;
    s.state->set_click_file(s.click_file);
    s.on_origin();
    s.centre->set_installed(false);
    setup_notification_centre(s.app);
    s.centre->set_installed(true);
    EXPECT_EQ(s.answer("notify", s.note()), "null");
    EXPECT_EQ(s.notifier->shown().size(), 1u);
    EXPECT_THAT(s.centre->shown(), IsEmpty());
    EXPECT_EQ(s.pending_clicks(), 0u);
    EXPECT_FALSE(std::filesystem::exists(s.click_file));
}

TEST(SetupNotificationCentre, InstalledAtSetupEveryRecordedClickIsRouted)
{
    // Installed at setup, no longer later (the entry was removed): the app keeps showing
    // with click ids, and the click on one opens its page.
    NotificationShell s;
    s.on_origin();
    setup_notification_centre(s.app);
    s.centre->set_installed(false);
    EXPECT_EQ(s.answer("notify", s.note("Hi", "there", "/?reminder=r7")), "null");
    ASSERT_EQ(s.centre->shown().size(), 1u);
    EXPECT_THAT(s.notifier->shown(), IsEmpty());
    ASSERT_EQ(s.pending_clicks(), 1u);

    LogCapture log;
    s.centre->click(s.centre->shown()[0].id);
    s.app->drain();
    EXPECT_THAT(log.messages(),
        ElementsAre("notification clicked: opening reminder",
            "notification page: handed to the Tovra page (no reload)"));
    EXPECT_THAT(
        s.content->evaluations().back(), ::testing::HasSubstr("\"https://app.example.com/?reminder=r7\""));
}

} // namespace
} // namespace tovra
