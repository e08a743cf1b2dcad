// Start-up: the origin rules, the tray flag, the setup sequence, the main window and its
// page, the launcher watchdog against the first page load, and bringing the window forward.
#include "app/run.h"
#include "app/setup.h"
#include "config/context.h"
#include "config/local_assets.h"
#include "framework/testing/login_item_fake.h"
#include "framework/testing/menu_fake.h"
#include "framework/testing/testing.h"
#include "framework/testing/tray_fake.h"
#include "support/shell_app.h"
#include "support/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace tovra {
namespace {

using fw::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using namespace std::chrono_literals;

using testing::U;

// ---- origin -------------------------------------------------------------------------

struct OriginCase {
    std::optional<std::string> value;
    std::string origin; // the href chosen
    std::string stderr_; // the whole standard-error text, "" for none
};

TEST(Origin, ChosenFromTovraUrlOrTheDefault)
{
    const std::string def = TOVRA_DEFAULT_ORIGIN;
    const std::string def_href = U(def).href();
    const std::string using_default = "; using " + def + "\n";
    const std::string scheme_line = " must be https (http only on localhost)" + using_default;
    const std::string plain_line = " must be a plain origin" + using_default;

    const std::vector<OriginCase> cases = {
        // No usable value: the default, silently.
        { std::nullopt, def_href, "" },
        { "", def_href, "" },
        { "   \t\n ", def_href, "" },
        { "\xff\xfe", def_href, "" },
        // Trimmed; path, query and fragment dropped.
        { "  https://example.com/app?x=1#top  ", "https://example.com/", "" },
        { "HTTPS://EXAMPLE.COM:443", "https://example.com/", "" },
        { "https://example.com:8443/x", "https://example.com:8443/", "" },
        { "http://localhost:5173", "http://localhost:5173/", "" },
        { "http://127.0.0.1:8080/api", "http://127.0.0.1:8080/", "" },
        // Scheme first.
        { "http://[::1]:8080", def_href, "TOVRA_URL \"http://[::1]:8080\"" + scheme_line },
        { "http://example.com", def_href, "TOVRA_URL \"http://example.com\"" + scheme_line },
        { "ftp://example.com", def_href, "TOVRA_URL \"ftp://example.com\"" + scheme_line },
        { "ftp://user@example.com", def_href, "TOVRA_URL \"ftp://user@example.com\"" + scheme_line },
        { "localhost:3000", def_href, "TOVRA_URL \"localhost:3000\"" + scheme_line },
        { "  wss://example.com ", def_href, "TOVRA_URL \"wss://example.com\"" + scheme_line },
        // Credentials.
        { "https://user@example.com", def_href, "TOVRA_URL \"https://user@example.com\"" + plain_line },
        { "https://:secret@example.com", def_href, "TOVRA_URL \"https://:secret@example.com\"" + plain_line },
        { "http://me:pw@localhost:1", def_href, "TOVRA_URL \"http://me:pw@localhost:1\"" + plain_line },
        // Not a URL at all.
        { "example.com", def_href,
            "TOVRA_URL \"example.com\" is not a URL: relative URL without a base" + using_default },
        // The value is shown quoted with escapes.
        { "ftp://a\"b\\c", def_href, "TOVRA_URL \"ftp://a\\\"b\\\\c\"" + scheme_line },
        { "ftp://a\tb", def_href, "TOVRA_URL \"ftp://a\\tb\"" + scheme_line },
        { "ftp://\xc3\xa9t\xc3\xa9", def_href, "TOVRA_URL \"ftp://\xc3\xa9t\xc3\xa9\"" + scheme_line },
    };
    for (const auto& c : cases) {
        std::string err;
        auto origin = choose_origin(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt, err);
        ASSERT_TRUE(origin.ok()) << origin.message();
        EXPECT_EQ(origin.value().href(), c.origin) << (c.value ? *c.value : "(unset)");
        EXPECT_EQ(err, c.stderr_) << (c.value ? *c.value : "(unset)");
        EXPECT_EQ(origin.value().pathname(), "/");
    }
}

TEST(Origin, ParseGivesTheReasonAlone)
{
    auto r = parse_origin("ftp://example.com");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "TOVRA_URL \"ftp://example.com\" must be https (http only on localhost)");
    auto d = parse_origin(std::nullopt);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value().href(), U(TOVRA_DEFAULT_ORIGIN).href());
}

