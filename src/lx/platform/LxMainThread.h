// The process-wide queue of main-thread calls, the application's terminate flag and
// a headless main loop with main-thread timers.
//
// Worker threads reach the main thread only through Synchronize (blocking) or Queue
// (posting). The main thread serves the queue from its loop: the headless loop below,
// the waits of the thread layer (SyncSleep, WaitFor), or a GUI loop that installs a
// wake-up hook and calls CheckSynchronize when woken.
#pragma once

#include <cstdint>
#include <functional>

// Makes the calling thread the main thread. By default the main thread is the one
// that runs static initialisation.
void SetMainThread();
bool IsMainThread();

// Runs fn on the main thread and returns when it has run; an exception raised by fn
// is raised again here. On the main thread fn runs directly.
void Synchronize(std::function<void()> fn);

// Posts fn to the main thread without waiting (also from the main thread: it runs
// when the queue is next served).
void Queue(std::function<void()> fn);

// On the main thread: waits up to timeoutMs for a call to arrive (0: no wait), then
// runs every pending call. True when at least one ran. Elsewhere: false, nothing run.
bool CheckSynchronize(uint32_t timeoutMs = 0);

// On the main thread: serves pending calls until done() is true or timeoutMs has
// passed (0xFFFFFFFF: no limit). done() is checked after each call served, after each
// WakeMainThread and at least every 10 ms. Returns done(). Elsewhere: waits without
// serving.
bool ServeUntil(const std::function<bool()>& done, uint32_t timeoutMs);

// Wakes a main thread that waits in ServeUntil, CheckSynchronize or the main loop so
// that it re-checks its condition. Safe from any thread.
void WakeMainThread();

// A GUI loop installs a hook that is called (from any thread) whenever calls become
// pending; it should arrange for CheckSynchronize to run on the main thread soon.
// Replacing the hook waits for calls of the old one in progress, so a loop may
// free what its hook uses once it has removed it. A hook must not replace hooks.
void SetMainThreadWakeup(std::function<void()> wakeup);

// The application's terminate flag.
bool ApplicationTerminated();
void SetApplicationTerminated(bool terminated = true);

// ---------------------------------------------------------------------------
// Main-thread timers. fn runs on the main thread every interval ms while the main
// loop runs (headless: inside ProcessMainLoop / RunMainLoopUntil; with a timer
// back-end installed: whenever the back-end fires).

using TLxTimerId = uint32_t;

// Returns a non-zero id. intervalMs 0 counts as 1.
TLxTimerId AddMainTimer(uint32_t intervalMs, std::function<void()> fn);
// Stops the timer; unknown ids are ignored. A running tick finishes.
void KillMainTimer(TLxTimerId id);
bool MainTimerActive(TLxTimerId id);

// A GUI layer that drives timers itself (e.g. with QTimer) installs these: Start is
// called for each timer (also for those that exist when the back-end is installed),
// Stop when it is killed; the back-end calls FireMainTimer(id) on the main thread at
// each period. Install an empty back-end to return to the headless loop.
struct TLxMainTimerBackend
{
    std::function<void(TLxTimerId id, uint32_t intervalMs)> Start;
    std::function<void(TLxTimerId id)> Stop;
};
void SetMainTimerBackend(TLxMainTimerBackend backend);
void FireMainTimer(TLxTimerId id);

// Headless main loop: serves calls and runs due timers until pred() is true or the
// time-out has passed (0xFFFFFFFF: no limit). Returns pred(). Main thread only.
bool RunMainLoopUntil(const std::function<bool()>& pred, uint32_t timeoutMs);
// Runs the headless main loop for ms milliseconds.
void ProcessMainLoop(uint32_t ms);
