/*
 * Runs one Video4Linux2 capture stream on memory-mapped buffers. Start opens the node, negotiates
 * a format, maps and queues the buffers and switches streaming on, in an order where later steps
 * rely on earlier ones. After that the buffers circulate: Dequeue lends one to the caller and
 * Queue returns it to the driver. A failing step leaves its text in FError, while FFd, FBuffers,
 * FRequested and FStreaming record what has been acquired, so that Stop can undo a partial start
 * as well as a full one.
 */
#include "lx/capture/LxV4L2Stream.h"

#include "lx/graphics/LxPictureLimits.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

// Bounds of what a driver may report.
constexpr uint32_t cMaxFormats = 64;
// Enumeration ends when the driver reports an error; this cap ends it even if a driver never does.
constexpr uint32_t cMaxSizes = 256;
// Only a wish: the driver may grant another number, and MapBuffers accepts from 1 to cMaxBuffers.
constexpr uint32_t cWantedBuffers = 4;
constexpr uint32_t cMaxBuffers = 32;
// Padding at the end of a line beyond the pixels.
constexpr uint32_t cMaxLinePadding = 4096;
// Slack of a buffer beyond 4 bytes per pixel (a JPEG picture's headers).
constexpr uint64_t cBufferSlack = 1u << 20;

bool Supported(uint32_t PixelFormat)
{
    return PixelFormat == V4L2_PIX_FMT_YUYV || PixelFormat == V4L2_PIX_FMT_MJPEG ||
           PixelFormat == V4L2_PIX_FMT_JPEG;
}