TEST(Startup, InTrayFlagMatchesTheWholeArgumentAnywhere)
{
    EXPECT_TRUE(in_tray_flag({ "tovra", "--in-tray" }));
    EXPECT_TRUE(in_tray_flag({ "tovra", "x", "--in-tray", "y" }));
    EXPECT_TRUE(in_tray_flag({ "--in-tray" })); // the program path counts too
    EXPECT_FALSE(in_tray_flag({ "tovra" }));
    EXPECT_FALSE(in_tray_flag({ "tovra", "--IN-TRAY" }));
    EXPECT_FALSE(in_tray_flag({ "tovra", "--in-tray=1" }));
    EXPECT_FALSE(in_tray_flag({ "tovra", "--in-tray-x" }));
}

TEST(Startup, TheContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack)
{
    std::size_t stack = 0;
    std::thread::id where;
    auto context = build_context_on_thread([&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        where = std::this_thread::get_id();
        return build_context(LocalAssets {});
    });
    EXPECT_EQ(context.config.identifier, "com.quorvane.tovra.desktop");
    EXPECT_NE(where, std::this_thread::get_id());
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(StartupDeathTest, AFailedContextBuildEndsWithStatus101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_on_thread([]() -> fw::Result<fw::Context> { throw std::runtime_error("no"); }),
        ::testing::ExitedWithCode(101), "^failed to create the application context\n$");
    EXPECT_EXIT(build_context_on_thread([]() -> fw::Result<fw::Context> { return fw::fail("no"); }),
        ::testing::ExitedWithCode(101), "^failed to create the application context\n$");
}

TEST(StartupDeathTest, ABadBuiltInVersionOrCapabilityEndsTheContextThreadWithStatus101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(package_version("0.12.5").value().minor, 12u);
    EXPECT_EXIT(build_context_on_thread([]() -> fw::Result<fw::Context> {
        auto context = build_context(LocalAssets {});
        auto version = package_version("0.12");
        if (!version)
            return version.error();
        context->package.version = version.value();
        return context;
    }),
        ::testing::ExitedWithCode(101), "^failed to create the application context\n$");

    EXPECT_EXIT(build_context_on_thread([]() -> fw::Result<fw::Context> {
        fw::Capability bad;
        bad.identifier = "broken";
        bad.local = true;
        bad.webviews = { "titlebar" };
        bad.permissions = { "allow-no-such-command" };
        auto capabilities = builtin_capabilities();
        capabilities.push_back(bad);
        auto access = fw::AccessTable::create(builtin_manifests(), capabilities);
        if (!access)
            return access.error();
        fw::Context context;
        context.access = std::move(access).value();
        return context;
    }),
        ::testing::ExitedWithCode(101), "^failed to create the application context\n$");
}

// ---- the started shell --------------------------------------------------------------

// The shared shell fixture, keeping the set-up's own log lines for these tests to read.
struct Started : testing::ShellApp {
    explicit Started(std::vector<std::string> args = { "tovra" }, bool tray_works = true,
        std::string origin = TOVRA_DEFAULT_ORIGIN, double scale = 1.0)
        : testing::ShellApp(options(std::move(args), tray_works, std::move(origin), scale))
    { }
    static testing::ShellAppOptions options(
        std::vector<std::string> args, bool tray_works, std::string origin, double scale)
    {
        testing::ShellAppOptions o;
        o.args = std::move(args);
        o.tray_works = tray_works;
        o.origin = std::move(origin);
        o.scale = scale;
        o.keep_start_logs = true;
        return o;
    }
};

