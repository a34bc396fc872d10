/*
 * Holds a frame as one top-down block of 32-bit pixels and supplies resizing, copying, scaling,
 * DIB exchange, BMP reading and writing, and averaging over up to three frames. Whole-frame copies
 * meet in AssignLxMBitmap, which copies the pixels or, with smoothing on, hands the frame to
 * SmoothStep. SetWidth, SetHeight and SetSize go through Resize, which keeps the row length, the
 * pixel block and the smoothing sums in step. Two flags tell which side is newer, ModifiedData for
 * the pixels and Modified for the cached toolkit copy, and Update reconciles the two.
 */
#include "lx/graphics/LxCustomBitmap.h"

#include "lx/graphics/LxGraphicFuncs.h"
#include "lx/graphics/LxPictureLimits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <system_error>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Smoothing: a pixel whose average moved more than this from the shown
// value counts as changed.
constexpr int cSmoothThreshold = 10;
// Smoothing restarts when frames are further apart than this.
constexpr std::uint32_t cSmoothMaxGapMs = 100;
// Upper bound of FSmoothCount. A channel sum reaches at most 3 * 255 = 765, well inside the 16
// bits it is stored in.
constexpr int cSmoothMaxFrames = 3;

// The shift picks the channel: 0 blue, 8 green, 16 red, 24 alpha. The result is a signed int, so
// the difference of two channels may go negative.
inline int Chan(std::uint32_t p, int shift)
{
    return static_cast<int>((p >> shift) & 0xFFu);
}

// Per byte floor((a + b) / 2).
inline std::uint32_t AveragePixels(std::uint32_t a, std::uint32_t b)
{
    // a & b holds the bits both share and half of a ^ b adds the rest. The mask clears the lowest
    // bit of each byte so the shift cannot push it into the byte below: 7 and 4 give 4 + (2 >> 1)
    // = 5.
    return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

// Written byte by byte, so neither the machine's byte order nor the alignment of p matters.
void PutLE16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLE32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLE32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; as a plain int, p[3] << 24 could run into
    // the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Sizes in bytes set by the BMP format. LoadFromStream also uses the two info header sizes to tell
// 24-bit files from 32-bit ones.
constexpr int cBmpFileHeader = 14;
constexpr int cBmpInfoHeader = 40;
constexpr int cBmpV5Header = 124;

// One smoothing pass over pixels [begin, end). Count is the number of
// frames in the average; Full means the oldest frame's pixels leave the sums
// and are replaced by the new frame's. Returns the number of changed pixels.
template <int Count, bool Full>
int SmoothRangeScalar(std::uint32_t* out, const std::uint32_t* src, TLxSmoothSum* sum, std::uint32_t* oldest,
                      std::size_t begin, std::size_t end)
{
    int changed = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t s = src[i];
        TLxSmoothSum& c = sum[i];
        // The new value goes in and the oldest goes out, so the sum keeps covering exactly Count
        // frames: 100, 110 and 120 sum to 330, and 130 in place of 100 makes 360, an average of
        // 120.
        if constexpr (Full) {
            const std::uint32_t o = oldest[i];
            c.B = static_cast<std::uint16_t>(c.B + Chan(s, 0) - Chan(o, 0));
            c.G = static_cast<std::uint16_t>(c.G + Chan(s, 8) - Chan(o, 8));
            c.R = static_cast<std::uint16_t>(c.R + Chan(s, 16) - Chan(o, 16));
            c.A = static_cast<std::uint16_t>(c.A + Chan(s, 24) - Chan(o, 24));
            // The leaving frame's slot now stores the new frame, which is why its old pixel was
            // read first.
            oldest[i] = s;
        } else {
            c.B = static_cast<std::uint16_t>(c.B + Chan(s, 0));
            c.G = static_cast<std::uint16_t>(c.G + Chan(s, 8));
            c.R = static_cast<std::uint16_t>(c.R + Chan(s, 16));
            c.A = static_cast<std::uint16_t>(c.A + Chan(s, 24));
        }
        const int b = c.B / Count, g = c.G / Count, r = c.R / Count, a = c.A / Count;
        const std::uint32_t cur = out[i];
        // Compared with the pixel still on show, before it is overwritten below. One channel off
        // by 11 counts the pixel once; a difference of exactly 10 does not count.
        if (std::abs(b - Chan(cur, 0)) > cSmoothThreshold || std::abs(g - Chan(cur, 8)) > cSmoothThreshold ||
            std::abs(r - Chan(cur, 16)) > cSmoothThreshold || std::abs(a - Chan(cur, 24)) > cSmoothThreshold)
            ++changed;
        out[i] = LxPixel(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                         static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(a));
    }
    return changed;
}

