#include "lx/platform/LxMainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr auto kPollStep = std::chrono::milliseconds(10);

// One Synchronize call; lives on the waiting worker's stack.
struct SyncCall
{
    bool Done = false; // guarded by MainState::Lock
    std::exception_ptr Error;
};

struct PendingCall
{
    std::function<void()> Fn;
    SyncCall* Sync = nullptr; // null for Queue
};

struct MainTimer
{
    uint32_t Interval = 0;
    std::shared_ptr<std::function<void()>> Fn; // shared so a tick survives KillMainTimer
    Clock::time_point Due;
};

struct MainState
{
    // Held shared while a GUI loop's hook (wakeup, timer start or stop) runs, from a
    // copy taken under Lock, and exclusively while the hooks are replaced: a loop
    // that has removed its hooks is never called again, not even by a call that
    // copied a hook just before. Taken before Lock, never inside a hook.
    std::shared_mutex Hooks;
    std::mutex Lock;
    // The following fields are guarded by Lock.
    std::condition_variable MainCond; // the main thread waits here for calls and wake-ups
    std::condition_variable DoneCond; // workers wait here for their Synchronize call
    std::deque<PendingCall> Calls;
    uint64_t WakeSerial = 0;
    std::function<void()> Wakeup;
    std::map<TLxTimerId, MainTimer> Timers;
    TLxTimerId NextTimerId = 1;
    TLxMainTimerBackend Backend;

    std::atomic<std::thread::id> MainId{std::this_thread::get_id()};
    std::atomic<bool> Terminated{false};
};

// Never destroyed: workers and static destructors may use it until the process ends.
MainState& State()
{
    static MainState* state = new MainState;
    return *state;
}

// Static initialisation runs on the main thread: it becomes the default main thread.
[[maybe_unused]] const bool gMainThreadInit = (State(), true);

void CallWakeup(MainState& s)
{
    std::shared_lock<std::shared_mutex> hooks(s.Hooks);
    std::function<void()> wakeup;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        wakeup = s.Wakeup;
    }
    if (wakeup) wakeup();
}

void ReportQueuedFailure(const char* what)
{
    std::fprintf(stderr, "unhandled exception in a main-thread call: %s\n", what);
}

// Runs the calls pending at entry (and those they post) one at a time; true when any ran.
bool ServePending(MainState& s)
{
    bool any = false;
    std::size_t budget;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        budget = s.Calls.size();
    }
    while (budget-- > 0) {
        PendingCall call;
        {
            std::lock_guard<std::mutex> lock(s.Lock);
            if (s.Calls.empty()) break;
            call = std::move(s.Calls.front());
            s.Calls.pop_front();
        }
        any = true;
        std::exception_ptr error;
        try {
            call.Fn();
        } catch (...) {
            error = std::current_exception();
        }
        // The callable's captures go before the worker resumes; the exception is
        // handed over whole, so nothing of it is released on this thread afterwards.
        call.Fn = nullptr;
        if (call.Sync) {
            {
                std::lock_guard<std::mutex> lock(s.Lock);
                call.Sync->Error = std::move(error);
                call.Sync->Done = true;
            }
            s.DoneCond.notify_all();
        } else if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                ReportQueuedFailure(e.what());
            } catch (...) {
                ReportQueuedFailure("unknown exception");
            }
        }
    }
    return any;
}

// Runs the headless timers that are due; returns the time of the next due one.
std::optional<Clock::time_point> RunDueTimers(MainState& s)
{
    std::vector<std::pair<TLxTimerId, std::shared_ptr<std::function<void()>>>> due;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        if (s.Backend.Start) return std::nullopt;
        auto now = Clock::now();
        for (auto& [id, t] : s.Timers) {
            if (t.Due <= now) {
                due.emplace_back(id, t.Fn);
                t.Due = now + std::chrono::milliseconds(t.Interval);
            }
        }
    }
    for (auto& [id, fn] : due) {
        if (MainTimerActive(id)) (*fn)();
    }
    std::lock_guard<std::mutex> lock(s.Lock);
    std::optional<Clock::time_point> next;
    for (auto& [id, t] : s.Timers)
        if (!next || t.Due < *next) next = t.Due;
    return next;
}

} // namespace

void SetMainThread()
{
    State().MainId.store(std::this_thread::get_id());
}

bool IsMainThread()
{
    return State().MainId.load() == std::this_thread::get_id();
}

void Synchronize(std::function<void()> fn)
{
    if (!fn) return;
    MainState& s = State();
    if (IsMainThread()) {
        fn();
        return;
    }
    SyncCall sync;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        s.Calls.push_back(PendingCall{std::move(fn), &sync});
    }
    s.MainCond.notify_all();
    CallWakeup(s);
    std::unique_lock<std::mutex> lock(s.Lock);
    s.DoneCond.wait(lock, [&] { return sync.Done; });
    if (sync.Error) std::rethrow_exception(sync.Error);
}

