// Page loads, the pending-link state machine, deep-link events and the page hooks, on the
// in-memory backend.
#include "app/deep_links.h"
#include "framework/testing/deep_link_fake.h"
#include "framework/testing/testing.h"
#include "shell/page_load.h"
#include "shell/policy.h"
#include "support/shell_app.h"
#include "support/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovra {
namespace {

using fw::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::U;

// Collects each URL's href in order, so recorded navigations can be compared with a plain vector
// of strings; an empty input gives an empty vector.
std::vector<std::string> hrefs(const std::vector<url::Url>& urls)
{
    std::vector<std::string> out;
    for (const auto& u : urls)
        out.push_back(u.href());
    return out;
}

// The real shell with its setup run (or, with `started` false, built but not yet set up),
// and the moves of a page and of the desktop that these tests make.
struct ShellApp : testing::ShellApp {
    // With the defaults the shell is not in the tray and its setup has run. start() must succeed;
    // EXPECT_TRUE reports a failed start but lets the test go on. With `started` false, setup is
    // left to the test, which then wires what it needs itself, such as listen_deep_links.
    explicit ShellApp(bool in_tray = false, bool tray = false, bool started = true)
        : testing::ShellApp(options(in_tray, tray))
    {
        if (started) {
            EXPECT_TRUE(start().ok());
        }
    }
    // Sets only the two flags these tests vary, whether the app was in the tray and whether a tray
    // icon works; every other option keeps its default.
    static testing::ShellAppOptions options(bool in_tray, bool tray)
    {
        testing::ShellAppOptions o;
        o.in_tray = in_tray;
        o.tray_works = tray;
        return o;
    }

    // A later start hands over a link; the event reaches the handler on the main thread.
    void deep_link(const std::string& link)
    {
        // The drain is needed because emitting only queues the event. Without it the handler would
        // not have run yet, and pending(), navigations and window calls would still be empty when
        // the test checks them.
        fw::testing::emit_deep_links(*app, { link });
        app->drain();
    }
    // A page finishes loading; re-navigations made by its thread are carried out.
    void finish(std::string_view page)
    {
        // wait_idle lets any thread the load spawned finish its re-navigation, and the drain then
        // runs the work it queued for the main thread. The ASSERT fails the test but returns only
        // from this helper.
        content()->load(U(page));
        ASSERT_TRUE(app->wait_idle());
        app->drain();
    }
    // Copies the shell's current pending link, or gives nullopt when none is waiting.
    std::optional<PendingLink> pending() const { return shell->pending_link.get(); }
};

// A Started event alone neither shows the window nor sets last_load; only finished loads do. Two
// finishes give a single "show". last_load holds the later URL, and each load is logged with the
// segment after /chat/ and the query redacted.
TEST(FirstLoad, ShowsTheWindowOnceAndRecordsEveryLoad)
{
    ShellApp s;
    LogCapture log;
    s.content()->page_load(fw::PageLoadEvent::Started, U("app://localhost/index.html"));
    EXPECT_FALSE(s.window()->visible());
    EXPECT_FALSE(s.shell->last_load.get());

    s.finish("app://localhost/index.html");
    s.finish("https://app.example.com/chat/c1?x=1");
    EXPECT_EQ(s.window_calls(), std::vector<std::string> { "show" });
    EXPECT_EQ(s.shell->last_load.get()->href(), "https://app.example.com/chat/c1?x=1");
    EXPECT_THAT(log.messages(),
        ElementsAre("page loaded: app://localhost/index.html",
            "page loaded: https://app.example.com/chat/[redacted]?[redacted]"));
}

// With a working tray icon, two loads make no window call and log the stay-in-tray line once.
// Without a working tray the window is shown anyway.
TEST(FirstLoad, InTheTrayWithATrayIconStaysHidden)
{
    ShellApp tray(/*in_tray=*/true, /*tray=*/true);
    LogCapture log;
    tray.finish("app://localhost/index.html");
    tray.finish("https://app.example.com/");
    EXPECT_THAT(tray.window_calls(), IsEmpty());
    EXPECT_EQ(log.matching("reopened after an update while it sat in the tray: staying there").size(), 1u);

    ShellApp no_tray(/*in_tray=*/true, /*tray=*/false);
    no_tray.finish("app://localhost/index.html");
    EXPECT_EQ(no_tray.window_calls(), std::vector<std::string> { "show" });
}

// window_shown already set means the first load leaves the window alone: no call is made.
TEST(FirstLoad, TheWatchdogAlreadyDecided)
{
    ShellApp s;
    s.shell->window_shown = true;
    s.finish("app://localhost/index.html");
    EXPECT_THAT(s.window_calls(), IsEmpty());
}

TEST(DeepLinkEvent, NavigatesAndBringsTheWindowForward)
{
    ShellApp s;
    LogCapture log;
    s.deep_link("tovra://auth/verify-email?token=x");

    EXPECT_EQ(hrefs(s.content()->navigations()),
        std::vector<std::string> { "https://app.example.com/auth/verify-email?token=x" });
    EXPECT_EQ(s.window_calls(), (std::vector<std::string> { "unminimize", "show", "set_focus" }));
    auto p = s.pending();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->url.href(), "https://app.example.com/auth/verify-email?token=x");
    EXPECT_FALSE(p->needs_query);
    EXPECT_EQ(p->retries, 0);
    EXPECT_EQ(p->opened, s.app->clock().now());
    EXPECT_THAT(log.messages(),
        ElementsAre("deep link tovra://auth/verify-email?[redacted] -> "
                    "https://app.example.com/auth/verify-email?[redacted]"));

