/*
 * Exercises the hand-over of work from worker threads to the main thread, and the timers driven by
 * the same loop. Workers post calls with Queue or block in Synchronize; the calls run once the
 * main thread serves them through CheckSynchronize, ServeUntil or the main loop functions. The
 * main-thread role, the wakeup hook, the timer back-end and the terminated flag outlive a test, so
 * a test that changes one puts it back.
 */
#include "lx/platform/LxMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Serves the main-thread queue until done() or 5 s.
bool Pump(const std::function<bool()>& done)
{
    return RunMainLoopUntil(done, 5000);
}
} // namespace

TEST(LxMainThread, TestRunnerThreadIsTheMainThread)
{
    EXPECT_TRUE(IsMainThread());
    bool workerIsMain = true;
    std::thread t([&] { workerIsMain = IsMainThread(); });
    t.join();
    EXPECT_FALSE(workerIsMain);
}

TEST(LxMainThread, SynchronizeRunsOnTheMainThreadAndBlocksTheWorker)
{
    std::atomic<bool> ranOnMain{false}, workerPassed{false};
    std::thread t([&] {
        Synchronize([&] {
            ranOnMain = IsMainThread();
            std::this_thread::sleep_for(20ms);
        });
        // The call has run by the time Synchronize returns.
        workerPassed = ranOnMain.load();
    });
    // Without serving, the worker cannot get through.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(workerPassed.load());
    // Serving the queue runs the call and so releases the worker; joining first would deadlock,
    // with each thread waiting for the other.
    ASSERT_TRUE(Pump([&] { return workerPassed.load(); }));
    t.join();
    EXPECT_TRUE(ranOnMain.load());
}

