#include "lx/graphics/LxGraphicFuncs.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Default values of the system colours ($00BBGGRR) by index, as a light
// desktop theme shows them; the visual style hook may override them.
constexpr std::array<TColor, 31> cSystemColors = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xF0F0F0, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xB4B4B4, 0xDBCDBF, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xD77800, 0xF0F0F0};

// Rotation works on square tiles so that both pictures stay in the cache.
constexpr int cTile = 32;

} // namespace

TColor ColorToRGB(TColor AColor)
{
    const TColor c = StyledColor(AColor);
    const TColor high = c & 0xFF000000u;
    if (high == 0xFF000000u || high == 0x80000000u) {
        const TColor index = c & 0xFFu;
        return index < cSystemColors.size() ? cSystemColors[index] : clBlack;
    }
    return c & 0x00FFFFFFu;
}

std::uint32_t ColorToPixel(TColor AColor)
{
    const TColor rgb = ColorToRGB(AColor);
    return LxPixel(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                   static_cast<std::uint8_t>(rgb));
}

void RotateBitmap(TLxMCustomBitmap& ABitmap, TLxRotation ARotation)
{
    const int w = ABitmap.Width(), h = ABitmap.Height();
    if (ARotation == TLxRotation::lxrNone || ABitmap.IsEmpty()) return;
    ABitmap.ModifiedData = true;
    if (ARotation == TLxRotation::lxr180) {
        // new (x, y) = old (W - 1 - x, H - 1 - y): the flat array reversed.
        std::reverse(ABitmap.Data(), ABitmap.Data() + ABitmap.GetLength());
        return;
    }
    const std::vector<std::uint32_t> old(ABitmap.Data(), ABitmap.Data() + ABitmap.GetLength());
    ABitmap.SetSize(h, w);
    std::uint32_t* dst = ABitmap.Data();
    const std::size_t nw = static_cast<std::size_t>(h); // new width
    for (int ty = 0; ty < h; ty += cTile) {
        const int yEnd = std::min(h, ty + cTile);
        for (int tx = 0; tx < w; tx += cTile) {
            const int xEnd = std::min(w, tx + cTile);
            for (int y = ty; y < yEnd; ++y) {
                const std::uint32_t* s =
                    old.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
                if (ARotation == TLxRotation::lxr90) {
                    // old (x, y) lands at new (H - 1 - y, x)
                    std::uint32_t* d = dst + static_cast<std::size_t>(h - 1 - y);
                    for (int x = tx; x < xEnd; ++x)
                        d[static_cast<std::size_t>(x) * nw] = s[x];
                } else {
                    // lxr270: old (x, y) lands at new (y, W - 1 - x)
                    std::uint32_t* d = dst + static_cast<std::size_t>(y);
                    for (int x = tx; x < xEnd; ++x)
                        d[static_cast<std::size_t>(w - 1 - x) * nw] = s[x];
                }
            }
        }
    }
}
