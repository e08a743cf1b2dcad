// The commands `notify` and `clear_notifications` on the in-memory backend: their gates in
// order, the rate-limit places, the show step's deadlines and answers, the fallback library
// and clearing.
#include "notifications/click_map.h"
#include "notifications/notification_app.h"
#include "notifications/show.h"
#include "support/checks.h"

#include <gmock/gmock.h>

#include <thread>

namespace tovra {
namespace {

using namespace std::chrono_literals;
using fw::testing::LogCapture;
using fw::testing::NotificationCenterFake;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::NotificationApp;
using Answer = NotificationCenterFake::Answer;

TEST(Notify, GatesInOrderAndWhichRefusalsUseAPlace)
{
    NotificationApp s;
    s.add_titlebar();
    LogCapture log;

    // With the program's grants, the access table refuses another webview, and the launcher,
    // before the handler is asked: nothing is counted or logged.
    EXPECT_EQ(s.answer("notify", s.note(), "titlebar"), "Command notify not allowed by ACL");
    EXPECT_EQ(s.answer("notify", s.note()), "Command notify not allowed by ACL");
    EXPECT_EQ(s.notify_calls(), 0u);
    EXPECT_THAT(log.records(), IsEmpty());

    // The handler's own gates, for grants that let those calls through.
    s.grant_on_local_pages();

    // Another webview: refused before the limiter.
    EXPECT_EQ(s.answer("notify", s.note(), "titlebar"), "not_content");
    EXPECT_EQ(s.notify_calls(), 0u);
    EXPECT_THAT(log.messages(), ElementsAre("notification refused: not_content"));
    log.clear();

    // Malformed arguments are the framework's error: they never reach a gate, not even the
    // caller's, and log nothing.
    const std::pair<fw::Json, std::string> malformed[] = {
        { fw::Json { { "body", "b" } }, "invalid args for command notify: `title` is missing" },
        { fw::Json { { "title", 1 }, { "body", "b" } },
            "invalid args for command notify: `title` must be a string" },
        { fw::Json { { "title", nullptr }, { "body", "b" } },
            "invalid args for command notify: `title` must be a string" },
        { fw::Json { { "title", "t" } }, "invalid args for command notify: `body` is missing" },
        { fw::Json { { "title", "t" }, { "body", fw::Json::object() } },
            "invalid args for command notify: `body` must be a string" },
        { fw::Json { { "title", "t" }, { "body", "b" }, { "path", 5 } },
            "invalid args for command notify: `path` must be a string or null" },
        { fw::Json::array({ "t", "b" }), "invalid args for command notify: expected an object" },
    };
    for (const auto& [args, error] : malformed)
        EXPECT_EQ(s.answer("notify", args, "titlebar"), error) << args.dump();
    EXPECT_EQ(s.notify_calls(), 0u);
    EXPECT_THAT(log.records(), IsEmpty());

    // The launcher is showing and nothing has finished loading: a place is used.
    EXPECT_EQ(s.answer("notify", s.note()), "not_tovra_origin");
    EXPECT_THAT(log.messages(),
        ElementsAre(
            "notification refused: not_tovra_origin (page now: another page; last finished load: none)"));
    EXPECT_EQ(s.notify_calls(), 1u);

    // A page of the origin before its first load has finished.
    s.loading("https://app.example.com/");
    log.clear();
    EXPECT_EQ(s.answer("notify", s.note()), "not_tovra_origin");
    EXPECT_THAT(log.messages(),
        ElementsAre("notification refused: not_tovra_origin (page now: tovra; last finished load: none)"));

    s.on_origin();
    log.clear();
    // An empty title wins over a bad path.
    EXPECT_EQ(s.answer("notify", s.note(" \u200B\t", "b", "/nowhere")), "empty_title");
    EXPECT_EQ(s.answer("notify", s.note("t", "b", "/nowhere")), "bad_path");
    EXPECT_THAT(
        log.messages(), ElementsAre("notification refused: empty_title", "notification refused: bad_path"));
    EXPECT_EQ(s.notify_calls(), 4u);

    s.centre->script_delivery(Answer::No, "D -3");
    EXPECT_EQ(s.answer("notify", s.note()), "show_failed");
    s.centre->script_delivery(Answer::Yes);
    EXPECT_EQ(s.answer("notify", s.note()), "null");
    EXPECT_EQ(s.notify_calls(), 6u);

    log.clear();
    EXPECT_EQ(s.answer("notify", s.note()), "rate_limited");
    EXPECT_EQ(s.answer("notify", s.note()), "rate_limited");
    EXPECT_EQ(s.answer("notify", s.note(), "titlebar"), "not_content"); // the caller gate comes first
    EXPECT_THAT(log.messages(),
        ElementsAre("notification refused: rate_limited (more than 6 calls in 60 s; logged once a minute)",
            "notification refused: not_content"));
    for (const auto& r : log.records())
        EXPECT_EQ(r.level, fw::log::Level::Warn);

    // The other command has a limit of its own.
    EXPECT_EQ(s.answer("clear_notifications"), "null");

    // 60 s after the first counted call it is let through again.
    s.app->advance(60s);
    EXPECT_EQ(s.answer("notify", s.note()), "null");
}

TEST(Notify, ShowsUnderAClickIdRecordedBeforehand)
{
    NotificationApp s;
    s.on_origin();
    LogCapture log;

    EXPECT_EQ(s.answer("notify", s.note("  Hi\tyou ", "Body\u200B!", "/?conversation=abc")), "null");
    auto shown = s.centre->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(is_click_id(shown[0].id)) << shown[0].id;
    EXPECT_EQ(shown[0].title, "Hi you");
    EXPECT_EQ(shown[0].body, "Body!");
    ASSERT_TRUE(s.app->wait_idle()); // the click map is saved on a blocking worker
    EXPECT_EQ(testing::read_file(s.click_file()),
        R"({"clicks":[{"at":1700000000,"n":")" + shown[0].id + R"(","route":"/?conversation=abc"}],"v":1})");
    auto lines = log.matching("notification shown");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "notification shown: title 6 chars, body 5 chars, opens conversation");
    EXPECT_EQ(lines[0].target, "tovra_desktop_lib");
    EXPECT_THAT(s.notifier->shown(), IsEmpty());
}

// The user quits, or accepts an update, the moment `notify` has answered, while the disk is
// still busy with the click file: the process ends only after the write.
TEST(Notify, TheEntryIsInTheFileWhenTheAppQuitsOrRestartsAtOnce)
{
    for (bool restart : { false, true }) {
        SCOPED_TRACE(restart ? "restart" : "quit");
        NotificationApp s;
        s.on_origin();
        LogCapture log;
        // The disk is slow: the click file's writer stays busy until the quit waits for it.
        std::unique_lock busy(s.state().click_writer.lock);
        EXPECT_EQ(s.answer("notify", s.note("t", "b", "/?conversation=abc")), "null");
        std::thread quit([&] { restart ? s.app->restart({}) : s.app->exit(0); });
        bool waited = testing::eventually(
            [&] { return !log.matching("finishing 1 state write(s) before the process ends").empty(); }, 10s);
        busy.unlock();
        quit.join();
        EXPECT_TRUE(waited) << "the process ends without waiting for the write";
        auto id = s.centre->shown().at(0).id;
        EXPECT_EQ(testing::read_file(s.click_file()),
            R"({"clicks":[{"at":1700000000,"n":")" + id + R"(","route":"/?conversation=abc"}],"v":1})");
    }
}

TEST(Notify, UnansweredPermissionFailsAtItsDeadlineAndTheEntryStays)
{
    NotificationApp s;
    s.on_origin();
    s.centre->script_authorization(Answer::Never);
    LogCapture log;

    auto r = s.send("notify", s.note());
    ASSERT_TRUE(s.app->wait_idle());
    EXPECT_EQ(s.pending_clicks(), 1u) << "recorded before the permission is asked";
    s.app->advance(59s);
    EXPECT_FALSE(r->settled());
    s.app->advance(1s);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->rejected(), fw::Json("show_failed"));
    auto lines = log.matching("notification not shown");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "notification not shown: the allow-notifications prompt was not answered");
    EXPECT_EQ(lines[0].target, "tovra_desktop_lib::notifications::imp");
    EXPECT_EQ(lines[0].level, fw::log::Level::Warn);
    EXPECT_THAT(s.centre->shown(), IsEmpty());
    EXPECT_EQ(s.pending_clicks(), 1u);
    EXPECT_THAT(testing::read_file(s.click_file()), ::testing::HasSubstr("\"route\":\"/\""));
    s.centre->drop_kept_callbacks();
}

