// The frame bitmap: a plain array of 32-bit pixels (bytes blue, green, red,
// alpha), rows top-down without filler, independent of any window or device.
// Carries the optional temporal smoothing that a camera applies to frames.
#pragma once

#include "lx/core/LxType.h"
#include "lx/platform/LxToolkitBitmap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

LX_ENUM(TLxMTypeBitmap, lxmtb24, lxmtb32);

// Largest picture side accepted from outside input (BMP and JPEG headers); the
// area has a bound of its own (LxPictureLimits.h).
inline constexpr int cLxMaxImageSide = 16384;

// Pixel value from its channels.
constexpr std::uint32_t LxPixel(std::uint8_t B, std::uint8_t G, std::uint8_t R, std::uint8_t A = 255)
{
    return static_cast<std::uint32_t>(B) | (static_cast<std::uint32_t>(G) << 8) |
           (static_cast<std::uint32_t>(R) << 16) | (static_cast<std::uint32_t>(A) << 24);
}

// Pixel memory, zeroed. A picture of cLxPixelMapBytes or more gets pages of its own
// from the system: they come zeroed without a pass over them (a decoder meets its
// abort checks while the picture fills, not after a fill of the whole picture), and
// they go back to the system when the picture is freed. From the C heap instead, a
// freed picture's pages stay with the allocator, and after the first one the heap
// hands large pictures out of reused memory that calloc has to clear.
inline constexpr std::size_t cLxPixelMapBytes = 1u << 20;
void* LxAllocPixels(std::size_t Bytes);
void LxFreePixels(void* P, std::size_t Bytes) noexcept;
// Pixel memory of cLxPixelMapBytes or more now allocated, process-wide: the
// pictures in flight, which RSS shows beside the heap.
std::size_t LxMappedPixelBytes();