    // Deep links do not compare queries: the same path lands whatever its query.
    s.finish("https://app.example.com/auth/verify-email?token=other");
    // The load landed even though its query differs, so the link is cleared and no thread is
    // spawned to open it again.
    EXPECT_FALSE(s.pending());
    EXPECT_EQ(s.threads_spawned(), 0u);
}

// A payload that is not a JSON array of strings, or that has data after the array, is dropped
// without a log line. A link that is parsed but refused is logged once with its reason, and opens
// nothing.
TEST(DeepLinkEvent, RefusedOrMalformedOpensNothing)
{
    ShellApp s;
    LogCapture log;
    for (const char* payload :
        { R"("tovra://auth/verify-email")", "[1]", "not json", R"(["tovra://a"] [])" }) {
        s.app->emit(std::string(fw::DEEP_LINK_EVENT), payload);
        s.app->drain();
    }
    EXPECT_THAT(log.messages(), IsEmpty());

    s.deep_link("tovra://open?n=Ab3dEf6hIj9lMn0p");
    EXPECT_THAT(log.messages(), ElementsAre("deep link refused (NotificationLink): tovra://open?[redacted]"));
    EXPECT_THAT(s.content()->navigations(), IsEmpty());
    EXPECT_THAT(s.window_calls(), IsEmpty());
    EXPECT_FALSE(s.pending());
}

TEST(DeepLinkEvent, BeforeTheWindowExistsIsDropped)
{
    // The third argument is `started`: the shell is built but its setup has not run, so no window
    // exists when the link arrives.
    ShellApp s(false, false, /*with_window=*/false);
    // Only the deep-link listener is wired, so the event reaches a handler that finds no window.
    listen_deep_links(s.app);
    LogCapture log;
    s.deep_link("tovra://auth/verify-email");
    EXPECT_EQ(log.matching("deep link arrived before the window existed; dropped").size(), 1u);
    EXPECT_FALSE(s.pending());
}

// A failing navigate is logged, but the link stays pending so a later load can retry it, and the
// window is still brought forward.
TEST(DeepLinkEvent, AFailedNavigationKeepsThePendingLinkAndStillShows)
{
    ShellApp s;
    s.content()->set_failure("navigate", "no page");
    LogCapture log;
    s.deep_link("tovra://auth/magic-link/verify?code=1");
    EXPECT_EQ(log.matching("could not open the deep link: no page").size(), 1u);
    EXPECT_TRUE(s.pending());
    EXPECT_EQ(s.window_calls(), (std::vector<std::string> { "unminimize", "show", "set_focus" }));
}

// Only a download whose URL is the pending link's own page clears it. After that, a load of
// another page spawns no thread and logs only the page load.
TEST(PendingLink, ADownloadOfThePendingPageSettlesIt)
{
    ShellApp s;
    s.deep_link("tovra://auth/verify-email?token=x");
    ASSERT_TRUE(s.pending());

    // A download of another page leaves the link waiting.
    std::filesystem::path destination = "other.pdf";
    fw::DownloadEvent other { fw::DownloadEvent::Kind::Requested,
        U("https://app.example.com/files/other.pdf"), &destination, std::nullopt, false };
    settle_pending_link_on_download(*s.shell, other);
    EXPECT_TRUE(s.pending());

    // The link's page arrives as a download: nothing is left to open again.
    fw::DownloadEvent own { fw::DownloadEvent::Kind::Requested,
        U("https://app.example.com/auth/verify-email?token=x"), &destination, std::nullopt, false };
    settle_pending_link_on_download(*s.shell, own);
    EXPECT_FALSE(s.pending());
    LogCapture log;
    s.finish("https://app.example.com/");
    EXPECT_EQ(s.threads_spawned(), 0u);
    EXPECT_THAT(log.messages(), ElementsAre("page loaded: https://app.example.com/"));
}

// Each load that misses the target adds one retry and spawns one thread that navigates to the
// target again. The third miss gives up. That makes three navigations to the target: the first
// open plus two reopenings.
TEST(PendingLink, SupersededTwiceThenGivenUp)
{
    ShellApp s;
    s.deep_link("tovra://auth/verify-email?token=x");
    LogCapture log;
    const std::string target = "https://app.example.com/auth/verify-email?token=x";

    s.finish("https://app.example.com/chat/c1");
    ASSERT_TRUE(s.pending());
    EXPECT_EQ(s.pending()->retries, 1);
    s.finish("https://app.example.com/spaces/s1");
    EXPECT_EQ(s.pending()->retries, 2);
    s.finish("https://app.example.com/");
    EXPECT_FALSE(s.pending());

    EXPECT_EQ(s.threads_spawned(), 2u);
    EXPECT_EQ(hrefs(s.content()->navigations()), (std::vector<std::string> { target, target, target }));
    EXPECT_THAT(log.messages(),
        ElementsAre("page loaded: https://app.example.com/chat/[redacted]",
            "deep link superseded by https://app.example.com/chat/[redacted]; opening "
            "https://app.example.com/auth/verify-email?[redacted] again",
            "page loaded: https://app.example.com/spaces/[redacted]",
            "deep link superseded by https://app.example.com/spaces/[redacted]; opening "
            "https://app.example.com/auth/verify-email?[redacted] again",
            "page loaded: https://app.example.com/", "deep link did not land; giving up on it"));

    // Nothing pending: later loads do nothing more.
    s.finish("https://app.example.com/x");
    EXPECT_EQ(s.threads_spawned(), 2u);
}

// 19,999 ms counts as 19 whole seconds, so the load still reopens the link with retries 1. One
// more millisecond reaches 20 seconds, and the next miss gives up without spawning a second
// thread.
TEST(PendingLink, GivenUpAfterTwentySeconds)
{
    ShellApp s;
    s.deep_link("tovra://auth/verify-email");
    s.app->fake_clock().advance(std::chrono::milliseconds(19'999));
    s.finish("https://app.example.com/other");
    EXPECT_EQ(s.pending()->retries, 1); // 19 whole seconds: still within the time

    s.app->fake_clock().advance(std::chrono::milliseconds(1));
    LogCapture log;
    s.finish("https://app.example.com/other");
    EXPECT_FALSE(s.pending());
    EXPECT_EQ(log.matching("deep link did not land; giving up on it").size(), 1u);
    EXPECT_EQ(s.threads_spawned(), 1u);
}

// A stopped navigation is logged once as a warning on the shell's target and is not counted as a
// retry. The next load elsewhere reopens the link, which gives two navigations to the target.
TEST(PendingLink, AStoppedNavigationIsLoggedAndOpenedAgainAtTheNextLoad)
{
    ShellApp s;
    s.deep_link("tovra://auth/verify-email?token=x");
    LogCapture log;
    const std::string target = "https://app.example.com/auth/verify-email?token=x";

    // The page on screen stops the shell's navigation: nothing loaded, nothing to supersede.
    EXPECT_TRUE(s.content()->stop_navigation());
    // The second stop finds nothing in flight to stop, so it returns false and adds no log line.
    EXPECT_FALSE(s.content()->stop_navigation());
    ASSERT_TRUE(s.pending());
    EXPECT_EQ(s.pending()->retries, 0);
    EXPECT_EQ(s.threads_spawned(), 0u);
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "deep link stopped before it landed");
    EXPECT_EQ(records[0].level, fw::log::Level::Warn);
    EXPECT_EQ(records[0].target, "tovra_desktop_lib");

    s.finish("https://other.example.net/");
    EXPECT_EQ(s.pending()->retries, 1);
    EXPECT_EQ(hrefs(s.content()->navigations()), (std::vector<std::string> { target, target }));

    // Once the link has landed, a stopped navigation to the same page says nothing.
    s.finish(target);
    EXPECT_FALSE(s.pending());
    log.clear();
    ASSERT_TRUE(s.content()->navigate(U(target)).ok());
    EXPECT_TRUE(s.content()->stop_navigation());
    EXPECT_THAT(log.messages(), IsEmpty());
}

// With needs_query the query must match exactly, and an empty "?" is not the same as no query.
// Without it only the path counts. A login page lands when its only non-empty pair is a next equal
// to the target's form-encoded path and query, for example "/a b" to %2Fa%2520b. Extra or
// duplicate pairs, or "/login/", do not land. Port, scheme and path case must match.
TEST(PendingLink, LandingTests)
{
    struct Case {
        const char* pending;
        bool needs_query;
        const char* loaded;
        bool landed;
    } cases[] = {
        { "https://app.example.com/spaces/s1?reminder=r1", true,
            "https://app.example.com/spaces/s1?reminder=r1", true },
        { "https://app.example.com/spaces/s1?reminder=r1", true,
            "https://app.example.com/spaces/s1?reminder=r2", false },
        { "https://app.example.com/spaces/s1?reminder=r1", true, "https://app.example.com/spaces/s1", false },
        { "https://app.example.com/spaces/s1", true, "https://app.example.com/spaces/s1?", false },
        { "https://app.example.com/spaces/s1?reminder=r1", false, "https://app.example.com/spaces/s1", true },
        { "https://app.example.com/spaces/s1?reminder=r1", true,
            "https://app.example.com/login?next=%2Fspaces%2Fs1%3Freminder%3Dr1", true },
        { "https://app.example.com/spaces/s1?reminder=r1", false,
            "https://app.example.com/login?next=/spaces/s1", false },
        { "https://app.example.com/spaces/s1", true, "https://app.example.com/login?&next=/spaces/s1&",
            true },
        { "https://app.example.com/spaces/s1", true, "https://app.example.com/login?next=/spaces/s1&x=1",
            false },
        { "https://app.example.com/spaces/s1", true,
            "https://app.example.com/login?next=/spaces/s1&next=/spaces/s1", false },
        { "https://app.example.com/spaces/s1", true, "https://app.example.com/login/?next=/spaces/s1",
            false },
        { "https://app.example.com/a b", true, "https://app.example.com/login?next=%2Fa%2520b", true },
        { "https://app.example.com/spaces/s1", false, "https://app.example.com:444/spaces/s1", false },
        { "https://app.example.com/spaces/s1", false, "http://app.example.com/spaces/s1", false },
        { "https://app.example.com/spaces/s1", false, "https://app.example.com/Spaces/s1", false },
    };
    for (const auto& c : cases) {
        // Fields in order are the URL, the default opened time, needs_query and zero retries. The
        // opened time does not enter link_landed.
        PendingLink p { U(c.pending), {}, c.needs_query, 0 };
        EXPECT_EQ(link_landed(p, U(c.loaded)), c.landed) << c.pending << " / " << c.loaded;
    }
}

// A second link replaces the first one outright, URL included, and its retry count restarts at
// zero.
TEST(PendingLink, ANewLinkReplacesTheOldOneWithItsCountReset)
{
    ShellApp s;
    s.deep_link("tovra://auth/verify-email");
    s.finish("https://app.example.com/x");
    EXPECT_EQ(s.pending()->retries, 1);
    s.deep_link("tovra://auth/magic-link/verify?c=1");
    EXPECT_EQ(s.pending()->retries, 0);
    EXPECT_EQ(s.pending()->url.href(), "https://app.example.com/auth/magic-link/verify?c=1");
}

TEST(PageHooks, NavigationAndNewWindows)
{
    ShellApp s;
    s.finish("https://app.example.com/");
    LogCapture log;
    EXPECT_TRUE(s.content()->request_navigation(U("https://id.example.net/login")));
    EXPECT_TRUE(s.content()->request_navigation(U("app://localhost/index.html")));
    EXPECT_FALSE(s.content()->request_navigation(U("mailto:a@example.com?subject=hi")));
    EXPECT_FALSE(s.content()->request_navigation(U("file:///etc/passwd")));
    EXPECT_FALSE(s.content()->request_navigation(U("tovra://auth/verify-email")));

    EXPECT_FALSE(s.content()->request_new_window(U("https://app.example.com/chat/c1")));
    EXPECT_FALSE(s.content()->request_new_window(U("tel:+123")));
    EXPECT_FALSE(s.content()->request_new_window(U("data:text/html,x")));
    EXPECT_FALSE(s.content()->request_new_window(U("about:blank")));

    EXPECT_EQ(s.opener->opened(),
        (std::vector<std::string> {
            "mailto:a@example.com?subject=hi", "https://app.example.com/chat/c1", "tel:+123" }));
    EXPECT_THAT(log.messages(),
        ElementsAre("opening outside the app: mailto:a@example.com?[redacted]",
            "navigation blocked: file:///etc/passwd", "navigation blocked: tovra://auth/verify-email",
            "opening outside the app: https://app.example.com/chat/[redacted]",
            "opening outside the app: tel:+123", "new window ignored: data:text/html,x",
            "new window ignored: about:blank"));
    EXPECT_THAT(s.app->windows().size(), 1u);
}

// Who may open the mail app or the browser: the app and the origin's page always, any other
// document once per user gesture. The steps run in order: a gesture once taken stays taken.
TEST(PageHooks, OnlyTheOriginsPageOpensOutsideWithoutAGesture)
{
    // The fixture page is on the origin, so "on_origin" is both the page on screen and the last
    // load.
    ShellApp s;
    s.finish("https://app.example.com/chat/c1");
    LogCapture log;
    using From = fw::PageRequest::From;
    const auto on_origin = U("https://app.example.com/chat/c1");
    // Builds a request from the source, an optional gesture id and the top page, with the target
    // left Unknown.
    auto ask = [&](From from, std::optional<uint64_t> gesture, url::Url top) {
        return fw::PageRequest { from, top, gesture, fw::PageRequest::Target::Unknown };
    };
    struct Step {
        const char* what;
        fw::PageRequest request;
        bool opens;
    } steps[] = {
        { "the origin's page", ask(From::Top, {}, on_origin), true },
        { "the app", ask(From::App, {}, U("app://localhost/index.html")), true },
        { "a frame of another site", ask(From::Other, {}, on_origin), false },
        { "the frame, with a gesture", ask(From::Other, 1, on_origin), true },
        { "the frame, the same gesture again", ask(From::Other, 1, on_origin), false },
        { "another site's page, a later gesture", ask(From::Top, 3, U("https://elsewhere.example/")), true },
        { "an earlier gesture after it", ask(From::Other, 2, on_origin), false },
        { "the origin's page, a gesture taken already", ask(From::Top, 3, on_origin), true },
        { "another site's page", ask(From::Top, {}, U("https://elsewhere.example/")), false },
        { "the launcher", ask(From::Top, {}, U("app://localhost/index.html")), false },
    };
    std::size_t opened = 0;
    // Each step is tried as a navigation and then as a new window, and `opened` grows by
    // step.opens for both. Each request must still return false, because an outside launch never
    // stays in the webview.
    for (const auto& step : steps) {
        // A navigation and a new window obey the same rule (and take a gesture each).
        for (bool window : { false, true }) {
            auto request = step.request;
            // The window try uses the next gesture id so it is not a repeat of the navigation's.
            // For example, step 4 uses 1 and then 2; step 6 uses 3 and then 4, so step 7's 2 and 3
            // are both older than 4 and refused.
            if (window && request.gesture)
                ++*request.gesture;
            if (window)
                EXPECT_FALSE(s.content()->request_new_window(U("https://elsewhere.example/x"), {}, request));
            else
                EXPECT_FALSE(s.content()->request_navigation(U("mailto:a@example.com"), request));
            opened += step.opens;
            EXPECT_EQ(s.opener->opened().size(), opened) << step.what << (window ? " (new window)" : "");
        }
    }
    // Many requests were refused above, yet the refusal is logged only once for the page load.
    // Loading another page lets it be logged once more, as a warning.
    const std::string refusal = "outside launch refused: no user gesture";
    EXPECT_EQ(log.matching(refusal).size(), 1u) << "once per page load";
    s.finish("https://elsewhere.example/");
    EXPECT_FALSE(s.content()->request_navigation(U("mailto:a@example.com"), ask(From::Other, {}, on_origin)));
    EXPECT_EQ(log.matching(refusal).size(), 2u) << "and again for the next one";
    EXPECT_EQ(log.matching(refusal).front().level, fw::log::Level::Warn);
}

// A navigation that turns out to replace the origin's page: the origin's page, the app or a
// gesture may; a frame of another site may not, though it may navigate itself.
TEST(PageHooks, AnotherSiteReplacesTheOriginsPageOnlyWithAGesture)
{
    ShellApp s;
    s.finish("https://app.example.com/chat/c1");
    LogCapture log;
    using From = fw::PageRequest::From;
    using Target = fw::PageRequest::Target;
    const auto on_origin = U("https://app.example.com/chat/c1");
    struct Case {
        const char* what;
        fw::PageRequest request;
        bool goes;
    } cases[] = {
        { "a frame of another site", { From::Other, on_origin, {}, Target::Top }, false },
        { "the frame, with a gesture", { From::Other, on_origin, 4, Target::Top }, true },
        { "the frame, before it is known where", { From::Other, on_origin, {}, Target::Unknown }, true },
        { "the origin's page", { From::Top, on_origin, {}, Target::Top }, true },
        { "the app", { From::App, on_origin, {}, Target::Top }, true },
        { "a frame in another site's page", { From::Other, U("https://elsewhere.example/"), {}, Target::Top },
            true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.content()->request_navigation(U("https://elsewhere.example/phish"), c.request), c.goes)
            << c.what;
    EXPECT_THAT(log.messages(), ElementsAre("navigation of the window refused: no user gesture"));
}

// A failing opener adds a second log line with the error. The request still returns false, so
// nothing opens in the webview.
TEST(PageHooks, AFailingOpenerIsLoggedOnly)
{
    ShellApp s;
    s.finish("https://app.example.com/");
    s.opener->fail_with("no handler for https");
    LogCapture log;
    EXPECT_FALSE(s.content()->request_new_window(U("https://x.example/a?b")));
    EXPECT_THAT(log.messages(),
        ElementsAre("opening outside the app: https://x.example/a?[redacted]",
            "could not open https://x.example/a?[redacted]: no handler for https"));
}

// With setup not run, nothing sets a pending link. No current links gives no target, and a failing
// DeepLink also gives none.
TEST(StartLinks, BecomeTheLaunchersTarget)
{
    ShellApp s(false, false, false);
    auto links = std::make_shared<fw::testing::DeepLinkFake>();
    s.app->provide<fw::DeepLink>(links);
    EXPECT_FALSE(start_target(s.app, s.shell->origin));

    links->set_current({ U("tovra://chat/c1"), U("tovra://auth/verify-email?token=a+b") });
    LogCapture log;
    // Of the two start links, the launcher's target carries the verify-email one: its path and
    // query are form-encoded into `to`, so "+" becomes %2B. Two lines are logged.
    auto target = start_target(s.app, s.shell->origin);
    ASSERT_TRUE(target);
    EXPECT_EQ(launcher_path(target), "index.html?to=%2Fauth%2Fverify-email%3Ftoken%3Da%2Bb");
    EXPECT_EQ(log.messages().size(), 2u);
    EXPECT_FALSE(s.pending());

    links->fail_with("no links");
    EXPECT_FALSE(start_target(s.app, s.shell->origin));
}

} // namespace
} // namespace tovra