#if defined(__SSE2__)
// The same pass two pixels at a time: the four 16-bit sums of a pixel are
// four lanes, so the sums of two pixels fill one register.
template <int Count, bool Full>
int SmoothRange(std::uint32_t* out, const std::uint32_t* src, TLxSmoothSum* sum, std::uint32_t* oldest,
                std::size_t begin, std::size_t end)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i threshold = _mm_set1_epi16(cSmoothThreshold);
    const __m128i third = _mm_set1_epi16(static_cast<short>(0xAAAB)); // x div 3 = (x * $AAAB) >> 17
    int changed = 0;
    std::size_t i = begin;
    for (; i + 2 <= end; i += 2) {
        const __m128i s8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        // Relies on TLxSmoothSum being four adjacent 16-bit sums in the byte order of a pixel.
        // Reordering its fields would make this pass disagree with the scalar one, which goes by
        // field name.
        __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i));
        acc = _mm_add_epi16(acc, _mm_unpacklo_epi8(s8, zero));
        if constexpr (Full) {
            const __m128i o8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(oldest + i));
            acc = _mm_sub_epi16(acc, _mm_unpacklo_epi8(o8, zero));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(oldest + i), s8);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i), acc);
        __m128i avg;
        // The high half of the product is a shift by 16 and one more makes 17: 765 * 43691 >> 17 =
        // 255. The other branch halves, which is right for 2, the only other Count that SmoothStep
        // uses.
        if constexpr (Count == 3)
            avg = _mm_srli_epi16(_mm_mulhi_epu16(acc, third), 1);
        else
            avg = _mm_srli_epi16(acc, 1);
        const __m128i cur =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + i)), zero);
        // Saturating subtraction yields 0 where the result would be negative, so OR-ing both
        // directions gives the absolute difference. It is at most 255, so the signed compare that
        // follows is exact.
        const __m128i diff = _mm_or_si128(_mm_subs_epu16(avg, cur), _mm_subs_epu16(cur, avg));
        // Each 16-bit lane packs down to one byte, so mask bits 0 to 3 belong to the first pixel
        // and bits 4 to 7 to the second. A pixel counts once however many of its channels moved.
        const int mask = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(diff, threshold), zero));
        changed += ((mask & 0x0F) != 0) + ((mask & 0xF0) != 0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(avg, zero));
    }
    // An odd number of pixels leaves one over, which the scalar pass finishes with the same
    // rounding.
    return changed + SmoothRangeScalar<Count, Full>(out, src, sum, oldest, i, end);
}
#else
template <int Count, bool Full>
int SmoothRange(std::uint32_t* out, const std::uint32_t* src, TLxSmoothSum* sum, std::uint32_t* oldest,
                std::size_t begin, std::size_t end)
{
    return SmoothRangeScalar<Count, Full>(out, src, sum, oldest, begin, end);
}
#endif

// Sums of a single frame: each channel widened to 16 bits.
void SetSums(TLxSmoothSum* sum, const std::uint32_t* src, std::size_t n)
{
    // The index is shared by both loops: the vector loop takes groups of four and the scalar one
    // finishes what is left, or does all the work without SSE2.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i s8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i), _mm_unpacklo_epi8(s8, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i + 2), _mm_unpackhi_epi8(s8, zero));
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t s = src[i];
        sum[i] =
            TLxSmoothSum{static_cast<std::uint16_t>(Chan(s, 0)), static_cast<std::uint16_t>(Chan(s, 8)),
                         static_cast<std::uint16_t>(Chan(s, 16)), static_cast<std::uint16_t>(Chan(s, 24))};
    }
}

} // namespace

// The address sanitizer checks heap blocks only: under it every picture is a heap block.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool cLxMapPixels = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool cLxMapPixels = false;
#else
constexpr bool cLxMapPixels = true;
#endif
#else
constexpr bool cLxMapPixels = true;
#endif

namespace {
// Sum of the sizes now held through mmap, as requested and not rounded to pages; heap blocks are
// not counted. Relaxed order is enough because no other data is published through this counter.
std::atomic<std::size_t> gMappedPixelBytes{0};
} // namespace

std::size_t LxMappedPixelBytes()
{
    return gMappedPixelBytes.load(std::memory_order_relaxed);
}

// Memory is zeroed on both paths, since anonymous mappings start as zeros and calloc clears its
// block. Failure throws std::bad_alloc, so callers do not get a null pointer.
void* LxAllocPixels(std::size_t Bytes)
{
    if (cLxMapPixels && Bytes >= cLxPixelMapBytes) {
        void* p = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        gMappedPixelBytes.fetch_add(Bytes, std::memory_order_relaxed);
        return p;
    }
    if (void* p = std::calloc(Bytes, 1)) return p;
    throw std::bad_alloc();
}

// Bytes must be the value passed to LxAllocPixels: it selects munmap or free and is what the
// counter gives back. A wrong size could send a mapped block to free.
void LxFreePixels(void* P, std::size_t Bytes) noexcept
{
    if (!P) return;
    if (cLxMapPixels && Bytes >= cLxPixelMapBytes) {
        munmap(P, Bytes);
        gMappedPixelBytes.fetch_sub(Bytes, std::memory_order_relaxed);
    } else
        std::free(P);
}