std::string FourCC(uint32_t f)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character, so 0x56595559 reads "YUYV". Unprintable bytes
        // become '?' to keep the error text readable.
        const char c = static_cast<char>((f >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// The value of [Min, Max] on Min + k * Step nearest Want.
int Nearest(uint32_t Min, uint32_t Max, uint32_t Step, int Want)
{
    // A maximum below the minimum collapses the range to the minimum, and a step of 0 counts as 1,
    // which avoids a division by zero. The 64-bit type keeps the sums below from wrapping.
    const int64_t lo = Min, hi = std::max(Min, Max), step = std::max<uint32_t>(Step, 1);
    const int64_t w = std::clamp<int64_t>(Want, lo, hi);
    // Half a step is added to round to the nearest: with Min 160, Step 16 and Want 650, (490 + 8)
    // / 16 = 31, which gives 656.
    int64_t k = (w - lo + step / 2) / step;
    // Rounding up can pass a maximum that is not on the grid: Min 100, Max 114, Step 8 and Want
    // 114 give k = 2, hence 116, so one step back yields 108.
    if (lo + k * step > hi) --k;
    return static_cast<int>(lo + k * step);
}

struct TCandidate
{
    uint32_t PixelFormat;
    int Width;
    int Height;
};

} // namespace

TLxV4L2Stream::TLxV4L2Stream(TLxV4L2Device& Device) : FDevice(Device) {}

TLxV4L2Stream::~TLxV4L2Stream()
{
    Stop();
}

// Returns false in every case, so a caller can record the text and fail in one statement. A later
// failure replaces the text.
bool TLxV4L2Stream::Fail(const std::string& What)
{
    FError = FPath + ": " + What;
    return false;
}

bool TLxV4L2Stream::FailErrno(const std::string& What)
{
    // Taken first, because building the message may itself change errno.
    const int e = errno;
    return Fail(What + ": " + std::strerror(e));
}

bool TLxV4L2Stream::IsCaptureDevice(TLxV4L2Device& Device, const std::string& Path, std::string& Card)
{
    const int fd = Device.Open(Path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability cap{};
    const bool ok = Device.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    Device.Close(fd);
    if (!ok) return false;
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and
    // device_caps just this node. One camera can have several nodes, some of which capture no
    // video.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return false;
    const char* card = reinterpret_cast<const char*>(cap.card);
    // The length is bounded by the array, so a name without a terminating zero is not read past
    // its end.
    Card.assign(card, strnlen(card, sizeof cap.card));
    return true;
}

bool TLxV4L2Stream::Start(const TLxV4L2Request& Request)
{
    Stop();
    FPath = Request.Path;
    FError.clear();
    FGone = false;
    // O_NONBLOCK makes Dequeue return at once when no picture is ready, so the waiting is left to
    // the caller.
    FFd = FDevice.Open(Request.Path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) return FailErrno("cannot open the device");
    v4l2_capability cap{};
    if (FDevice.Ioctl(FFd, VIDIOC_QUERYCAP, &cap) != 0) return FailErrno("not a video device");
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return Fail("not a capture device");
    if (!(caps & V4L2_CAP_STREAMING)) return Fail("the device does not stream");
    // The format must be settled before MapBuffers, whose buffer sizes and length checks depend on
    // it.
    if (!Negotiate(Request)) return false;
    SetInterval(Request.FramePerSec);
    if (!MapBuffers()) return false;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (FDevice.Ioctl(FFd, VIDIOC_STREAMON, &type) != 0) return FailErrno("cannot start streaming");
    FStreaming = true;
    return true;
}

bool TLxV4L2Stream::Negotiate(const TLxV4L2Request& Request)
{
    const TLxPictureLimits limits{Request.MaxPixels, nullptr};
    // Every size of every format we read; the nearest to the wish wins, YUYV
    // before Motion-JPEG on a tie (no lossy step), and sizes past the bound are
    // left out so a smaller one is taken instead.
    std::vector<TCandidate> offered;
    for (uint32_t i = 0; i < cMaxFormats; ++i) {
        v4l2_fmtdesc fd{};
        fd.index = i;
        fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (FDevice.Ioctl(FFd, VIDIOC_ENUM_FMT, &fd) != 0) break;
        if (!Supported(fd.pixelformat)) continue;
        bool anySize = false;
        for (uint32_t j = 0; j < cMaxSizes; ++j) {
            v4l2_frmsizeenum fs{};
            fs.index = j;
            fs.pixel_format = fd.pixelformat;
            if (FDevice.Ioctl(FFd, VIDIOC_ENUM_FRAMESIZES, &fs) != 0) break;
            anySize = true;
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                // The cut at 1 << 30 keeps a huge reported side positive after the conversion to
                // int.
                offered.push_back({fd.pixelformat,
                                   static_cast<int>(std::min<uint32_t>(fs.discrete.width, 1u << 30)),
                                   static_cast<int>(std::min<uint32_t>(fs.discrete.height, 1u << 30))});
            } else {
                const auto& s = fs.stepwise;
                offered.push_back({fd.pixelformat,
                                   Nearest(s.min_width, s.max_width, s.step_width, Request.Width),
                                   Nearest(s.min_height, s.max_height, s.step_height, Request.Height)});
                // A stepwise or continuous entry describes the whole range at once, so there is no
                // further entry to ask for.
                break;
            }
        }
        // A driver that lists no sizes adjusts the wish itself in S_FMT.
        if (!anySize) offered.push_back({fd.pixelformat, Request.Width, Request.Height});
    }
    if (offered.empty()) return Fail("the device offers neither YUYV nor Motion-JPEG pictures");
    // Stable, so that within each group the driver's own order remains. Together with the strict
    // comparison below, the first of equally distant sizes wins.
    std::stable_sort(offered.begin(), offered.end(), [](const TCandidate& a, const TCandidate& b) {
        return (a.PixelFormat == V4L2_PIX_FMT_YUYV) > (b.PixelFormat == V4L2_PIX_FMT_YUYV);
    });
    const TCandidate* best = nullptr;
    int64_t bestDistance = 0;
    for (const TCandidate& c : offered) {
        if (!limits.Fits(c.Width, c.Height) || c.Width < 1 || c.Height < 1) continue;
        // The distance is the sum of both side differences: for a wish of 1280x720, 1024x768
        // scores 256 + 48 = 304 and 1280x960 scores 240, so the latter is taken.
        const int64_t d =
            std::llabs(int64_t{c.Width} - Request.Width) + std::llabs(int64_t{c.Height} - Request.Height);
        if (!best || d < bestDistance) {
            best = &c;
            bestDistance = d;
        }
    }
    if (!best) return Fail("every picture size the device offers is past the bound");

    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.pixelformat = best->PixelFormat;
    fmt.fmt.pix.width = static_cast<uint32_t>(best->Width);
    fmt.fmt.pix.height = static_cast<uint32_t>(best->Height);
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (FDevice.Ioctl(FFd, VIDIOC_S_FMT, &fmt) != 0) return FailErrno("cannot set the picture format");
    // The driver may have adjusted everything: check what it answered.
    const v4l2_pix_format& p = fmt.fmt.pix;
    if (!Supported(p.pixelformat))
        return Fail("the device chose the unreadable format " + FourCC(p.pixelformat));
    if (p.width < 1 || p.height < 1 || !limits.Fits(p.width, p.height))
        return Fail("picture size " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                    " past the bound");
    FFormat.PixelFormat = p.pixelformat;
    FFormat.Width = static_cast<int>(p.width);
    FFormat.Height = static_cast<int>(p.height);
    FFormat.BytesPerLine = p.bytesperline;
    if (p.pixelformat == V4L2_PIX_FMT_YUYV) {
        if (p.width % 2 != 0) return Fail("YUYV pictures of odd width");
        const uint32_t line = p.width * 2;
        // A driver may report 0 or too short a line; packed YUYV needs 2 bytes per pixel, so that
        // is the least used.
        if (FFormat.BytesPerLine < line) FFormat.BytesPerLine = line;
        if (FFormat.BytesPerLine > line + cMaxLinePadding) return Fail("line length past the bound");
        // The last line needs no padding: 640x480 with lines of 1344 bytes needs 1344 * 479 + 1280
        // = 645056 bytes. MapBuffers refuses shorter buffers, and Dequeue marks shorter pictures
        // as damaged.
        FMinimumBytes = std::size_t{FFormat.BytesPerLine} * (p.height - 1) + line;
    } else {
        // A compressed picture has no fixed size, so only an empty one can be told apart by its
        // length.
        FMinimumBytes = 1;
    }
    return true;
}

// The rate is a wish, so nothing here fails the start. The current parameters are read first, and
// only the interval is changed in them.
void TLxV4L2Stream::SetInterval(double FramePerSec)
{
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (FDevice.Ioctl(FFd, VIDIOC_G_PARM, &parm) != 0) return;
    if ((parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) && FramePerSec > 0 &&
        std::isfinite(FramePerSec)) {
        // The rate is held in thousandths of a frame per second: 29.97 becomes 29970, and the
        // interval 1000/29970 is reduced by 10 to 100/2997. The clamp keeps the denominator above
        // zero and within 32 bits.
        const double milli = std::clamp(std::nearbyint(FramePerSec * 1000.0), 1.0, 1e9);
        const uint32_t den = static_cast<uint32_t>(milli);
        const uint32_t g = std::gcd(1000u, den);
        parm.parm.capture.timeperframe.numerator = 1000u / g;
        parm.parm.capture.timeperframe.denominator = den / g;
        // A driver that refuses keeps its own rate; the worker paces what comes.
        if (FDevice.Ioctl(FFd, VIDIOC_S_PARM, &parm) != 0) return;
    }
    // The driver writes back the interval it really uses, which may differ from the one asked for.
    FFormat.IntervalNumerator = parm.parm.capture.timeperframe.numerator;
    FFormat.IntervalDenominator = parm.parm.capture.timeperframe.denominator;
}

bool TLxV4L2Stream::MapBuffers()
{
    v4l2_requestbuffers req{};
    req.count = cWantedBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (FDevice.Ioctl(FFd, VIDIOC_REQBUFS, &req) != 0) return FailErrno("no memory-mapped buffers");
    // Set before the count is checked, so that Stop releases the buffers even when their number is
    // refused.
    FRequested = true;
    if (req.count < 1 || req.count > cMaxBuffers)
        return Fail("the driver gave " + std::to_string(req.count) + " buffers");
    // A generous ceiling against absurd lengths: for 640x480 YUYV with lines of 1280 bytes it is
    // 614400 + 1228800 + 1048576 = 2891776.
    const uint64_t maxLength = uint64_t{FFormat.BytesPerLine} * static_cast<uint64_t>(FFormat.Height) +
                               uint64_t{static_cast<uint32_t>(FFormat.Width)} * FFormat.Height * 4 +
                               cBufferSlack;
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (FDevice.Ioctl(FFd, VIDIOC_QUERYBUF, &buf) != 0) return FailErrno("cannot query a buffer");
        if (buf.length < FMinimumBytes || buf.length > maxLength)
            return Fail("buffer length " + std::to_string(buf.length) + " out of bounds");
        void* p = FDevice.Mmap(buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, buf.m.offset);
        if (p == MAP_FAILED) return FailErrno("cannot map a buffer");
        // Recorded at once, so that if a later buffer fails, Stop still unmaps this one.
        FBuffers.push_back({p, buf.length});
    }
    FFormat.BufferCount = static_cast<int>(FBuffers.size());
    // The driver can fill only queued buffers, so all are handed over before streaming starts.
    for (uint32_t i = 0; i < FBuffers.size(); ++i)
        if (!Queue(i)) return false;
    return true;
}

