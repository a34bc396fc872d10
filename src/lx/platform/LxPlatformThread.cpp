/*
 * Runs a subclass's Execute on a std::thread and carries the object through its termination
 * handler to its end or self-deletion. Start launches ThreadProc, which publishes the thread id,
 * applies name and priority, calls Execute and then DoTerminate, and at last either deletes the
 * object or sets FEnded and wakes the waiters. FLock guards the thread handle and the stored
 * exception and pairs with FEndCond; the flags, priority and id are atomic.
 */
#include "lx/platform/LxPlatformThread.h"

#include "lx/platform/LxMainThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

void LxSetCurrentThreadName(const char* Name)
{
    if (!Name) return;
    // Zero-filled, with at most 15 characters copied, so the name stays terminated; Linux refuses
    // longer ones.
    char name[16] = {};
    std::strncpy(name, Name, sizeof name - 1);
    (void)pthread_setname_np(pthread_self(), name);
}

TLxPlatformThread::TLxPlatformThread() = default;

TLxPlatformThread::~TLxPlatformThread()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Moved out of the member so that the lock is free during the wait: ThreadProc needs FLock
        // to finish, and joining under it would deadlock.
        thread = std::move(FThread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // freed from its own body: nothing to wait for
        return;
    }
    Terminate();
    // On the main thread this serves the synchronised OnTerminate, which a bare join would block.
    // The join is still needed, as ThreadProc uses FEndCond after setting FEnded.
    WaitFor(LxInfinite);
    thread.join();
}

void TLxPlatformThread::Start()
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FStarted.exchange(true)) return;
    FThread = std::thread([this] { ThreadProc(); });
}

void TLxPlatformThread::SetPriority(TThreadPriority value)
{
    // Stored before FTid is read, while ThreadProc stores FTid before reading FPriority, so a
    // change made during start-up is seen by at least one side.
    FPriority.store(value);
    pid_t tid = FTid.load();
    if (tid != 0 && !FEnded.load()) ApplyPriority(tid, value);
}

void TLxPlatformThread::ApplyPriority(pid_t tid, TThreadPriority priority)
{
    int nice = 0;
    switch (priority) {
    case TThreadPriority::tpIdle:
        nice = 19;
        break;
    case TThreadPriority::tpLowest:
        nice = 2;
        break;
    case TThreadPriority::tpLower:
        nice = 1;
        break;
    case TThreadPriority::tpNormal:
        nice = 0;
        break;
    case TThreadPriority::tpHigher:
        nice = -1;
        break;
    case TThreadPriority::tpHighest:
        nice = -2;
        break;
    case TThreadPriority::tpTimeCritical:
        nice = -20;
        break;
    }
    // Relative to the process (its first thread's nice value), like the priority
    // classes the levels come from. Raising needs privileges; a refusal is ignored.
    errno = 0;
    // -1 is also a valid nice value, so errno has to tell a failure apart.
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (base == -1 && errno != 0) base = 0;
    // With a base of 5, tpIdle gives 24, cut to 19, and tpTimeCritical gives -15.
    nice = std::clamp(base + nice, -20, 19);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

std::exception_ptr TLxPlatformThread::FatalException() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FFatal;
}

void TLxPlatformThread::DoTerminate()
{
    if (OnTerminate) ::Synchronize([this] { OnTerminate(this); });
}

bool TLxPlatformThread::WaitFor(uint32_t timeoutMs)
{
    if (FEnded.load()) return true;
    // The thread cannot wait for its own end (e.g. when it frees itself).
    if (FTid.load() == static_cast<pid_t>(gettid())) return FFinished.load();
    if (IsMainThread()) return ServeUntil([this] { return FEnded.load(); }, timeoutMs);
    std::unique_lock<std::mutex> lock(FLock);
    if (timeoutMs == LxInfinite) {
        FEndCond.wait(lock, [this] { return FEnded.load(); });
        return true;
    }
    return FEndCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FEnded.load(); });
}

void TLxPlatformThread::ThreadProc()
{
    {
        // Start has stored FThread once this lock is free.
        std::lock_guard<std::mutex> lock(FLock);
    }
    FTid.store(static_cast<pid_t>(gettid()));
    LxSetCurrentThreadName(ThreadName());
    if (FPriority.load() != TThreadPriority::tpNormal) ApplyPriority(FTid.load(), FPriority.load());

    try {
        Execute();
    } catch (...) {
        std::lock_guard<std::mutex> lock(FLock);
        FFatal = std::current_exception();
    }
    AfterExecute();
    FFinished.store(true);
    try {
        DoTerminate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception in a thread's termination handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "exception in a thread's termination handler\n");
    }

    if (FFreeOnTerminate.load()) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FThread.detach();
        }
        // This path leaves FEnded false and wakes nobody, so no other thread may be waiting on the
        // object.
        delete this;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Set under FLock so that a waiter cannot test FEnded, miss the notification and then
        // sleep on.
        FEnded.store(true);
    }
    FEndCond.notify_all();
    WakeMainThread();
}
