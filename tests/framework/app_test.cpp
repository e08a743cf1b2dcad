// The app's registries of managed state and facilities, and the in-memory backend's clock
// driver, which a test relies on to have run what the clock woke.
#include "framework/app.h"
#include "framework/testing/testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

struct Value {
    int n = 0;
};

struct Facility {
    virtual ~Facility() = default;
    int n = 0;
};

TEST(AppRegistries, TheFirstValueOfATypeStaysForStateAndFacilitiesAlike)
{
    fw::Builder builder({ "test" });
    builder.manage(std::make_shared<Value>(Value { 1 }));
    auto app = fw::testing::build(std::move(builder), fw::testing::make_test_context());
    ASSERT_TRUE(app);

    // From the builder, then from two callers racing to register the first value.
    EXPECT_FALSE(app->manage(std::make_shared<Value>(Value { 2 })));
    EXPECT_EQ(app->try_state<Value>()->n, 1);

    auto first = std::make_shared<Facility>();
    first->n = 1;
    auto second = std::make_shared<Facility>();
    second->n = 2;
    EXPECT_TRUE(app->provide<Facility>(first));
    EXPECT_FALSE(app->provide<Facility>(second));
    EXPECT_EQ(app->facility<Facility>(), first);
}

TEST(TestAppAdvance, FailsTheTestWhenTheWokenThreadsDoNotSettle)
{
    auto app = fw::testing::build(fw::Builder({ "test" }), fw::testing::make_test_context());
    ASSERT_TRUE(app);
    std::atomic<bool> release { false };
    // Busy and never blocked in the clock: the app never settles while it runs.
    app->spawn_thread([&release] {
        while (!release.load())
            std::this_thread::yield();
    });
    EXPECT_THROW(app->advance(1s, 100ms), std::runtime_error);
    release = true;
    EXPECT_NO_THROW(app->advance(1s));
}

} // namespace