// Takes a filled buffer without waiting; lxvrNone means that none is ready yet. Out.Data points
// into the mapping, so it may be read only until the buffer is queued again or Stop unmaps it. A
// damaged picture must also go back through Queue, or the driver has one buffer fewer to fill.
TLxV4L2Result TLxV4L2Stream::Dequeue(TLxV4L2Picture& Out)
{
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (FDevice.Ioctl(FFd, VIDIOC_DQBUF, &buf) != 0) {
        if (errno == EAGAIN) return TLxV4L2Result::lxvrNone;
        if (errno == ENODEV || errno == ENXIO) {
            FGone = true;
            Fail("the device went away");
            return TLxV4L2Result::lxvrGone;
        }
        FailErrno("cannot take a picture");
        return TLxV4L2Result::lxvrFailed;
    }
    // The index comes from the driver and is checked before it selects a mapping.
    if (buf.index >= FBuffers.size()) {
        Fail("the driver returned buffer " + std::to_string(buf.index) + " of " +
             std::to_string(FBuffers.size()));
        return TLxV4L2Result::lxvrFailed;
    }
    const TMapped& m = FBuffers[buf.index];
    Out.Index = buf.index;
    Out.Data = static_cast<const uint8_t*>(m.Addr);
    // A length past the buffer is the driver's fault: the picture is not read.
    Out.Damaged =
        (buf.flags & V4L2_BUF_FLAG_ERROR) || buf.bytesused > m.Length || buf.bytesused < FMinimumBytes;
    Out.Size = Out.Damaged ? 0 : buf.bytesused;
    return TLxV4L2Result::lxvrPicture;
}