TEST(Startup, RegistersTheFacilitiesInOrderAndManagesShell)
{
    Started s;
    EXPECT_THAT(s.app->spec().facilities,
        ElementsAre("single-instance", "log", "opener", "deep-link", "updater", "dialog", "login-item",
            "window-state"));
    EXPECT_EQ(s.app->spec().window_state_file, ".window-state.json");
    EXPECT_EQ(s.app->spec().log_max_bytes, 2'000'000u);
    EXPECT_EQ(s.app->try_state<Shell>(), s.shell);
    // No window exists before setup.
    EXPECT_TRUE(s.app->windows().empty());
}

TEST(Setup, LogsItsLinesInOrder)
{
    Started s({ "tovra", "--restarted", "--relaunched-through-package", "--restarted" });
    ASSERT_TRUE(s.start().ok());
    std::vector<std::pair<std::string, std::string>> mine;
    for (auto& r : s.logs.records())
        if (r.message.starts_with("Tovra desktop") || r.target.ends_with("store_app")
            || r.message.starts_with("clear_notifications") || r.message.starts_with("menus in "))
            mine.emplace_back(r.target, r.message);
    const std::string lang = std::string(s.shell->page.get().lang);
    EXPECT_THAT(mine,
        ElementsAre(std::pair<std::string, std::string>("tovra_desktop_lib",
                        "Tovra desktop 0.12.5 on linux loading " + U(TOVRA_DEFAULT_ORIGIN).href()),
            std::pair<std::string, std::string>(
                "tovra_desktop_lib::store_app", "started through the package by a copy opened by its path"),
            std::pair<std::string, std::string>(
                "tovra_desktop_lib::store_app", "reopened by Windows after an update"),
            std::pair<std::string, std::string>("tovra_desktop_lib",
                "clear_notifications: granted to the Tovra page (clear-notifications feature)"),
            std::pair<std::string, std::string>(
                "tovra_desktop_lib", "menus in " + lang + "; open at login off")));
}

TEST(Setup, BuildsTheHiddenMainWindowAndItsContentWebview)
{
    Started s({ "tovra" }, true, "https://example.com:8443", 1.5);
    ASSERT_TRUE(s.start().ok());

    ASSERT_EQ(s.app->windows().size(), 1u);
    auto w = s.window();
    ASSERT_TRUE(w);
    const auto& c = w->config();
    EXPECT_EQ(c.title, "Tovra");
    EXPECT_EQ(c.inner_size, (fw::LogicalSize { 1280, 820 }));
    EXPECT_EQ(c.min_inner_size, (fw::LogicalSize { 400, 560 }));
    EXPECT_FALSE(c.visible);
    EXPECT_TRUE(c.decorations);
    EXPECT_FALSE(w->visible());
    EXPECT_EQ(w->background(), (fw::Rgba { 246, 248, 252, 255 }));

    ASSERT_EQ(s.app->webviews().size(), 1u);
    auto v = s.content();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->window_label(), "main");
    EXPECT_EQ(v->initial_url().href(), "app://localhost/index.html");
    EXPECT_EQ(v->position(), (fw::LogicalPosition { 0, 0 }));
    // 1920 x 1230 physical pixels at scale 1.5.
    EXPECT_EQ(v->size(), (fw::LogicalSize { 1280, 820 }));
    EXPECT_TRUE(v->config().on_page_load);

    // The layout follows the window.
    w->resize({ 900, 600 });
    s.app->drain();
    EXPECT_EQ(v->size(), (fw::LogicalSize { 600, 400 }));
    w->set_inner_size({ 1000, 800 });
    w->change_scale(2.0);
    s.app->drain();
    EXPECT_EQ(v->size(), (fw::LogicalSize { 500, 400 }));
}

TEST(Setup, WindowBackgroundFollowsTheTheme)
{
    EXPECT_EQ(window_background(fw::Theme::Dark), (fw::Rgba { 12, 16, 24, 255 }));
    EXPECT_EQ(window_background(fw::Theme::Light), (fw::Rgba { 246, 248, 252, 255 }));
    EXPECT_EQ(
        window_background(fw::Result<fw::Theme>(fw::fail("no theme"))), (fw::Rgba { 246, 248, 252, 255 }));
    EXPECT_EQ(content_size({ 801, 0 }, 1.0), (fw::LogicalSize { 801, 0 }));
}

