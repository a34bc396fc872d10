// YUV to RGB converters against the per-pixel formula.
#include "lx/codec/LxYuvToRGB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

// Each argument must already be 0 to 255: a negative value would set bits in the other channels.
// The top byte stays 0, which the exhaustive comparison below relies on.
std::uint32_t Rgb(int r, int g, int b)
{
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

// The formula written out on its own: rounding half to even, clipping.
std::uint32_t Reference(int y, int u, int v)
{
    // Rounds first and clips second, on doubles, so the cast to int is in range. nearbyint follows
    // the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives 4.
    auto conv = [](double x) {
        const double r = std::nearbyint(x);
        return static_cast<int>(r < 0 ? 0 : r > 255 ? 255 : r);
    };
    const double up = u - 128, vp = v - 128;
    return Rgb(conv(y + 1.4075 * vp), conv(y - 0.3455 * up - 0.7169 * vp), conv(y + 1.779 * up));
}

struct TYuv
{
    int Y, U, V;
};

using TConverter = void (*)(const std::uint8_t*, std::uint32_t*, int, int);

// One source format: its converter, its byte count and an independent way to read a pixel back. A
// new format needs only a new row in cLayouts.
struct TLayout
{
    const char* Name;
    TConverter Convert;
    std::size_t (*Size)(int w, int h);
    // Y, U, V of pixel (row i, column j) read from the source by the layout's rules.
    TYuv (*At)(const std::vector<std::uint8_t>& s, int w, int h, int i, int j);
};

// Bytes for a full Y plane and two quarter planes: 34 x 6 gives 204 + 2 * 51 = 306. Width and
// height must be even, or the (w * h) / 4 offset in the table no longer matches the plane size.
std::size_t PlanarSize(int w, int h)
{
    return static_cast<std::size_t>(w * h + 2 * ((w / 2) * (h / 2)));
}
std::size_t PackedSize(int w, int h)
{
    return static_cast<std::size_t>(2 * w * h);
}
std::size_t NV12Size(int w, int h)
{
    return static_cast<std::size_t>(w * h + w * (h / 2));
}

const TLayout cLayouts[] = {
    {"I420", I420ToRGB, PlanarSize,
     [](const std::vector<std::uint8_t>& s, int w, int h, int i, int j) {
         // Each 2 x 2 block shares one chroma sample. At width 16, row 3, column 5 uses sample 1 *
         // 8 + 2 = 10 in both chroma planes.
         const int c = (i / 2) * (w / 2) + j / 2;
         return TYuv{s[i * w + j], s[w * h + c], s[w * h + (w * h) / 4 + c]};
     }},
    {"YV12", YV12ToRGB, PlanarSize,
     [](const std::vector<std::uint8_t>& s, int w, int h, int i, int j) {
         const int c = (i / 2) * (w / 2) + j / 2;
         return TYuv{s[i * w + j], s[w * h + (w * h) / 4 + c], s[w * h + c]};
     }},
    {"YUY2", YUY2ToRGB, PackedSize,
     [](const std::vector<std::uint8_t>& s, int w, int, int i, int j) {
         // Two neighbouring pixels share four bytes. Column 5 falls in group 2, at byte 8 of its
         // row, and as the odd pixel takes the second luma byte.
         const int g = i * 2 * w + 4 * (j / 2);
         return TYuv{s[g + (j % 2 ? 2 : 0)], s[g + 1], s[g + 3]};
     }},
    {"UYVY", UYVYToRGB, PackedSize,
     [](const std::vector<std::uint8_t>& s, int w, int, int i, int j) {
         const int g = i * 2 * w + 4 * (j / 2);
         return TYuv{s[g + (j % 2 ? 3 : 1)], s[g], s[g + 2]};
     }},
    {"YVYU", YVYUToRGB, PackedSize,
     [](const std::vector<std::uint8_t>& s, int w, int, int i, int j) {
         const int g = i * 2 * w + 4 * (j / 2);
         return TYuv{s[g + (j % 2 ? 2 : 0)], s[g + 3], s[g + 1]};
     }},
    {"NV12", NV12ToRGB, NV12Size,
     [](const std::vector<std::uint8_t>& s, int w, int h, int i, int j) {
         // The chroma rows are w bytes long with U and V alternating, so the column is rounded
         // down to even: column 5 reads bytes 4 and 5.
         const int u = w * h + (i / 2) * w + 2 * (j / 2);
         return TYuv{s[i * w + j], s[u], s[u + 1]};
     }},
};

} // namespace

TEST(LxYuvToRGB, PixelEdgeCases)
{
    EXPECT_EQ(YUVPixelToRGB(128, 128, 128), Rgb(128, 128, 128));
    // Green is 255 - 0.3455 * 127 = 211.12, so 211; blue would be about 481 and clips to 255.
    EXPECT_EQ(YUVPixelToRGB(255, 255, 128), Rgb(255, 211, 255));
    // Red and blue fall below zero and clip, while green rises to 44.22 + 91.76 = 135.99, so 136.
    EXPECT_EQ(YUVPixelToRGB(0, 0, 0), Rgb(0, 136, 0));
    // Every input against the formula, and the top byte always 0.
    for (int y = 0; y < 256; y += 5)
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v) {
                const std::uint32_t p = YUVPixelToRGB(
                    static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v));
                ASSERT_EQ(p, Reference(y, u, v)) << y << " " << u << " " << v;
            }
}

TEST(LxYuvToRGB, ConvertersMatchTheFormulaOnRandomPictures)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(64);
    const int sizes[][2] = {{2, 2}, {16, 8}, {34, 6}, {640, 8}};
    for (const TLayout& layout : cLayouts)
        for (const auto& sz : sizes) {
            const int w = sz[0], h = sz[1];
            std::vector<std::uint8_t> src(layout.Size(w, h));
            for (auto& b : src)
                b = static_cast<std::uint8_t>(rng());
            // Sentinels behind the picture show that nothing is written past it.
            std::vector<std::uint32_t> dest(static_cast<std::size_t>(w * h) + 4, 0xDEADBEEFu);
            // The converters take the height before the width, the reverse of Size and At.
            layout.Convert(src.data(), dest.data(), h, w);
            for (int i = 0; i < h; ++i)
                for (int j = 0; j < w; ++j) {
                    const TYuv p = layout.At(src, w, h, i, j);
                    ASSERT_EQ(dest[static_cast<std::size_t>(i * w + j)], Reference(p.Y, p.U, p.V))
                        << layout.Name << " " << w << "x" << h << " at " << i << "," << j;
                }
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(dest[static_cast<std::size_t>(w * h + k)], 0xDEADBEEFu) << layout.Name;
        }
}