TLxMCustomBitmap::TLxMCustomBitmap() = default;

TLxMCustomBitmap::TLxMCustomBitmap(int AWidth, int AHeight)
{
    SetSize(AWidth, AHeight);
}

// Takes over size and pixels only; the cached toolkit bitmap and the smoothing history stay with
// the source.
TLxMCustomBitmap::TLxMCustomBitmap(const TLxMCustomBitmap& ABitmap)
{
    AssignLxMBitmap(ABitmap);
}

// Steals the buffers and leaves the source as a 0 by 0 bitmap with smoothing off, so that its size
// and its pixel block still agree afterwards.
TLxMCustomBitmap::TLxMCustomBitmap(TLxMCustomBitmap&& ABitmap) noexcept
    : Modified(ABitmap.Modified), ModifiedData(ABitmap.ModifiedData), FData(std::move(ABitmap.FData)),
      FWidth(std::exchange(ABitmap.FWidth, 0)), FHeight(std::exchange(ABitmap.FHeight, 0)),
      FBytesPerLine(std::exchange(ABitmap.FBytesPerLine, 0)), FBitmap(std::move(ABitmap.FBitmap)),
      FSmoothImage(std::exchange(ABitmap.FSmoothImage, false)), ListImg(std::move(ABitmap.ListImg)),
      SumData(std::move(ABitmap.SumData)), FSmoothCount(std::exchange(ABitmap.FSmoothCount, 0)),
      UpdateTime(ABitmap.UpdateTime)
{
    ABitmap.FData.clear();
    ABitmap.SumData.clear();
}

// Goes through Assign, so a destination with smoothing on blends the frame into its average
// instead of copying it.
TLxMCustomBitmap& TLxMCustomBitmap::operator=(const TLxMCustomBitmap& ABitmap)
{
    if (this != &ABitmap) Assign(ABitmap);
    return *this;
}

TLxMCustomBitmap& TLxMCustomBitmap::operator=(TLxMCustomBitmap&& ABitmap) noexcept
{
    if (this != &ABitmap) {
        Modified = ABitmap.Modified;
        ModifiedData = ABitmap.ModifiedData;
        FData = std::move(ABitmap.FData);
        FWidth = std::exchange(ABitmap.FWidth, 0);
        FHeight = std::exchange(ABitmap.FHeight, 0);
        FBytesPerLine = std::exchange(ABitmap.FBytesPerLine, 0);
        FBitmap = std::move(ABitmap.FBitmap);
        FSmoothImage = std::exchange(ABitmap.FSmoothImage, false);
        ListImg = std::move(ABitmap.ListImg);
        SumData = std::move(ABitmap.SumData);
        FSmoothCount = std::exchange(ABitmap.FSmoothCount, 0);
        UpdateTime = ABitmap.UpdateTime;
        ABitmap.FData.clear();
        ABitmap.SumData.clear();
    }
    return *this;
}

TLxMCustomBitmap::~TLxMCustomBitmap() = default;

// There is no conversion at this level; TLxMBitmapVcl overrides this method with a real one.
void TLxMCustomBitmap::AssignTo(TBitmap&)
{
    throw EConvertError("Cannot assign a TLxMCustomBitmap to a TBitmap");
}

void TLxMCustomBitmap::Assign(const TLxMCustomBitmap& Source)
{
    AssignLxMBitmap(Source);
}

void TLxMCustomBitmap::AssignBitmap(const TBitmap&, bool, bool) {}

TBitmap* TLxMCustomBitmap::GetBitmap()
{
    return FBitmap.get();
}

void TLxMCustomBitmap::UpdateData() {}

void TLxMCustomBitmap::UpdateBitmap() {}

std::uint32_t TLxMCustomBitmap::SmoothTick() const
{
    return GetTick();
}

// Negative values count as 0. Unlike SetSize, this resizes even when the value is unchanged, so
// the smoothing history restarts each time.
void TLxMCustomBitmap::SetWidth(int AWidth)
{
    FWidth = std::max(AWidth, 0);
    Resize();
}

void TLxMCustomBitmap::SetHeight(int AHeight)
{
    FHeight = std::max(AHeight, 0);
    Resize();
}

void TLxMCustomBitmap::SetSize(int AWidth, int AHeight)
{
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // An unchanged size leaves the smoothing history alone, which lets successive frames add up in
    // AssignLxMBitmap. It also leaves ModifiedData alone, so methods that go on to write pixels
    // raise the flag themselves.
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    Resize();
}

