// A hidden message sink of our own for non-visual components: a handle to register
// relay handlers under, a window procedure and a main-thread timer. Main thread only.
#pragma once

#include "lx/core/LxMessages.h"
#include "lx/platform/LxMainThread.h"

#include <cstdint>
#include <functional>

class TLxHandle : public TObject
{
  public:
    explicit TLxHandle(TObject* AOwner = nullptr);
    // Unregisters the handle from the relay, stops the timer.
    ~TLxHandle() override;

    // The handle, created on first read when OnWndProc is set; 0 without a window
    // procedure and while the application terminates.
    TLxWndHandle Handle();
    bool HandleAllocated() const { return FHandle != 0; }
    TObject* Owner() const { return FOwner; }

    // Window procedure: timer ticks (WM_TIMER, identifier in WParam) and Perform.
    std::function<void(TMessage& Message)> OnWndProc;

    // GlobalMessaging().RegisterMessageHandler(Handle(), uMsg, Handler).
    bool RegMsg(uint32_t uMsg, TLxMessageHandler Handler);

    // Hands a message straight to the window procedure; returns its Result.
    intptr_t Perform(uint32_t Msg, uintptr_t WParam, intptr_t LParam);

    uint32_t MsgTimer() const { return FMsgTimer; }
    void SetMsgTimer(uint32_t value);
    uint32_t TimerInterval() const { return FTimerInterval; }
    // While the timer runs, a new period restarts it; otherwise only recorded.
    void SetTimerInterval(uint32_t value);
    bool TimerEnabled() const { return FTimerEnabled; }
    void SetTimerEnabled(bool value);

    // True while a main-thread timer is running for this handle.
    bool TimerRunning() const { return FTimerId != 0; }

  private:
    void UpdateTimer();
    void StopTimer();

    TObject* FOwner;
    TLxWndHandle FHandle = 0;
    uint32_t FMsgTimer = 0;
    uint32_t FTimerInterval = 1000;
    bool FTimerEnabled = false;
    TLxTimerId FTimerId = 0;
};