TEST(LxMainThread, SynchronizeOnTheMainThreadRunsDirectly)
{
    bool ran = false;
    // The call must run in place: if it were queued, the only thread able to serve it would be
    // waiting for it.
    Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(LxMainThread, ExceptionOfASynchronizedCallReachesTheWorker)
{
    std::atomic<bool> caught{false};
    std::atomic<bool> done{false};
    std::thread t([&] {
        try {
            // The throw happens on the main thread, inside Pump, yet it has to come out of
            // Synchronize on the worker with its type and text kept.
            Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "boom";
        }
        done = true;
    });
    ASSERT_TRUE(Pump([&] { return done.load(); }));
    t.join();
    EXPECT_TRUE(caught.load());
}

TEST(LxMainThread, QueuedCallsRunInPostingOrderWhenServed)
{
    std::vector<int> order;
    std::thread t([&] {
        for (int i = 0; i < 5; ++i)
            Queue([&order, i] { order.push_back(i); });
    });
    t.join();
    EXPECT_TRUE(order.empty()); // nothing runs until the main thread serves
    // One call drains all five entries and returns true; the next finds the queue empty and
    // returns false.
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(CheckSynchronize());
}

TEST(LxMainThread, CheckSynchronizeOnAWorkerServesNothing)
{
    bool ran = false;
    Queue([&] { ran = true; });
    bool served = true;
    std::thread t([&] { served = CheckSynchronize(); });
    t.join();
    EXPECT_FALSE(served);
    EXPECT_FALSE(ran);
    // The worker's refused attempt left the call in the queue, so the main thread can still run
    // it.
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_TRUE(ran);
}

TEST(LxMainThread, CheckSynchronizeWaitsForACallToArrive)
{
    std::atomic<bool> ran{false};
    std::thread t([&] {
        std::this_thread::sleep_for(30ms);
        Queue([&] { ran = true; });
    });
    EXPECT_TRUE(CheckSynchronize(5000));
    EXPECT_TRUE(ran.load());
    t.join();
}

TEST(LxMainThread, WakeupHookIsCalledWhenCallsBecomePending)
{
    std::atomic<int> wakeups{0};
    SetMainThreadWakeup([&] { ++wakeups; });
    std::atomic<bool> done{false};
    std::thread t([&] {
        Synchronize([] {});
        done = true;
    });
    // A GUI loop would call CheckSynchronize from its event when woken.
    while (wakeups.load() == 0)
        std::this_thread::sleep_for(1ms);
    // Relies on the call being in the queue before the hook is called.
    EXPECT_TRUE(CheckSynchronize());
    t.join();
    EXPECT_TRUE(done.load());
    Queue([] {});
    EXPECT_EQ(wakeups.load(), 2);
    // The hook refers to a local counter, so it is removed before the test returns. The
    // CheckSynchronize after it takes out the empty call still queued, so that the next test
    // starts with an empty queue.
    SetMainThreadWakeup({});
    CheckSynchronize();
}

// A loop frees what its hooks use once it has removed them: removing a hook waits
// for a call of it that a worker began, and nothing calls it afterwards. Before, a
// worker's wakeup could still run into a destroyed loop at exit.
TEST(LxMainThread, RemovingAHookWaitsForItsCallInProgress)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    SetMainThreadWakeup([&] {
        ++calls;
        entered = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    std::thread worker([] { Queue([] {}); });
    // The removal below has to start while the hook is in its 100 ms sleep; otherwise there would
    // be no call in progress to wait for.
    while (!entered.load())
        std::this_thread::sleep_for(1ms);
    SetMainThreadWakeup({});
    EXPECT_TRUE(finished.load());
    worker.join();
    Queue([] {});
    EXPECT_EQ(calls.load(), 1);

    std::atomic<bool> stopEntered{false};
    std::atomic<bool> stopFinished{false};
    TLxMainTimerBackend backend;
    backend.Start = [](TLxTimerId, uint32_t) {};
    backend.Stop = [&](TLxTimerId) {
        stopEntered = true;
        std::this_thread::sleep_for(100ms);
        stopFinished = true;
    };
    SetMainTimerBackend(backend);
    const TLxTimerId id = AddMainTimer(1000, [] {});
    // KillMainTimer calls Stop on the thread that kills the timer, so this worker is inside the
    // back-end while the main thread removes it.
    std::thread killer([id] { KillMainTimer(id); });
    while (!stopEntered.load())
        std::this_thread::sleep_for(1ms);
    SetMainTimerBackend({});
    EXPECT_TRUE(stopFinished.load());
    killer.join();
    // Takes out the two empty calls queued in the first half, so that no later test finds them.
    CheckSynchronize();
}

TEST(LxMainThread, ServeUntilEndsAsSoonAsTheConditionHolds)
{
    std::atomic<bool> flag{false};
    std::thread t([&] {
        std::this_thread::sleep_for(30ms);
        Synchronize([&] { flag = true; });
    });
    auto t0 = std::chrono::steady_clock::now();
    // The flag is set by a Synchronize call that ServeUntil itself has to run, so a true result
    // shows that it serves calls and then looks at the condition again.
    EXPECT_TRUE(ServeUntil([&] { return flag.load(); }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    t.join();
    EXPECT_FALSE(ServeUntil([] { return false; }, 20));
}

TEST(LxMainThread, SetMainThreadMovesTheRole)
{
    std::atomic<bool> done{false};
    bool servedThere = false;
    std::thread other([&] {
        SetMainThread();
        servedThere = IsMainThread();
        done = true;
    });
    other.join();
    EXPECT_TRUE(servedThere);
    EXPECT_FALSE(IsMainThread());
    // The role does not come back by itself when the other thread ends; without this call the
    // later tests would not run on the main thread.
    SetMainThread();
    EXPECT_TRUE(IsMainThread());
}

TEST(LxMainThread, ApplicationTerminatedFlag)
{
    EXPECT_FALSE(ApplicationTerminated());
    SetApplicationTerminated(true);
    EXPECT_TRUE(ApplicationTerminated());
    SetApplicationTerminated(false);
    EXPECT_FALSE(ApplicationTerminated());
}

TEST(LxMainTimers, TimerTicksOnlyInsideTheMainLoop)
{
    int ticks = 0;
    TLxTimerId id = AddMainTimer(20, [&] {
        EXPECT_TRUE(IsMainThread());
        ++ticks;
    });
    EXPECT_NE(id, 0u);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks, 0);
    ProcessMainLoop(300);
    // 300 ms at an interval of 20 ms give about 15 ticks. The limit of 16 leaves room for one
    // overdue tick, but not for making up all three intervals slept through above, which would
    // come to about 18.
    EXPECT_GE(ticks, 3);
    EXPECT_LE(ticks, 16);
    KillMainTimer(id);
    EXPECT_FALSE(MainTimerActive(id));
    int after = ticks;
    ProcessMainLoop(60);
    EXPECT_EQ(ticks, after);
}

TEST(LxMainTimers, TimerMayKillItselfAndOthersKeepRunning)
{
    int selfTicks = 0, otherTicks = 0;
    TLxTimerId self = 0;
    self = AddMainTimer(10, [&] {
        ++selfTicks;
        // The id is captured by reference because it is known only once AddMainTimer has returned,
        // and the first tick comes later, in the loop.
        KillMainTimer(self);
    });
    TLxTimerId other = AddMainTimer(10, [&] { ++otherTicks; });
    ProcessMainLoop(120);
    EXPECT_EQ(selfTicks, 1);
    EXPECT_GE(otherTicks, 3);
    KillMainTimer(other);
    KillMainTimer(12345678); // unknown: ignored
}

TEST(LxMainTimers, BackendReceivesTimersAndFiresThem)
{
    std::vector<std::pair<TLxTimerId, uint32_t>> started;
    std::vector<TLxTimerId> stopped;
    int ticks = 0;
    TLxTimerId before = AddMainTimer(1000, [&] { ++ticks; });
    SetMainTimerBackend({[&](TLxTimerId id, uint32_t ms) { started.emplace_back(id, ms); },
                         [&](TLxTimerId id) { stopped.push_back(id); }});
    ASSERT_EQ(started.size(), 1u); // existing timer handed over
    EXPECT_EQ(started[0], std::make_pair(before, 1000u));
    TLxTimerId fast = AddMainTimer(5, [&] { ticks += 100; });
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].first, fast);

    ProcessMainLoop(40); // the back-end drives timers: the headless loop does not
    EXPECT_EQ(ticks, 0);
    FireMainTimer(fast);
    FireMainTimer(before);
    // 100 from fast and 1 from before: FireMainTimer runs the handler at once, although the 1000
    // ms of before have not passed.
    EXPECT_EQ(ticks, 101);

    KillMainTimer(fast);
    EXPECT_EQ(stopped, (std::vector<TLxTimerId>{fast}));
    FireMainTimer(fast); // killed: nothing
    EXPECT_EQ(ticks, 101);

    SetMainTimerBackend({});
    KillMainTimer(before);
    EXPECT_EQ(stopped.size(), 1u); // the back-end is gone
}

TEST(LxMainLoop, RunMainLoopUntilReportsTimeout)
{
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunMainLoopUntil([] { return false; }, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
    EXPECT_TRUE(RunMainLoopUntil([] { return true; }, 0));
}

TEST(LxMainThread, ManyWorkersSynchronizingAtOnceAreAllServed)
{
    constexpr int kWorkers = 6, kCalls = 200;
    int counter = 0; // touched on the main thread only
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                if (i % 2 == 0)
                    Synchronize([&] { ++counter; });
                else
                    Queue([&] { ++counter; });
            }
            ++finished;
        });
    }
    // The last call of each worker (i = 199) is a Queue, which does not block, so a worker can
    // finish with calls still pending. Waiting for finished alone could therefore stop short of 6
    // * 200 = 1200.
    ASSERT_TRUE(Pump([&] { return finished.load() == kWorkers && counter == kWorkers * kCalls; }));
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(counter, kWorkers * kCalls);
}
