// The base of every worker thread of the pack, the routines that start, stop, wait
// for and free such threads, the synchronising sleep, and the pack's critical section.
//
// Rule: workers reach the main thread with blocking main-thread calls, so the main
// thread never waits blindly for a worker. Every wait here is done in steps that
// serve pending main-thread calls.
#pragma once

#include "lx/core/LxType.h"
#include "lx/platform/LxEvent.h"
#include "lx/platform/LxMainThread.h"
#include "lx/platform/LxPlatformThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

void StartThread(TLxPlatformThread* thread);

// On the main thread: serves the pending main-thread calls, then sleeps ms while
// serving calls that arrive meanwhile. On any other thread: sleeps.
void SyncSleep(uint32_t ms);

class TLxBaseThread : public TLxPlatformThread
{
  public:
    TLxBaseThread() = default;

    // Written only by the thread's body (lxtsRun when it begins, lxtsFinish as its
    // last action; a body that returns without the last store is marked finished
    // when Execute has returned). Read from any thread.
    std::atomic<TLxThreadState> IsState{TLxThreadState::lxtsNotInit};

    // Wake-up signal of subclasses that wait on one; created in their constructor,
    // never replaced while the thread runs. Null otherwise.
    std::unique_ptr<TLxEvent> Event;

    // One step of waiting for the end of the thread; true when it has ended.
    bool OnlyWaitFinish(uint32_t ATimeWait);

    // Optionally stops the thread, then waits until it has ended or until AThread no
    // longer refers to it. No overall time-out.
    template <typename T> void WaitFinish(T*& AThread, uint32_t ATimeWait, bool AIsTerminate)
    {
        WaitFinishWhile([&] { return static_cast<TLxBaseThread*>(AThread) == this; }, ATimeWait,
                        AIsTerminate);
    }
    template <typename T> void WaitFinish(std::atomic<T*>& AThread, uint32_t ATimeWait, bool AIsTerminate)
    {
        WaitFinishWhile([&] { return static_cast<TLxBaseThread*>(AThread.load()) == this; }, ATimeWait,
                        AIsTerminate);
    }
    // The same without a holder variable.
    void WaitFinish(uint32_t ATimeWait, bool AIsTerminate)
    {
        WaitFinishWhile([] { return true; }, ATimeWait, AIsTerminate);
    }

    bool IsFinished() const { return IsState.load() == TLxThreadState::lxtsFinish; }

    // Lets a never-started thread run once to its end.
    void StartAndFinish();

    // Makes the body leave its loop. Nothing in the base.
    virtual void Abort() {}
    // Drops queued work before stopping. Nothing in the base.
    virtual void StopThread() {}

  protected:
    void AfterExecute() override;
    void WaitFinishWhile(const std::function<bool()>& refersToThis, uint32_t ATimeWait, bool AIsTerminate);
};

// If AThread is set: waits for it to end (terminating it), clears the variable and
// frees the thread object.
template <typename T> void FreeThread(T*& AThread)
{
    T* thread = AThread;
    if (!thread) return;
    thread->WaitFinish(AThread, 1000, true);
    // The body may still be unwinding (termination handler, state updates) after
    // it reported lxtsFinish: deleting before its very end would race with it.
    thread->WaitFor(LxInfinite);
    AThread = nullptr;
    delete thread;
}

template <typename T> void FreeThread(std::atomic<T*>& AThread)
{
    T* thread = AThread.load();
    if (!thread) return;
    thread->WaitFinish(AThread, 1000, true);
    // The body may still be unwinding (termination handler, state updates) after
    // it reported lxtsFinish: deleting before its very end would race with it.
    thread->WaitFor(LxInfinite);
    AThread.store(nullptr);
    delete thread;
}

namespace lxdetail {
void WaitReference(TLxBaseThread* thread, const std::function<bool()>& holderSet, uint32_t interval,
                   bool terminate);
}

// For self-freeing threads whose termination handler clears the holder: starts a
// never-started thread, optionally stops it, then serves main-thread calls until
// the holder is clear. Main thread only.
template <typename T> void WaitThreadReference(T*& P, uint32_t interval, bool terminate)
{
    if (!P) return;
    lxdetail::WaitReference(
        P, [&] { return P != nullptr; }, interval, terminate);
}

template <typename T> void WaitThreadReference(std::atomic<T*>& P, uint32_t interval, bool terminate)
{
    T* thread = P.load();
    if (!thread) return;
    lxdetail::WaitReference(
        thread, [&] { return P.load() != nullptr; }, interval, terminate);
}

// Re-entrant critical section whose main-thread entry never blocks the main thread
// outright. Also usable with std::lock_guard / std::unique_lock.
class TLxCriticalSection
{
  public:
    TLxCriticalSection() = default;
    TLxCriticalSection(const TLxCriticalSection&) = delete;
    TLxCriticalSection& operator=(const TLxCriticalSection&) = delete;

    void Acquire() { FSection.lock(); }
    void Release() { FSection.unlock(); }
    void Enter() { Acquire(); }
    void Leave() { Release(); }
    // One non-blocking attempt; true when entered.
    bool TryEnter_() { return FSection.try_lock(); }
    bool TryEnter() { return TryEnter_(); }
    // From any thread. On the main thread: retries while serving main-thread calls,
    // so a worker that holds the section and waits for such a call can finish and leave.
    void SafeEnter();

    void lock() { Acquire(); }
    void unlock() { Release(); }
    bool try_lock() { return TryEnter_(); }

  private:
    std::recursive_mutex FSection;
};

// Holds a section for a scope (plain Acquire: worker bodies).
class TLxSectionGuard
{
  public:
    explicit TLxSectionGuard(TLxCriticalSection& section) : FSection(section) { FSection.Acquire(); }
    ~TLxSectionGuard() { FSection.Release(); }
    TLxSectionGuard(const TLxSectionGuard&) = delete;
    TLxSectionGuard& operator=(const TLxSectionGuard&) = delete;

  private:
    TLxCriticalSection& FSection;
};

// Holds a section for a scope, entered with SafeEnter (operations the main thread may
// call on a running worker).
class TLxSafeSectionGuard
{
  public:
    explicit TLxSafeSectionGuard(TLxCriticalSection& section) : FSection(section) { FSection.SafeEnter(); }
    ~TLxSafeSectionGuard() { FSection.Release(); }
    TLxSafeSectionGuard(const TLxSafeSectionGuard&) = delete;
    TLxSafeSectionGuard& operator=(const TLxSafeSectionGuard&) = delete;

  private:
    TLxCriticalSection& FSection;
};
