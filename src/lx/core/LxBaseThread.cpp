/*
 * Starts, stops and waits for worker threads without leaving the main thread deaf to the calls
 * those workers make to it. The waits start a thread that never ran, ask it to stop if wanted, and
 * then alternate short waits with serving main-thread calls. They end by the thread's state, which
 * AfterExecute sets, or by the caller's holder variable being cleared.
 */
#include "lx/core/LxBaseThread.h"

#include <chrono>
#include <thread>

void StartThread(TLxPlatformThread* thread)
{
    // Only a suspended thread is started, so a repeated call does nothing.
    if (!thread || !thread->Suspended()) return;
    thread->SetPriority(TThreadPriority::tpLower);
    thread->Start();
}

void SyncSleep(uint32_t ms)
{
    if (IsMainThread()) {
        CheckSynchronize();
        // The condition is never true, so this serves calls for the full ms.
        ServeUntil([] { return false; }, ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

bool TLxBaseThread::OnlyWaitFinish(uint32_t ATimeWait)
{
    if (IsState.load() == TLxThreadState::lxtsNotInit) StartThread(this);
    if (Event) Event->SetEvent();
    if (IsFinished()) return true;
    // With ATimeWait at 50, one step takes up to about 1050 ms; on false the caller is expected to
    // ask again.
    if (WaitFor(1000)) return true;
    SyncSleep(ATimeWait);
    return false;
}

void TLxBaseThread::WaitFinishWhile(const std::function<bool()>& refersToThis, uint32_t ATimeWait,
                                    bool AIsTerminate)
{
    // The object must not free itself at its end while this wait still uses it.
    SetFreeOnTerminate(false);
    if (IsState.load() == TLxThreadState::lxtsNotInit) StartThread(this);
    if (AIsTerminate) {
        Terminate();
        StopThread();
        Abort();
    }
    while (refersToThis() && !IsFinished()) {
        // Signalled on every round, so a worker that goes back to waiting is woken again.
        if (Event) Event->SetEvent();
        if (IsMainThread()) {
            // The holder is typically cleared by a termination handler served here:
            // stop waiting as soon as that happened.
            if (ServeUntil([&] { return Ended() || IsFinished() || !refersToThis(); }, 1000)) {
                if (Ended()) break;
                continue;
            }
        } else if (WaitFor(1000)) {
            break;
        }
        SyncSleep(ATimeWait);
    }
}

void TLxBaseThread::StartAndFinish()
{
    if (IsState.load() == TLxThreadState::lxtsNotInit) StartThread(this);
    Terminate();
    if (Event) Event->SetEvent();
}

void TLxBaseThread::AfterExecute()
{
    IsState.store(TLxThreadState::lxtsFinish);
}

namespace lxdetail {
void WaitReference(TLxBaseThread* thread, const std::function<bool()>& holderSet, uint32_t interval,
                   bool terminate)
{
    // The holder is cleared by the thread's termination handler, which runs on this
    // (the main) thread: the object stays alive until calls are served below.
    if (thread->IsState.load() == TLxThreadState::lxtsNotInit) StartThread(thread);
    if (terminate) {
        thread->Terminate();
        thread->StopThread();
        thread->Abort();
    }
    // The loop tests only the holder and never touches thread, which may have freed itself by
    // then.
    while (holderSet()) {
        CheckSynchronize();
        ServeUntil([&] { return !holderSet(); }, interval);
    }
}
} // namespace lxdetail

void TLxCriticalSection::SafeEnter()
{
    if (!IsMainThread()) {
        Acquire();
        return;
    }
    if (TryEnter_()) return;
    // The condition itself enters the section, so the wait ends with it held; there is no time-out
    // to handle.
    ServeUntil([this] { return TryEnter_(); }, LxInfinite);
}
