// The async runtime's pools and the one-shot channel, with waits measured on the fake clock.
#include "framework/runtime.h"
#include "framework/testing/testing.h"
#include "support/checks.h"
#include "support/time_factor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace {

using namespace std::chrono_literals;
using fw::testing::FakeClock;
using tovra::testing::scaled;

TEST(OneShot, DeliversAValueSentFromAnotherThread)
{
    FakeClock clock;
    auto [tx, rx] = fw::OneShot<int>::channel();
    std::thread([tx = tx] { tx.send(42); }).join();
    auto r = rx.receive_for(clock, 5s);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.value(), 42);
    EXPECT_FALSE(tx.send(7)); // one value only
}

TEST(OneShot, TimesOutOnlyWhenTheClockPassesTheDeadline)
{
    FakeClock clock;
    auto [tx, rx] = fw::OneShot<int>::channel();
    auto answer
        = std::async(std::launch::async, [&clock, rx = rx]() mutable { return rx.receive_for(clock, 5s); });
    while (clock.blocked() == 0)
        std::this_thread::yield();
    // advance() counts each waiter it wakes as running before it returns: the receiver,
    // still counted as blocked, was not woken.
    clock.advance(4999ms);
    EXPECT_EQ(clock.blocked(), 1u);
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
    clock.advance(1ms);
    auto r = answer.get();
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(r.message().c_str(), fw::OneShot<int>::TIMED_OUT);
    (void)tx;
}

TEST(OneShot, ASenderThatGoesAwayEndsTheWaitAtOnce)
{
    FakeClock clock;
    auto channel = fw::OneShot<std::string>::channel();
    auto rx = channel.second;
    auto answer
        = std::async(std::launch::async, [&clock, rx]() mutable { return rx.receive_for(clock, 60s); });
    while (clock.blocked() == 0)
        std::this_thread::yield();
    {
        auto dropped = std::move(channel.first);
    }
    auto r = answer.get();
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(r.message().c_str(), fw::OneShot<std::string>::NO_ANSWER);
}

TEST(OneShot, AValueSentJustBeforeTheWaitIsNotLost)
{
    FakeClock clock;
    for (int i = 0; i < 200; ++i) {
        auto [tx, rx] = fw::OneShot<int>::channel();
        std::thread t([tx = tx, i] { tx.send(i); });
        auto r = rx.receive_for(clock, 1s);
        t.join();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), i);
    }
}

TEST(FakeClock, AdvanceWakesEveryWaiterWhoseDeadlineCame)
{
    // Waiters entering while the clock is advanced: none may miss the advance that
    // passes its deadline, and none may wake before it.
    for (int round = 0; round < 50; ++round) {
        FakeClock clock;
        const auto deadline = clock.now() + 3s;
        std::atomic<int> woke { 0 };
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&] {
                std::mutex m;
                std::condition_variable cv;
                std::unique_lock lock(m);
                EXPECT_FALSE(clock.wait_until(lock, cv, deadline, [] { return false; }));
                EXPECT_GE(clock.now(), deadline);
                woke.fetch_add(1);
            });
        clock.advance(1s);
        clock.advance(1s);
        EXPECT_EQ(woke.load(), 0);
        clock.advance(1s);
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(woke.load(), 4);
        EXPECT_EQ(clock.blocked(), 0u);
    }
}

TEST(FakeClock, SleepEndsAfterItsDuration)
{
    FakeClock clock;
    std::atomic<bool> done { false };
    std::thread t([&] {
        clock.sleep_for(3s);
        done = true;
    });
    while (clock.blocked() == 0)
        std::this_thread::yield();
    // As above: the sleeper, still counted as blocked after the advance, was not woken.
    clock.advance(2999ms);
    EXPECT_EQ(clock.blocked(), 1u);
    EXPECT_FALSE(done.load());
    clock.advance(1ms);
    t.join();
    EXPECT_TRUE(done.load());
}

TEST(Runtime, BlockingPoolGrowsBeyondTheTaskWorkers)
{
    // Three blocking tasks that only finish together: a fixed pool of two would hang.
    std::latch all(3);
    std::promise<void> done;
    std::atomic<int> finished { 0 };
    for (int i = 0; i < 3; ++i)
        fw::spawn_blocking([&] {
            all.arrive_and_wait();
            if (finished.fetch_add(1) == 2)
                done.set_value();
        });
    EXPECT_EQ(done.get_future().wait_for(scaled(10s)), std::future_status::ready);
}

TEST(Runtime, TasksRunOffTheCallingThreadAndSurviveAThrowingOne)
{
    fw::spawn_task([] { throw std::runtime_error("boom"); });
    std::promise<std::thread::id> where;
    fw::spawn_task([&] { where.set_value(std::this_thread::get_id()); });
    auto f = where.get_future();
    ASSERT_EQ(f.wait_for(scaled(10s)), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());
}

// Quitting waits for each state write under way until it ends, a thrown one included, but
// not past the bound: a write stuck on the disk cannot keep the process from ending.
TEST(Runtime, StateWritesAreWaitedForUpToTheBound)
{
    fw::testing::LogCapture log;
    EXPECT_EQ(fw::finish_state_writes(scaled(10s)), 0u);
    EXPECT_THAT(log.records(), ::testing::IsEmpty()) << "nothing to wait for, nothing said";

    std::promise<void> release;
    std::atomic<bool> written { false };
    fw::spawn_state_write([go = release.get_future().share(), &written] {
        go.wait();
        written = true;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fw::finish_state_writes(200ms), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(log.matching("1 state write(s) not finished after 200 ms; ending without them").size(), 1u);

    // Released while it is waited for: the wait ends when the write has.
    std::thread releaser([&] {
        tovra::testing::eventually(
            [&] { return log.matching("finishing 1 state write(s)").size() == 2; }, 10s);
        release.set_value();
    });
    EXPECT_EQ(fw::finish_state_writes(scaled(10s)), 0u);
    EXPECT_TRUE(written.load());
    releaser.join();

    fw::spawn_state_write([] { throw std::runtime_error("disk on fire"); });
    EXPECT_EQ(fw::finish_state_writes(scaled(10s)), 0u);
}

} // namespace
