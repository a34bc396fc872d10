/*
 * Exercises the route of a message from a posting thread to a handler on the main thread, and the
 * window handles built on it. TMessagingSystem queues posted messages; once its thread is started,
 * it hands them over in batches through calls into the main thread, so nothing arrives until the
 * test serves its main loop. Handlers are registered per handle and message number. TLxHandle
 * wraps such a handle, which it creates on demand, and adds a window procedure, registered
 * messages and a timer. The tests wait for an expected effect and then, where something must not
 * happen, serve the loop a little longer.
 */
#include "lx/core/LxMessages.h"
#include "lx/core/LxHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Serves the main loop, so handlers run inside this call on the calling thread. That is why the
// conditions passed in can read plain variables which handlers change, without locks.
bool Pump(const std::function<bool()>& done, uint32_t ms = 5000)
{
    return RunMainLoopUntil(done, ms);
}
} // namespace

// A relay of our own, not yet started, so that messages queue before it wakes.
TEST(LxMessaging, MessagesPostedBeforeTheRelayWakesArriveInOrderInOneCall)
{
    TMessagingSystem relay;
    const TLxWndHandle h = AllocateWindowHandle();
    std::vector<uintptr_t> got;
    bool onMain = true;
    std::vector<uint64_t> callOfMessage;
    relay.RegisterMessageHandler(h, WM_USER + 3, [&](TMessage& m) {
        // Once false it stays false, so a single delivery on another thread is remembered to the
        // end.
        onMain = onMain && IsMainThread();
        got.push_back(m.WParam);
        // Read inside the handler this is the number of the call in progress, so the counter has
        // to go up before the handlers run. Ten entries of 1 prove that one call carried the ten
        // messages.
        callOfMessage.push_back(relay.DeliveryCalls());
        EXPECT_EQ(m.LParam, static_cast<intptr_t>(m.WParam) * 10);
    });
    std::thread poster([&] {
        for (uintptr_t i = 0; i < 10; ++i)
            relay.PostMessage(h, WM_USER + 3, i, static_cast<intptr_t>(i) * 10);
    });
    // Joined before the relay starts: the ten messages are then in the queue when it first looks,
    // and the count of one call is certain.
    poster.join();
    StartThread(&relay);
    ASSERT_TRUE(Pump([&] { return got.size() == 10; }));
    EXPECT_EQ(got, (std::vector<uintptr_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(relay.DeliveryCalls(), 1u);
    EXPECT_EQ(callOfMessage, std::vector<uint64_t>(10, 1u));
}

TEST(LxMessaging, MessageToAHandleUnregisteredAfterPostingIsDropped)
{
    TMessagingSystem relay;
    const TLxWndHandle gone = AllocateWindowHandle(), kept = AllocateWindowHandle();
    int goneCalls = 0, keptCalls = 0;
    relay.RegisterMessageHandler(gone, WM_LXVIEWREPAINT, [&](TMessage&) { ++goneCalls; });
    relay.RegisterMessageHandler(kept, WM_LXVIEWREPAINT, [&](TMessage&) { ++keptCalls; });
    // Both messages for the handle that goes away are posted ahead of the one for kept. When
    // keptCalls reaches 1, their turn has already passed.
    relay.PostMessage(gone, WM_LXVIEWREPAINT, 0, 0);
    relay.PostMessageText(gone, WM_LXVIEWREPAINT, 0, "freed with the message");
    relay.PostMessage(kept, WM_LXVIEWREPAINT, 0, 0);
    // Happens after posting, so the handle has to be looked up at delivery and not when the
    // message is queued.
    relay.UnRegister(gone);
    StartThread(&relay);
    ASSERT_TRUE(Pump([&] { return keptCalls == 1; }));
    // Leaves time for a wrong or repeated delivery to show itself before the counts are compared.
    ProcessMainLoop(20);
    EXPECT_EQ(goneCalls, 0);
    EXPECT_EQ(keptCalls, 1);
}

TEST(LxMessaging, LookupTakesTheFirstRegistrationAndDropsUnknownNumbers)
{
    TMessagingSystem relay;
    const TLxWndHandle h = AllocateWindowHandle();
    std::vector<int> calls;
    // The same handle and number are registered twice. The second entry neither replaces the first
    // nor runs in addition to it.
    relay.RegisterMessageHandler(h, 1100, [&](TMessage&) { calls.push_back(1); });
    relay.RegisterMessageHandler(h, 1100, [&](TMessage&) { calls.push_back(2); });
    relay.RegisterMessageHandler(h, 1101, [&](TMessage&) { calls.push_back(3); });
    // Of the four messages the first and the last find a handler, which gives {1, 3}. The last one
    // also shows that messages without a handler do not hold up those behind them.
    relay.PostMessage(h, 1100, 0, 0);
    relay.PostMessage(h, 1999, 0, 0);                      // no handler for the number
    relay.PostMessage(AllocateWindowHandle(), 1100, 0, 0); // no registration for the handle
    relay.PostMessage(h, 1101, 0, 0);
    StartThread(&relay);
    ASSERT_TRUE(Pump([&] { return calls.size() == 2; }));
    ProcessMainLoop(20);
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST(LxMessaging, HandlerMayPostAndRegisterDuringDelivery)
{
    TMessagingSystem relay;
    StartThread(&relay);
    const TLxWndHandle h = AllocateWindowHandle(), later = AllocateWindowHandle();
    std::vector<uint32_t> seen;
    // The handler calls back into the relay while it is being delivered to. Adding a registration
    // must not disturb the lookup in progress, and a non-recursive lock held across the handler
    // call would deadlock here.
    relay.RegisterMessageHandler(h, 1200, [&](TMessage& m) {
        seen.push_back(m.Msg);
        relay.RegisterMessageHandler(later, 1201, [&](TMessage& m2) { seen.push_back(m2.Msg); });
        relay.PostMessage(later, 1201, 0, 0); // next batch
    });
    relay.PostMessage(h, 1200, 0, 0);
    ASSERT_TRUE(Pump([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1200, 1201}));
    // The message posted by the handler cannot join the batch being delivered, so a second call is
    // needed.
    EXPECT_GE(relay.DeliveryCalls(), 2u);
}

TEST(LxMessaging, RelayStoppedWithUndeliveredMessagesEndsCleanly)
{
    // Held by pointer so that the relay can be destroyed in the middle of the test.
    auto relay = std::make_unique<TMessagingSystem>();
    const TLxWndHandle h = AllocateWindowHandle();
    int calls = 0;
    relay->RegisterMessageHandler(h, 1300, [&](TMessage&) { ++calls; });
    StartThread(relay.get());
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            relay->PostMessageText(h, 1300, 0, std::string(100, 'x'));
        posted = true;
    });
    // Waiting here does not serve the main loop, so none of the hundred messages can have reached
    // the handler yet.
    poster.join();
    relay.reset();       // the relay is blocked in a main-thread call; its destruction serves and stops it
    EXPECT_EQ(calls, 0); // a terminated relay delivers nothing
    EXPECT_TRUE(posted.load());
}

TEST(LxMessaging, PostTextMessageCarriesTheTextToTheHandler)
{
    TLxHandle sink;
    // The procedure does nothing but has to exist: without one Handle() returns 0 and there is no
    // address to post to.
    sink.OnWndProc = [](TMessage&) {};
    std::string text;
    uintptr_t totalSize = 0;
    sink.RegMsg(WM_LXDEBUGTEXT, [&](TMessage& m) {
        // The text is copied out, because the test reads it after the handler has returned.
        text = m.Text;
        totalSize = m.WParam;
    });
    std::thread reader([&] { PostTextMessage(sink.Handle(), "HTTP/1.1 200 OK\r\nü", 8192); });
    reader.join();
    ASSERT_TRUE(Pump([&] { return !text.empty(); }));
    EXPECT_EQ(text, "HTTP/1.1 200 OK\r\nü");
    // The size is a number of its own, given by the poster and carried in WParam. It is not
    // derived from the length of the text, which is far shorter here.
    EXPECT_EQ(totalSize, 8192u);
    EXPECT_EQ(GlobalMessagingIfAlive(), &GlobalMessaging());
}

// ---------------------------------------------------------------------------

TEST(LxHandle, WithoutAWindowProcedureTheHandleIsZero)
{
    TLxHandle h;
    // Without OnWndProc even reading the handle creates none, and asking for a timer does not
    // force one into being.
    EXPECT_EQ(h.Handle(), 0u);
    EXPECT_FALSE(h.HandleAllocated());
    h.SetTimerInterval(10);
    h.SetTimerEnabled(true); // nothing to tick to
    EXPECT_FALSE(h.TimerRunning());
    EXPECT_EQ(h.Handle(), 0u);
}

TEST(LxHandle, HandleIsCreatedOnFirstReadAndStays)
{
    TLxHandle a, b;
    a.OnWndProc = [](TMessage&) {};
    b.OnWndProc = [](TMessage&) {};
    EXPECT_FALSE(a.HandleAllocated());
    // Reading the handle is what creates it. Later reads return the same value, so it can be given
    // to other threads as an address.
    TLxWndHandle ha = a.Handle();
    EXPECT_NE(ha, 0u);
    EXPECT_EQ(a.Handle(), ha);
    EXPECT_NE(b.Handle(), ha);
}

TEST(LxHandle, NoHandleWhileTheApplicationTerminates)
{
    TLxHandle h;
    h.OnWndProc = [](TMessage&) {};
    // The flag belongs to the whole process and must be taken back, otherwise the tests that
    // follow would get no handles. The refused read leaves no mark on h, which obtains its handle
    // as soon as the flag is cleared.
    SetApplicationTerminated(true);
    EXPECT_EQ(h.Handle(), 0u);
    SetApplicationTerminated(false);
    EXPECT_NE(h.Handle(), 0u);
}

TEST(LxHandle, TimerTicksArriveAsTimerMessagesWithTheIdentifier)
{
    TLxHandle h;
    int ticks = 0;
    uintptr_t lastId = 0;
    h.OnWndProc = [&](TMessage& m) {
        if (m.Msg != WM_TIMER) return;
        ++ticks;
        lastId = m.WParam;
    };
    // The identifier set here arrives in WParam of each WM_TIMER message, which lets one procedure
    // tell timers apart.
    h.SetMsgTimer(7);
    h.SetTimerInterval(20);
    h.SetTimerEnabled(true);
    EXPECT_TRUE(h.TimerRunning());
    EXPECT_TRUE(h.HandleAllocated()); // the timer lives on the window
    ProcessMainLoop(200);
    // 200 ms hold ten periods of 20 ms. Asking for three leaves room for a busy machine.
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(lastId, 7u);

    h.SetMsgTimer(9); // restarts under the new identifier
    ticks = 0;
    ProcessMainLoop(100);
    EXPECT_GE(ticks, 1);
    EXPECT_EQ(lastId, 9u);

    h.SetTimerEnabled(false);
    EXPECT_FALSE(h.TimerRunning());
    ticks = 0;
    // Long enough for four periods of the old timer, so one that still ran would be counted.
    ProcessMainLoop(80);
    EXPECT_EQ(ticks, 0);
}

TEST(LxHandle, ChangingTheIntervalWhileRunningRestartsWithTheNewPeriod)
{
    TLxHandle h;
    int ticks = 0;
    h.OnWndProc = [&](TMessage& m) {
        if (m.Msg == WM_TIMER) ++ticks;
    };
    h.SetTimerInterval(60000);
    h.SetTimerEnabled(true);
    ProcessMainLoop(100);
    EXPECT_EQ(ticks, 0); // the long period has not come round
    // Must take effect at once. If the running period had to finish first, the next tick would be
    // almost a minute away.
    h.SetTimerInterval(25);
    ProcessMainLoop(300);
    // 300 ms / 25 ms gives 12 ticks; the lower limit allows for delays, the upper one for a single
    // extra tick.
    EXPECT_GE(ticks, 4);
    EXPECT_LE(ticks, 13);

    // While off, only the value is recorded.
    h.SetTimerEnabled(false);
    h.SetTimerInterval(15);
    EXPECT_EQ(h.TimerInterval(), 15u);
    EXPECT_FALSE(h.TimerRunning());
    ticks = 0;
    ProcessMainLoop(60);
    EXPECT_EQ(ticks, 0);
    h.SetTimerEnabled(true);
    ProcessMainLoop(150);
    EXPECT_GE(ticks, 3);
}

TEST(LxHandle, DestructionUnregistersAndStopsTheTimer)
{
    int calls = 0;
    std::atomic<bool> posted{false};
    {
        // Lives in an inner block so that it is destroyed before the main loop is served. The
        // counter stands outside, so a late delivery would still have a valid variable to
        // increment.
        TLxHandle h;
        h.OnWndProc = [&](TMessage&) { ++calls; };
        h.RegMsg(WM_LXVIEWREPAINT, [&](TMessage&) { ++calls; });
        h.SetTimerInterval(10);
        h.SetTimerEnabled(true);
        const TLxWndHandle handle = h.Handle();
        // Post from a worker, then destroy the sink before the main thread serves.
        std::thread([&] {
            // Uses the copied handle value and not h, and the message is still queued when h goes
            // away.
            GlobalMessaging().PostMessage(handle, WM_LXVIEWREPAINT, 0, 0);
            posted = true;
        }).join();
    }
    ProcessMainLoop(100);
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(calls, 0);
}

TEST(LxHandle, PerformCallsTheWindowProcedure)
{
    TLxHandle h;
    // Perform calls the procedure directly, without the relay or the main loop, and returns what
    // it left in Result: 2 + 40 = 42.
    h.OnWndProc = [](TMessage& m) { m.Result = static_cast<intptr_t>(m.WParam) + m.LParam; };
    EXPECT_EQ(h.Perform(WM_USER + 20, 2, 40), 42);
}

TEST(LxMessaging, EachPostersMessagesKeepTheirOrderUnderLoad)
{
    TMessagingSystem relay;
    StartThread(&relay);
    constexpr int kPosters = 4, kEach = 300;
    const TLxWndHandle h = AllocateWindowHandle();
    // One list per poster, selected by the poster's index in LParam. The handler runs on the main
    // thread, so the lists need no lock although four threads are posting.
    std::vector<std::vector<uintptr_t>> seen(kPosters);
    relay.RegisterMessageHandler(
        h, 1400, [&](TMessage& m) { seen[static_cast<std::size_t>(m.LParam)].push_back(m.WParam); });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                relay.PostMessage(h, 1400, static_cast<uintptr_t>(i), p);
        });
    auto total = [&] {
        std::size_t n = 0;
        for (auto& v : seen)
            n += v.size();
        return n;
    };
    // 4 * 300 = 1200 messages, hence the longer limit. The posters are still running while the
    // loop is served, so posting and delivery overlap.
    ASSERT_TRUE(Pump([&] { return total() == kPosters * kEach; }, 20000));
    for (auto& t : posters)
        t.join();
    // The order is checked within each poster alone; how the messages of different posters
    // interleave is left open.
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[static_cast<std::size_t>(p)].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(seen[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)],
                      static_cast<uintptr_t>(i));
    }
    EXPECT_LT(relay.DeliveryCalls(), static_cast<uint64_t>(kPosters * kEach)); // batched
}