// Pixels are not rearranged for the new row length: going from 4 by 2 to 2 by 4 turns the old row
// 0 into rows 0 and 1.
void TLxMCustomBitmap::Resize()
{
    ModifiedData = true;
    FBytesPerLine = FWidth * 4;
    const std::size_t length = static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight);
    const std::size_t old = FData.size();
    if (length != old) {
        // Keeps the leading values, new ones are 0: fresh memory comes zeroed, reused
        // capacity may still hold pixels of a larger picture.
        const bool reused = length <= FData.capacity();
        // The capacity has to be compared before this call, which may raise it. Shrinking from 100
        // pixels to 40 and growing to 80 stays within the old block, so pixels 40 to 79 must be
        // cleared below.
        FData.resize(length);
        if (reused && length > old)
            std::fill(FData.begin() + static_cast<std::ptrdiff_t>(old), FData.end(), 0u);
    }
    if (FSmoothImage) ResetSmoothing();
}

// The frames in ListImg remain as buffers for reuse. With the count at 0 their content is ignored,
// and the next frame is taken over unblended.
void TLxMCustomBitmap::ResetSmoothing()
{
    SumData.assign(FData.size(), TLxSmoothSum{});
    FSmoothCount = 0;
}

// Either setting drops the history, frame copies included. Switching off also gives up the sums,
// which take 8 bytes per pixel.
void TLxMCustomBitmap::SetSmoothImage(bool AValue)
{
    FSmoothImage = AValue;
    ListImg.clear();
    FSmoothCount = 0;
    if (AValue) {
        SumData.assign(FData.size(), TLxSmoothSum{});
    } else {
        SumData.clear();
        SumData.shrink_to_fit();
    }
}

// SetSize runs first so that both pixel blocks have the same length, which SmoothStep and the
// memcpy depend on. With smoothing on, the resulting pixels are the average and may differ from
// Source.
void TLxMCustomBitmap::AssignLxMBitmap(const TLxMCustomBitmap& Source)
{
    if (&Source == this) return;
    ModifiedData = true;
    SetSize(Source.FWidth, Source.FHeight);
    if (IsEmpty()) return;
    if (FSmoothImage)
        SmoothStep(Source);
    else
        std::memcpy(FData.data(), Source.FData.data(), FData.size() * sizeof(std::uint32_t));
}

// Adds frame S to the running average and writes the average to the pixels. The first FSmoothCount
// entries of ListImg are the averaged frames, oldest first, and SumData holds their channel sums;
// entries past the count are leftovers. S must already have the size of this bitmap.
void TLxMCustomBitmap::SmoothStep(const TLxMCustomBitmap& S)
{
    const std::uint32_t now = SmoothTick();
    // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x20 it is
    // 48, so smoothing goes on.
    if (static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(UpdateTime)) > cSmoothMaxGapMs)
        ResetSmoothing();
    UpdateTime = now;
    if (SumData.size() != FData.size()) ResetSmoothing();

    const bool full = FSmoothCount == cSmoothMaxFrames;
    if (!full) {
        // Entries left over from before a restart are refilled, so a bitmap is created only for a
        // slot not used so far.
        if (static_cast<int>(ListImg.size()) <= FSmoothCount)
            ListImg.push_back(std::make_unique<TLxMCustomBitmap>());
        ListImg[static_cast<std::size_t>(FSmoothCount)]->AssignLxMBitmap(S);
        ++FSmoothCount;
    } else {
        // The oldest frame becomes the newest: its pixels are replaced below.
        std::rotate(ListImg.begin(), ListImg.begin() + 1, ListImg.end());
    }

    const std::size_t n = FData.size();
    // A tenth of the pixels may change before it counts as a new scene: 207360 of the 2073600 in a
    // 1920 by 1080 frame. With 5 pixels or fewer the limit rounds to 0 and one changed pixel
    // restarts the average.
    const long long limit = std::llrint(0.1 * static_cast<double>(n)); // ties to even
    long long changed = 0;
    std::uint32_t* out = FData.data();
    const std::uint32_t* src = S.FData.data();
    TLxSmoothSum* sum = SumData.data();
    // This frame has exactly n pixels: a size change resets the count, so a full history consists
    // of frames of the current size.
    std::uint32_t* oldest = full ? ListImg.back()->FData.data() : nullptr;

    // With nothing to blend against, the frame is shown as it is and changed stays 0.
    if (FSmoothCount == 1) {
        SetSums(sum, src, n);
        std::memcpy(out, src, n * sizeof(std::uint32_t));
    } else {
        // Blocks keep the inner loop free of the early exit; the result does not
        // depend on where the loop stops, as a scene change redoes every pixel.
        constexpr std::size_t cBlock = 4096;
        for (std::size_t begin = 0; begin < n && changed <= limit; begin += cBlock) {
            const std::size_t end = std::min(n, begin + cBlock);
            if (full)
                changed += SmoothRange<3, true>(out, src, sum, oldest, begin, end);
            else if (FSmoothCount == 3)
                changed += SmoothRange<3, false>(out, src, sum, nullptr, begin, end);
            else
                changed += SmoothRange<2, false>(out, src, sum, nullptr, begin, end);
        }
    }

    if (changed > limit) {
        // Scene change: restart the average at the new frame.
        SetSums(sum, src, n);
        std::memcpy(out, src, n * sizeof(std::uint32_t));
        // The count restarts at 1, so slot 0 must hold the new frame. The loop may have stopped
        // early with the last slot only partly overwritten, hence a complete copy from S.
        if (full) {
            ListImg.front()->AssignLxMBitmap(S);
        } else {
            // S was already stored in the last used slot; the rotation brings it to the front and
            // keeps the others as spare buffers.
            const auto newest = ListImg.begin() + (FSmoothCount - 1);
            std::rotate(ListImg.begin(), newest, newest + 1);
        }
        FSmoothCount = 1;
    }
}