bool TLxV4L2Stream::Queue(uint32_t Index)
{
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = Index;
    if (FDevice.Ioctl(FFd, VIDIOC_QBUF, &buf) == 0) return true;
    if (errno == ENODEV || errno == ENXIO) {
        FGone = true;
        return Fail("the device went away");
    }
    return FailErrno("cannot queue a buffer");
}

// Does nothing when no device is open, so Start and the destructor can call it in any state.
// FError is kept, and the text of a failure outlasts the clean-up.
void TLxV4L2Stream::Stop()
{
    if (FFd < 0) return;
    // Errors do not matter here: a device that went away has freed everything.
    const int saved = errno;
    // Undone in reverse order: streaming ends before the memory is unmapped, and the mappings go
    // before the driver is asked to free its buffers, which it may refuse while they are mapped.
    if (FStreaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        FDevice.Ioctl(FFd, VIDIOC_STREAMOFF, &type);
        FStreaming = false;
    }
    for (const TMapped& m : FBuffers)
        FDevice.Munmap(m.Addr, m.Length);
    FBuffers.clear();
    if (FRequested) {
        // The count stays 0, which asks the driver to free its buffers.
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        FDevice.Ioctl(FFd, VIDIOC_REQBUFS, &req);
        FRequested = false;
    }
    FDevice.Close(FFd);
    FFd = -1;
    errno = saved;
}
