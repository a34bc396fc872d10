// Bounds of pictures that come from outside (camera streams, JPEG and BMP data): a
// picture's area is checked against a bound before any memory is allocated for it,
// and a long decode can be told to stop between bands of rows.
//
//   TLxPictureLimits limits{20'000'000, &abortFlag};  // 20 megapixels, abortable
//   if (!limits.Fits(width, height)) return TLxDecodeStatus::lxdsTooLarge;
#pragma once

#include <atomic>
#include <cstdint>

// Default bound of a picture's area: 40 megapixels (an 8K picture has 33).
inline constexpr std::uint64_t cLxDefaultMaxPictureArea = 40'000'000;

// The bound of every road that has no setting of its own (BMP files, wrappers that
// nobody configured). Any thread; 0 restores the default.
std::uint64_t LxMaxPictureArea();
void SetLxMaxPictureArea(std::uint64_t Pixels);

// How a decode ended.
enum class TLxDecodeStatus
{
    lxdsOk,       // a picture came out (with libjpeg possibly cut short by damage)
    lxdsFailed,   // not a picture the coder can read
    lxdsTooLarge, // its header declares more pixels than the bound: nothing allocated
    lxdsAborted   // the abort flag ended it; no picture
};

struct TLxPictureLimits
{
    // Largest area in pixels; 0: LxMaxPictureArea().
    std::uint64_t MaxArea = 0;
    // While it reads true, a running decode ends at its next band of rows. The
    // caller's flag; it outlives every decode that uses it.
    const std::atomic<bool>* Abort = nullptr;
    // The smallest picture the caller needs; 0 x 0: the full size. A coder that can
    // decode at 1/2, 1/4 or 1/8 of the size (libjpeg) takes the smallest of those
    // that still covers it, which costs less than a full decode scaled down later.
    int MinWidth = 0;
    int MinHeight = 0;

    std::uint64_t Area() const { return MaxArea != 0 ? MaxArea : LxMaxPictureArea(); }
    // Both sides within 0..cLxMaxImageSide and Width x Height within Area().
    bool Fits(std::int64_t Width, std::int64_t Height) const;
    // 1, 2, 4 or 8: the largest reduction of a Width x Height picture that keeps
    // MinWidth x MinHeight (sides rounded up, as libjpeg does).
    int ScaleDenom(std::int64_t Width, std::int64_t Height) const;
    bool Aborted() const { return Abort != nullptr && Abort->load(std::memory_order_relaxed); }
};
