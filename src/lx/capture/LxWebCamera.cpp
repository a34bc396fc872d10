#include "lx/capture/LxWebCamera.h"

#include "lx/codec/LxYuvToRGB.h"
#include "lx/source/LxCamera.h"

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Paths looked at when the capture devices are listed.
constexpr std::size_t cMaxDevicePaths = 64;
// The worker looks at its flags at least this often, wake-up or not.
constexpr int cPollMs = 500;

std::mutex gFactoryLock; // guards gFactory
TLxWebCamera::TDeviceFactory gFactory;

std::unique_ptr<TLxV4L2Device> MakeDevice()
{
    TLxWebCamera::TDeviceFactory f;
    {
        std::lock_guard<std::mutex> lock(gFactoryLock);
        f = gFactory;
    }
    std::unique_ptr<TLxV4L2Device> d = f ? f() : nullptr;
    return d ? std::move(d) : LxCreateSystemV4L2Device();
}

void WantedSize(TLxVideoResolution Value, int& Width, int& Height)
{
    switch (Value) {
    case TLxVideoResolution::lx160_120:
        Width = 160, Height = 120;
        break;
    case TLxVideoResolution::lx320_240:
        Width = 320, Height = 240;
        break;
    case TLxVideoResolution::lx1024_768:
        Width = 1024, Height = 768;
        break;
    case TLxVideoResolution::lx1280_720:
        Width = 1280, Height = 720;
        break;
    case TLxVideoResolution::lx1900_1280:
        Width = 1900, Height = 1280;
        break;
    default:
        Width = 640, Height = 480;
        break;
    }
}

} // namespace

TLxWebCamera::TDeviceFactory TLxWebCamera::SetDeviceFactory(TDeviceFactory Factory)
{
    std::lock_guard<std::mutex> lock(gFactoryLock);
    std::swap(gFactory, Factory);
    return Factory;
}

TLxWebCamera::TLxWebCamera(TLxCamera* ALxCamera) : TLxCustomBase(true, {}, ALxCamera), FCamera(ALxCamera)
{
    FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FWakeFd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    FJpeg.SetAbortFlag(&FStopDecode);
    FillVideoDeviceList();
}

TLxWebCamera::~TLxWebCamera()
{
    // The loop uses the members of this object: it must have ended before they go.
    if (!Suspended() && !Ended()) {
        Terminate();
        Wake();
        WaitFor(LxInfinite);
    }
    close(FWakeFd);
}

void TLxWebCamera::FillVideoDeviceList()
{
    FVideoDeviceList.clear();
    FVideoDeviceCards.clear();
    std::unique_ptr<TLxV4L2Device> device = MakeDevice();
    std::vector<std::string> paths = device->DevicePaths();
    if (paths.size() > cMaxDevicePaths) paths.resize(cMaxDevicePaths);
    for (const std::string& p : paths) {
        std::string card;
        if (!TLxV4L2Stream::IsCaptureDevice(*device, p, card)) continue;
        FVideoDeviceList.push_back(p);
        FVideoDeviceCards.push_back(card);
    }
}

std::string TLxWebCamera::GetVideoDeviceName(int Index)
{
    return Index >= 0 && Index < GetVideoDeviceCount() ? FVideoDeviceList[static_cast<std::size_t>(Index)]
                                                       : std::string();
}

std::string TLxWebCamera::GetVideoDeviceCard(int Index) const
{
    return Index >= 0 && static_cast<std::size_t>(Index) < FVideoDeviceCards.size()
               ? FVideoDeviceCards[static_cast<std::size_t>(Index)]
               : std::string();
}

TLxV4L2Format TLxWebCamera::Negotiated() const
{
    std::lock_guard<std::mutex> lock(FInfoLock);
    return FNegotiated;
}

void TLxWebCamera::Wake()
{
    if (Event) Event->SetEvent();
    const uint64_t one = 1;
    // A full counter already wakes the worker.
    [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
}

void TLxWebCamera::DrainWake()
{
    uint64_t count;
    [[maybe_unused]] const ssize_t n = read(FWakeFd, &count, sizeof count);
}

void TLxWebCamera::SetFramePerSec(double Value)
{
    // The base restarts a playing source through StopVideo and RunVideo, which
    // would end the stream for its views; here the worker opens the device again
    // with the new interval instead.
    const bool playing = isStartVideo.exchange(false);
    TLxCustomBase::SetFramePerSec(Value);
    isStartVideo.store(playing);
    FFramePerSec.store(Value);
    if (playing) {
        FRestart.store(true);
        Wake();
    }
}

void TLxWebCamera::PlayVideoStream()
{
    const bool starting = LxCamera && FCamera && !isStartVideo.load() && !FAborting;
    if (starting) {
        FillVideoDeviceList();
        TLxV4L2Request r;
        r.Path = FCamera->VideoDeviceName();
        std::string noDevice;
        if (r.Path.empty()) {
            FVideoDeviceIndex = FCamera->VideoDeviceIndex();
            r.Path = GetVideoDeviceName(FVideoDeviceIndex);
            if (r.Path.empty())
                noDevice = "no video capture device number " + std::to_string(FVideoDeviceIndex) + " (" +
                           std::to_string(GetVideoDeviceCount()) + " found)";
        }
        WantedSize(FCamera->VideoResolution(), r.Width, r.Height);
        r.MaxPixels = FCamera->MaxPicturePixels();
        {
            std::lock_guard<std::mutex> lock(FRequestLock);
            FRequest = r;
            FNoDevice = noDevice;
        }
        FCamera->SetLastError({});
        FFailed.store(false);
    }
    TLxCustomBase::PlayVideoStream();
    // Playing from the start events on, so an abort before the first picture
    // still ends the stream for the views.
    if (starting) isStartVideo.store(true);
}

void TLxWebCamera::StopVideo()
{
    TLxCustomBase::StopVideo();
    FStopDecode.store(true);
    Wake();
}

void TLxWebCamera::Abort()
{
    TLxCustomBase::Abort();
    FStopDecode.store(true);
    Wake();
}

void TLxWebCamera::Fail(const std::string& Error)
{
    if (!Playing()) return;
    // Before the end is queued, so a start that follows it clears this.
    FFailed.store(true);
    FCamera->SetLastError(Error);
    EndVideo(1);
}

void TLxWebCamera::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    while (!Terminated()) {
        // After a failure the device is not tried again until a new start.
        if (!Playing() || FFailed.load()) {
            Event->WaitFor(LxInfinite);
            continue;
        }
        RunSession();
    }
    IsState.store(TLxThreadState::lxtsFinish);
}