TEST(Notify, ShowFailureReasons)
{
    struct Case {
        Answer auth;
        std::optional<std::string> auth_error;
        Answer delivery;
        std::optional<std::string> delivery_error;
        std::string reason;
    };
    const Case cases[] = {
        { Answer::No, std::nullopt, Answer::Yes, {}, "not allowed in System Settings \u203a Notifications" },
        { Answer::No, "org.freedesktop.DBus.Error.ServiceUnknown 2", Answer::Yes, {},
            "not allowed (org.freedesktop.DBus.Error.ServiceUnknown 2)" },
        { Answer::Dropped, std::nullopt, Answer::Yes, {}, "the allow-notifications prompt was not answered" },
        { Answer::Yes, "ignored with a grant", Answer::No, "D -3", "refused (D -3)" },
        { Answer::Yes, {}, Answer::Dropped, {}, "the notification centre did not answer" },
    };
    for (const auto& c : cases) {
        NotificationApp s;
        s.on_origin();
        s.centre->script_authorization(c.auth, c.auth_error);
        s.centre->script_delivery(c.delivery, c.delivery_error);
        LogCapture log;
        EXPECT_EQ(s.answer("notify", s.note()), "show_failed") << c.reason;
        EXPECT_THAT(log.messages(), ElementsAre("notification not shown: " + c.reason));
    }
}

