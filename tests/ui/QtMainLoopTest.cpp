#include "lx/ui/LxQtMainLoop.h"

#include "UiTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The test program's main installs the adapter; these check that Qt's loop now
// serves what the core's threads ask of the main thread.

TEST(QtMainLoopTest, SynchronizeFromAWorkerRunsOnTheGuiThread)
{
    std::atomic<bool> done{false};
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        Synchronize([&] { ranOnMain = IsMainThread(); });
        done = true;
    });
    EXPECT_TRUE(SpinUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
}

TEST(QtMainLoopTest, QueuedCallsFromManyThreadsAllRun)
{
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                Queue([&] { ++count; });
        });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(SpinUntil([&] { return count.load() == 200; }, 5000)) << count.load();
}

TEST(QtMainLoopTest, MainTimersTickFromQtAndStop)
{
    int ticks = 0;
    const TLxTimerId id = AddMainTimer(10, [&] { ++ticks; });
    EXPECT_TRUE(SpinUntil([&] { return ticks >= 3; }, 3000)) << ticks;
    KillMainTimer(id);
    const int after = ticks;
    SpinFor(60);
    EXPECT_EQ(ticks, after);
}

TEST(QtMainLoopTest, TimerStartedFromAWorkerTicksOnTheGuiThread)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> onMain{true};
    TLxTimerId id = 0;
    std::thread([&] {
        id = AddMainTimer(10, [&] {
            onMain = onMain && IsMainThread();
            ++ticks;
        });
    }).join();
    EXPECT_TRUE(SpinUntil([&] { return ticks.load() >= 2; }, 3000));
    EXPECT_TRUE(onMain.load());
    KillMainTimer(id);
}

} // namespace
