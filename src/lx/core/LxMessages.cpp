/*
 * Carries messages from any thread to handlers on the main thread. Posting appends to a queue
 * under FCritSect and sets Event; the relay thread in Execute wakes, takes the whole queue and has
 * Deliver run it through Synchronize. Deliver looks up the handler for each message by handle and
 * number. One shared relay is created on demand and deleted by a static object at process end.
 */
#include "lx/core/LxMessages.h"

#include <atomic>
#include <mutex>

TLxWndHandle AllocateWindowHandle()
{
    static std::atomic<TLxWndHandle> next{1};
    TLxWndHandle h = next.fetch_add(1);
    if (h == 0) h = next.fetch_add(1); // after wrap-around: 0 means "no window"
    return h;
}

TMessagingSystem::TMessagingSystem()
{
    Event = std::make_unique<TLxEvent>(false);
}

// The flag is set before the event, so the loop finds Terminated() true when it wakes from its
// unlimited wait.
TMessagingSystem::~TMessagingSystem()
{
    Terminate();
    Event->SetEvent();
    if (!Suspended()) WaitFor(LxInfinite);
}

bool TMessagingSystem::RegisterMessageHandler(TLxWndHandle AHandle, uint32_t uMsg, TLxMessageHandler Handler)
{
    TLxSectionGuard guard(FCritSect);
    // One Window entry is kept per handle, which lets FindHandler stop at the first match.
    for (Window& w : FWindows) {
        if (w.Handle == AHandle) {
            w.Handlers.push_back(Registration{uMsg, std::move(Handler)});
            return true;
        }
    }
    FWindows.push_back(Window{AHandle, {Registration{uMsg, std::move(Handler)}}});
    return true;
}

void TMessagingSystem::UnRegister(TLxWndHandle AHandle)
{
    TLxSectionGuard guard(FCritSect);
    std::erase_if(FWindows, [AHandle](const Window& w) { return w.Handle == AHandle; });
}

bool TMessagingSystem::PostMessage(TLxWndHandle AHandle, uint32_t uMsg, uintptr_t WParam, intptr_t LParam)
{
    TMessagingObject item;
    item.WindowHandle = AHandle;
    item.Msg.Msg = uMsg;
    item.Msg.WParam = WParam;
    item.Msg.LParam = LParam;
    {
        TLxSectionGuard guard(FCritSect);
        FMessages.push_back(std::move(item));
    }
    // Set after the lock is released, so the relay does not wake just to wait for it. If the relay
    // has already taken the message, it wakes once more and skips the empty batch.
    Event->SetEvent();
    return true;
}

bool TMessagingSystem::PostMessageText(TLxWndHandle AHandle, uint32_t uMsg, uintptr_t WParam,
                                       std::string Text)
{
    TMessagingObject item;
    item.WindowHandle = AHandle;
    item.Msg.Msg = uMsg;
    item.Msg.WParam = WParam;
    item.Msg.Text = std::move(Text);
    {
        TLxSectionGuard guard(FCritSect);
        FMessages.push_back(std::move(item));
    }
    Event->SetEvent();
    return true;
}

std::string TMessagingSystem::LastError() const
{
    TLxSectionGuard guard(FCritSect);
    return FLastError;
}

void TMessagingSystem::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    bool signalled;
    do {
        signalled = Event->WaitFor(LxInfinite) == TWaitResult::wrSignaled;
        if (Terminated()) break;
        std::vector<TMessagingObject> batch;
        if (signalled) {
            TLxSectionGuard guard(FCritSect);
            // Reset and swap share the lock with the posting side. A message added after the swap
            // sets the event after this reset, so its wake-up is not lost.
            Event->ResetEvent();
            batch.swap(FMessages);
        }
        if (Terminated()) break;
        // Messages posted while the batch is delivered wait for the next one.
        if (!batch.empty()) Synchronize([&] { Deliver(batch); });
    } while (signalled && !Terminated());
    IsState.store(TLxThreadState::lxtsFinish);
}

// Returns a copy, so the handler runs outside the lock and may register, unregister or post, even
// if it removes its own registration. An empty result means the message is dropped.
TLxMessageHandler TMessagingSystem::FindHandler(TLxWndHandle AHandle, uint32_t uMsg)
{
    TLxSectionGuard guard(FCritSect);
    for (const Window& w : FWindows) {
        if (w.Handle != AHandle) continue;
        for (const Registration& r : w.Handlers)
            if (r.Msg == uMsg) return r.Handler;
        break;
    }
    return {};
}

void TMessagingSystem::Deliver(std::vector<TMessagingObject>& batch)
{
    // Termination may have been requested between the relay's last check and this call on the main
    // thread.
    if (Terminated()) return;
    FDeliveryCalls.fetch_add(1);
    for (TMessagingObject& item : batch) {
        // Looked up per message: a handler may unregister a later message's handle.
        TLxMessageHandler handler = FindHandler(item.WindowHandle, item.Msg.Msg);
        if (handler) handler(item.Msg);
    }
}

// ---------------------------------------------------------------------------

namespace {
std::mutex gGlobalLock;              // guards gGlobal and gFinalised
TMessagingSystem* gGlobal = nullptr; // created on first use on any thread
bool gFinalised = false;

struct GlobalFinaliser
{
    ~GlobalFinaliser()
    {
        TMessagingSystem* relay;
        {
            std::lock_guard<std::mutex> lock(gGlobalLock);
            relay = gGlobal;
            gGlobal = nullptr;
            gFinalised = true;
        }
        // Deleted outside the lock because the destructor waits for the relay thread. Meanwhile
        // GlobalMessagingIfAlive can return null at once instead of blocking.
        delete relay;
    }
} gFinaliser;
} // namespace

TMessagingSystem& GlobalMessaging()
{
    // Held through creation and start, so two threads making the first call get the same relay.
    std::lock_guard<std::mutex> lock(gGlobalLock);
    if (!gGlobal) {
        gGlobal = new TMessagingSystem;
        StartThread(gGlobal);
    }
    return *gGlobal;
}

TMessagingSystem* GlobalMessagingIfAlive()
{
    std::lock_guard<std::mutex> lock(gGlobalLock);
    // Null also before the first use, since this call does not create the relay.
    return gFinalised ? nullptr : gGlobal;
}

void PostTextMessage(TLxWndHandle AHandle, const std::string& Text, uintptr_t WParam)
{
    GlobalMessaging().PostMessageText(AHandle, WM_LXDEBUGTEXT, WParam, Text);
}
