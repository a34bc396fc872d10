// Worker-thread base of the local sources a camera can own (the user-fed
// player, desktop capture, web camera, file player, GStreamer player): a loop
// that captures one picture per Interval while playing, and the start, stop,
// abort and end steps that tell the camera's views. Sources with a loop of
// their own (a file, a device poll) override Execute and keep the flags.
#pragma once

#include "lx/core/LxBaseThread.h"
#include "lx/graphics/LxBitmap.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TLxVideoSource;

class TLxCustomBase : public TLxBaseThread
{
  public:
    // Created suspended; the camera assigns LxCamera and starts it.
    TLxCustomBase(bool CreateSuspended, const std::string& AFromFileName, TLxVideoSource* ALxCamera);
    ~TLxCustomBase() override;

    // Events, raised with the owning camera as Sender on the main thread. Set them
    // before the thread starts or from the main thread only.
    TNotifyEvent OnVideoStart;
    TNotifyEvent OnStartVideoStream;
    TLxCamDoneEvent OnEndVideoStream;
    TNotifyEvent OnStartVideoFile;
    TNotifyEvent OnEndVideoFile;
    TLxDataReadDebugEvent DebugDataRead;

    // The owning camera; main thread sets it before the start.
    TLxVideoSource* LxCamera = nullptr;
    // The source delivers pictures. Set by the subclass's capture (worker), read anywhere.
    std::atomic<bool> isStartVideo{false};
    // Milliseconds between two pictures; written by the main thread, read by the loop.
    std::atomic<int> Interval{1000};

    // Captures one picture (worker thread).
    virtual void CaptureFrame() = 0;
    virtual int GetVideoDeviceCount() { return 0; }
    virtual std::string GetVideoDeviceName(int) { return {}; }
    virtual void SetVideoDeviceIndex(int Value) { FVideoDeviceIndex = Value; }
    int VideoDeviceIndex() const { return FVideoDeviceIndex; }

    bool GetFlipHorizontally() const { return (Flip.load() & 1) != 0; }
    bool GetFlipVertically() const { return (Flip.load() & 2) != 0; }
    void SetFlipHorizontally(bool Value);
    void SetFlipVertically(bool Value);
    bool SetFlipHorizontallyFlipVertically(bool FlipHorizontally, bool FlipVertically);

    virtual void SetVideoResolution(TLxVideoResolution Value) { FVideoResolution = Value; }
    TLxVideoResolution VideoResolution() const { return FVideoResolution; }
    virtual void SetBrightness(int Value) { FBrightness = Value; }
    virtual void SetContrast(int Value) { FContrast = Value; }
    int Brightness() const { return FBrightness; }
    int Contrast() const { return FContrast; }
    // Accepts 1 .. 10000; other values are ignored.
    void SetZoomPercent(int Value);
    int ZoomPercent() const { return FZoomPercent; }

    // Interval := 1000 / Value rounded, at least 1; a playing source is restarted.
    virtual void SetFramePerSec(double Value);

    virtual bool IsVideoPlaying() const { return isStartVideo.load(); }
    // Main thread: tells the camera's views and senders and starts capturing.
    virtual void PlayVideoStream();
    // Main thread: wake the loop to capture / to stop capturing.
    virtual void RunVideo();
    virtual void StopVideo();

    void Abort() override;

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-source"; }

    // Any thread: the source ended on its own (end of file, a closed window, an
    // unplugged device, a player error). On the main thread, unless an abort or
    // stop came first: stop, raise OnEndVideoStream(Status) and OnEndVideoFile,
    // tell the views and senders. A call queued before this object is freed is
    // dropped.
    void EndVideo(int32_t Status);

    // Flags the main thread writes and the loop reads.
    std::atomic<bool> vStop{false};
    std::atomic<bool> vPlay{false};
    std::atomic<int> Flip{0};
    // Main thread only.
    bool FAborting = false;
    int FVideoDeviceIndex = 0;
    int FBrightness = 96;
    int FContrast = 4;
    int FZoomPercent = 100;
    TLxVideoResolution FVideoResolution = TLxVideoResolution::lx160_120;
    std::string FAlias;
    std::string FFromFileName;
    std::vector<std::string> FVideoDeviceList;
    int ResWidth = 160;
    int ResHeight = 120;
    // Working pictures of the capture (worker thread).
    TLxMBitmap Frame;
    TLxMBitmap acapture;

  private:
    // Expires with this object, so EndVideo's queued call can tell it is gone.
    // Main thread.
    std::shared_ptr<TLxCustomBase*> FSelf = std::make_shared<TLxCustomBase*>(this);
};
