#include "LxFakeV4L2Device.h"

#include "lx/codec/LxImg.h"
#include "lx/codec/LxYuvToRGB.h"

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t cOffsetStep = 4096;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void WakeFd(int Fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(Fd, &one, sizeof one);
}

} // namespace

void TFakeV4L2State::Unplug(TFakeUnplug Mode)
{
    std::lock_guard<std::mutex> lock(Lock);
    Unplugged = true;
    UnplugMode = Mode;
    // The descriptor becomes readable, so a poll in progress returns.
    for (int fd : Fds)
        WakeFd(fd);
}

TFakeV4L2Device::~TFakeV4L2Device()
{
    std::lock_guard<std::mutex> lock(S->Lock);
    for (auto& [fd, d] : FOpen) {
        S->Fds.erase(fd);
        close(fd);
    }
}

int TFakeV4L2Device::Fail(int Errno)
{
    errno = Errno;
    return -1;
}

std::vector<std::string> TFakeV4L2Device::DevicePaths()
{
    std::lock_guard<std::mutex> lock(S->Lock);
    return S->Paths;
}

int TFakeV4L2Device::Open(const std::string& Path, int)
{
    std::lock_guard<std::mutex> lock(S->Lock);
    if (std::find(S->Paths.begin(), S->Paths.end(), Path) == S->Paths.end()) return Fail(ENOENT);
    if (S->Unplugged) return Fail(ENODEV);
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    FOpen[fd].Path = Path;
    FOpen[fd].IntervalMs = S->NativeIntervalMs;
    S->Fds.insert(fd);
    S->OpenedPaths.push_back(Path);
    ++S->Opens;
    return fd;
}

int TFakeV4L2Device::Close(int Fd)
{
    std::lock_guard<std::mutex> lock(S->Lock);
    if (!FOpen.erase(Fd)) return Fail(EBADF);
    S->Fds.erase(Fd);
    ++S->Closes;
    return close(Fd);
}

int TFakeV4L2Device::Ioctl(int Fd, unsigned long Request, void* Arg)
{
    std::lock_guard<std::mutex> lock(S->Lock);
    auto it = FOpen.find(Fd);
    if (it == FOpen.end()) return Fail(EBADF);
    return Handle(it->second, Request, Arg);
}

