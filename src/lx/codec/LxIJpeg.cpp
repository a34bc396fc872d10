/*
 * Runs each JPEG read or write as one library session: TIjlSession initialises the property block,
 * the caller fills its JPG fields, SetDib describes the bitmap in its DIB fields, and a single
 * ijlRead or ijlWrite moves the pixels. Reading takes an extra ijlRead first, because the bitmap
 * can only be sized once the header is known. The reader reports failure through its result and
 * status, while the two writers throw EWriteError.
 */
#include "lx/codec/LxIJpeg.h"

#include "lx/graphics/LxCustomBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// One use of the library: ijlInit on creation, ijlFree in every case.
class TIjlSession
{
  public:
    TIjlSession() : FProps(std::make_unique<JPEG_CORE_PROPERTIES>())
    {
        // The availability test must come first: it short-circuits, so the entry point is not
        // called when the library is absent. FOk also decides whether the destructor calls
        // ijlFree, so a session that failed to initialise is not freed.
        FOk = IntelJpegAvailable() && IntelJpeg().ijlInit(FProps.get()) == IJL_OK;
    }
    ~TIjlSession()
    {
        if (FOk) IntelJpeg().ijlFree(FProps.get());
    }
    TIjlSession(const TIjlSession&) = delete;
    TIjlSession& operator=(const TIjlSession&) = delete;

    bool Ok() const { return FOk; }
    JPEG_CORE_PROPERTIES* operator->() { return FProps.get(); }
    JPEG_CORE_PROPERTIES* Get() { return FProps.get(); }

  private:
    std::unique_ptr<JPEG_CORE_PROPERTIES> FProps;
    bool FOk = false;
};

// Bytes that fill a row up to a multiple of 4. A 24-bit row of 5 pixels has 15 bytes: (15 + 3) % 4
// = 2, so 1 byte is added; with 4 pixels, 12 bytes need 0.
std::uint32_t PadBytes(std::uint32_t channels, std::uint32_t width)
{
    return 3 - ((channels * width + 3) % 4);
}

// Points the library at a bitmap of 1 or 3 channels.
void SetDib(JPEG_CORE_PROPERTIES* p, const TBitmap& Bitmap, std::uint32_t channels)
{
    const auto w = static_cast<std::uint32_t>(Bitmap.Width());
    // The library only reads the DIB when writing; its interface is not const.
    p->DIBBytes = const_cast<std::uint8_t*>(Bitmap.ScanLine(0));
    p->DIBWidth = w;
    p->DIBHeight = -Bitmap.Height();
    p->DIBChannels = channels;
    p->DIBColor = channels == 3 ? IJL_BGR : IJL_G;
    p->DIBPadBytes = PadBytes(channels, w);
}

// 0 marks a format that the writers refuse.
int Channels(TPixelFormat f)
{
    switch (f) {
    case TPixelFormat::pf8bit:
        return 1;
    case TPixelFormat::pf24bit:
        return 3;
    default:
        return 0;
    }
}

} // namespace

bool ReadJpegIntel(TBitmap& Bitmap, const std::uint8_t* Bytes, std::size_t Size, int Scale, bool SetFormat,
                   const TLxPictureLimits& Limits, TLxDecodeStatus* Status)
{
    TLxDecodeStatus ignored;
    TLxDecodeStatus& status = Status ? *Status : ignored;
    // Set before the first check, so that every plain return false below, and the catch, reports a
    // failure; only the size and abort checks replace it.
    status = TLxDecodeStatus::lxdsFailed;
    if (Bytes == nullptr || Size == 0 || Size > std::numeric_limits<std::uint32_t>::max() || Scale < 0 ||
        Scale > 3)
        return false;
    try {
        TIjlSession s;
        if (!s.Ok()) return false;
        s->JPGBytes = const_cast<std::uint8_t*>(Bytes); // read only
        s->JPGSizeBytes = static_cast<std::uint32_t>(Size);
        // Reads the header only and fills JPGWidth, JPGHeight and JPGChannels, on which the checks
        // and the bitmap size below depend.
        if (IntelJpeg().ijlRead(s.Get(), IJL_JBUFF_READPARAMS) < 0) return false;
        const std::uint32_t div = 1u << Scale;
        // Rounded up, so a partial block at the edge keeps its pixel: width 1001 at Scale 3 gives
        // (1001 + 7) / 8 = 126.
        const std::uint32_t w = (s->JPGWidth + div - 1) / div;
        const std::uint32_t h = (s->JPGHeight + div - 1) / div;
        const std::uint32_t channels = s->JPGChannels;
        if ((channels != 1 && channels != 3) || w == 0 || h == 0) return false;
        // The declared size, not the scaled one: the library works through all of it.
        if (!Limits.Fits(s->JPGWidth, s->JPGHeight)) {
            status = TLxDecodeStatus::lxdsTooLarge;
            return false;
        }
        if (Limits.Aborted()) {
            status = TLxDecodeStatus::lxdsAborted;
            return false;
        }
        const TPixelFormat format = channels == 1 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
        // Without SetFormat the caller's format has to match the JPEG already, since SetDib
        // describes the rows by the JPEG's channel count.
        if (SetFormat)
            Bitmap.SetPixelFormat(format);
        else if (Bitmap.PixelFormat() != format)
            return false;
        // From here on a failure leaves the bitmap resized. The size has to be final before
        // SetDib, which stores the address of row 0.
        Bitmap.SetSize(static_cast<int>(w), static_cast<int>(h));
        TBitmapCanvasLock lock(Bitmap);
        SetDib(s.Get(), Bitmap, channels);
        static constexpr IJLIOTYPE cModes[4] = {IJL_JBUFF_READWHOLEIMAGE, IJL_JBUFF_READONEHALF,
                                                IJL_JBUFF_READONEQUARTER, IJL_JBUFF_READONEEIGHTH};
        // Scale was checked to be 0 to 3, so it is a valid index; the mode has to reduce by the
        // same factor as w and h.
        if (IntelJpeg().ijlRead(s.Get(), cModes[Scale]) < 0) return false;
        status = TLxDecodeStatus::lxdsOk;
        return true;
    } catch (...) {
        return false;
    }
}