void Queue(std::function<void()> fn)
{
    if (!fn) return;
    MainState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        s.Calls.push_back(PendingCall{std::move(fn), nullptr});
    }
    s.MainCond.notify_all();
    CallWakeup(s);
}

bool CheckSynchronize(uint32_t timeoutMs)
{
    if (!IsMainThread()) return false;
    MainState& s = State();
    if (timeoutMs > 0) {
        std::unique_lock<std::mutex> lock(s.Lock);
        uint64_t serial = s.WakeSerial;
        auto ready = [&] { return !s.Calls.empty() || s.WakeSerial != serial; };
        if (timeoutMs == kNoLimit)
            s.MainCond.wait(lock, ready);
        else
            s.MainCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    return ServePending(s);
}

bool ServeUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    MainState& s = State();
    const bool main = IsMainThread();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (main) ServePending(s);
        if (done()) return true;
        auto now = Clock::now();
        if (timeoutMs != kNoLimit && now >= deadline) return false;
        auto until = now + kPollStep;
        if (timeoutMs != kNoLimit) until = std::min(until, deadline);
        std::unique_lock<std::mutex> lock(s.Lock);
        uint64_t serial = s.WakeSerial;
        s.MainCond.wait_until(lock, until,
                              [&] { return (main && !s.Calls.empty()) || s.WakeSerial != serial; });
    }
}

void WakeMainThread()
{
    MainState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        ++s.WakeSerial;
    }
    s.MainCond.notify_all();
}

void SetMainThreadWakeup(std::function<void()> wakeup)
{
    MainState& s = State();
    std::unique_lock<std::shared_mutex> hooks(s.Hooks);
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Wakeup = std::move(wakeup);
}

bool ApplicationTerminated()
{
    return State().Terminated.load();
}

void SetApplicationTerminated(bool terminated)
{
    State().Terminated.store(terminated);
    WakeMainThread();
}

// ---------------------------------------------------------------------------

TLxTimerId AddMainTimer(uint32_t intervalMs, std::function<void()> fn)
{
    MainState& s = State();
    intervalMs = std::max<uint32_t>(intervalMs, 1);
    TLxTimerId id;
    std::function<void(TLxTimerId, uint32_t)> start;
    std::shared_lock<std::shared_mutex> hooks(s.Hooks);
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        id = s.NextTimerId++;
        if (s.NextTimerId == 0) s.NextTimerId = 1;
        s.Timers[id] = MainTimer{intervalMs, std::make_shared<std::function<void()>>(std::move(fn)),
                                 Clock::now() + std::chrono::milliseconds(intervalMs)};
        start = s.Backend.Start;
    }
    if (start) start(id, intervalMs);
    hooks.unlock();
    WakeMainThread(); // a waiting loop recomputes its next due time
    return id;
}

void KillMainTimer(TLxTimerId id)
{
    MainState& s = State();
    std::function<void(TLxTimerId)> stop;
    std::shared_lock<std::shared_mutex> hooks(s.Hooks);
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        if (s.Timers.erase(id) == 0) return;
        stop = s.Backend.Stop;
    }
    if (stop) stop(id);
}

bool MainTimerActive(TLxTimerId id)
{
    MainState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    return s.Timers.count(id) != 0;
}

void SetMainTimerBackend(TLxMainTimerBackend backend)
{
    MainState& s = State();
    std::vector<std::pair<TLxTimerId, uint32_t>> running;
    std::function<void(TLxTimerId, uint32_t)> start;
    std::unique_lock<std::shared_mutex> hooks(s.Hooks);
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        s.Backend = std::move(backend);
        start = s.Backend.Start;
        for (auto& [id, t] : s.Timers) {
            running.emplace_back(id, t.Interval);
            t.Due = Clock::now() + std::chrono::milliseconds(t.Interval);
        }
    }
    if (start)
        for (auto& [id, interval] : running)
            start(id, interval);
    hooks.unlock();
    WakeMainThread();
}

void FireMainTimer(TLxTimerId id)
{
    MainState& s = State();
    std::shared_ptr<std::function<void()>> fn;
    {
        std::lock_guard<std::mutex> lock(s.Lock);
        auto it = s.Timers.find(id);
        if (it == s.Timers.end()) return;
        fn = it->second.Fn;
    }
    (*fn)();
}

bool RunMainLoopUntil(const std::function<bool()>& pred, uint32_t timeoutMs)
{
    MainState& s = State();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        ServePending(s);
        auto nextTimer = RunDueTimers(s);
        if (pred()) return true;
        auto now = Clock::now();
        if (timeoutMs != kNoLimit && now >= deadline) return false;
        auto until = now + kPollStep;
        if (timeoutMs != kNoLimit) until = std::min(until, deadline);
        if (nextTimer) until = std::min(until, *nextTimer);
        std::unique_lock<std::mutex> lock(s.Lock);
        uint64_t serial = s.WakeSerial;
        s.MainCond.wait_until(lock, until, [&] { return !s.Calls.empty() || s.WakeSerial != serial; });
    }
}

void ProcessMainLoop(uint32_t ms)
{
    RunMainLoopUntil([] { return false; }, ms);
}