// The bitmap is resized even when DIBPtr is null or the depth is not handled; the pixels then keep
// what Resize left in them. InvertHeight writes source row 0 to the bottom row.
void TLxMCustomBitmap::AssignFromDIB(int BPP, int AWidth, int AHeight, const void* DIBPtr, bool InvertHeight,
                                     bool InvertColor)
{
    ModifiedData = true;
    SetSize(AWidth, AHeight);
    if (IsEmpty() || DIBPtr == nullptr) return;
    const auto* base = static_cast<const std::uint8_t*>(DIBPtr);
    // Rounds a row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes of which 15 carry pixels.
    const std::size_t stride = static_cast<std::size_t>(((FWidth * BPP + 31) / 32) * 4);
    for (int y = 0; y < FHeight; ++y) {
        const std::uint8_t* src = base + static_cast<std::size_t>(y) * stride;
        std::uint32_t* dst = ScanLine(InvertHeight ? FHeight - 1 - y : y);
        switch (BPP) {
        case 24:
            for (int x = 0; x < FWidth; ++x, src += 3)
                dst[x] = InvertColor ? LxPixel(src[2], src[1], src[0]) : LxPixel(src[0], src[1], src[2]);
            break;
        case 32:
            if (InvertHeight && InvertColor) {
                for (int x = 0; x < FWidth; ++x, src += 4)
                    dst[x] = LxPixel(src[2], src[1], src[0], src[3]);
            } else {
                std::memcpy(dst, src, static_cast<std::size_t>(FWidth) * 4);
            }
            break;
        case 15:
        case 16:
            for (int x = 0; x < FWidth; ++x, src += 2) {
                const unsigned w = static_cast<unsigned>(src[0]) | (static_cast<unsigned>(src[1]) << 8);
                const unsigned f1 = (w >> 11) & 0x1F, f2 = (w >> 5) & 0x3F, f3 = w & 0x1F;
                // 5- and 6-bit fields widened to the full 0..255 range.
                auto b1 = static_cast<std::uint8_t>((f1 << 3) | (f1 >> 2));
                // Repeating the top bits in the low ones makes the largest field reach 255: 63
                // gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
                const auto b2 = static_cast<std::uint8_t>((f2 << 2) | (f2 >> 4));
                auto b3 = static_cast<std::uint8_t>((f3 << 3) | (f3 >> 2));
                if (InvertColor) std::swap(b1, b3);
                dst[x] = LxPixel(b1, b2, b3);
            }
            break;
        default:
            return;
        }
    }
}

// Rows follow each other top-down without padding, unlike those AssignFromDIB reads, so the result
// has Width * Height * 3 bytes. Alpha is dropped.
std::vector<std::uint8_t> TLxMCustomBitmap::GetDIB24() const
{
    std::vector<std::uint8_t> out(FData.size() * 3);
    std::uint8_t* p = out.data();
    for (const std::uint32_t px : FData) {
        *p++ = static_cast<std::uint8_t>(px);
        *p++ = static_cast<std::uint8_t>(px >> 8);
        *p++ = static_cast<std::uint8_t>(px >> 16);
    }
    return out;
}

// Counterpart of GetDIB24. The size is not passed in, so it must be set beforehand, and DIBPtr
// must supply Width * Height * 3 unpadded bytes.
void TLxMCustomBitmap::SetDIB24(const std::uint8_t* DIBPtr)
{
    ModifiedData = true;
    for (std::uint32_t& px : FData) {
        px = LxPixel(DIBPtr[0], DIBPtr[1], DIBPtr[2]);
        DIBPtr += 3;
    }
}

// 0xFF in every byte makes white with alpha 255. Restarting the average keeps earlier frames from
// showing through in the next one.
void TLxMCustomBitmap::Reset()
{
    std::memset(FData.data(), 0xFF, FData.size() * sizeof(std::uint32_t));
    ModifiedData = true;
    if (FSmoothImage) ResetSmoothing();
}

void TLxMCustomBitmap::FillRect(const TRect& ARect, TColor AColor)
{
    const TRect r = IntersectRect(ARect, ClientRect());
    if (r.IsEmpty()) return;
    const std::uint32_t px = ColorToPixel(AColor);
    for (int y = r.Top; y < r.Bottom; ++y)
        std::fill(ScanLine(y) + r.Left, ScanLine(y) + r.Right, px);
    ModifiedData = true;
    // Only a fill across the full width restarts the average. After a narrower one, the next
    // smoothed frame is still computed from the existing sums.
    if (FSmoothImage && r.Left == 0 && r.Right == FWidth) ResetSmoothing();
}