TEST(Setup, GrantsContentOnTheOriginOnly)
{
    Started s({ "tovra" }, true, "https://example.com:8443");
    ASSERT_TRUE(s.start().ok());
    EXPECT_EQ(origin_pattern(U("https://example.com:8443/")), "https://example.com:8443/*");
    EXPECT_EQ(origin_pattern(U("https://example.com:443/")), "https://example.com/*");

    auto on = [](std::string page, std::string webview = "content") {
        auto u = U(page);
        return fw::Caller { webview, "main", u, fw::is_local_url(u) };
    };
    auto& acl = s.app->access();
    EXPECT_TRUE(acl.check("shell_page", on("https://example.com:8443/chat")).ok());
    EXPECT_TRUE(acl.check("shell_page", on("app://localhost/index.html")).ok());
    EXPECT_TRUE(acl.check("notify", on("https://example.com:8443/chat")).ok());
    EXPECT_TRUE(acl.check("clear_notifications", on("https://example.com:8443/")).ok());
    EXPECT_FALSE(acl.check("notify", on("app://localhost/index.html")).ok());
    EXPECT_FALSE(acl.check("notify", on("https://example.com/chat")).ok()); // default port
    EXPECT_FALSE(acl.check("shell_page", on("https://evil.example/")).ok());
    EXPECT_FALSE(acl.check("notify", on("https://example.com:8443/", "other")).ok());
}

TEST(Setup, FatalStepsEndItWithTheirError)
{
    {
        // An access table without the shell's permissions: the capability cannot be added.
        testing::ShellAppOptions o;
        o.context = [] { return fw::testing::make_test_context(); };
        testing::ShellApp s(o);
        auto r = s.start();
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(s.app->windows().empty());
    }
    {
        Started s;
        s.app->set_failure("create_window", "no display");
        auto r = s.start();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "no display");
        EXPECT_TRUE(s.app->webviews().empty());
    }
    {
        Started s;
        s.app->set_failure("add_webview", "no web process");
        auto r = s.start();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.message(), "no web process");
        // The steps after it did not run: no watchdog shows the window.
        ASSERT_TRUE(s.app->wait_idle());
        s.app->advance(3s);
        s.app->drain();
        EXPECT_EQ(s.app->windows().at(0)->count("show"), 0);
        EXPECT_THAT(s.logs.matching("launcher did not finish"), IsEmpty());
    }
}

TEST(Setup, ATrayFailureIsTolerated)
{
    Started s({ "tovra" }, false);
    ASSERT_TRUE(s.start().ok());
    EXPECT_FALSE(s.shell->tray_present.load());
    EXPECT_TRUE(s.window());
}

// ---- the first showing --------------------------------------------------------------

constexpr auto WATCHDOG_WARNING = "launcher did not finish loading in 3 s; showing the window anyway";

TEST(FirstShow, TheLauncherLoadingFirstShowsTheWindowOnce)
{
    Started s;
    ASSERT_TRUE(s.start().ok());
    ASSERT_TRUE(s.app->wait_idle());
    s.app->advance(2900ms);
    s.app->drain();
    EXPECT_EQ(s.window()->count("show"), 0);

    s.content()->load(U("app://localhost/index.html"));
    s.app->drain();
    EXPECT_EQ(s.window()->count("show"), 1);
    EXPECT_TRUE(s.window()->visible());
    // Only show: no unminimize, no focus.
    EXPECT_EQ(s.window()->count("unminimize"), 0);
    EXPECT_EQ(s.window()->count("set_focus"), 0);

    s.app->advance(200ms);
    s.app->drain();
    s.content()->load(U(std::string(TOVRA_DEFAULT_ORIGIN) + "/chat"));
    s.app->drain();
    EXPECT_EQ(s.window()->count("show"), 1);
    EXPECT_THAT(s.logs.matching(WATCHDOG_WARNING), IsEmpty());
}

