/*
 * Clips rectangles and keeps a bitmap's pixel buffer in step with its size and format. SetSize and
 * SetPixelFormat both go through Reallocate, which derives the row stride and zeroes the buffer;
 * SetPixelFormat then converts the old pixels into it row by row. None of these methods takes the
 * canvas lock, which is left to the caller.
 */
#include "lx/platform/LxToolkitBitmap.h"

#include <algorithm>
#include <array>

TRect IntersectRect(const TRect& A, const TRect& B)
{
    TRect r{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
            std::min(A.Bottom, B.Bottom)};
    // Disjoint inputs give crossed edges, such as Left 6 and Right 4.
    if (r.IsEmpty()) return TRect{};
    return r;
}

int PixelFormatBits(TPixelFormat APixelFormat)
{
    switch (APixelFormat) {
    case TPixelFormat::pf8bit:
        return 8;
    case TPixelFormat::pf32bit:
        return 32;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf24bit:
        break;
    }
    return 24;
}

TBitmap::TBitmap(int AWidth, int AHeight, TPixelFormat APixelFormat) : FPixelFormat(APixelFormat)
{
    SetSize(AWidth, AHeight);
}

// Written out because the mutex member cannot be copied; the new bitmap gets a lock of its own,
// unlocked.
TBitmap::TBitmap(const TBitmap& Other)
    : FWidth(Other.FWidth), FHeight(Other.FHeight), FStride(Other.FStride), FPixelFormat(Other.FPixelFormat),
      FPixels(Other.FPixels)
{
}

TBitmap& TBitmap::operator=(const TBitmap& Other)
{
    if (this != &Other) {
        FWidth = Other.FWidth;
        FHeight = Other.FHeight;
        FStride = Other.FStride;
        FPixelFormat = Other.FPixelFormat;
        FPixels = Other.FPixels;
    }
    return *this;
}

void TBitmap::SetSize(int AWidth, int AHeight)
{
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // An unchanged size returns here with its pixels kept.
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    Reallocate();
}

void TBitmap::Reallocate()
{
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words
    // or 16 bytes, one of them padding.
    FStride = ((FWidth * PixelFormatBits(FPixelFormat) + 31) / 32) * 4;
    FPixels.assign(static_cast<std::size_t>(FStride) * static_cast<std::size_t>(FHeight), 0);
}

void TBitmap::SetPixelFormat(TPixelFormat APixelFormat)
{
    if (APixelFormat == FPixelFormat) return;
    // Read before the format and stride change, since the old rows are walked with these values.
    const int oldBpp = BytesPerPixel();
    const int oldStride = FStride;
    std::vector<std::uint8_t> old;
    old.swap(FPixels);
    FPixelFormat = APixelFormat;
    Reallocate();
    const int newBpp = BytesPerPixel();
    if (old.empty()) return;
    for (int y = 0; y < FHeight; ++y) {
        const std::uint8_t* src = old.data() + static_cast<std::size_t>(y) * oldStride;
        std::uint8_t* dst = ScanLine(y);
        for (int x = 0; x < FWidth; ++x, src += oldBpp, dst += newBpp) {
            // Sources without alpha become opaque.
            std::uint8_t b, g, r, a = 255;
            if (oldBpp == 1) {
                b = g = r = src[0];
            } else {
                b = src[0];
                g = src[1];
                r = src[2];
                if (oldBpp == 4) a = src[3];
            }
            if (newBpp == 1) {
                // Values of 10, 20 and 40 give 70 / 3 = 23.
                dst[0] = static_cast<std::uint8_t>((b + g + r) / 3);
            } else {
                dst[0] = b;
                dst[1] = g;
                dst[2] = r;
                if (newBpp == 4) dst[3] = a;
            }
        }
    }
}
