// The process-wide click handler: a click the centre reports before setup is lost with a
// warning; after setup it reaches the page; a second setup installs nothing more.
#include "notifications/click_routing.h"
#include "notifications/notification_app.h"

#include <gmock/gmock.h>

namespace tovra {
namespace {

using fw::testing::LogCapture;
using testing::NotificationApp;

TEST(ClickHandlerSlot, ClickBeforeSetupIsLost)
{
    LogCapture log;
    did_receive_response("AbCdEfGh12345678");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "notification click lost: no click handler");
    EXPECT_EQ(log.records()[0].target, "tovra_desktop_lib::macos_notifications");
    EXPECT_EQ(log.records()[0].level, fw::log::Level::Warn);
}

TEST(ClickHandlerSlot, SetOnceThenEveryClickIsRoutedOnTheMainThread)
{
    // Setup has filled the slot.
    NotificationApp s;
    s.on_origin();
    s.add_click({ Route { Route::Kind::Reminder, { "r1" } }, "AbCdEfGh12345678", testing::NOW_SECS });
    ASSERT_TRUE(s.centre->has_response_handler());

    // The desktop reports the click on a thread of its own.
    std::thread([&] { s.centre->click("AbCdEfGh12345678"); }).join();
    EXPECT_EQ(s.app->drain(), 1u);
    ASSERT_EQ(s.content()->evaluations().size(), 1u);
    EXPECT_THAT(
        s.content()->evaluations()[0], ::testing::HasSubstr("\"https://app.example.com/?reminder=r1\""));

    // A second app's setup finds the slot filled: no second handler.
    NotificationApp other;
    EXPECT_FALSE(other.centre->has_response_handler());

    // The handler keeps the first app: the next click is routed there.
    LogCapture log;
    s.centre->click("AbCdEfGh12345678");
    s.app->drain();
    EXPECT_THAT(log.messages(),
        ::testing::ElementsAre("notification click refused: not a notification Tovra can still open"));
}

} // namespace
} // namespace tovra
