/*
 * Gives a non-visual component a handle number and a repeating timer without a real window. The
 * handle is allocated lazily, by Handle() or by starting the timer, and only once OnWndProc is
 * set. Ticks and Perform both call OnWndProc directly, while messages registered through RegMsg
 * arrive by way of the global relay.
 */
#include "lx/core/LxHandle.h"

#include <algorithm>

namespace {
// Window timers never run faster than this.
constexpr uint32_t kMinTimerInterval = 10;
} // namespace

TLxHandle::TLxHandle(TObject* AOwner) : FOwner(AOwner) {}

TLxHandle::~TLxHandle()
{
    // Asks for the relay only if it is alive, so destroying a handle does not create one.
    if (FHandle != 0)
        if (TMessagingSystem* relay = GlobalMessagingIfAlive()) relay->UnRegister(FHandle);
    StopTimer();
    FHandle = 0;
}

TLxWndHandle TLxHandle::Handle()
{
    if (ApplicationTerminated()) return 0;
    if (FHandle == 0 && OnWndProc) {
        FHandle = AllocateWindowHandle();
        // A timer enabled before OnWndProc was set could not start then, so it starts now.
        if (FTimerEnabled) UpdateTimer();
    }
    return FHandle;
}

bool TLxHandle::RegMsg(uint32_t uMsg, TLxMessageHandler Handler)
{
    return GlobalMessaging().RegisterMessageHandler(Handle(), uMsg, std::move(Handler));
}

intptr_t TLxHandle::Perform(uint32_t Msg, uintptr_t WParam, intptr_t LParam)
{
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    if (OnWndProc) OnWndProc(m);
    return m.Result;
}

void TLxHandle::SetMsgTimer(uint32_t value)
{
    if (value == FMsgTimer) return;
    FMsgTimer = value;
    UpdateTimer();
}

void TLxHandle::SetTimerInterval(uint32_t value)
{
    if (value == FTimerInterval) return;
    FTimerInterval = value;
    UpdateTimer();
}

void TLxHandle::SetTimerEnabled(bool value)
{
    if (value == FTimerEnabled) return;
    FTimerEnabled = value;
    UpdateTimer();
}

void TLxHandle::StopTimer()
{
    if (FTimerId != 0) KillMainTimer(FTimerId);
    FTimerId = 0;
}

void TLxHandle::UpdateTimer()
{
    // Stopping first means a changed setting replaces the running timer instead of adding a
    // second.
    StopTimer();
    if (!FTimerEnabled) return;
    // The timer lives on the window: create it now. Without a window procedure
    // there is no window and nothing to send ticks to.
    if (FHandle == 0) {
        if (ApplicationTerminated() || !OnWndProc) return;
        FHandle = AllocateWindowHandle();
    }
    const uint32_t id = FMsgTimer;
    // Periods of 0 to 9 are raised to 10 here, while TimerInterval() still reports the value set.
    // The callback holds this, so the destructor has to stop the timer.
    FTimerId = AddMainTimer(std::max(FTimerInterval, kMinTimerInterval), [this, id] {
        TMessage m;
        m.Msg = WM_TIMER;
        m.WParam = id;
        if (OnWndProc) OnWndProc(m);
    });
}