int TFakeV4L2Device::Handle(TOpen& D, unsigned long Request, void* Arg)
{
    const bool capture = !S->NotCapture.count(D.Path);
    const TFakeV4L2Format* fmt = nullptr;
    auto findFormat = [&](uint32_t pf) {
        for (const TFakeV4L2Format& f : S->Formats)
            if (f.PixelFormat == pf) return &f;
        return static_cast<const TFakeV4L2Format*>(nullptr);
    };
    if (S->Unplugged && Request != VIDIOC_STREAMOFF && Request != VIDIOC_REQBUFS) return Fail(ENODEV);
    switch (Request) {
    case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(Arg);
        *c = {};
        std::snprintf(reinterpret_cast<char*>(c->card), sizeof c->card, "Fake %s", D.Path.c_str());
        c->device_caps = capture ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING) : V4L2_CAP_META_CAPTURE;
        c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(Arg);
        if (!capture || f->index >= S->Formats.size()) return Fail(EINVAL);
        f->pixelformat = S->Formats[f->index].PixelFormat;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(Arg);
        fmt = findFormat(s->pixel_format);
        if (!fmt) return Fail(EINVAL);
        if (fmt->Stepwise) {
            if (s->index != 0) return Fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
            s->stepwise = {static_cast<uint32_t>(fmt->Sizes[0].first),
                           static_cast<uint32_t>(fmt->Sizes[1].first),
                           static_cast<uint32_t>(fmt->Step),
                           static_cast<uint32_t>(fmt->Sizes[0].second),
                           static_cast<uint32_t>(fmt->Sizes[1].second),
                           static_cast<uint32_t>(fmt->Step)};
            return 0;
        }
        if (s->index >= fmt->Sizes.size()) return Fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {static_cast<uint32_t>(fmt->Sizes[s->index].first),
                       static_cast<uint32_t>(fmt->Sizes[s->index].second)};
        return 0;
    }
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(Arg);
        if (S->Formats.empty()) return Fail(EINVAL);
        fmt = findFormat(f->fmt.pix.pixelformat);
        if (!fmt) fmt = &S->Formats[0];
        v4l2_pix_format& p = f->fmt.pix;
        // Like a driver: the offered size nearest the wish.
        if (fmt->Stepwise) {
            p.width = std::clamp<uint32_t>(p.width, fmt->Sizes[0].first, fmt->Sizes[1].first);
            p.height = std::clamp<uint32_t>(p.height, fmt->Sizes[0].second, fmt->Sizes[1].second);
        } else {
            auto best = fmt->Sizes[0];
            for (auto s : fmt->Sizes)
                if (std::abs(s.first - int(p.width)) + std::abs(s.second - int(p.height)) <
                    std::abs(best.first - int(p.width)) + std::abs(best.second - int(p.height)))
                    best = s;
            p.width = static_cast<uint32_t>(best.first);
            p.height = static_cast<uint32_t>(best.second);
        }
        p.pixelformat = fmt->PixelFormat;
        const bool yuyv = p.pixelformat == V4L2_PIX_FMT_YUYV;
        p.bytesperline = yuyv ? p.width * 2 + S->LinePadding : 0;
        p.sizeimage = yuyv ? p.bytesperline * p.height : p.width * p.height * 2;
        D.PixelFormat = p.pixelformat;
        D.Width = static_cast<int>(p.width);
        D.Height = static_cast<int>(p.height);
        D.BytesPerLine = p.bytesperline;
        D.Jpeg.clear();
        S->SetPixelFormat = p.pixelformat;
        S->SetWidth = D.Width;
        S->SetHeight = D.Height;
        return 0;
    }
    case VIDIOC_G_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(Arg);
        p->parm.capture.capability = S->HonoursInterval ? V4L2_CAP_TIMEPERFRAME : 0;
        p->parm.capture.timeperframe = {static_cast<uint32_t>(D.IntervalMs), 1000};
        return 0;
    }
    case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(Arg);
        if (!S->HonoursInterval) return Fail(EINVAL);
        const v4l2_fract t = p->parm.capture.timeperframe;
        if (t.denominator == 0) return Fail(EINVAL);
        S->IntervalNumerator = t.numerator;
        S->IntervalDenominator = t.denominator;
        D.IntervalMs = std::max(1, static_cast<int>(1000ull * t.numerator / t.denominator));
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(Arg);
        D.Buffers.clear();
        D.Queued.clear();
        D.Done.clear();
        D.Held.clear();
        if (r->count == 0) return 0;
        r->count = S->Buffers;
        const std::size_t natural = D.PixelFormat == V4L2_PIX_FMT_YUYV
                                        ? std::size_t{D.BytesPerLine} * D.Height
                                        : std::size_t(D.Width) * D.Height * 2;
        // A huge length is only reported, never allocated.
        const std::size_t length =
            S->BufferLength ? std::min<std::size_t>(S->BufferLength, natural) : natural;
        D.Buffers.assign(std::min<uint32_t>(r->count, 64), std::vector<uint8_t>(length));
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(Arg);
        if (b->index >= S->Buffers || b->index >= D.Buffers.size()) return Fail(EINVAL);
        b->length = S->BufferLength ? S->BufferLength : static_cast<uint32_t>(D.Buffers[b->index].size());
        b->m.offset = (b->index + 1) * cOffsetStep;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(Arg);
        if (b->index >= D.Buffers.size()) return Fail(EINVAL);
        if (D.Held.erase(b->index)) ++S->Requeued;
        D.Queued.push_back(b->index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(Arg);
        Produce(D, NowMs());
        if (D.Done.empty()) return Fail(EAGAIN);
        const uint32_t i = D.Done.front();
        D.Done.erase(D.Done.begin());
        D.Held.insert(i);
        ++S->Dequeued;
        b->index = i;
        b->bytesused = D.Used[i];
        b->flags = D.Flags[i];
        return 0;
    }
    case VIDIOC_STREAMON:
        D.Streaming = true;
        D.NextMs = NowMs() + D.IntervalMs;
        ++S->StreamOns;
        return 0;
    case VIDIOC_STREAMOFF:
        S->HeldAtStreamOff = static_cast<int>(D.Held.size());
        D.Streaming = false;
        D.Queued.clear();
        D.Done.clear();
        D.Held.clear();
        ++S->StreamOffs;
        return 0;
    default:
        return Fail(ENOTTY);
    }
}

void TFakeV4L2Device::Produce(TOpen& D, int64_t Now)
{
    while (D.Streaming && !D.Queued.empty() && Now >= D.NextMs) {
        const uint32_t i = D.Queued.front();
        D.Queued.erase(D.Queued.begin());
        Fill(D, i);
        D.Done.push_back(i);
        D.NextMs += D.IntervalMs;
        // Behind by more than an interval (no buffer was free): the clock restarts.
        if (D.NextMs < Now) D.NextMs = Now + D.IntervalMs;
    }
}