// Allocator of pixel memory (above). Value-initialisation leaves the zeros; memory
// reused by a vector is zeroed by its owner.
template <class T> struct TLxZeroedAllocator
{
    using value_type = T;
    TLxZeroedAllocator() = default;
    template <class U> TLxZeroedAllocator(const TLxZeroedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(LxAllocPixels(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { LxFreePixels(p, n * sizeof(T)); }
    template <class U> void construct(U*) noexcept {}
    template <class U, class A0, class... A> void construct(U* p, A0&& a0, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A0>(a0), std::forward<A>(a)...);
    }
    friend bool operator==(const TLxZeroedAllocator&, const TLxZeroedAllocator&) { return true; }
};

// Smoothing sums of one pixel: per channel the sum of up to three frames.
struct TLxSmoothSum
{
    std::uint16_t B = 0;
    std::uint16_t G = 0;
    std::uint16_t R = 0;
    std::uint16_t A = 0;
};
static_assert(sizeof(TLxSmoothSum) == 8);

// Not thread-safe: a bitmap is owned by one object at a time and its owner
// guards it with its own lock. Lock()/Unlock() mark pixel writes only.
class TLxMCustomBitmap
{
  public:
    TLxMCustomBitmap();
    TLxMCustomBitmap(int AWidth, int AHeight);
    // A copy of the pixels (smoothing off, no cached toolkit bitmap).
    TLxMCustomBitmap(const TLxMCustomBitmap& ABitmap);
    TLxMCustomBitmap(TLxMCustomBitmap&& ABitmap) noexcept;
    // Assign: with smoothing on, the source is averaged in.
    TLxMCustomBitmap& operator=(const TLxMCustomBitmap& ABitmap);
    TLxMCustomBitmap& operator=(TLxMCustomBitmap&& ABitmap) noexcept;
    virtual ~TLxMCustomBitmap();

    // Virtual operations, in slot order.
    // Writes the pixels into a toolkit bitmap; only TLxMBitmapVcl can.
    virtual void AssignTo(TBitmap& Dest);
    virtual void Assign(const TLxMCustomBitmap& Source);
    virtual void AssignBitmap(const TBitmap& Source, bool Invert, bool InvertColor);
    virtual TBitmap* GetBitmap();
    virtual void UpdateData();
    virtual void UpdateBitmap();

    // Size. Writing Width or Height always resizes; SetSize only on change.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int AWidth);
    void SetHeight(int AHeight);
    void SetSize(int AWidth, int AHeight);
    int BytesPerLine() const { return FBytesPerLine; }
    TRect ClientRect() const { return TRect{0, 0, FWidth, FHeight}; }
    bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
    int GetLength() const { return FWidth * FHeight; }
    int GetSize() const { return FBytesPerLine * FHeight; }

    // Pixels: element y * Width + x.
    std::uint32_t* Data() { return FData.data(); }
    const std::uint32_t* Data() const { return FData.data(); }
    std::uint32_t* ScanLine(int Y) { return FData.data() + static_cast<std::size_t>(Y) * FWidth; }
    const std::uint32_t* ScanLine(int Y) const { return FData.data() + static_cast<std::size_t>(Y) * FWidth; }
    std::uint32_t Pixel(int X, int Y) const { return FData[static_cast<std::size_t>(Y) * FWidth + X]; }
    void SetPixel(int X, int Y, std::uint32_t AValue)
    {
        FData[static_cast<std::size_t>(Y) * FWidth + X] = AValue;
    }
    void Lock() {}
    void Unlock() {}

    // Copying.
    void AssignLxMBitmap(const TLxMCustomBitmap& Source);
    // Imports a device-independent bitmap of BPP 15, 16, 24 or 32 bits whose
    // rows are padded to 4 bytes; DIBPtr must hold Height such rows.
    void AssignFromDIB(int BPP, int AWidth, int AHeight, const void* DIBPtr, bool InvertHeight,
                       bool InvertColor);
    // Blue, green, red of every pixel in array order.
    std::vector<std::uint8_t> GetDIB24() const;
    // The reverse of GetDIB24: DIBPtr holds Width * Height * 3 bytes.
    void SetDIB24(const std::uint8_t* DIBPtr);

    // Filling and drawing.
    void Reset();
    void FillRect(const TRect& ARect, TColor AColor);
    void Rectangle(int ALeft, int ATop, int ARight, int ABottom, TColor AColor);
    void CopyRect(const TRect& Dest, TLxMCustomBitmap& SourceBitmap, const TRect& Source,
                  bool IsTransparentColor = false, std::uint32_t IgnoreColor = 0);
    void Draw(int X, int Y, TLxMCustomBitmap& ABitmap, bool IsTransparentColor = false,
              std::uint32_t IgnoreColor = 0);
    void StretchDraw(const TRect& ARect, TLxMCustomBitmap& ABitmap, bool IsTransparentColor = false,
                     std::uint32_t IgnoreColor = 0);
    void Grayscale();
    // Brings the pixels and the cached toolkit bitmap in line.
    void Update();

    // Smoothing.
    bool SmoothImage() const { return FSmoothImage; }
    void SetSmoothImage(bool AValue);
    int SmoothCount() const { return FSmoothCount; }

    // BMP files. SaveToFile truncates an existing file; it and LoadFromFile
    // throw std::system_error on file errors (the stream writers leave the
    // stream's state to the caller). LoadFromStream answers false, bitmap
    // untouched, for data that is not a BMP or whose size is out of bounds
    // (a side over cLxMaxImageSide, an area over MaxArea pixels, 0 meaning
    // LxMaxPictureArea(), or more pixels than the data has bytes); for an
    // information header other than 40 or 124 bytes it takes the size and
    // answers false. A short stream leaves the rows it lacks as they were.
    void SaveToStream(std::ostream& Stream) const;
    void SaveToStream32bit(std::ostream& Stream) const;
    void SaveToFile(const std::string& FileName, TLxMTypeBitmap ATypeBitmap = TLxMTypeBitmap::lxmtb24) const;
    bool LoadFromStream(std::istream& Stream, std::uint64_t MaxArea = 0);
    bool LoadFromFile(const std::string& FileName, std::uint64_t MaxArea = 0);

    // The cached toolkit bitmap was drawn on and is newer than the pixels.
    bool Modified = false;
    // The pixels changed since the cached toolkit bitmap was refreshed.
    bool ModifiedData = false;

  protected:
    // Tick source of the smoothing step; tests replace it.
    virtual std::uint32_t SmoothTick() const;
    void Resize();
    void ResetSmoothing();
    void SmoothStep(const TLxMCustomBitmap& S);

    std::vector<std::uint32_t, TLxZeroedAllocator<std::uint32_t>> FData;
    int FWidth = 0;
    int FHeight = 0;
    int FBytesPerLine = 0;
    // Cached 24-bit toolkit copy of the pixels, created by TLxMBitmapVcl.
    std::unique_ptr<TBitmap> FBitmap;

    bool FSmoothImage = false;
    // Frames of the current average, oldest first (at most 3).
    std::vector<std::unique_ptr<TLxMCustomBitmap>> ListImg;
    std::vector<TLxSmoothSum> SumData;
    int FSmoothCount = 0;
    std::uint64_t UpdateTime = 0;
};
