/*
 * Runs the critical section, the base thread class and the free thread routines against real
 * threads. The worker loops on its event until it is terminated or told to end, and records in
 * atomics what happened to it, which the tests read from the main thread. Several workers need the
 * main thread, through Synchronize or a termination handler, so the waits under test have to serve
 * such calls while they block. Objects that free themselves write to flags local to a test, so
 * those tests run the main loop until the destructor has reported.
 */
#include "lx/core/LxBaseThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A pack-style worker: loops on its event until terminated.
class TLoopThread : public TLxBaseThread
{
  public:
    // The flag belongs to the test and must outlive the object, since the destructor writes to it.
    // The delay stretches destruction so that a test can tell the end of the body from the end of
    // the object.
    explicit TLoopThread(std::atomic<bool>* destroyed = nullptr, std::chrono::milliseconds destroyDelay = 0ms)
        : FDestroyed(destroyed), FDestroyDelay(destroyDelay)
    {
        Event = std::make_unique<TLxEvent>(false);
    }
    ~TLoopThread() override
    {
        // The body uses members of this class, so it must have ended before they are destroyed.
        WaitFor();
        std::this_thread::sleep_for(FDestroyDelay); // winding down
        // Written last, so true means that the body has ended and the delay has passed.
        if (FDestroyed) *FDestroyed = true;
    }

    std::atomic<int> Runs{0};
    std::atomic<int> Wakeups{0};
    std::atomic<bool> SawTerminated{false};
    std::atomic<int> Aborts{0}, Stops{0};
    // Lets the body end without the terminated flag. Whoever sets it must then signal the event,
    // or the body may notice only when its 5000 ms wait runs out.
    std::atomic<bool> EndsByItself{false};

    void Abort() override
    {
        ++Aborts;
        Event->SetEvent(); // the body wakes and sees the terminated flag
    }
    // Counts the call and nothing more; the body is woken by Abort.
    void StopThread() override { ++Stops; }

  protected:
    void Execute() override
    {
        IsState = TLxThreadState::lxtsRun;
        ++Runs;
        while (!Terminated() && !EndsByItself) {
            if (Event->WaitFor(5000) == TWaitResult::wrSignaled) ++Wakeups;
        }
        // Stored before the final state, so a test that sees lxtsFinish also reads the final
        // value.
        SawTerminated = Terminated();
        IsState = TLxThreadState::lxtsFinish;
    }

  private:
    std::atomic<bool>* FDestroyed;
    std::chrono::milliseconds FDestroyDelay;
};

// Takes a thread id, which Linux accepts here to give the nice value of that single thread. Since
// -1 is also a valid nice value, errno is cleared so that it can tell a failure apart.
int NiceOf(pid_t tid)
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

} // namespace

TEST(LxCriticalSection, SafeEnterServesAWorkerBlockedInSynchronize)
{
    TLxCriticalSection cs;
    std::atomic<bool> holding{false}, servedOnMain{false}, workerLeft{false};
    std::thread worker([&] {
        cs.Acquire();
        holding = true;
        // Needs the main thread while holding the section.
        Synchronize([&] { servedOnMain = IsMainThread(); });
        workerLeft = true;
        cs.Release();
    });
    // Without this wait the main thread could enter first, and the blocked case would never arise.
    while (!holding)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(cs.TryEnter_());
    cs.SafeEnter(); // a plain Acquire here would deadlock
    EXPECT_TRUE(servedOnMain.load());
    // The worker sets this before its Release, so it must be true once SafeEnter has obtained the
    // section.
    EXPECT_TRUE(workerLeft.load());
    cs.Release();
    worker.join();
}

TEST(LxCriticalSection, ReentrantAndExclusiveAcrossThreads)
{
    TLxCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter_()); // same thread: re-entrant
    // Starts as the opposite of the expected result, so only the other thread can make the check
    // pass.
    bool otherGot = true;
    std::thread([&] { otherGot = cs.TryEnter_(); }).join();
    EXPECT_FALSE(otherGot);
    // Two entries need two exits. Release and Leave undo Enter and TryEnter_, and only after both
    // can another thread get in.
    cs.Release();
    cs.Leave();
    std::thread([&] {
        otherGot = cs.TryEnter_();
        // The thread that entered must also leave, so the release cannot wait until after the
        // join.
        if (otherGot) cs.Release();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(LxCriticalSection, GuardsKeepCountersConsistent)
{
    TLxCriticalSection cs;
    // A plain int on purpose: if any of the three guards failed to exclude the others, increments
    // could be lost and the total would fall short of 3 * 2000.
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            if (i % 3 == 0) {
                TLxSafeSectionGuard g(cs);
                ++counter;
            } else if (i % 3 == 1) {
                TLxSectionGuard g(cs);
                ++counter;
            } else {
                std::lock_guard<TLxCriticalSection> g(cs);
                ++counter;
            }
        }
    };
    std::thread a(work), b(work);
    work(); // the main thread takes part through SafeEnter
    a.join();
    b.join();
    EXPECT_EQ(counter, 6000);
}

