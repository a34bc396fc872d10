// A Video4Linux2 device in memory for the web camera tests: it lists device
// nodes, offers formats and sizes, honours or ignores the frame interval, fills
// its buffers with known colours (top and bottom half) as YUYV or as a
// Motion-JPEG picture (the right half lighter), and can flag or overfill buffers, go away (unplug) or
// never deliver. Its descriptor is a real eventfd, so poll() covers it and the
// caller's own descriptors together.
//
// The state is shared by the test (main thread) and the devices the camera's
// worker opens; Lock guards every field.
#pragma once

#include "lx/capture/LxV4L2Device.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct TFakeV4L2Format
{
    uint32_t PixelFormat;
    // Discrete sizes; with Stepwise, the first two are the least and the largest.
    std::vector<std::pair<int, int>> Sizes;
    bool Stepwise = false;
    int Step = 16;
};

struct TFakeYuv
{
    uint8_t Y, U, V;
};

enum class TFakeUnplug
{
    PollError, // poll reports POLLERR
    NoDevice   // poll reports a picture, taking it fails with ENODEV
};

struct TFakeV4L2State
{
    std::mutex Lock;
    // The device.
    std::vector<std::string> Paths{"/dev/video0"};
    std::set<std::string> NotCapture; // nodes that answer, but capture no video
    std::vector<TFakeV4L2Format> Formats;
    bool HonoursInterval = true;
    int NativeIntervalMs = 10; // until S_PARM, or always when ignoring it
    uint32_t Buffers = 4;
    uint32_t BufferLength = 0; // 0: the picture's size
    uint32_t LinePadding = 0;  // YUYV bytes after each line (filled with junk)
    // Colours of the top and bottom half; the right half is lighter by RightLift.
    TFakeYuv Top{82, 90, 240};
    TFakeYuv Bottom{145, 54, 34};
    uint8_t RightLift = 40;
    int FlagErrorEvery = 0; // every n-th picture flagged V4L2_BUF_FLAG_ERROR
    int OverlongEvery = 0;  // every n-th picture says it used more than its buffer

    // What happened.
    std::vector<std::string> OpenedPaths;
    int Opens = 0;
    int Closes = 0;
    uint32_t SetPixelFormat = 0;
    int SetWidth = 0;
    int SetHeight = 0;
    uint32_t IntervalNumerator = 0;
    uint32_t IntervalDenominator = 0;
    int Mapped = 0;
    int Unmapped = 0;
    int StreamOns = 0;
    int StreamOffs = 0;
    int Filled = 0;
    int Damaged = 0;
    int Dequeued = 0;
    int Requeued = 0;         // dequeued buffers given back
    int HeldAtStreamOff = -1; // dequeued buffers not given back at STREAMOFF
    bool Unplugged = false;
    TFakeUnplug UnplugMode = TFakeUnplug::PollError;
    std::set<int> Fds; // open descriptors

    // Any thread: the device goes away now.
    void Unplug(TFakeUnplug Mode);
    bool Closed()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Opens > 0 && Opens == Closes;
    }
};

class TFakeV4L2Device : public TLxV4L2Device
{
  public:
    explicit TFakeV4L2Device(std::shared_ptr<TFakeV4L2State> State) : S(std::move(State)) {}
    ~TFakeV4L2Device() override;

    std::vector<std::string> DevicePaths() override;
    int Open(const std::string& Path, int Flags) override;
    int Close(int Fd) override;
    int Ioctl(int Fd, unsigned long Request, void* Arg) override;
    void* Mmap(std::size_t Length, int Prot, int Flags, int Fd, off_t Offset) override;
    int Munmap(void* Addr, std::size_t Length) override;
    int Poll(pollfd* Fds, nfds_t Count, int TimeoutMs) override;

  private:
    struct TOpen
    {
        std::string Path;
        bool Streaming = false;
        uint32_t PixelFormat = 0;
        int Width = 0;
        int Height = 0;
        uint32_t BytesPerLine = 0;
        int IntervalMs = 10;
        std::vector<std::vector<uint8_t>> Buffers;
        std::vector<uint32_t> Queued;
        std::vector<uint32_t> Done;
        std::set<uint32_t> Held;
        std::map<uint32_t, uint32_t> Used; // bytes used per done buffer
        std::map<uint32_t, uint32_t> Flags;
        int64_t NextMs = 0;
        std::vector<uint8_t> Jpeg;
    };
    int Fail(int Errno);
    int Handle(TOpen& D, unsigned long Request, void* Arg);
    void Produce(TOpen& D, int64_t NowMs);
    void Fill(TOpen& D, uint32_t Index);

    std::shared_ptr<TFakeV4L2State> S;
    std::map<int, TOpen> FOpen; // guarded by S->Lock
};
