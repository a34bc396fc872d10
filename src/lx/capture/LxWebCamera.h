// The web camera (device type lxdtWebCamera) over Video4Linux2.
//
// The camera's VideoDeviceName (a device path) chooses the device, else its
// VideoDeviceIndex in VideoDeviceList (the capture devices, filled on the main
// thread when the object is made and at each start). The worker thread opens
// the device, takes the format and size nearest the camera's VideoResolution
// (YUYV or Motion-JPEG), asks for FramePerSec, and waits in poll() on the
// device and on a wake-up descriptor that StopVideo, Abort, a frame rate change
// and the destructor signal, so no wait outlives a stop. Pictures go to the
// camera's draw stage as 32-bit pictures; one that comes sooner than the frame
// interval after the last one is dropped. A device that cannot be opened or
// goes away ends the stream with status 1 and a LastError.
//
// The device calls go through a TLxV4L2Device from the factory below: the
// kernel's by default; tests install a fake one with SetDeviceFactory.
#pragma once

#include "lx/capture/LxV4L2Device.h"
#include "lx/capture/LxV4L2Stream.h"
#include "lx/codec/LxImg.h"
#include "lx/source/LxCustomBase.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLxCamera;

class TLxWebCamera : public TLxCustomBase
{
  public:
    using TDeviceFactory = std::function<std::unique_ptr<TLxV4L2Device>()>;
    // The devices every web camera opens from now on (an empty factory: the
    // kernel's); returns the one it replaces. Any thread; a camera that is
    // playing keeps its device until its next start.
    static TDeviceFactory SetDeviceFactory(TDeviceFactory Factory);

    explicit TLxWebCamera(TLxCamera* ALxCamera);
    ~TLxWebCamera() override;

    // The poll loop delivers the pictures.
    void CaptureFrame() override {}
    // The capture devices: paths, as VideoDeviceName takes them, and the cards'
    // names. Main thread.
    int GetVideoDeviceCount() override { return static_cast<int>(FVideoDeviceList.size()); }
    std::string GetVideoDeviceName(int Index) override;
    std::string GetVideoDeviceCard(int Index) const;
    void FillVideoDeviceList();

    // Main thread.
    void SetFramePerSec(double Value) override;
    void PlayVideoStream() override;
    void StopVideo() override;
    void Abort() override;

    // What the running or last session settled on (zero before one). Any thread.
    TLxV4L2Format Negotiated() const;
    // Pictures handed to the camera so far. Any thread.
    uint64_t Delivered() const { return FDelivered.load(); }

  protected:
    void Execute() override;

  private:
    // One device session: until a stop, a frame rate change or a failure.
    void RunSession();
    void Deliver(const TLxV4L2Format& Format, const TLxV4L2Picture& Picture);
    void Fail(const std::string& Error);
    bool Playing() const { return !Terminated() && vPlay.load() && !vStop.load(); }
    // Any thread: wakes the worker wherever it waits.
    void Wake();
    void DrainWake();

    TLxCamera* const FCamera;
    // Written and read only by the main thread.
    std::vector<std::string> FVideoDeviceCards;
    // The request of the next session: written by the main thread at a start,
    // read by the worker when it opens the device. FRequestLock guards it.
    mutable std::mutex FRequestLock;
    TLxV4L2Request FRequest;
    std::string FNoDevice; // why FRequest has no path
    // The frame rate asked of the device; main thread writes, worker reads.
    std::atomic<double> FFramePerSec{25};
    // The last session failed and told so; a start (main thread) clears it.
    std::atomic<bool> FFailed{false};
    // A frame rate change asks the worker to start the stream again.
    std::atomic<bool> FRestart{false};
    // Stops a picture decode in progress; set with the wake-up.
    std::atomic<bool> FStopDecode{false};
    // eventfd the worker polls beside the device; created by the constructor.
    int FWakeFd = -1;
    // Worker thread only.
    TLxImageWrapper FJpeg;
    // FInfoLock guards FNegotiated (worker writes, anyone reads).
    mutable std::mutex FInfoLock;
    TLxV4L2Format FNegotiated;
    std::atomic<uint64_t> FDelivered{0};
};
