// libFuzzer target: BMP reading of the frame bitmap, from a file-like stream
// (that can tell its size) and from a pipe-like one (that cannot).
// Invariants: a refused file leaves the bitmap as it was unless its size was
// taken; a read picture is within the side and area bounds and (from a file) has
// no more pixels than the data has bytes; a pipe reads the same picture as a
// file; the picture written as a 24-bit BMP and read back is the same picture.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

#include "FuzzCheck.h"
#include "lx/graphics/LxCustomBitmap.h"

namespace {

// A stream over memory that cannot seek or tell, like a pipe.
class TPipeBuf : public std::streambuf
{
  public:
    TPipeBuf(const uint8_t* data, size_t size)
    {
        char* p = const_cast<char*>(reinterpret_cast<const char*>(data)); // read only
        setg(p, p, p + size);
    }
};

bool SamePixels(const TLxMCustomBitmap& a, const TLxMCustomBitmap& b, uint32_t mask)
{
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if ((a.Pixel(x, y) & mask) != (b.Pixel(x, y) & mask)) return false;
    return true;
}

TLxMCustomBitmap Marked()
{
    TLxMCustomBitmap b(3, 2);
    for (int i = 0; i < b.GetLength(); ++i)
        b.Data()[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
    return b;
}

constexpr uint64_t cMaxArea = 1u << 14;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TLxMCustomBitmap before = Marked();
    TLxMCustomBitmap file = Marked();
    std::istringstream fileStream(std::string(reinterpret_cast<const char*>(data), size));
    const bool okFile = file.LoadFromStream(fileStream, cMaxArea);
    // A pipe gives no size to check against: only the bounds limit what it reads.
    TLxMCustomBitmap pipe = Marked();
    TPipeBuf buf(data, size);
    std::istream pipeStream(&buf);
    const bool okPipe = pipe.LoadFromStream(pipeStream, cMaxArea);

    if (!okFile && file.Width() == before.Width() && file.Height() == before.Height())
        LX_FUZZ_CHECK(SamePixels(file, before, ~0u));
    if (size < 2 || data[0] != 'B' || data[1] != 'M') LX_FUZZ_CHECK(!okFile && !okPipe);
    if (okPipe) LX_FUZZ_CHECK(pipe.GetLength() <= static_cast<int>(cMaxArea));
    if (!okFile) return 0;
    LX_FUZZ_CHECK(file.Width() <= cLxMaxImageSide && file.Height() <= cLxMaxImageSide);
    LX_FUZZ_CHECK(static_cast<size_t>(file.GetLength()) <= size &&
                  file.GetLength() <= static_cast<int>(cMaxArea));
    LX_FUZZ_CHECK(okPipe && SamePixels(file, pipe, ~0u));

    // BMP files carry no alpha.
    std::stringstream copy;
    file.SaveToStream(copy);
    TLxMCustomBitmap back;
    LX_FUZZ_CHECK(back.LoadFromStream(copy) && SamePixels(back, file, 0x00FFFFFFu));
    return 0;
}
