// libFuzzer target: JPEG decoding through one coder of the image wrapper (chosen
// when the target is built: libjpeg loaded at run time, the compiled-in coder, or
// the IJL-compatible stand-in library).
// Invariants: a decoded picture has a size within the bounds (a small area bound
// here, so that the bound itself is fuzzed); the status tells how the decode
// ended; decoding from memory and from a stream agree, pixel for pixel; with the
// abort flag set no picture comes out; whatever came before, a good picture
// afterwards decodes exactly as it did at the start (a damaged picture costs only
// itself).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "lx/codec/LxImg.h"
#include "lx/codec/Lx_IJL.h"

namespace {

#if defined(LX_FUZZ_CODER_libjpeg)
constexpr TLxCoderType cCoder = TLxCoderType::lxctLibJpeg;
#elif defined(LX_FUZZ_CODER_ijl)
constexpr TLxCoderType cCoder = TLxCoderType::lxctIntelJpeg;
#else
constexpr TLxCoderType cCoder = TLxCoderType::lxctStandart;
#endif

constexpr uint64_t cMaxArea = 1u << 16;

bool SamePixels(const TLxMBitmap& a, const TLxMBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

struct TFixture
{
    TLxImageWrapper Coder;
    std::vector<uint8_t> Good; // a small picture of our own
    TLxMBitmap GoodDecoded;

    TFixture()
    {
        if (cCoder == TLxCoderType::lxctIntelJpeg && !LoadIntelJpeg(LX_IJL_STANDIN)) std::abort();
        Coder.SetCoderType(cCoder);
        Coder.SetMaxPictureArea(cMaxArea);
        LX_FUZZ_CHECK(Coder.CurCoderTypeL() == cCoder);
        TLxMBitmap picture(37, 21);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                picture.SetPixel(x, y,
                                 LxPixel(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 12),
                                         static_cast<uint8_t>((x ^ y) * 5)));
        LX_FUZZ_CHECK(Coder.SaveToMemory(Good, &picture, 85));
        LX_FUZZ_CHECK(Coder.LoadFromMemory(Good.data(), Good.size(), &GoodDecoded));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TFixture f;
    TLxMBitmap fromMemory, fromStream;
    const bool okMemory = f.Coder.LoadFromMemory(data, size, &fromMemory);
    const TLxDecodeStatus status = f.Coder.LastStatus();
    LX_FUZZ_CHECK(okMemory == (status == TLxDecodeStatus::lxdsOk));
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    const bool okStream = f.Coder.LoadFromStream(stream, 0, &fromStream);
    f.Coder.IsImgError = false;
    LX_FUZZ_CHECK(okMemory == okStream);
    if (okMemory) {
        LX_FUZZ_CHECK(fromMemory.Width() > 0 && fromMemory.Width() <= cLxMaxImageSide);
        LX_FUZZ_CHECK(fromMemory.Height() > 0 && fromMemory.Height() <= cLxMaxImageSide);
        LX_FUZZ_CHECK(static_cast<uint64_t>(fromMemory.GetLength()) <= cMaxArea);
        LX_FUZZ_CHECK(SamePixels(fromMemory, fromStream));
    }
    const std::atomic<bool> abort{true};
    f.Coder.SetAbortFlag(&abort);
    TLxMBitmap aborted;
    LX_FUZZ_CHECK(!f.Coder.LoadFromMemory(data, size, &aborted));
    f.Coder.SetAbortFlag(nullptr);
    TLxMBitmap good;
    LX_FUZZ_CHECK(f.Coder.LoadFromMemory(f.Good.data(), f.Good.size(), &good));
    LX_FUZZ_CHECK(SamePixels(good, f.GoodDecoded));
    return 0;
}
