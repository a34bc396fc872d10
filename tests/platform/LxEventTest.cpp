/*
 * Checks an event that resets itself, on one thread and across threads: a signal lets a single
 * wait through and is then used up, signals given before a wait do not add up, and a wait without
 * a signal lasts its full timeout.
 */
#include "lx/platform/LxEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(LxEvent, SignalPassesOneWaitThenResets)
{
    TLxEvent e;
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);
    e.SetEvent();
    e.SetEvent(); // not counted: still one pass
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);

    TLxEvent initially(true);
    EXPECT_EQ(initially.WaitFor(0), TWaitResult::wrSignaled);
}

TEST(LxEvent, ResetClearsAPendingSignal)
{
    TLxEvent e;
    e.SetEvent();
    e.ResetEvent();
    EXPECT_EQ(e.WaitFor(20), TWaitResult::wrTimeout);
}

TEST(LxEvent, TimeoutWaitsAtLeastTheTime)
{
    TLxEvent e;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(e.WaitFor(50), TWaitResult::wrTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
}

TEST(LxEvent, OneSignalWakesExactlyOneOfTwoWaiters)
{
    TLxEvent e;
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (e.WaitFor(400) == TWaitResult::wrSignaled) ++woken;
    };
    std::thread a(waiter), b(waiter);
    // Gives both threads time to block before the signal comes; their 400 ms wait easily outlasts
    // this pause.
    std::this_thread::sleep_for(50ms);
    e.SetEvent();
    // The second waiter times out; one signal must not release both.
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(LxEvent, InfiniteWaitReturnsWhenSignalledFromAnotherThread)
{
    TLxEvent e;
    std::thread t([&] {
        std::this_thread::sleep_for(30ms);
        e.SetEvent();
    });
    // The event keeps its signal until a wait takes it, so this passes even if SetEvent comes
    // first.
    EXPECT_EQ(e.WaitFor(), TWaitResult::wrSignaled);
    t.join();
}