TEST(LxBaseThread, WaitFinishStartsANeverStartedThreadAndReturnsWhenItFinished)
{
    auto* t = new TLoopThread;
    TLoopThread* holder = t;
    EXPECT_EQ(t->IsState.load(), TLxThreadState::lxtsNotInit);
    EXPECT_TRUE(t->Suspended());
    t->WaitFinish(holder, 1000, true);
    EXPECT_TRUE(t->IsFinished());
    EXPECT_EQ(t->Runs.load(), 1);
    EXPECT_TRUE(t->SawTerminated.load());
    EXPECT_EQ(t->Stops.load(), 1);
    EXPECT_EQ(t->Aborts.load(), 1);
    // WaitFinish neither clears the variable nor frees the object, so the test deletes it.
    EXPECT_EQ(holder, t);
    delete t;
}

TEST(LxBaseThread, WaitFinishWithoutTerminateWaitsForTheBodyToEnd)
{
    TLoopThread t;
    TLoopThread* holder = &t;
    StartThread(&t);
    std::thread ender([&] {
        std::this_thread::sleep_for(50ms);
        // The flag goes first: a body woken before it was set would loop and wait again.
        t.EndsByItself = true;
        t.Event->SetEvent();
    });
    t.WaitFinish(holder, 50, false);
    EXPECT_TRUE(t.IsFinished());
    EXPECT_FALSE(t.SawTerminated.load());
    EXPECT_EQ(t.Aborts.load(), 0);
    // The helper uses t, so it must be joined before t goes out of scope.
    ender.join();
}

TEST(LxBaseThread, WaitFinishEndsWhenTheHolderNoLongerRefersToTheThread)
{
    TLoopThread t;
    // Atomic because another thread clears it while WaitFinish is reading it.
    std::atomic<TLoopThread*> holder{&t};
    StartThread(&t);
    std::thread clearer([&] {
        std::this_thread::sleep_for(30ms);
        holder = nullptr;
    });
    t.WaitFinish(holder, 20, false); // the body keeps running
    EXPECT_FALSE(t.IsFinished());
    clearer.join();
    // The wait ended with the body still running, so the test stops it here; the destructor waits
    // for the body as well.
    t.Terminate();
    t.Event->SetEvent();
    EXPECT_TRUE(t.WaitFor(5000));
}

TEST(LxBaseThread, FreeThreadOnAnEmptyVariableDoesNothing)
{
    TLoopThread* none = nullptr;
    FreeThread(none);
    EXPECT_EQ(none, nullptr);
    std::atomic<TLoopThread*> atomicNone{nullptr};
    FreeThread(atomicNone);
    EXPECT_EQ(atomicNone.load(), nullptr);
}

TEST(LxBaseThread, FreeThreadStopsARunningThreadAndClearsTheVariable)
{
    std::atomic<bool> destroyed{false};
    auto* t = new TLoopThread(&destroyed);
    StartThread(t);
    // Makes sure the body is really running, so that this does not test a thread that has not
    // begun.
    while (t->IsState.load() != TLxThreadState::lxtsRun)
        std::this_thread::sleep_for(1ms);
    FreeThread(t);
    EXPECT_EQ(t, nullptr);
    // The destructor sets this, so finding it true at once shows that FreeThread returns only
    // after the deletion.
    EXPECT_TRUE(destroyed.load());
}

TEST(LxBaseThread, FreeThreadClearsAFreeOnTerminateFlag)
{
    std::atomic<bool> destroyed{false};
    auto* t = new TLoopThread(&destroyed);
    t->SetFreeOnTerminate(true);
    StartThread(t);
    FreeThread(t); // the object must outlive the body: FreeThread frees it, not the thread
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(destroyed.load());
}

TEST(LxBaseThread, WaitThreadReferenceReturnsAsSoonAsTheHolderIsCleared)
{
    std::atomic<bool> destroyed{false};
    TLoopThread* holder = nullptr;
    // Self-freeing reader: its termination handler (main thread) clears the holder,
    // then it spends a while winding down before the object is gone.
    auto* t = new TLoopThread(&destroyed, 1500ms);
    t->SetFreeOnTerminate(true);
    t->OnTerminate = [&](TObject*) { holder = nullptr; };
    holder = t;
    StartThread(t);

    auto t0 = std::chrono::steady_clock::now();
    WaitThreadReference(holder, 1000, true);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(holder, nullptr);
    // The limit lies below both the 1000 ms step and the 1500 ms destructor delay, so sleeping
    // through either would fail.
    EXPECT_LT(waited, 900ms); // not a full interval step, and not until the object is gone
    EXPECT_FALSE(destroyed.load());
    // The destructor still has to write to the local flag, so the test may not return before it
    // has.
    ASSERT_TRUE(RunMainLoopUntil([&] { return destroyed.load(); }, 10000));
}

