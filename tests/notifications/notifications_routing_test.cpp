// Click routing on the in-memory backend: the three ways a click opens its page, the
// refusals, and the two setup steps.
#include "notifications/click_map.h"
#include "notifications/click_routing.h"
#include "notifications/notification_app.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sys/stat.h>

namespace tovra {
namespace {

using fw::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::NotificationApp;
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
    void SetUp() override
    {
        s.add_click({ Route { Route::Kind::Conversation, { "abc" } }, ID, testing::NOW_SECS - 5 });
    }
    // Brings the page to the state a test starts from; its log lines are not the click's.
    void open_on(std::string_view page)
    {
        s.on_origin(page);
        log.clear();
    }
    // The main window's calls from now on.
    std::vector<std::string> window_calls_since(std::size_t from)
    {
        auto all = s.window()->calls();
        return { all.begin() + static_cast<std::ptrdiff_t>(from), all.end() };
    }
    NotificationApp s;
    LogCapture log;
};

TEST_F(Routing, HandsTheUrlToTheLoadedPage)
{
    open_on("https://app.example.com/chat/c1");
    auto before = PendingLink { U("https://app.example.com/x"), {}, false, 1 };
    s.shell->pending_link.set(before);
    auto calls = s.window()->calls().size();

    open_notification_page(s.app, ID);
    EXPECT_THAT(s.content()->evaluations(),
        ElementsAre(
            "(() => { const u = \"https://app.example.com/?conversation=abc\"; const open = "
            "window.__tovraOpenNotification; if (typeof open === 'function') { try { open(u); return; } "
            "catch (_) {} } location.assign(u); })();"));
    EXPECT_THAT(s.content()->navigations(), IsEmpty());
    EXPECT_EQ(window_calls_since(calls), (std::vector<std::string> { "unminimize", "show", "set_focus" }));
    EXPECT_EQ(s.shell->pending_link.get()->url, before.url) << "the hand-off leaves the pending link alone";
    EXPECT_THAT(log.messages(),
        ElementsAre("notification clicked: opening conversation",
            "notification page: handed to the Tovra page (no reload)"));
}

TEST_F(Routing, PointsTheLauncherAtTheRouteWhileNoPageOfTheOriginLoaded)
{
    open_on("app://localhost/index.html?x=1#f");
    s.shell->pending_link.set(PendingLink { U("https://app.example.com/x"), {}, true, 0 });

    open_notification_page(s.app, ID);
    EXPECT_THAT(hrefs(s.content()->navigations()),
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
        NotificationApp t;
        t.add_click({ Route { Route::Kind::SpaceNotice, { "s1", "n2" } }, ID, testing::NOW_SECS });
        if (c.last)
            t.on_origin(*c.last);
        if (c.page)
            t.loading(*c.page);
        LogCapture l;
        open_notification_page(t.app, ID);
        EXPECT_THAT(
            hrefs(t.content()->navigations()), ElementsAre("https://app.example.com/spaces/s1?notice=n2"))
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
    open_on("https://app.example.com/chat/c1");
    open_notification_page(s.app, ID);
    s.window()->set_minimized(true);
    auto calls = s.window()->calls().size();
    log.clear();
    open_notification_page(s.app, ID);
    EXPECT_EQ(s.content()->evaluations().size(), 1u);
    EXPECT_THAT(
        log.messages(), ElementsAre("notification click refused: not a notification Tovra can still open"));
    EXPECT_EQ(log.records()[0].level, fw::log::Level::Warn);
    EXPECT_EQ(window_calls_since(calls), (std::vector<std::string> { "unminimize", "show", "set_focus" }));
}

TEST_F(Routing, FailuresAreLoggedAndKeepThePendingLink)
{
    s.loading("https://app.example.com/");
    s.content()->set_failure("navigate", "the web process is gone");
    auto calls = s.window()->calls().size();
    open_notification_page(s.app, ID);
    EXPECT_THAT(log.messages(),
        ElementsAre("notification clicked: opening conversation",
            "notification page: loaded (the window was not on the Tovra page)",
            "could not open the notification's page: the web process is gone"));
    EXPECT_TRUE(s.shell->pending_link.get());
    EXPECT_EQ(window_calls_since(calls), (std::vector<std::string> { "unminimize", "show", "set_focus" }));
}

TEST_F(Routing, ClickHandlerRunsTheRoutingOnTheMainThread)
{
    open_on("https://app.example.com/chat/c1");
    std::thread([&] { click_handler(s.app, ID); }).join();
    EXPECT_THAT(s.content()->evaluations(), IsEmpty());
    EXPECT_EQ(s.app->drain(), 1u);
    EXPECT_EQ(s.content()->evaluations().size(), 1u);
}

// The click-map step's own lines: the notification feature's, under the main target.
std::vector<std::string> click_map_lines(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& r : log.records())
        if (r.target == "tovra_desktop_lib" && r.message.starts_with("notifications: "))
            out.push_back(r.message);
    return out;
}

std::string file_with(int n)
{
    std::string text = R"({"v":1,"clicks":[)";
    for (int i = 0; i < n; ++i)
        text += fmt::format(R"({}{{"n":"ID{:014d}","route":"/?piece=p{}","at":{}}})", i ? "," : "", i, i,
            testing::NOW_SECS - 100);
    return text + "]}";
}

void write(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(SetupClickMap, LoadsPrunesAndWithdrawsDroppedOnesInTheBackground)
{
    NotificationApp s(false);
    const std::string text = file_with(60);
    write(s.click_file(), text);
    LogCapture log;

    ASSERT_TRUE(s.start().ok());
    EXPECT_EQ(s.pending_clicks(), 50u);
    ASSERT_TRUE(s.state().click_file());
    EXPECT_EQ(*s.state().click_file(), s.click_file());
    EXPECT_EQ(testing::read_file(s.click_file()), text) << "loading never writes";
    ASSERT_TRUE(s.app->wait_idle());
    s.app->drain(); // the withdrawal, queued for the main thread by the worker
    ASSERT_EQ(s.centre->removed().size(), 10u);
    EXPECT_EQ(s.centre->removed().front(), "ID00000000000000");
    EXPECT_THAT(
        click_map_lines(log), ElementsAre("notifications: 50 shown notification(s) can still be clicked"));

    // A click after a restart opens its page.
    s.on_origin();
    open_notification_page(s.app, "ID00000000000059");
    EXPECT_THAT(
        s.content()->evaluations().back(), ::testing::HasSubstr("\"https://app.example.com/?piece=p59\""));
}

TEST(SetupClickMap, MissingOrBrokenFileGivesAnEmptyMapSilently)
{
    for (std::optional<std::string> content :
        { std::optional<std::string>(), std::optional<std::string>("{\"v\":2}") }) {
        NotificationApp s(false);
        if (content)
            write(s.click_file(), *content);
        LogCapture log;
        ASSERT_TRUE(s.start().ok());
        EXPECT_EQ(s.pending_clicks(), 0u);
        EXPECT_TRUE(s.state().click_file());
        EXPECT_THAT(click_map_lines(log), IsEmpty());
    }
}

TEST(SetupClickMap, AFileFarLargerThanFiftyEntriesCanBeIsReadAsCorrupt)
{
    NotificationApp tampered(false), normal(false);
    const std::string big = file_with(50'000);
    write(tampered.click_file(), big);
    write(normal.click_file(), file_with(50));
    LogCapture log;
    ASSERT_TRUE(tampered.start().ok());
    ASSERT_TRUE(normal.start().ok());
    EXPECT_EQ(tampered.pending_clicks(), 0u);
    EXPECT_EQ(normal.pending_clicks(), 50u);
    EXPECT_THAT(click_map_lines(log),
        ElementsAre(fmt::format("notifications: the click map {} is not usable (larger than 65536 bytes); "
                                "earlier notifications open no page",
                        tampered.click_file().string()),
            "notifications: 50 shown notification(s) can still be clicked"));
    EXPECT_EQ(testing::read_file(tampered.click_file()), big) << "loading never writes";

    // Best of several rounds of the step on each: the machine is shared.
    auto best_setup = [](NotificationApp& s) {
        double best = 1e9;
        for (int round = 0; round < 10; ++round) {
            auto start = std::chrono::steady_clock::now();
            setup_click_map(s.app);
            best = std::min(
                best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    double t_tampered = best_setup(tampered);
    double t_normal = best_setup(normal);
    // Refusing the big file costs no more than a few loads of a full one, whatever its size.
    EXPECT_LT(t_tampered / t_normal, 20.0) << t_tampered << " s vs " << t_normal << " s";
}

// Whatever else is at the name is corrupt: the start goes on at once with no clicks and
// one warning. A pipe nobody writes to would hold a blocking read, and the start, forever.
TEST(SetupClickMap, APipeOrADirectoryAtTheNameIsCorruptAndNeverWaitedOn)
{
    for (std::string kind : { "pipe", "directory" }) {
        SCOPED_TRACE(kind);
        NotificationApp s(false);
        auto file = s.click_file();
        std::filesystem::create_directories(file.parent_path());
        if (kind == "pipe")
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            std::filesystem::create_directories(file / "inside");

        LogCapture log;
        fw::Result<void> result;
        bool waited = testing::waited_on_pipe(file, [&] { result = s.start(); });
        ASSERT_TRUE(result.ok()) << result.message();
        EXPECT_FALSE(waited) << "the start waited on the pipe";
        EXPECT_EQ(s.pending_clicks(), 0u);
        EXPECT_TRUE(s.state().click_file());
        auto lines = click_map_lines(log);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_THAT(lines[0],
            ::testing::MatchesRegex(
                "notifications: the click map .*notification-clicks\\.json is not usable "
                "\\((not a regular file|a directory, not a file)\\); earlier notifications "
                "open no page"));
    }
}

TEST(SetupClickMap, NoDataDirectory)
{
    NotificationApp s(false);
    s.app->paths().set(fw::testing::TestPaths::Dir::Data, std::nullopt);
    LogCapture log;
    ASSERT_TRUE(s.start().ok());
    EXPECT_FALSE(s.state().click_file());
    EXPECT_THAT(click_map_lines(log),
        ElementsAre("notifications: no app data dir; a click that starts the app opens no page"));

    // The page can still show notifications; their clicks are kept for this run only.
    s.on_origin();
    EXPECT_EQ(s.answer("notify", s.note()), "null");
    EXPECT_EQ(s.pending_clicks(), 1u);
}

TEST(SetupNotificationCentre, NotInstalledLeavesClicksUnroutedAndSaysSo)
{
    NotificationApp s(false);
    s.centre->set_installed(false);
    LogCapture log;
    ASSERT_TRUE(s.start().ok());
    EXPECT_FALSE(has_click_handler(s.app));
    auto lines = log.matching("not a bundled app");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "notifications: not a bundled app; a click opens no page (libnotify)");
    EXPECT_EQ(lines[0].target, "tovra_desktop_lib::notifications::imp");

    // A click can still arrive (on a notification an earlier, installed run showed): it is
    // heard and logged as lost.
    ASSERT_TRUE(s.centre->has_response_handler());
    log.clear();
    s.centre->click(ID);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "notification click lost: no click handler");
    EXPECT_EQ(log.records()[0].target, "tovra_desktop_lib::macos_notifications");
}

TEST(SetupNotificationCentre, AnEntryInstalledWhileRunningRoutesTheNextClick)
{
    // Not installed at setup: the plain library shows the first notification, without a
    // click id. The desktop entry is installed: the second one has a click id, and a click
    // on it opens its page.
    NotificationApp s(false);
    s.centre->set_installed(false);
    ASSERT_TRUE(s.start().ok());
    s.on_origin();
    EXPECT_EQ(s.answer("notify", s.note("One", "first")), "null");
    ASSERT_EQ(s.notifier->shown().size(), 1u);
    EXPECT_THAT(s.centre->shown(), IsEmpty());
    EXPECT_EQ(s.pending_clicks(), 0u);

    s.centre->set_installed(true);
    EXPECT_EQ(s.answer("notify", s.note("Two", "second", "/?reminder=r7")), "null");
    EXPECT_EQ(s.notifier->shown().size(), 1u);
    auto shown = s.centre->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Two");
    EXPECT_TRUE(is_click_id(shown[0].id)) << shown[0].id;
    EXPECT_EQ(s.pending_clicks(), 1u);

    LogCapture log;
    s.centre->click(shown[0].id);
    s.app->drain();
    EXPECT_THAT(log.messages(),
        ElementsAre("notification clicked: opening reminder",
            "notification page: handed to the Tovra page (no reload)"));
    EXPECT_THAT(
        s.content()->evaluations().back(), ::testing::HasSubstr("\"https://app.example.com/?reminder=r7\""));
}

TEST(SetupNotificationCentre, AnEntryRemovedWhileRunningStillRoutesEarlierClicks)
{
    // Installed at setup, removed later: the next notification goes through the plain
    // library without a click id, and a click on the one shown before still opens its page.
    NotificationApp s;
    s.on_origin();
    EXPECT_EQ(s.answer("notify", s.note("Hi", "there", "/?reminder=r7")), "null");
    ASSERT_EQ(s.centre->shown().size(), 1u);
    s.centre->set_installed(false);
    EXPECT_EQ(s.answer("notify", s.note("Later", "")), "null");
    EXPECT_EQ(s.centre->shown().size(), 1u);
    ASSERT_EQ(s.notifier->shown().size(), 1u);
    EXPECT_EQ(s.notifier->shown()[0].summary, "Later");
    EXPECT_EQ(s.pending_clicks(), 1u);

    LogCapture log;
    s.centre->click(s.centre->shown()[0].id);
    s.app->drain();
    EXPECT_THAT(log.messages(),
        ElementsAre("notification clicked: opening reminder",
            "notification page: handed to the Tovra page (no reload)"));
}

} // namespace
} // namespace tovra
