// One capture session on a Video4Linux2 device: open, choose a picture format
// and size, set the frame interval, map the driver's buffers, stream, and give
// everything back on destruction. Formats read: YUYV and Motion-JPEG.
//
// Every size the driver reports (picture size, line length, buffer count and
// length, bytes used) is checked before it is used: a value past its bound
// fails the session with a plain-words error.
//
// Owned and used by one thread (the web camera's worker).
#pragma once

#include "lx/capture/LxV4L2Device.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TLxV4L2Request
{
    std::string Path;
    int Width = 640;
    int Height = 480;
    double FramePerSec = 25; // <= 0: the device's own rate
    uint64_t MaxPixels = 0;  // 0: LxMaxPictureArea()
};

// What a session settled on with the device.
struct TLxV4L2Format
{
    uint32_t PixelFormat = 0; // V4L2_PIX_FMT_YUYV, _MJPEG or _JPEG
    int Width = 0;
    int Height = 0;
    uint32_t BytesPerLine = 0;
    // The frame interval the device confirmed (0/0: it sets none).
    uint32_t IntervalNumerator = 0;
    uint32_t IntervalDenominator = 0;
    int BufferCount = 0;
};

// A filled buffer, valid until it is queued again.
struct TLxV4L2Picture
{
    uint32_t Index = 0;
    const uint8_t* Data = nullptr;
    std::size_t Size = 0; // bytes used, within the buffer
    bool Damaged = false; // the driver flagged it, or it is too short
};

enum class TLxV4L2Result
{
    lxvrPicture,
    lxvrNone, // nothing ready yet
    lxvrGone, // the device went away
    lxvrFailed
};

class TLxV4L2Stream
{
  public:
    explicit TLxV4L2Stream(TLxV4L2Device& Device);
    ~TLxV4L2Stream();
    TLxV4L2Stream(const TLxV4L2Stream&) = delete;
    TLxV4L2Stream& operator=(const TLxV4L2Stream&) = delete;

    // Opens and starts streaming; false with Error() set when it cannot.
    bool Start(const TLxV4L2Request& Request);
    const std::string& Error() const { return FError; }
    const TLxV4L2Format& Format() const { return FFormat; }
    int Fd() const { return FFd; }

    // Takes the next filled buffer (the descriptor is non-blocking).
    TLxV4L2Result Dequeue(TLxV4L2Picture& Out);
    // Hands a dequeued buffer back to the driver; false with Error() set when
    // it cannot (Gone() when the device went away).
    bool Queue(uint32_t Index);
    bool Gone() const { return FGone; }

    // Whether the device at Path captures video; its card name when it does.
    static bool IsCaptureDevice(TLxV4L2Device& Device, const std::string& Path, std::string& Card);

  private:
    bool Fail(const std::string& What);
    bool FailErrno(const std::string& What);
    bool Negotiate(const TLxV4L2Request& Request);
    void SetInterval(double FramePerSec);
    bool MapBuffers();
    void Stop();

    TLxV4L2Device& FDevice;
    std::string FPath;
    int FFd = -1;
    bool FStreaming = false;
    bool FRequested = false; // buffers were requested from the driver
    bool FGone = false;
    std::size_t FMinimumBytes = 0;
    TLxV4L2Format FFormat;
    struct TMapped
    {
        void* Addr;
        std::size_t Length;
    };
    std::vector<TMapped> FBuffers;
    std::string FError;
};
