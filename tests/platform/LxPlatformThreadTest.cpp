/*
 * Checks the life of a platform thread: created suspended, started, asked to stop, waited for and
 * destroyed. Flags set before Start decide whether the test body loops until Terminate, returns at
 * once or throws. WaitFor on the main thread also serves blocking calls such as the termination
 * handler, and plain members written by the body are read only after it has succeeded.
 */
#include "lx/platform/LxPlatformThread.h"
#include "lx/platform/LxMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {
class TCountingThread : public TLxPlatformThread
{
  public:
    explicit TCountingThread(std::atomic<bool>* destroyed = nullptr) : FDestroyed(destroyed) {}
    // The wait belongs in this destructor, since these members are already gone when the base
    // destructor runs. It does not ask the body to stop: with RunUntilTerminated set, Terminate
    // has to be called first or the wait does not end.
    ~TCountingThread() override
    {
        WaitFor(); // the body uses this object's members
        if (FDestroyed) *FDestroyed = true;
    }

    std::atomic<int> Runs{0};
    std::atomic<bool> SawTerminate{false};
    std::atomic<bool> RunUntilTerminated{true};
    std::atomic<bool> Throw{false};

  protected:
    void Execute() override
    {
        ++Runs;
        if (Throw) throw std::runtime_error("body failed");
        while (RunUntilTerminated && !Terminated())
            std::this_thread::sleep_for(2ms);
        SawTerminate = Terminated();
    }

  private:
    std::atomic<bool>* FDestroyed;
};
} // namespace

TEST(LxPlatformThread, CreatedSuspendedRunsOnlyAfterStart)
{
    TCountingThread t;
    EXPECT_TRUE(t.Suspended());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(t.Runs.load(), 0);
    EXPECT_FALSE(t.WaitFor(20)); // never started: does not end
    EXPECT_EQ(t.ThreadId(), 0);

    t.Start();
    t.Start(); // second start does nothing
    EXPECT_FALSE(t.Suspended());
    // The id is polled because it may still be 0 when Start returns.
    while (t.ThreadId() == 0)
        std::this_thread::sleep_for(1ms);
    t.Terminate();
    EXPECT_TRUE(t.WaitFor(5000));
    EXPECT_TRUE(t.Finished());
    EXPECT_TRUE(t.Ended());
    EXPECT_EQ(t.Runs.load(), 1);
    EXPECT_TRUE(t.SawTerminate.load());
}

TEST(LxPlatformThread, TerminationHandlerRunsOnTheMainThreadWhileWaitForServes)
{
    TCountingThread t;
    t.RunUntilTerminated = false;
    std::atomic<bool> handlerOnMain{false};
    TObject* sender = nullptr;
    t.OnTerminate = [&](TObject* s) {
        sender = s;
        handlerOnMain = IsMainThread();
    };
    t.Start();
    // The handler is a blocking main-thread call: WaitFor on the main thread must serve it.
    EXPECT_TRUE(t.WaitFor(5000));
    EXPECT_TRUE(handlerOnMain.load());
    EXPECT_EQ(sender, &t);
}

TEST(LxPlatformThread, WaitForFromAWorkerTimesOutAndThenSucceeds)
{
    TCountingThread t;
    t.Start();
    bool early = true, late = false;
    std::thread waiter([&] {
        // Nobody has called Terminate yet, so the body is still looping and 30 ms pass in vain; a
        // timed-out wait can be repeated.
        early = t.WaitFor(30);
        t.Terminate();
        late = t.WaitFor(5000);
    });
    waiter.join();
    EXPECT_FALSE(early);
    EXPECT_TRUE(late);
}

TEST(LxPlatformThread, FreeOnTerminateFreesTheObjectAfterItsHandler)
{
    std::atomic<bool> destroyed{false};
    std::atomic<bool> handled{false};
    auto* t = new TCountingThread(&destroyed);
    t->RunUntilTerminated = false;
    t->SetFreeOnTerminate(true);
    t->OnTerminate = [&](TObject*) {
        EXPECT_FALSE(destroyed.load());
        handled = true;
    };
    t->Start();
    // The object frees itself, so t is not touched after Start and the test watches an outside
    // flag. The loop has to run here, or the blocking handler would never be served.
    ASSERT_TRUE(RunMainLoopUntil([&] { return destroyed.load(); }, 5000));
    EXPECT_TRUE(handled.load());
}

TEST(LxPlatformThread, ExceptionLeavingTheBodyIsKept)
{
    TCountingThread t;
    t.Throw = true;
    t.Start();
    ASSERT_TRUE(t.WaitFor(5000));
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(LxPlatformThread, DestroyingARunningThreadStopsIt)
{
    std::atomic<bool> destroyed{false};
    auto* t = new TCountingThread(&destroyed);
    t->Start();
    // Waits until the body is running, so that the test does not stop a thread that has yet to
    // begin.
    while (t->Runs.load() == 0)
        std::this_thread::sleep_for(1ms);
    t->Terminate();
    delete t;
    EXPECT_TRUE(destroyed.load());
}

namespace {
class TNamedThread : public TLxPlatformThread
{
  public:
    explicit TNamedThread(const char* name) : FName(name) {}
    // The body writes SeenName, so it must have ended before that member is destroyed.
    ~TNamedThread() override { WaitFor(); }
    std::string SeenName;

  protected:
    void Execute() override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        SeenName = name;
    }
    const char* ThreadName() const override { return FName; }

  private:
    const char* FName;
};
} // namespace

// Names show in ps, top -H and profilers; the kernel keeps 15 characters and refuses
// a longer name as a whole.
TEST(LxPlatformThread, RunsUnderItsNameCutToWhatTheKernelKeeps)
{
    char creator[32] = {};
    // A new thread inherits the name of its creator, so this is what the case without a name
    // expects.
    pthread_getname_np(pthread_self(), creator, sizeof creator);
    // The second name has 23 characters and is expected as its first 15, lx-a-longer-thr; passed
    // on uncut it would be refused and the inherited name would stay.
    const struct
    {
        const char* Name;
        std::string Expected;
    } cases[] = {
        {"lx-decode", "lx-decode"}, {"lx-a-longer-thread-name", "lx-a-longer-thr"}, {nullptr, creator}};
    for (const auto& c : cases) {
        TNamedThread t(c.Name);
        t.Start();
        ASSERT_TRUE(t.WaitFor(5000));
        EXPECT_EQ(t.SeenName, c.Expected) << (c.Name ? c.Name : "(no name)");
    }
}