void WriteJpegIntel(const TBitmap& Bitmap, std::vector<std::uint8_t>& Out, int Quality)
{
    const int channels = Channels(Bitmap.PixelFormat());
    if (channels == 0) throw EWriteError("Error: Cannot save with PixelFormat");
    TIjlSession s;
    if (!s.Ok()) throw EWriteError("Error writing JPEG to stream");
    const std::size_t pos = Out.size();
    const std::size_t raw = static_cast<std::size_t>(Bitmap.Width()) * static_cast<std::size_t>(channels) *
                            static_cast<std::size_t>(Bitmap.Height());
    // The buffer is as large as the unpadded pixels, but at least 1000 bytes, as headers outweigh
    // a tiny picture: 10 x 10 grey is only 100 bytes.
    const std::size_t capacity = std::max<std::size_t>(raw, 1000);
    Out.resize(pos + capacity);
    TBitmapCanvasLock lock(Bitmap);
    SetDib(s.Get(), Bitmap, static_cast<std::uint32_t>(channels));
    s->JPGFile = nullptr;
    // Taken after the resize, which may move the buffer; Out must not grow again until ijlWrite
    // returns.
    s->JPGBytes = Out.data() + pos;
    s->JPGSizeBytes = static_cast<std::uint32_t>(
        std::min<std::size_t>(capacity, std::numeric_limits<std::uint32_t>::max()));
    s->JPGWidth = static_cast<std::uint32_t>(Bitmap.Width());
    s->JPGHeight = static_cast<std::uint32_t>(Bitmap.Height());
    // These describe the JPEG, not the bitmap: 8-bit bitmaps also ask for three channels.
    s->JPGChannels = 3;
    s->JPGColor = IJL_YCBCR;
    s->jquality = static_cast<std::uint32_t>(std::clamp(Quality, 1, 100));
    // JPGSizeBytes goes in as the room available and comes back as the length written. On failure
    // Out is cut back to what the caller passed in.
    if (IntelJpeg().ijlWrite(s.Get(), IJL_JBUFF_WRITEWHOLEIMAGE) < 0 || s->JPGSizeBytes > capacity) {
        Out.resize(pos);
        throw EWriteError("Error writing JPEG to stream");
    }
    Out.resize(pos + s->JPGSizeBytes);
}

void WriteJpegIntelFile(const TBitmap& Bitmap, const std::string& FileName, int Quality)
{
    const int channels = Channels(Bitmap.PixelFormat());
    if (channels == 0) throw EWriteError("Cannot save bitmap as JPEG with specified PixelFormat");
    TIjlSession s;
    if (!s.Ok()) throw EWriteError("Error writing JPEG to file");
    TBitmapCanvasLock lock(Bitmap);
    SetDib(s.Get(), Bitmap, static_cast<std::uint32_t>(channels));
    // The library opens the file by this name, so no memory buffer is given; FileName must stay
    // unchanged until ijlWrite returns.
    s->JPGFile = FileName.c_str();
    s->JPGBytes = nullptr;
    s->JPGSizeBytes = 0;
    s->JPGWidth = static_cast<std::uint32_t>(Bitmap.Width());
    s->JPGHeight = static_cast<std::uint32_t>(Bitmap.Height());
    s->JPGChannels = 3;
    s->JPGColor = IJL_YCBCR;
    s->jquality = static_cast<std::uint32_t>(std::clamp(Quality, 1, 100));
    if (IntelJpeg().ijlWrite(s.Get(), IJL_JFILE_WRITEWHOLEIMAGE) < 0)
        throw EWriteError("Error writing JPEG to file");
}
