// The process-wide message relay: workers post messages for a window handle; the
// relay thread hands each batch to the main thread in one blocking main-thread call,
// where every message goes to the handler registered for its handle and number.
// Handles are our own numbers (AllocateWindowHandle); no window system is involved.
#pragma once

#include "lx/core/LxBaseThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using TLxWndHandle = uint32_t; // 0: no window

// Message numbers.
constexpr uint32_t WM_TIMER = 275;
constexpr uint32_t WM_USER = 1024;
constexpr uint32_t WM_LXVIEWREPAINT = WM_USER + 1;        // a view has a new frame to paint
constexpr uint32_t WM_LXRECEIVERCOMMAND = WM_USER + 7;    // receiver: a received command
constexpr uint32_t WM_LXSENDERMEDIAREQUEST = WM_USER + 8; // sender: media access request
constexpr uint32_t WM_LXSENDERMEDIACANCEL = WM_USER + 9;  // sender: its cancel
constexpr uint32_t WM_LXDEBUGTEXT = WM_USER + 10;         // camera debug text (PostTextMessage)

// One message. WParam/LParam are pointer-sized so that they can carry what the
// posting side needs; a text travels in Text, owned by the message, so a message
// that is dropped frees its text too.
struct TMessage
{
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
    std::string Text;
};

using TLxMessageHandler = std::function<void(TMessage& Message)>;

// A fresh window handle number, never 0, never reused in the process.
TLxWndHandle AllocateWindowHandle();

struct TMessagingObject
{
    TLxWndHandle WindowHandle = 0;
    TMessage Msg;
};

class TMessagingSystem : public TLxBaseThread
{
  public:
    TMessagingSystem();
    ~TMessagingSystem() override;

    // Appends (uMsg, Handler) to the handle's table; a second registration of the same
    // number is never reached (lookup takes the first). Always true.
    bool RegisterMessageHandler(TLxWndHandle AHandle, uint32_t uMsg, TLxMessageHandler Handler);
    // Removes every registration of the handle; messages still queued for it are dropped.
    void UnRegister(TLxWndHandle AHandle);
    // Queues a message and wakes the relay. Posting does not check registrations. Always true.
    bool PostMessage(TLxWndHandle AHandle, uint32_t uMsg, uintptr_t WParam, intptr_t LParam);
    // The same with a text owned by the message.
    bool PostMessageText(TLxWndHandle AHandle, uint32_t uMsg, uintptr_t WParam, std::string Text);

    std::string LastError() const;

    // Number of main-thread calls made to deliver batches (diagnostics and tests).
    uint64_t DeliveryCalls() const { return FDeliveryCalls.load(); }

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-messages"; }

  private:
    struct Registration
    {
        uint32_t Msg;
        TLxMessageHandler Handler;
    };
    struct Window
    {
        TLxWndHandle Handle;
        std::vector<Registration> Handlers;
    };

    void Deliver(std::vector<TMessagingObject>& batch);
    TLxMessageHandler FindHandler(TLxWndHandle AHandle, uint32_t uMsg);

    // Guards FMessages, FWindows and FLastError. Held only briefly and never while
    // waiting for the main thread, so every thread enters it with a plain Acquire.
    mutable TLxCriticalSection FCritSect;
    std::vector<TMessagingObject> FMessages;
    std::vector<Window> FWindows;
    std::string FLastError;
    std::atomic<uint64_t> FDeliveryCalls{0};
};

// The one relay of the process, created and started on first use and stopped when
// the process ends.
TMessagingSystem& GlobalMessaging();
// The relay if it exists and has not been finalised yet (for destructors), else null.
TMessagingSystem* GlobalMessagingIfAlive();

// Posts WM_LXDEBUGTEXT (1034) with the text; the handler reads Message.Text.
void PostTextMessage(TLxWndHandle AHandle, const std::string& Text, uintptr_t WParam);
