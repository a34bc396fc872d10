/*
 * Pairs a flag with a condition variable: SetEvent raises it, and a successful WaitFor lowers it
 * under the same lock, so one signal passes one waiter. Repeated sets before a wait count as one.
 */
#include "lx/platform/LxEvent.h"

#include <chrono>

void TLxEvent::SetEvent()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSignalled = true;
    }
    FCond.notify_one();
}

void TLxEvent::ResetEvent()
{
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = false;
}

TWaitResult TLxEvent::WaitFor(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    if (timeoutMs == LxInfinite) {
        // Testing the flag catches a signal sent before the wait and ignores spurious wake-ups.
        FCond.wait(lock, [this] { return FSignalled; });
    } else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSignalled; })) {
        return TWaitResult::wrTimeout;
    }
    FSignalled = false;
    return TWaitResult::wrSignaled;
}