// Draws an outline one pixel wide; ARight and ABottom are exclusive. Edges are clamped, not
// clipped: in a picture 100 wide, -5 to 200 draws its sides in columns 0 and 99.
void TLxMCustomBitmap::Rectangle(int ALeft, int ATop, int ARight, int ABottom, TColor AColor)
{
    // An empty picture would give the clamps below an upper bound of -1, under their lower bound,
    // which std::clamp does not allow.
    if (IsEmpty()) return;
    const std::uint32_t px = ColorToPixel(AColor);
    const int l = std::clamp(ALeft, 0, FWidth - 1), r = std::clamp(ARight - 1, 0, FWidth - 1);
    const int t = std::clamp(ATop, 0, FHeight - 1), b = std::clamp(ABottom - 1, 0, FHeight - 1);
    for (int x = l; x <= r; ++x) {
        SetPixel(x, t, px);
        SetPixel(x, b, px);
    }
    for (int y = t; y <= b; ++y) {
        SetPixel(l, y, px);
        SetPixel(r, y, px);
    }
    ModifiedData = true;
}

// Copies Source to Dest by the cheapest route that fits: a whole-frame assignment, a row by row
// copy at equal size, or a nearest-pixel scale. Does nothing when either rectangle is empty after
// clipping.
void TLxMCustomBitmap::CopyRect(const TRect& Dest, TLxMCustomBitmap& SourceBitmap, const TRect& Source,
                                bool IsTransparentColor, std::uint32_t IgnoreColor)
{
    const TRect D = IntersectRect(Dest, ClientRect());
    const TRect S = IntersectRect(Source, SourceBitmap.ClientRect());
    if (D.IsEmpty() || S.IsEmpty()) return;
    // Brings in changes made on the source's toolkit copy before its pixels are read.
    SourceBitmap.Update();
    ModifiedData = true;
    const bool sameSize = D.Width() == S.Width() && D.Height() == S.Height();
    // Only this route leads to AssignLxMBitmap and so to smoothing; the others write the pixels
    // directly.
    if (sameSize && D == ClientRect() && S == SourceBitmap.ClientRect() && !IsTransparentColor) {
        AssignLxMBitmap(SourceBitmap);
        return;
    }

    // Reading and writing the same pixels: work from a copy.
    TLxMCustomBitmap copy;
    const TLxMCustomBitmap* src = &SourceBitmap;
    if (&SourceBitmap == this) {
        copy.AssignLxMBitmap(SourceBitmap);
        src = &copy;
    }

    if (sameSize) {
        const std::size_t w = static_cast<std::size_t>(D.Width());
        for (int j = 0; j < D.Height(); ++j) {
            const std::uint32_t* s = src->ScanLine(S.Top + j) + S.Left;
            std::uint32_t* d = ScanLine(D.Top + j) + D.Left;
            if (!IsTransparentColor) {
                std::memmove(d, s, w * sizeof(std::uint32_t));
            } else {
                for (std::size_t i = 0; i < w; ++i)
                    if (s[i] != IgnoreColor) d[i] = s[i];
            }
        }
        return;
    }

    const double sx = static_cast<double>(S.Width()) / D.Width();
    const double sy = static_cast<double>(S.Height()) / D.Height();
    // True when shrinking at least 1.5 times in width without enlarging in height. Each result
    // then blends the chosen pixel with its right neighbour, so fewer details drop out.
    const bool average = !(sx < 1 || sy < 1) && !(sx < 1.5);
    // The source column for each target column is the same in every row, so it is worked out once.
    // The clamp matters when enlarging: 2 columns to 4 gives 0, 0.5, 1, 1.5, rounded to 0, 0, 1,
    // 2, and the 2 is pulled back to 1.
    std::vector<int> cols(static_cast<std::size_t>(D.Width()));
    for (int i = 0; i < D.Width(); ++i)
        cols[static_cast<std::size_t>(i)] =
            std::clamp(S.Left + static_cast<int>(std::nearbyint(i * sx)), S.Left, S.Right - 1);
    for (int j = 0; j < D.Height(); ++j) {
        const int sr = std::clamp(S.Top + static_cast<int>(std::nearbyint(j * sy)), S.Top, S.Bottom - 1);
        const std::uint32_t* s = src->ScanLine(sr);
        std::uint32_t* d = ScanLine(D.Top + j) + D.Left;
        for (int i = 0; i < D.Width(); ++i) {
            const int c = cols[static_cast<std::size_t>(i)];
            const std::uint32_t p = s[c];
            // The whole 32-bit value is compared, alpha included, and the target pixel stays as it
            // was.
            if (IsTransparentColor && p == IgnoreColor) continue;
            if (average)
                d[i] = AveragePixels(p, s[std::min(c + 1, S.Right - 1)]) | 0xFF000000u;
            else
                d[i] = p;
        }
    }
}

