// The toolkit bitmap: a device-independent picture of 8, 24 or 32 bits per
// pixel with row access and a canvas lock, plus the toolkit's rectangle. Decoders that produce whole pictures
// and the painting code exchange pixels with the frame bitmap through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct TRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

constexpr TRect Rect(int ALeft, int ATop, int ARight, int ABottom)
{
    return TRect{ALeft, ATop, ARight, ABottom};
}

// Intersection of two rectangles; an empty result is (0, 0, 0, 0).
TRect IntersectRect(const TRect& A, const TRect& B);

enum class TPixelFormat
{
    pfDevice,
    pf8bit,
    pf24bit,
    pf32bit
};

// Bits per pixel of a format; pfDevice is stored as 24 bits.
int PixelFormatBits(TPixelFormat APixelFormat);

// Rows are top-down, each padded to a multiple of 4 bytes. An 8-bit bitmap
// holds palette indices; its palette is the grey ramp. Not thread-safe:
// writers from other threads hold the canvas lock.
class TBitmap
{
  public:
    TBitmap() = default;
    TBitmap(int AWidth, int AHeight, TPixelFormat APixelFormat = TPixelFormat::pf24bit);
    TBitmap(const TBitmap& Other);
    TBitmap& operator=(const TBitmap& Other);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Changing the size keeps nothing of the old picture; new pixels are 0.
    void SetWidth(int AWidth) { SetSize(AWidth, FHeight); }
    void SetHeight(int AHeight) { SetSize(FWidth, AHeight); }
    void SetSize(int AWidth, int AHeight);
    bool Empty() const { return FWidth == 0 || FHeight == 0; }

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the existing pixels to the new format (8-bit output takes the
    // grey level (b + g + r) / 3 as the palette index).
    void SetPixelFormat(TPixelFormat APixelFormat);

    int BytesPerPixel() const { return PixelFormatBits(FPixelFormat) / 8; }
    // Row length in bytes including the padding.
    int RowStride() const { return FStride; }
    std::uint8_t* ScanLine(int Y) { return FPixels.data() + static_cast<std::size_t>(Y) * FStride; }
    const std::uint8_t* ScanLine(int Y) const
    {
        return FPixels.data() + static_cast<std::size_t>(Y) * FStride;
    }

    // Canvas lock: re-entrant; brackets pixel access from other threads.
    // Locking does not change the picture, so a const bitmap can be locked.
    void CanvasLock() const { FCanvasLock.lock(); }
    void CanvasUnlock() const { FCanvasLock.unlock(); }
    bool CanvasTryLock() const { return FCanvasLock.try_lock(); }

  private:
    void Reallocate();

    int FWidth = 0;
    int FHeight = 0;
    int FStride = 0;
    TPixelFormat FPixelFormat = TPixelFormat::pf24bit;
    std::vector<std::uint8_t> FPixels;
    mutable std::recursive_mutex FCanvasLock;
};

// Holds a bitmap's canvas lock for a scope.
class TBitmapCanvasLock
{
  public:
    explicit TBitmapCanvasLock(const TBitmap& ABitmap) : FBitmap(ABitmap) { FBitmap.CanvasLock(); }
    ~TBitmapCanvasLock() { FBitmap.CanvasUnlock(); }
    TBitmapCanvasLock(const TBitmapCanvasLock&) = delete;
    TBitmapCanvasLock& operator=(const TBitmapCanvasLock&) = delete;

  private:
    const TBitmap& FBitmap;
};
