// Desktop capture (device type lxdtDesktop): one picture of the X11 screen, of a
// rectangle of it or of one window per Interval, read with MIT-SHM when the
// server and libXext offer it and with a plain XGetImage otherwise, zoomed by the
// camera's DesktopZoomPercent and handed to the camera as an opaque BGRA picture.
//
// Threads: PlayVideoStream checks on the main thread, with a connection of its
// own, that X11 loads, the display opens and the target exists; without them the
// camera's LastError says why and nothing starts. That connection is handed to
// the worker, which captures on it and closes it: closing it and opening another
// would let a server without other clients reset in between and drop the new one.
// From the hand-over on, the connection is the worker's only. A window that is destroyed
// (DestroyNotify or BadWindow) or a lost connection ends the source with status 1.
#pragma once

#include "lx/source/LxCustomBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TLxCamera;
struct _XDisplay;

class TLxDesktopCapture : public TLxCustomBase
{
  public:
    explicit TLxDesktopCapture(TLxCamera* ALxCamera);
    ~TLxDesktopCapture() override;

    // Main thread: reads the camera's desktop settings and starts, or sets the
    // camera's LastError and starts nothing.
    void PlayVideoStream() override;
    void CaptureFrame() override;
    // Main thread: a new rate takes effect at the next picture; a playing
    // capture keeps playing.
    void SetFramePerSec(double Value) override;

    // The last picture came through MIT-SHM (false: plain XGetImage). Any thread.
    bool UsedSharedMemory() const { return FUsedShm.load(); }
    // Pictures delivered so far. Any thread.
    uint64_t Captured() const { return FCaptured.load(); }

    // What PlayVideoStream captures: written by the main thread under
    // FTargetLock, copied by the worker at each picture.
    struct TTarget
    {
        std::string DisplayName;
        TLxDesktopMode Mode = TLxDesktopMode::lxdmFull;
        TRect Rect{};        // lxdmRect: already clipped to the screen
        uint64_t Window = 0; // lxdmWindow
        int Zoom = 100;
        uint64_t MaxPixels = 0;
        uint64_t Generation = 0; // a new start: the worker sets itself up again
    };

  protected:
    // The base loop, then the capture connection is closed on this thread.
    void Execute() override;

  private:
    struct TWorker;

    bool Probe(TTarget& Target, _XDisplay*& Dpy, std::string& Error) const;
    // False with Error when set-up failed for good; false with an empty Error
    // when the display did not open and the next picture tries again.
    bool SetUp(const TTarget& Target, _XDisplay* Handed, std::string& Error);
    void TearDown();
    void Fail(const std::string& Error);

    TLxCamera* const FCamera;
    std::mutex FTargetLock; // guards FTarget and FHanded
    TTarget FTarget;
    // The main thread's checked connection for FTarget, owned here until the
    // worker takes it; closed by the next start or the destructor if never taken.
    _XDisplay* FHanded = nullptr;
    // Worker thread only (and the destructor after the thread ended).
    std::unique_ptr<TWorker> FWorker;
    std::atomic<bool> FUsedShm{false};
    std::atomic<uint64_t> FCaptured{0};
};
