/*
 * Holds the process-wide area bound in an atomic that Fits reaches through Area() when MaxArea is
 * 0.
 */
#include "lx/graphics/LxPictureLimits.h"

#include "lx/graphics/LxCustomBitmap.h"

namespace {

std::atomic<std::uint64_t> gMaxPictureArea{cLxDefaultMaxPictureArea};

} // namespace

std::uint64_t LxMaxPictureArea()
{
    return gMaxPictureArea.load(std::memory_order_relaxed);
}

void SetLxMaxPictureArea(std::uint64_t Pixels)
{
    gMaxPictureArea.store(Pixels != 0 ? Pixels : cLxDefaultMaxPictureArea, std::memory_order_relaxed);
}

int TLxPictureLimits::ScaleDenom(std::int64_t Width, std::int64_t Height) const
{
    if (MinWidth <= 0 || MinHeight <= 0) return 1;
    // 1920 x 1080 with a minimum of 600 x 300: 8 gives width 240, 4 gives 480, 2 gives 960 x 540,
    // so 2.
    for (int d = 8; d > 1; d /= 2)
        if ((Width + d - 1) / d >= MinWidth && (Height + d - 1) / d >= MinHeight) return d;
    return 1;
}

bool TLxPictureLimits::Fits(std::int64_t Width, std::int64_t Height) const
{
    // Must precede the casts below: a negative side would turn into a huge unsigned value.
    if (Width < 0 || Height < 0 || Width > cLxMaxImageSide || Height > cLxMaxImageSide) return false;
    return static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(Height) <= Area();
}
