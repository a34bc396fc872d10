// Desktop capture (device type lxdtDesktop): one picture of the X11 screen, of a
// rectangle of it or of one window per Interval, read with MIT-SHM when the
// server and libXext offer it and with a plain XGetImage otherwise, zoomed by the
// camera's DesktopZoomPercent and handed to the camera as an opaque BGRA picture.
//
// Threads: PlayVideoStream checks on the main thread, with a short connection of
// its own, that X11 loads, the display opens and the target exists; without them
// the camera's LastError says why and nothing starts. The capture connection is
// opened, used and closed by the worker thread only. A window that is destroyed
// (DestroyNotify or BadWindow) or a lost connection ends the source with status 1.
#pragma once

#include "lx/source/LxCustomBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TLxCamera;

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

    bool Probe(TTarget& Target, std::string& Error) const;
    bool SetUp(const TTarget& Target, std::string& Error);
    void TearDown();
    void Fail(const std::string& Error);

    TLxCamera* const FCamera;
    std::mutex FTargetLock; // guards FTarget
    TTarget FTarget;
    // Worker thread only (and the destructor after the thread ended).
    std::unique_ptr<TWorker> FWorker;
    std::atomic<bool> FUsedShm{false};
    std::atomic<uint64_t> FCaptured{0};
};
