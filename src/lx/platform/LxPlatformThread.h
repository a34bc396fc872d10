// The thread class on std::thread: created suspended, started with Start, a terminate
// request flag, free-on-terminate with a termination handler that runs on the main
// thread, and a wait on the thread's end with a time-out.
#pragma once

#include "lx/platform/LxEvent.h"
#include "lx/platform/LxObject.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>

enum class TThreadPriority
{
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

// Names the calling thread for ps, top -H, debuggers and profilers (at most 15
// characters are kept).
void LxSetCurrentThreadName(const char* Name);

class TLxPlatformThread : public TObject
{
  public:
    // Threads are always created suspended: the body may only run once the most
    // derived object is complete. Start (or StartThread) runs it.
    TLxPlatformThread();
    // Waits for a started thread to end (serving main-thread calls when on the main
    // thread) after requesting termination. A subclass whose Execute uses its own
    // members must make sure the body has ended before its own destructor finishes
    // (FreeThread / WaitFinish do that).
    ~TLxPlatformThread() override;

    // Starts a suspended thread; does nothing on a started one.
    void Start();
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    bool Suspended() const { return !FStarted.load(); }
    // Execute has returned.
    bool Finished() const { return FFinished.load(); }
    // The thread function has completely ended (after OnTerminate): the "handle" is signalled.
    bool Ended() const { return FEnded.load(); }

    bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool value) { FFreeOnTerminate.store(value); }

    TThreadPriority Priority() const { return FPriority.load(); }
    // Applied to the running thread at once, otherwise when it starts (per-thread nice
    // value; a refused change is ignored).
    void SetPriority(TThreadPriority value);

    // Kernel thread id once the thread runs, 0 before.
    pid_t ThreadId() const { return FTid.load(); }

    // The exception that left Execute, if any.
    std::exception_ptr FatalException() const;

    // Runs on the main thread (through Synchronize) after Execute returned. Set it
    // before the thread starts.
    std::function<void(TObject* Sender)> OnTerminate;

    // Waits up to timeoutMs (LxInfinite: no limit) for the thread to end; true when it
    // has. On the main thread pending main-thread calls are served while waiting, so
    // a thread that ends through a synchronised termination handler can finish.
    // A thread that never started does not end: the wait times out. Called by the
    // thread itself (say, from its destructor when it frees itself): whether Execute returned.
    bool WaitFor(uint32_t timeoutMs = LxInfinite);

  protected:
    virtual void Execute() = 0;
    // The name the thread runs under; nullptr keeps its creator's.
    virtual const char* ThreadName() const { return nullptr; }
    // Raises OnTerminate on the main thread.
    virtual void DoTerminate();
    // Called on the thread after Execute returned (also when it raised), before DoTerminate.
    virtual void AfterExecute() {}

  private:
    void ThreadProc();
    static void ApplyPriority(pid_t tid, TThreadPriority priority);

    mutable std::mutex FLock; // guards FThread and FFatal
    std::thread FThread;
    std::exception_ptr FFatal;
    std::condition_variable FEndCond; // with FLock: signalled when FEnded becomes true

    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FEnded{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
    std::atomic<pid_t> FTid{0};
};