void TLxMCustomBitmap::Draw(int X, int Y, TLxMCustomBitmap& ABitmap, bool IsTransparentColor,
                            std::uint32_t IgnoreColor)
{
    CopyRect(TRect{X, Y, X + ABitmap.Width(), Y + ABitmap.Height()}, ABitmap, ABitmap.ClientRect(),
             IsTransparentColor, IgnoreColor);
}

void TLxMCustomBitmap::StretchDraw(const TRect& ARect, TLxMCustomBitmap& ABitmap, bool IsTransparentColor,
                                   std::uint32_t IgnoreColor)
{
    CopyRect(ARect, ABitmap, ABitmap.ClientRect(), IsTransparentColor, IgnoreColor);
}

// Uses the plain mean of the three colours, rounded down: 10, 20 and 31 give 20. Alpha is kept.
void TLxMCustomBitmap::Grayscale()
{
    for (std::uint32_t& px : FData) {
        const auto v = static_cast<std::uint8_t>((Chan(px, 0) + Chan(px, 8) + Chan(px, 16)) / 3);
        px = LxPixel(v, v, v, static_cast<std::uint8_t>(px >> 24));
    }
    ModifiedData = true;
}

// Brings the pixels and the cached toolkit copy back in line. If both sides changed, the toolkit
// copy wins; without a cached copy, nothing happens and the flags stay.
void TLxMCustomBitmap::Update()
{
    if (!FBitmap) return;
    if (Modified)
        AssignBitmap(*FBitmap, false, false);
    else if (ModifiedData)
        AssignTo(*FBitmap);
    // Has to follow the conversion, since an AssignBitmap override such as the one in
    // TLxMBitmapVcl raises ModifiedData again.
    Modified = false;
    ModifiedData = false;
}

// Writes a 24-bit BMP with a 40-byte info header. The positive height means rows are stored bottom
// first, so the loop runs upwards. A failed write ends the loop and shows only in the stream
// state, which the caller has to check.
void TLxMCustomBitmap::SaveToStream(std::ostream& Stream) const
{
    // BMP rows are padded to 4 bytes: for width 5, (120 + 31) & ~31 = 128 bits, so 16 bytes. The
    // padding stays zero because the loop below does not touch it.
    const std::uint32_t rowBytes = ((static_cast<std::uint32_t>(FWidth) * 24 + 31) & ~31u) / 8;
    const std::uint32_t imageSize = static_cast<std::uint32_t>(FHeight) * rowBytes;
    std::uint8_t head[cBmpFileHeader + cBmpInfoHeader] = {};
    head[0] = 'B';
    head[1] = 'M';
    PutLE32(head + 2, 54 + imageSize);
    PutLE32(head + 10, 54);
    PutLE32(head + 14, cBmpInfoHeader);
    PutLE32(head + 18, static_cast<std::uint32_t>(FWidth));
    PutLE32(head + 22, static_cast<std::uint32_t>(FHeight));
    PutLE16(head + 26, 1);
    PutLE16(head + 28, 24);
    PutLE32(head + 34, imageSize);
    PutLE32(head + 38, 3780);
    PutLE32(head + 42, 3780);
    Stream.write(reinterpret_cast<const char*>(head), sizeof head);
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int y = FHeight - 1; y >= 0 && Stream; --y) {
        const std::uint32_t* s = ScanLine(y);
        std::uint8_t* d = row.data();
        for (int x = 0; x < FWidth; ++x) {
            *d++ = static_cast<std::uint8_t>(s[x]);
            *d++ = static_cast<std::uint8_t>(s[x] >> 8);
            *d++ = static_cast<std::uint8_t>(s[x] >> 16);
        }
        Stream.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(rowBytes));
    }
}

// Writes a 32-bit BMP that keeps alpha. Pixels of 4 bytes need no row padding, so each row goes
// out straight from memory, again bottom row first.
void TLxMCustomBitmap::SaveToStream32bit(std::ostream& Stream) const
{
    const std::uint32_t size = static_cast<std::uint32_t>(GetSize());
    std::uint8_t head[cBmpFileHeader + cBmpV5Header] = {};
    head[0] = 'B';
    head[1] = 'M';
    PutLE32(head + 2, cBmpFileHeader + cBmpV5Header + size);
    PutLE32(head + 10, cBmpFileHeader + cBmpV5Header);
    std::uint8_t* info = head + cBmpFileHeader;
    PutLE32(info + 0, cBmpV5Header);
    PutLE32(info + 4, static_cast<std::uint32_t>(FWidth));
    PutLE32(info + 8, static_cast<std::uint32_t>(FHeight));
    PutLE16(info + 12, 1);
    PutLE16(info + 14, 32);
    PutLE32(info + 16, 3); // bit fields
    PutLE32(info + 20, size);
    // Masks for red, green, blue and alpha, in that order. They match the pixel layout in memory
    // and must change along with it.
    PutLE32(info + 40, 0x00FF0000u);
    PutLE32(info + 44, 0x0000FF00u);
    PutLE32(info + 48, 0x000000FFu);
    PutLE32(info + 52, 0xFF000000u);
    Stream.write(reinterpret_cast<const char*>(head), sizeof head);
    for (int y = FHeight - 1; y >= 0 && Stream; --y)
        Stream.write(reinterpret_cast<const char*>(ScanLine(y)), static_cast<std::streamsize>(FBytesPerLine));
}