TEST(FirstShow, TheWatchdogShowsTheWindowAfterThreeSeconds)
{
    Started s;
    ASSERT_TRUE(s.start().ok());
    ASSERT_TRUE(s.app->wait_idle());
    s.content()->page_load(fw::PageLoadEvent::Started, U("app://localhost/index.html"));
    s.app->advance(3s);
    // The watchdog asks from its own thread: carried out on the main thread.
    EXPECT_EQ(s.window()->count("show"), 0);
    s.app->drain();
    EXPECT_EQ(s.window()->count("show"), 1);
    EXPECT_EQ(s.window()->count("set_focus"), 0);
    auto warned = s.logs.matching(WATCHDOG_WARNING);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, fw::log::Level::Warn);
    EXPECT_EQ(warned[0].target, "tovra_desktop_lib");

    s.content()->load(U("app://localhost/index.html"));
    s.app->drain();
    EXPECT_EQ(s.window()->count("show"), 1);
}

TEST(FirstShow, InTrayWithATrayNothingShowsTheWindow)
{
    for (bool launcher_first : { true, false }) {
        Started s({ "tovra", "--in-tray" });
        ASSERT_TRUE(s.start().ok());
        ASSERT_TRUE(s.shell->tray_present.load());
        ASSERT_TRUE(s.app->wait_idle());
        if (launcher_first)
            s.content()->load(U("app://localhost/index.html"));
        s.app->advance(3s);
        s.app->drain();
        s.content()->load(U("app://localhost/index.html"));
        s.app->advance(10s);
        s.app->drain();
        EXPECT_EQ(s.window()->count("show"), 0);
        EXPECT_FALSE(s.window()->visible());
        EXPECT_THAT(s.logs.matching(WATCHDOG_WARNING), IsEmpty());
    }
}

TEST(FirstShow, InTrayWithoutATrayShowsAsUsual)
{
    Started s({ "tovra", "--in-tray" }, false);
    ASSERT_TRUE(s.start().ok());
    ASSERT_TRUE(s.app->wait_idle());
    s.app->advance(3s);
    s.app->drain();
    EXPECT_EQ(s.window()->count("show"), 1);
}

// ---- bringing the window forward ----------------------------------------------------

TEST(Forward, ASecondStartUnminimizesShowsAndFocuses)
{
    Started s({ "tovra", "--in-tray" });
    ASSERT_TRUE(s.start().ok());
    s.window()->set_minimized(true);
    s.app->second_instance({ "tovra", "--in-tray" }, "/tmp");
    s.app->drain();
    EXPECT_THAT(s.window()->calls(), ElementsAre("set_background_color", "unminimize", "show", "set_focus"));
    EXPECT_TRUE(s.window()->visible());
    EXPECT_FALSE(s.window()->minimized());
    EXPECT_TRUE(s.window()->focused());
}

TEST(Forward, AReopenShowsTheWindowOnlyWhenNoneIsVisible)
{
    Started s;
    ASSERT_TRUE(s.start().ok());
    s.app->reopen(true);
    s.app->drain();
    EXPECT_EQ(s.window()->count("show"), 0);
    s.app->run_event({ fw::RunEvent::Kind::Ready, false });
    EXPECT_EQ(s.window()->count("show"), 0);
    s.app->reopen(false);
    s.app->drain();
    EXPECT_THAT(s.window()->calls(), ElementsAre("set_background_color", "unminimize", "show", "set_focus"));
}

TEST(Forward, ShowMainWindowFromAnotherThreadGoesThroughTheMainThread)
{
    Started s;
    ASSERT_TRUE(s.start().ok());
    std::thread([app = s.app] { show_main_window(app); }).join();
    EXPECT_EQ(s.window()->count("show"), 0);
    s.app->drain();
    EXPECT_EQ(s.window()->count("show"), 1);
    EXPECT_TRUE(s.window()->focused());
}

TEST(Forward, NothingHappensWithoutAWindow)
{
    Started s;
    show_main_window(s.app); // setup has not run
    EXPECT_EQ(s.app->drain(), 0u);
}

} // namespace
} // namespace tovra