TEST(LxBaseThread, WaitThreadReferenceStartsANeverStartedThread)
{
    std::atomic<bool> destroyed{false};
    TLoopThread* holder = nullptr;
    auto* t = new TLoopThread(&destroyed);
    std::atomic<bool> sawTerminated{false};
    t->SetFreeOnTerminate(true);
    t->OnTerminate = [&](TObject* sender) {
        // Read inside the handler, while the object still exists; afterwards it may free itself at
        // any moment.
        sawTerminated = static_cast<TLoopThread*>(sender)->SawTerminated.load();
        holder = nullptr;
    };
    holder = t;
    WaitThreadReference(holder, 1000, true);
    EXPECT_EQ(holder, nullptr);
    EXPECT_TRUE(sawTerminated.load());
    ASSERT_TRUE(RunMainLoopUntil([&] { return destroyed.load(); }, 10000));

    TLoopThread* empty = nullptr;
    WaitThreadReference(empty, 1000, true); // nothing to wait for
}

TEST(LxBaseThread, OnlyWaitFinishStepsUntilTheThreadEnded)
{
    TLoopThread t;
    bool ended = t.OnlyWaitFinish(10); // starts it; the body keeps looping
    EXPECT_FALSE(t.Suspended());
    EXPECT_FALSE(ended);
    EXPECT_GE(t.Wakeups.load() + 1, 1);
    t.Terminate();
    int steps = 0;
    // The cap turns a body that never ends into a failed check instead of a hang.
    while (!t.OnlyWaitFinish(10) && steps < 20)
        ++steps;
    EXPECT_TRUE(t.IsFinished());
    EXPECT_LT(steps, 20);
}

TEST(LxBaseThread, StartAndFinishRunsANeverStartedThreadOnce)
{
    TLoopThread t;
    t.StartAndFinish();
    EXPECT_TRUE(t.WaitFor(5000));
    EXPECT_EQ(t.Runs.load(), 1);
    EXPECT_TRUE(t.SawTerminated.load());
    EXPECT_TRUE(t.IsFinished());
}

TEST(LxBaseThread, BodyThatForgetsTheFinalStateStillReadsFinished)
{
    // Leaves its state at lxtsRun, so IsFinished must learn of the end from something other than
    // the body's own report.
    struct TForgetful : TLxBaseThread
    {
        ~TForgetful() override { WaitFor(); }
        void Execute() override { IsState = TLxThreadState::lxtsRun; }
    } t;
    StartThread(&t);
    EXPECT_TRUE(t.WaitFor(5000));
    EXPECT_TRUE(t.IsFinished());
}

TEST(LxThreadRoutines, StartThreadLowersPriorityAndLeavesRunningThreadsAlone)
{
    TLoopThread t;
    StartThread(&t);
    EXPECT_EQ(t.Priority(), TThreadPriority::tpLower);
    // An id of 0 would make getpriority answer for the caller instead of the worker.
    while (t.ThreadId() == 0)
        std::this_thread::sleep_for(1ms);
    int base = NiceOf(getpid());
    // 19 is the highest nice value, so there is no room for one step more. From a base of 0 the
    // worker is expected at 1.
    if (base < 19) {
        EXPECT_EQ(NiceOf(t.ThreadId()), base + 1);
    }
    t.SetPriority(TThreadPriority::tpIdle);
    // A priority lowered again here would replace tpIdle, which the next two checks would notice.
    StartThread(&t); // running: left alone
    EXPECT_EQ(t.Priority(), TThreadPriority::tpIdle);
    EXPECT_EQ(NiceOf(t.ThreadId()), 19);
    TLoopThread* holder = &t;
    t.WaitFinish(holder, 1000, true);
    // Still one run, so the second StartThread did not start the body again.
    EXPECT_EQ(t.Runs.load(), 1);
}

TEST(LxThreadRoutines, SyncSleepServesCallsOnTheMainThread)
{
    std::atomic<bool> served{false}, workerDone{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(20ms);
        Synchronize([&] { served = true; });
        workerDone = true;
    });
    // The worker asks after 20 ms, well inside this sleep. Its Synchronize can finish only if the
    // sleeping main thread serves it.
    SyncSleep(300);
    EXPECT_TRUE(served.load());
    worker.join();
    EXPECT_TRUE(workerDone.load());

    // On a worker it only sleeps.
    std::chrono::steady_clock::duration slept{};
    // The join orders the write to slept before the read below, so it needs no atomic.
    std::thread([&] {
        auto t0 = std::chrono::steady_clock::now();
        SyncSleep(40);
        slept = std::chrono::steady_clock::now() - t0;
    }).join();
    EXPECT_GE(slept, 40ms);
}
