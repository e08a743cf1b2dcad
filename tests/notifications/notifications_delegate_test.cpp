// The app's click handler: a click the centre reports before setup is lost with a warning;
// after setup it reaches the page; the slot is filled once and belongs to its app alone.
#include "notifications/click_routing.h"
#include "notifications/notification_app.h"

#include <gmock/gmock.h>

namespace tovra {
namespace {

using fw::testing::LogCapture;
using testing::NotificationApp;

constexpr const char* ID = "AbCdEfGh12345678";

TEST(ClickHandlerSlot, ClickBeforeSetupOrAfterTheAppIsGoneIsLost)
{
    NotificationApp s(false);
    for (const fw::AppHandle& app : { fw::AppHandle(s.app), fw::AppHandle() }) {
        LogCapture log;
        did_receive_response(app, ID);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, "notification click lost: no click handler");
        EXPECT_EQ(log.records()[0].target, "tovra_desktop_lib::macos_notifications");
        EXPECT_EQ(log.records()[0].level, fw::log::Level::Warn);
    }
}

TEST(ClickHandlerSlot, SetOnceThenEveryClickIsRoutedOnTheMainThread)
{
    // Setup has filled the slot.
    NotificationApp s;
    s.on_origin();
    s.add_click({ Route { Route::Kind::Reminder, { "r1" } }, ID, testing::NOW_SECS });
    ASSERT_TRUE(s.centre->has_response_handler());
    ASSERT_TRUE(has_click_handler(s.app));

    // The desktop reports the click on a thread of its own.
    std::thread([&] { s.centre->click(ID); }).join();
    EXPECT_EQ(s.app->drain(), 1u);
    ASSERT_EQ(s.content()->evaluations().size(), 1u);
    EXPECT_THAT(
        s.content()->evaluations()[0], ::testing::HasSubstr("\"https://app.example.com/?reminder=r1\""));

    // The slot is never replaced: the first handler hears the next click.
    bool replacement_heard = false;
    EXPECT_FALSE(
        set_click_handler(s.app, [&](const fw::AppHandle&, std::string) { replacement_heard = true; }));
    LogCapture log;
    s.centre->click(ID);
    s.app->drain();
    EXPECT_FALSE(replacement_heard);
    EXPECT_THAT(log.messages(),
        ::testing::ElementsAre("notification click refused: not a notification Tovra can still open"));
}

TEST(ClickHandlerSlot, EachAppRoutesItsOwnClicks)
{
    NotificationApp first, second;
    for (auto* s : { &first, &second }) {
        s->on_origin();
        ASSERT_TRUE(s->centre->has_response_handler());
        ASSERT_TRUE(has_click_handler(s->app));
    }
    second.add_click({ Route { Route::Kind::Reminder, { "r2" } }, ID, testing::NOW_SECS });

    second.centre->click(ID);
    EXPECT_EQ(first.app->drain(), 0u);
    EXPECT_EQ(second.app->drain(), 1u);
    EXPECT_TRUE(first.content()->evaluations().empty());
    ASSERT_EQ(second.content()->evaluations().size(), 1u);
    EXPECT_THAT(
        second.content()->evaluations()[0], ::testing::HasSubstr("\"https://app.example.com/?reminder=r2\""));
}

} // namespace
} // namespace tovra
