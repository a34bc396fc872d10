// Auto-reset event: one waiter passes per SetEvent, then it is unsignalled again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

enum class TWaitResult
{
    wrSignaled,
    wrTimeout,
    wrAbandoned,
    wrError
};

constexpr uint32_t LxInfinite = 0xFFFFFFFFu;

class TLxEvent
{
  public:
    explicit TLxEvent(bool initialState = false) : FSignalled(initialState) {}
    TLxEvent(const TLxEvent&) = delete;
    TLxEvent& operator=(const TLxEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits up to timeoutMs (LxInfinite: no limit); a signalled wait resets the event.
    TWaitResult WaitFor(uint32_t timeoutMs = LxInfinite);

  private:
    std::mutex FLock; // guards FSignalled
    std::condition_variable FCond;
    bool FSignalled;
};