TEST(Notify, DeliveryThatNeverAnswersFailsAfterFiveSeconds)
{
    NotificationApp s;
    s.on_origin();
    s.centre->script_delivery(Answer::Never);
    LogCapture log;
    auto r = s.send("notify", s.note());
    ASSERT_TRUE(s.app->wait_idle());
    s.app->advance(4s);
    EXPECT_FALSE(r->settled());
    s.app->advance(1s);
    ASSERT_TRUE(r->wait());
    EXPECT_EQ(r->rejected(), fw::Json("show_failed"));
    EXPECT_EQ(log.matching("the notification centre did not answer").size(), 1u);
    s.centre->drop_kept_callbacks();
}

TEST(Notify, FullMapDropsTheOldestAndWithdrawsItBeforeAsking)
{
    NotificationApp s;
    s.on_origin();
    for (int i = 0; i < 50; ++i)
        s.add_click({ Route {}, fmt::format("ID{:014d}", i), testing::NOW_SECS - 604'799 + 1 });
    LogCapture log;
    EXPECT_EQ(s.answer("notify", s.note()), "null");
    EXPECT_THAT(s.centre->removed(), ElementsAre("ID00000000000000"));
    EXPECT_EQ(s.pending_clicks(), 50u);
    auto removed_line = log.matching("older one(s) removed");
    ASSERT_EQ(removed_line.size(), 1u);
    EXPECT_EQ(removed_line[0].message, "notifications: 1 older one(s) removed from Notification Center");
}

TEST(Notify, OutsideTheInstalledAppTheLibraryShowsItWithoutAClickId)
{
    NotificationApp s(false);
    s.centre->set_installed(false);
    s.notifier->fail_naming("no bus");
    ASSERT_TRUE(s.start().ok());
    s.on_origin();
    LogCapture log;

    EXPECT_EQ(s.answer("notify", s.note("One", "first")), "null");
    EXPECT_EQ(s.answer("notify", s.note("Two", "")), "null");
    s.notifier->fail_showing("GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no server");
    EXPECT_EQ(s.answer("notify", s.note("Three", "x")), "show_failed");

    ASSERT_EQ(s.notifier->shown().size(), 2u);
    EXPECT_EQ(s.notifier->shown()[0].app_name, "Tovra");
    EXPECT_EQ(s.notifier->shown()[0].summary, "One");
    EXPECT_EQ(s.notifier->shown()[1].body, "");
    // Named once per process, and the failure logged once.
    EXPECT_THAT(s.notifier->senders(), ElementsAre("com.quorvane.tovra.desktop"));
    EXPECT_THAT(log.messages(),
        ElementsAre("notifications: could not name the app com.quorvane.tovra.desktop: no bus",
            "notification shown: title 3 chars, body 5 chars, opens home",
            "notification shown: title 3 chars, body 0 chars, opens home",
            "notification not shown: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no server"));
    EXPECT_THAT(s.centre->shown(), IsEmpty());
    EXPECT_EQ(s.centre->authorization_requests(), 0);
    EXPECT_EQ(s.pending_clicks(), 0u);
    EXPECT_FALSE(std::filesystem::exists(s.click_file()));
}

TEST(ClearNotifications, ForgetsEveryClickSavesTheEmptyMapAndWithdraws)
{
    NotificationApp s;
    s.on_origin();
    EXPECT_EQ(s.answer("notify", s.note()), "null");
    EXPECT_EQ(s.answer("notify", s.note()), "null");
    ASSERT_EQ(s.pending_clicks(), 2u);
    LogCapture log;

    EXPECT_EQ(s.answer("clear_notifications"), "null");
    EXPECT_EQ(s.pending_clicks(), 0u);
    ASSERT_TRUE(s.app->wait_idle()); // the click map is saved on a blocking worker
    EXPECT_EQ(testing::read_file(s.click_file()), R"({"clicks":[],"v":1})");
    EXPECT_EQ(s.centre->remove_all_calls(), 1);
    EXPECT_THAT(log.messages(), ElementsAre("notifications cleared: 0 closed, 2 click(s) forgotten"));

    // An empty map is saved all the same; outside the installed app nothing is withdrawn.
    NotificationApp plain(false);
    plain.centre->set_installed(false);
    ASSERT_TRUE(plain.start().ok());
    plain.on_origin();
    EXPECT_EQ(plain.answer("clear_notifications"), "null");
    ASSERT_TRUE(plain.app->wait_idle());
    EXPECT_EQ(testing::read_file(plain.click_file()), R"({"clicks":[],"v":1})");
    EXPECT_EQ(plain.centre->remove_all_calls(), 0);
}

TEST(ClearNotifications, GatesAndTheirLines)
{
    NotificationApp s;
    s.add_titlebar();
    LogCapture log;
    // The access table refuses the title bar and the launcher before the handler is asked.
    EXPECT_EQ(
        s.answer("clear_notifications", {}, "titlebar"), "Command clear_notifications not allowed by ACL");
    EXPECT_EQ(s.answer("clear_notifications"), "Command clear_notifications not allowed by ACL");
    EXPECT_THAT(log.records(), IsEmpty());

    // The handler's own gates, for grants that let those calls through.
    s.grant_on_local_pages();
    EXPECT_EQ(s.answer("clear_notifications", {}, "titlebar"), "not_content");
    EXPECT_EQ(s.answer("clear_notifications"), "not_tovra_origin"); // uses a place
    s.on_origin();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.answer("clear_notifications"), "null");
    EXPECT_EQ(s.answer("clear_notifications"), "rate_limited");
    EXPECT_EQ(s.answer("clear_notifications"), "rate_limited");
    EXPECT_THAT(log.matching("not cleared"), ::testing::SizeIs(3));
    auto refusals = log.matching("not cleared");
    EXPECT_EQ(refusals[0].message, "notifications not cleared: not_content");
    EXPECT_EQ(refusals[1].message, "notifications not cleared: not_tovra_origin");
    EXPECT_EQ(refusals[2].message, "notifications not cleared: rate_limited (logged once a minute)");
    // Six clears do not limit notify.
    EXPECT_EQ(s.answer("notify", s.note()), "null");
}

} // namespace
} // namespace tovra