void TLxMCustomBitmap::SaveToFile(const std::string& FileName, TLxMTypeBitmap ATypeBitmap) const
{
    // Truncate: a smaller picture must not leave the old file's tail behind.
    std::ofstream file(FileName, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file)
        throw std::system_error(errno, std::generic_category(), "Cannot create file \"" + FileName + "\"");
    if (ATypeBitmap == TLxMTypeBitmap::lxmtb32)
        SaveToStream32bit(file);
    else
        SaveToStream(file);
    // Pushes buffered bytes out now, so that a full disk shows in the check below and not
    // unnoticed in the destructor.
    file.flush();
    if (!file)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "Error writing file \"" + FileName + "\"");
}

// Reads the two layouts the save methods write. False means the data was refused; a refusal over
// the info header size comes after SetSize, so the bitmap may already have been resized. Pixel
// data that ends early still returns true.
bool TLxMCustomBitmap::LoadFromStream(std::istream& Stream, std::uint64_t MaxArea)
{
    std::uint8_t head[cBmpFileHeader + cBmpInfoHeader];
    const std::streamoff start = Stream.tellg();
    if (!Stream.read(reinterpret_cast<char*>(head), sizeof head) || head[0] != 'B' || head[1] != 'M')
        return false;
    const std::uint32_t offset = GetLE32(head + 10);
    // Pixels that started inside the headers would be read from the headers.
    if (offset < sizeof head) return false;
    const std::uint32_t headerSize = GetLE32(head + 14);
    const auto width = static_cast<std::int32_t>(GetLE32(head + 18));
    const auto height = static_cast<std::int32_t>(GetLE32(head + 22));
    if (!TLxPictureLimits{MaxArea}.Fits(width, height)) return false;
    // A file of N pixel bytes cannot hold more than N pixels.
    if (start >= 0) {
        Stream.seekg(0, std::ios::end);
        const std::streamoff end = Stream.tellg();
        if (end >= 0) {
            // Checked before SetSize allocates anything: a header claiming 20000 by 20000 pixels
            // in a file of one megabyte is refused here.
            const long long available = static_cast<long long>(end) - start - offset;
            if (static_cast<long long>(width) * height > std::max(available, 0LL)) return false;
        }
        // Seeking does nothing on a stream in a failed state, so whatever state probing the end
        // left behind is dropped first.
        Stream.clear();
        Stream.seekg(start + static_cast<std::streamoff>(offset));
    } else {
        // Without a known position the stream cannot seek, so the gap between the 54 bytes already
        // read and the pixels is skipped by reading.
        Stream.ignore(static_cast<std::streamsize>(offset) - static_cast<std::streamsize>(sizeof head));
    }
    if (!Stream) return false;
    SetSize(width, height);
    ModifiedData = true;
    if (headerSize != static_cast<std::uint32_t>(cBmpInfoHeader) &&
        headerSize != static_cast<std::uint32_t>(cBmpV5Header))
        return false;
    // The depth follows from the header size: 40 means 3 bytes per pixel with padded rows, 124
    // means 4 bytes without padding.
    const int bpp = headerSize == static_cast<std::uint32_t>(cBmpInfoHeader) ? 3 : 4;
    const std::size_t rowBytes =
        bpp == 3 ? (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3)
                 : static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = height - 1; y >= 0; --y) {
        Stream.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(rowBytes));
        const auto got = static_cast<std::size_t>(Stream.gcount());
        // Only pixels that arrived complete are stored: 10 bytes of a 24-bit row give 3 pixels,
        // and the odd byte is ignored.
        const int pixels = static_cast<int>(
            std::min<std::size_t>(got / static_cast<std::size_t>(bpp), static_cast<std::size_t>(width)));
        std::uint32_t* d = ScanLine(y);
        const std::uint8_t* s = row.data();
        for (int x = 0; x < pixels; ++x, s += bpp)
            d[x] = LxPixel(s[0], s[1], s[2], 0);
        if (got < rowBytes) break; // a short stream leaves the remaining pixels as they were
    }
    return true;
}

// A file that cannot be opened throws, while one that opens but holds no usable picture returns
// false.
bool TLxMCustomBitmap::LoadFromFile(const std::string& FileName, std::uint64_t MaxArea)
{
    std::ifstream file(FileName, std::ios::binary | std::ios::in);
    if (!file)
        throw std::system_error(errno, std::generic_category(), "Cannot open file \"" + FileName + "\"");
    return LoadFromStream(file, MaxArea);
}