void TFakeV4L2Device::Fill(TOpen& D, uint32_t Index)
{
    std::vector<uint8_t>& buf = D.Buffers[Index];
    const int n = ++S->Filled;
    uint32_t used = 0;
    if (D.PixelFormat == V4L2_PIX_FMT_YUYV) {
        std::fill(buf.begin(), buf.end(), 0xEE);
        for (int y = 0; y < D.Height; ++y) {
            const TFakeYuv c = y < D.Height / 2 ? S->Top : S->Bottom;
            uint8_t* row = buf.data() + std::size_t(y) * D.BytesPerLine;
            for (int x = 0; x < D.Width; ++x, row += 2) {
                row[0] = x < D.Width / 2 ? c.Y : static_cast<uint8_t>(c.Y + S->RightLift);
                row[1] = x % 2 == 0 ? c.U : c.V;
            }
        }
        used = D.BytesPerLine * static_cast<uint32_t>(D.Height);
    } else {
        if (D.Jpeg.empty()) {
            TLxMBitmap pic(D.Width, D.Height);
            for (int y = 0; y < D.Height; ++y) {
                const TFakeYuv c = y < D.Height / 2 ? S->Top : S->Bottom;
                const uint8_t right = static_cast<uint8_t>(c.Y + S->RightLift);
                std::fill_n(pic.ScanLine(y), D.Width / 2, YUVPixelToRGB(c.Y, c.U, c.V) | 0xFF000000u);
                std::fill(pic.ScanLine(y) + D.Width / 2, pic.ScanLine(y) + D.Width,
                          YUVPixelToRGB(right, c.U, c.V) | 0xFF000000u);
            }
            TLxImageWrapper coder;
            coder.SaveToMemory(D.Jpeg, &pic, 95);
        }
        used = static_cast<uint32_t>(std::min(D.Jpeg.size(), buf.size()));
        std::copy_n(D.Jpeg.begin(), used, buf.begin());
    }
    D.Flags[Index] = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
    D.Used[Index] = used;
    if (S->FlagErrorEvery && n % S->FlagErrorEvery == 0) {
        D.Flags[Index] |= V4L2_BUF_FLAG_ERROR;
        ++S->Damaged;
    } else if (S->OverlongEvery && n % S->OverlongEvery == 0) {
        D.Used[Index] = static_cast<uint32_t>(buf.size()) + 1;
        ++S->Damaged;
    }
}

void* TFakeV4L2Device::Mmap(std::size_t Length, int, int, int Fd, off_t Offset)
{
    std::lock_guard<std::mutex> lock(S->Lock);
    auto it = FOpen.find(Fd);
    if (it == FOpen.end()) return (errno = EBADF, MAP_FAILED);
    const std::size_t i = static_cast<std::size_t>(Offset) / cOffsetStep;
    if (i < 1 || i > it->second.Buffers.size() || Length > it->second.Buffers[i - 1].size())
        return (errno = EINVAL, MAP_FAILED);
    ++S->Mapped;
    return it->second.Buffers[i - 1].data();
}

int TFakeV4L2Device::Munmap(void*, std::size_t)
{
    std::lock_guard<std::mutex> lock(S->Lock);
    ++S->Unmapped;
    return 0;
}

int TFakeV4L2Device::Poll(pollfd* Fds, nfds_t Count, int TimeoutMs)
{
    const int64_t deadline = NowMs() + TimeoutMs;
    std::vector<pollfd> real(Fds, Fds + Count);
    for (;;) {
        const int64_t now = NowMs();
        int64_t wait = std::max<int64_t>(0, deadline - now);
        std::vector<short> fake(Count, 0);
        {
            std::lock_guard<std::mutex> lock(S->Lock);
            for (nfds_t k = 0; k < Count; ++k) {
                auto it = FOpen.find(Fds[k].fd);
                if (it == FOpen.end()) continue;
                TOpen& d = it->second;
                Produce(d, now);
                if (S->Unplugged)
                    fake[k] =
                        S->UnplugMode == TFakeUnplug::PollError ? short(POLLERR | POLLHUP) : short(POLLIN);
                else if (!d.Done.empty())
                    fake[k] = POLLIN;
                else if (d.Streaming && !d.Queued.empty())
                    wait = std::min<int64_t>(wait, std::max<int64_t>(0, d.NextMs - now));
                if (fake[k]) wait = 0;
            }
        }
        for (nfds_t k = 0; k < Count; ++k)
            real[k].revents = 0;
        const int r = ::poll(real.data(), Count, static_cast<int>(wait));
        if (r < 0) return r;
        int ready = 0;
        for (nfds_t k = 0; k < Count; ++k) {
            const bool ours = [&] {
                std::lock_guard<std::mutex> lock(S->Lock);
                return FOpen.count(Fds[k].fd) != 0;
            }();
            // Our own descriptor only tells a poll to look again.
            Fds[k].revents = ours ? fake[k] : real[k].revents;
            if (Fds[k].revents) ++ready;
        }
        if (ready > 0 || NowMs() >= deadline) return ready;
    }
}