void TLxWebCamera::RunSession()
{
    TLxV4L2Request req;
    std::string noDevice;
    {
        std::lock_guard<std::mutex> lock(FRequestLock);
        req = FRequest;
        noDevice = FNoDevice;
    }
    req.FramePerSec = FFramePerSec.load();
    FRestart.store(false);
    FStopDecode.store(false);
    DrainWake();
    if (req.Path.empty()) {
        Fail(noDevice);
        return;
    }
    FJpeg.SetMaxPictureArea(req.MaxPixels);
    // The stream gives the device back before the device object goes.
    std::unique_ptr<TLxV4L2Device> device = MakeDevice();
    TLxV4L2Stream stream(*device);
    if (!stream.Start(req)) {
        Fail(stream.Error());
        return;
    }
    const TLxV4L2Format format = stream.Format();
    {
        std::lock_guard<std::mutex> lock(FInfoLock);
        FNegotiated = format;
    }
    bool first = true;
    uint32_t nextDue = 0;
    for (;;) {
        if (!Playing()) return;
        if (FRestart.load()) return;
        pollfd fds[2] = {{stream.Fd(), POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        const int n = device->Poll(fds, 2, cPollMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(req.Path + ": poll: " + std::strerror(errno));
            return;
        }
        if (fds[1].revents) DrainWake();
        if (!Playing()) return;
        if (FRestart.load()) return;
        // Every buffer is always queued, so an error here is the device's end.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            Fail(req.Path + ": the device went away");
            return;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        for (int k = 0; k < format.BufferCount; ++k) {
            TLxV4L2Picture pic;
            const TLxV4L2Result r = stream.Dequeue(pic);
            if (r == TLxV4L2Result::lxvrNone) break;
            if (r != TLxV4L2Result::lxvrPicture) {
                Fail(stream.Error());
                return;
            }
            if (!pic.Damaged && Playing()) {
                // A picture sooner than the interval allows is dropped (a device
                // that keeps its own rate); a quarter interval early still counts.
                const uint32_t now = GetTick();
                const int iv = Interval.load();
                if (first || static_cast<int32_t>(nextDue - now) <= iv / 4) {
                    Deliver(format, pic);
                    nextDue = (first || static_cast<int32_t>(now - nextDue) > iv)
                                  ? now + static_cast<uint32_t>(iv)
                                  : nextDue + static_cast<uint32_t>(iv);
                    first = false;
                }
            }
            if (!stream.Queue(pic.Index)) {
                Fail(stream.Error());
                return;
            }
        }
    }
}

void TLxWebCamera::Deliver(const TLxV4L2Format& Format, const TLxV4L2Picture& Picture)
{
    if (Format.PixelFormat == V4L2_PIX_FMT_YUYV) {
        const int w = Format.Width, h = Format.Height;
        Frame.SetSize(w, h);
        if (Format.BytesPerLine == static_cast<uint32_t>(w) * 2) {
            YUY2ToRGB(Picture.Data, Frame.ScanLine(0), h, w);
        } else {
            for (int y = 0; y < h; ++y)
                YUY2ToRGB(Picture.Data + static_cast<std::size_t>(y) * Format.BytesPerLine, Frame.ScanLine(y),
                          1, w);
        }
        // The converter leaves the top byte 0; pictures are opaque.
        for (int y = 0; y < h; ++y) {
            uint32_t* row = Frame.ScanLine(y);
            for (int x = 0; x < w; ++x)
                row[x] |= 0xFF000000u;
        }
    } else if (!FJpeg.LoadFromMemory(Picture.Data, Picture.Size, &Frame)) {
        // A damaged picture, or one past the bound: only this one is lost.
        return;
    }
    if (!Playing()) return;
    FCamera->CamDrawImage(Frame);
    FDelivered.fetch_add(1);
}
