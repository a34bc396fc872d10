// Quarter-turn rotation of frame bitmaps.
#include "lx/graphics/LxBitmap.h"
#include "lx/graphics/LxGraphicFuncs.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Gives each pixel its own value: multiplying by an odd number modulo 2^32 maps different inputs
// to different results. A pixel that ends up in the wrong place therefore cannot match by chance.
TLxMBitmap Numbered(int w, int h)
{
    TLxMBitmap bmp(w, h);
    for (int i = 0; i < w * h; ++i)
        bmp.Data()[i] = static_cast<std::uint32_t>(i + 1) * 2654435761u;
    return bmp;
}

} // namespace

TEST(LxRotateBitmap, SmallPictures)
{
    TLxMBitmap sq(2, 2);
    sq.Data()[0] = 1; // top-left
    sq.Data()[1] = 2; // top-right
    sq.Data()[2] = 3; // bottom-left
    sq.Data()[3] = 4; // bottom-right
    // The quarter turn is clockwise: the left column, read from bottom to top, becomes the top
    // row, giving 3, 1.
    RotateBitmap(sq, TLxRotation::lxr90);
    EXPECT_EQ(sq.Width(), 2);
    EXPECT_EQ(sq.Pixel(0, 0), 3u); // old bottom-left
    EXPECT_EQ(sq.Pixel(1, 0), 1u);
    EXPECT_EQ(sq.Pixel(0, 1), 4u);
    EXPECT_EQ(sq.Pixel(1, 1), 2u);

    TLxMBitmap row(3, 1);
    row.Data()[0] = 10;
    row.Data()[1] = 20;
    row.Data()[2] = 30;
    RotateBitmap(row, TLxRotation::lxr90);
    ASSERT_EQ(row.Width(), 1);
    ASSERT_EQ(row.Height(), 3);
    // The line length must follow the new width: one pixel of 4 bytes instead of three.
    EXPECT_EQ(row.BytesPerLine(), 4);
    EXPECT_EQ(row.Pixel(0, 0), 10u); // old left pixel at the top
    EXPECT_EQ(row.Pixel(0, 2), 30u);

    // Starts as a row and becomes a column through the turn. The middle pixel keeps the 0 from the
    // constructor and is not checked.
    TLxMBitmap col(3, 1);
    col.Data()[0] = 10;
    col.Data()[2] = 30;
    // Three clockwise quarter turns equal one counterclockwise, so the right end comes out at the
    // top.
    RotateBitmap(col, TLxRotation::lxr270);
    EXPECT_EQ(col.Pixel(0, 0), 30u);
    EXPECT_EQ(col.Pixel(0, 2), 10u);
}

TEST(LxRotateBitmap, MatchesTheMappingForEverySize)
{
    // Sizes on both sides of the rotation's 32-pixel tiles.
    const int sizes[][2] = {{1, 1}, {5, 3}, {3, 5}, {32, 32}, {33, 65}, {70, 31}, {64, 1}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        const TLxMBitmap old = Numbered(w, h);
        for (const TLxRotation r :
             {TLxRotation::lxr90, TLxRotation::lxr180, TLxRotation::lxr270, TLxRotation::lxrNone}) {
            TLxMBitmap bmp(old);
            RotateBitmap(bmp, r);
            // Only quarter turns exchange width and height; a half turn and no turn keep them.
            const bool quarter = r == TLxRotation::lxr90 || r == TLxRotation::lxr270;
            ASSERT_EQ(bmp.Width(), quarter ? h : w);
            ASSERT_EQ(bmp.Height(), quarter ? w : h);
            for (int y = 0; y < bmp.Height(); ++y)
                for (int x = 0; x < bmp.Width(); ++x) {
                    std::uint32_t expected = 0;
                    switch (r) {
                    case TLxRotation::lxr90:
                        // Maps a new position back to the old one. In a 5 x 3 picture turned by 90
                        // degrees, the new (0, 0) reads the old (0, 2), the bottom-left corner.
                        expected = old.Pixel(y, h - 1 - x);
                        break;
                    case TLxRotation::lxr180:
                        // Both axes are mirrored, so the new (0, 0) reads the old bottom-right
                        // corner.
                        expected = old.Pixel(w - 1 - x, h - 1 - y);
                        break;
                    case TLxRotation::lxr270:
                        // In a 5 x 3 picture the new (0, 0) reads the old (4, 0), the top-right
                        // corner.
                        expected = old.Pixel(w - 1 - y, x);
                        break;
                    case TLxRotation::lxrNone:
                        expected = old.Pixel(x, y);
                        break;
                    }
                    ASSERT_EQ(bmp.Pixel(x, y), expected)
                        << w << "x" << h << " rotation " << static_cast<int>(r) << " at " << x << "," << y;
                }
        }
    }
}

TEST(LxRotateBitmap, QuarterTurnsCompose)
{
    const TLxMBitmap old = Numbered(13, 7);
    TLxMBitmap bmp(old);
    // The first turn makes 13 x 7 into 7 x 13 and the second restores it, so the result can be
    // compared with a half turn directly.
    RotateBitmap(bmp, TLxRotation::lxr90);
    RotateBitmap(bmp, TLxRotation::lxr90);
    TLxMBitmap half(old);
    RotateBitmap(half, TLxRotation::lxr180);
    ASSERT_EQ(bmp.Width(), half.Width());
    EXPECT_TRUE(std::equal(bmp.Data(), bmp.Data() + bmp.GetLength(), half.Data()));
    // Two turns of 270 degrees add up to another half turn. Together with the one already made,
    // this is a full circle and must give back the original pixels.
    RotateBitmap(bmp, TLxRotation::lxr270);
    RotateBitmap(bmp, TLxRotation::lxr270);
    EXPECT_TRUE(std::equal(bmp.Data(), bmp.Data() + bmp.GetLength(), old.Data()));
}
