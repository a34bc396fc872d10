// Frame bitmap: size, copies, CopyRect rules, drawing and DIB exchange.
#include "lx/graphics/LxBitmap.h"
#include "lx/graphics/LxGraphicFuncs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Writes all four channels, alpha included, through the base class. Tests that compare whole
// 32-bit values thereby also check what happens to alpha.
void FillRandom(TLxMCustomBitmap& bmp, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < bmp.GetLength(); ++i)
        bmp.Data()[i] = static_cast<std::uint32_t>(rng());
}

TLxMBitmap RandomBitmap(int w, int h, unsigned seed)
{
    TLxMBitmap bmp(w, h);
    FillRandom(bmp, seed);
    return bmp;
}

// Rounds as the scaling code is expected to. In the default rounding mode ties go to the even
// number: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. Adding 0.5 and truncating would pick other
// source pixels at those ties.
int NearestIndex(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

TEST(LxBitmap, CreateResizeAndReset)
{
    TLxMBitmap empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetLength(), 0);

    TLxMBitmap bmp(4, 4);
    EXPECT_EQ(bmp.BytesPerLine(), 16);
    // 4 rows of 16 bytes: the size is in bytes, whereas GetLength counts pixels.
    EXPECT_EQ(bmp.GetSize(), 64);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bmp.Data()[i], 0u);
    bmp.Reset();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bmp.Data()[i], 0xFFFFFFFFu);

    // Resizing keeps the leading values of the flat array and zero-fills the rest.
    for (int i = 0; i < 16; ++i)
        bmp.Data()[i] = static_cast<std::uint32_t>(i + 1);
    // Cleared by hand so that the check below proves SetSize sets it.
    bmp.ModifiedData = false;
    // The values stay in place in the flat array, not in the picture: value 5 moves from pixel (0,
    // 1) to pixel (4, 0) when the width grows from 4 to 5.
    bmp.SetSize(5, 4);
    EXPECT_TRUE(bmp.ModifiedData);
    EXPECT_EQ(bmp.BytesPerLine(), 20);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bmp.Data()[i], static_cast<std::uint32_t>(i + 1));
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(bmp.Data()[i], 0u);
    // Shrinking keeps the first four values, so value 4 is now pixel (1, 1).
    bmp.SetSize(2, 2);
    EXPECT_EQ(bmp.GetLength(), 4);
    EXPECT_EQ(bmp.Data()[3], 4u);
    EXPECT_EQ(bmp.ClientRect(), Rect(0, 0, 2, 2));
    // Rows lie top to bottom without gaps, so row 1 begins one width, here 2 pixels, into the
    // data.
    EXPECT_EQ(bmp.ScanLine(1), bmp.Data() + 2);
    // Growing again within the memory of the larger picture: its old pixels are gone.
    bmp.SetSize(4, 4);
    EXPECT_EQ(bmp.Data()[3], 4u);
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(bmp.Data()[i], 0u) << i;
}

TEST(LxBitmap, CopiesAreDeepAndMovesEmptyTheSource)
{
    TLxMBitmap a = RandomBitmap(7, 5, 1);
    TLxMBitmap b(a);
    ASSERT_EQ(b.Width(), 7);
    ASSERT_EQ(b.Height(), 5);
    // Separate buffers with equal contents: a later change to one bitmap cannot reach the other.
    EXPECT_NE(a.Data(), b.Data());
    EXPECT_TRUE(std::equal(a.Data(), a.Data() + a.GetLength(), b.Data()));
    TLxMBitmap c;
    c = a;
    EXPECT_TRUE(std::equal(a.Data(), a.Data() + a.GetLength(), c.Data()));
    // Assign takes over the size of its source, so c shrinks from 7 x 5 to 2 x 3.
    c.Assign(TLxMBitmap(2, 3));
    EXPECT_EQ(c.Width(), 2);
    EXPECT_EQ(c.Height(), 3);
    TLxMBitmap d(std::move(b));
    EXPECT_EQ(d.Width(), 7);
    EXPECT_TRUE(b.IsEmpty()); // NOLINT(bugprone-use-after-move): the moved-from state is defined
}

TEST(LxBitmap, CopyRectOfSubRectangleChangesOnlyThosePixels)
{
    TLxMBitmap dest = RandomBitmap(100, 100, 2);
    TLxMBitmap src = RandomBitmap(100, 100, 3);
    const TLxMBitmap before(dest);
    // Right and bottom edges are exclusive, so both rectangles are 10 x 10. Source and destination
    // differ by 30 in x and in y, which gives the (x + 30, y + 30) in the check.
    dest.CopyRect(Rect(20, 30, 30, 40), src, Rect(50, 60, 60, 70));
    int changed = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool inside = x >= 20 && x < 30 && y >= 30 && y < 40;
            if (inside)
                EXPECT_EQ(dest.Pixel(x, y), src.Pixel(x + 30, y + 30)) << x << "," << y;
            else
                EXPECT_EQ(dest.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
            changed += dest.Pixel(x, y) != before.Pixel(x, y);
        }
    EXPECT_GT(changed, 90); // random pixels rarely coincide
}

TEST(LxBitmap, CopyRectTransparencySkipsIgnoreColor)
{
    TLxMBitmap dest(8, 8);
    dest.FillRect(dest.ClientRect(), clWhite);
    TLxMBitmap src(4, 4);
    // Indexes 0, 3, 6, 9, 12 and 15 get the colour to skip. The other ten pixels must be copied.
    for (int i = 0; i < 16; ++i)
        src.Data()[i] = (i % 3 == 0) ? 0xFF00FF00u : 0xFF102030u;
    dest.Draw(2, 2, src, true, 0xFF00FF00u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint32_t expected = ((y * 4 + x) % 3 == 0) ? 0xFFFFFFFFu : 0xFF102030u;
            EXPECT_EQ(dest.Pixel(x + 2, y + 2), expected);
        }
    // Scaled copies compare the source pixel too.
    TLxMBitmap big(16, 16);
    // An opaque background that differs from both source colours, so a skipped pixel is recognised
    // by 0xFF000000.
    big.FillRect(big.ClientRect(), clBlack);
    big.StretchDraw(big.ClientRect(), src, true, 0xFF00FF00u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Each destination step is 4 / 16 = 0.25 source pixels. At x = 15 that is 3.75,
            // rounded to 4 and clamped to the last column, 3.
            const std::uint32_t s =
                src.Pixel(std::min(NearestIndex(x * 0.25), 3), std::min(NearestIndex(y * 0.25), 3));
            EXPECT_EQ(big.Pixel(x, y), s == 0xFF00FF00u ? 0xFF000000u : s);
        }
}

TEST(LxBitmap, StretchDrawHalfUsesTwoPixelAverage)
{
    TLxMBitmap src = RandomBitmap(640, 480, 4);
    TLxMBitmap dest(320, 240);
    dest.StretchDraw(dest.ClientRect(), src); // sx = 2
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // The average is horizontal: pixel 2x and its right neighbour on source row 2y. Row 2y
            // + 1 does not contribute.
            const std::uint32_t a = src.Pixel(2 * x, 2 * y), b = src.Pixel(2 * x + 1, 2 * y);
            // Each channel is summed as an int and halved, rounding down, so 5 and 8 give 6. The
            // source alphas play no part in the result.
            const std::uint32_t expected =
                LxPixel(static_cast<std::uint8_t>(((a & 255) + (b & 255)) / 2),
                        static_cast<std::uint8_t>((((a >> 8) & 255) + ((b >> 8) & 255)) / 2),
                        static_cast<std::uint8_t>((((a >> 16) & 255) + ((b >> 16) & 255)) / 2));
            ASSERT_EQ(dest.Pixel(x, y), expected) << x << "," << y;
        }
}

TEST(LxBitmap, StretchDrawByLessThanOneAndAHalfTakesNearestPixel)
{
    TLxMBitmap src = RandomBitmap(640, 480, 5);
    // 640 / 500 and 480 / 375 are both 1.28. Below the averaging limit whole source pixels are
    // copied, so the comparison covers their alpha as well.
    TLxMBitmap dest(500, 375);
    dest.StretchDraw(dest.ClientRect(), src); // sx = sy = 1.28
    for (int y = 0; y < 375; ++y)
        for (int x = 0; x < 500; ++x)
            ASSERT_EQ(dest.Pixel(x, y),
                      src.Pixel(std::min(NearestIndex(x * 1.28), 639), std::min(NearestIndex(y * 1.28), 479)))
                << x << "," << y;
}

TEST(LxBitmap, ScalingRuleTable)
{
    struct Case
    {
        int sw, sh, dw, dh;
        // Whether two neighbours are averaged instead of one pixel being taken.
        bool average;
    };
    // Enlarging in either direction always takes single pixels.
    const Case cases[] = {{10, 10, 25, 25, false},  {300, 10, 100, 20, false}, {300, 40, 100, 40, true},
                          {150, 30, 100, 30, true}, {149, 30, 100, 30, false}, {7, 3, 2, 1, true}};
    // The table brackets the rule. 150 to 100 is a factor of 1.5 and averages, while 149 to 100 is
    // 1.49 and does not. 300 x 10 to 100 x 20 shrinks the width by 3 but enlarges the height, so
    // it takes single pixels. 300 x 40 to 100 x 40 keeps the height and averages.
    for (const Case& c : cases) {
        TLxMBitmap src = RandomBitmap(c.sw, c.sh, 6);
        TLxMBitmap dest(c.dw, c.dh);
        dest.StretchDraw(dest.ClientRect(), src);
        const double sx = static_cast<double>(c.sw) / c.dw, sy = static_cast<double>(c.sh) / c.dh;
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                // The clamp matters when enlarging: from 10 to 25 the step is 0.4, and x = 24
                // gives 9.6, which rounds to 10, one past the last column.
                const int cx = std::min(NearestIndex(x * sx), c.sw - 1),
                          cy = std::min(NearestIndex(y * sy), c.sh - 1);
                std::uint32_t expected = src.Pixel(cx, cy);
                if (c.average) {
                    // Clamped so that the right neighbour of the last column is that column itself
                    // rather than the first pixel of the next row.
                    const std::uint32_t b = src.Pixel(std::min(cx + 1, c.sw - 1), cy), a = expected;
                    expected =
                        LxPixel(static_cast<std::uint8_t>(((a & 255) + (b & 255)) / 2),
                                static_cast<std::uint8_t>((((a >> 8) & 255) + ((b >> 8) & 255)) / 2),
                                static_cast<std::uint8_t>((((a >> 16) & 255) + ((b >> 16) & 255)) / 2));
                }
                ASSERT_EQ(dest.Pixel(x, y), expected)
                    << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh << " at " << x << "," << y;
            }
    }
}

TEST(LxBitmap, CopyRectWithinTheSameBitmapReadsTheOldPixels)
{
    TLxMBitmap bmp = RandomBitmap(20, 20, 7);
    const TLxMBitmap old(bmp);
    // Source and destination overlap. Copying row by row from the top without care would read rows
    // that were just overwritten and repeat row 0 all the way down.
    bmp.CopyRect(Rect(0, 1, 20, 20), bmp, Rect(0, 0, 20, 19)); // shift down one row
    for (int y = 1; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(bmp.Pixel(x, y), old.Pixel(x, y - 1));
    // A fresh snapshot, because the shift above changed the bitmap and the next check needs the
    // state before the stretch.
    const TLxMBitmap shifted(bmp);
    bmp.StretchDraw(Rect(0, 0, 10, 10), bmp); // halves into its own top-left corner
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const std::uint32_t a = shifted.Pixel(2 * x, 2 * y), b = shifted.Pixel(2 * x + 1, 2 * y);
            // Averages four bytes at once, rounding down: the common bits plus half of the
            // differing bits. The mask clears the lowest bit of each byte so that the shift cannot
            // carry it into the byte below. For 5 and 8: 5 & 8 = 0, 5 ^ 8 = 13, masked 12, halved
            // 6. The final OR makes the pixel opaque.
            ASSERT_EQ(bmp.Pixel(x, y), ((a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1)) | 0xFF000000u)
                << x << "," << y;
        }
}

TEST(LxBitmap, CopyRectOutsideEitherBitmapDoesNothing)
{
    TLxMBitmap dest = RandomBitmap(10, 10, 8);
    const TLxMBitmap before(dest);
    TLxMBitmap src = RandomBitmap(10, 10, 9);
    dest.CopyRect(Rect(20, 20, 30, 30), src, src.ClientRect());
    // The source rectangle ends at (0, 0) exclusive, so it touches the bitmap's corner without
    // containing a pixel.
    dest.CopyRect(dest.ClientRect(), src, Rect(-10, -10, 0, 0));
    TLxMBitmap empty;
    dest.Draw(0, 0, empty);
    EXPECT_TRUE(std::equal(dest.Data(), dest.Data() + 100, before.Data()));
}

TEST(LxBitmap, RectangleDrawsClampedOutline)
{
    TLxMBitmap bmp(10, 10);
    const TColor color = 0x00332211; // $00BBGGRR: red 0x11, green 0x22, blue 0x33
    // Right and bottom are exclusive: the outline covers x from 2 to 5 and y from 3 to 7.
    bmp.Rectangle(2, 3, 6, 8, color);
    // LxPixel takes blue, green, red, the reverse of the byte order in TColor, whose lowest byte
    // is red.
    const std::uint32_t px = LxPixel(0x33, 0x22, 0x11);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool edge =
                (x >= 2 && x <= 5 && (y == 3 || y == 7)) || (y >= 3 && y <= 7 && (x == 2 || x == 5));
            EXPECT_EQ(bmp.Pixel(x, y), edge ? px : 0u) << x << "," << y;
        }
    TLxMBitmap clamp(4, 4);
    // The edges are pulled in to the border of the bitmap and drawn there, not cut off. Just the
    // inner 2 x 2 pixels stay 0.
    clamp.Rectangle(-5, -5, 100, 100, clWhite);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(clamp.Pixel(x, y), (x == 0 || x == 3 || y == 0 || y == 3) ? 0xFFFFFFFFu : 0u);
}

TEST(LxBitmap, FillRectClipsAndResolvesSystemColours)
{
    TLxMBitmap bmp(6, 4);
    // Clipped to x from 0 to 2 and y from 1 to 3. The colour 0x000000FF is red, which becomes
    // 0xFFFF0000 as an opaque pixel.
    bmp.FillRect(Rect(-2, 1, 3, 10), 0x000000FF);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(bmp.Pixel(x, y), (x < 3 && y >= 1) ? 0xFFFF0000u : 0u);
    bmp.FillRect(bmp.ClientRect(), clBtnFace);
    EXPECT_EQ(bmp.Pixel(0, 0), ColorToPixel(clBtnFace));
    EXPECT_EQ(bmp.Pixel(0, 0) >> 24, 255u);
    // A system colour resolves to a plain RGB value with an empty top byte; the alpha of 255 is
    // added when it is turned into a pixel.
    EXPECT_EQ(ColorToRGB(clBtnFace) & 0xFF000000u, 0u);
}

TEST(LxBitmap, GrayscaleKeepsAlpha)
{
    TLxMBitmap bmp(2, 1);
    // The plain mean of the three channels: (10 + 20 + 60) / 3 = 30. The second pixel shows that
    // it rounds down: 764 / 3 gives 254.
    bmp.Data()[0] = LxPixel(10, 20, 60, 7);
    bmp.Data()[1] = LxPixel(255, 255, 254, 200);
    bmp.Grayscale();
    EXPECT_EQ(bmp.Data()[0], LxPixel(30, 30, 30, 7));
    EXPECT_EQ(bmp.Data()[1], LxPixel(254, 254, 254, 200));
}

TEST(LxBitmap, AssignFromDIBLayouts)
{
    // 3 x 2 at 24 bits: rows of 9 bytes padded to 12.
    const std::uint8_t dib24[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                                    11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
    TLxMBitmap bmp;
    // The 0xEE bytes are padding and must not turn up in a pixel. Pixel (2, 1) starts at 12 + 6 =
    // 18, where 17, 18, 19 lie; a stride of 9 would read elsewhere.
    bmp.AssignFromDIB(24, 3, 2, dib24, false, false);
    EXPECT_EQ(bmp.Pixel(0, 0), LxPixel(1, 2, 3));
    EXPECT_EQ(bmp.Pixel(2, 1), LxPixel(17, 18, 19));
    bmp.AssignFromDIB(24, 3, 2, dib24, true, true); // bottom-up, red and blue swapped
    EXPECT_EQ(bmp.Pixel(0, 1), LxPixel(3, 2, 1));
    EXPECT_EQ(bmp.Pixel(2, 0), LxPixel(19, 18, 17));

    const std::uint8_t dib32[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // At 32 bits the last flag has no effect while the rows are top-down: the bytes stay 1, 2, 3,
    // 4. The next call, bottom-up, does swap them.
    bmp.AssignFromDIB(32, 2, 2, dib32, false, true); // top-down: rows as they are
    EXPECT_EQ(bmp.Pixel(0, 0), LxPixel(1, 2, 3, 4));
    bmp.AssignFromDIB(32, 2, 2, dib32, true, true);
    EXPECT_EQ(bmp.Pixel(0, 1), LxPixel(3, 2, 1, 4));
    EXPECT_EQ(bmp.Pixel(1, 0), LxPixel(15, 14, 13, 16));

    // 16 bits: bits 11-15 to the first byte, 5-10 to the second, 0-4 to the third.
    const std::uint16_t words[2] = {0xF800, 0x07E0}; // one row of 2 pixels, 4 bytes: no padding
    // 0xF800 has all five bits 11-15 set and 0x07E0 all six bits 5-10, so both field widths have
    // to expand to a full 255.
    bmp.AssignFromDIB(16, 2, 1, words, false, false);
    EXPECT_EQ(bmp.Pixel(0, 0), LxPixel(255, 0, 0));
    EXPECT_EQ(bmp.Pixel(1, 0), LxPixel(0, 255, 0));
    bmp.AssignFromDIB(16, 2, 1, words, false, true);
    EXPECT_EQ(bmp.Pixel(0, 0), LxPixel(0, 0, 255));
}

TEST(LxBitmap, DIB24RoundTrip)
{
    TLxMBitmap bmp = RandomBitmap(5, 3, 10);
    const std::vector<std::uint8_t> dib = bmp.GetDIB24();
    // 5 x 3 pixels of 3 bytes. The rows are packed: padding each 15-byte row to 16 would give 48.
    ASSERT_EQ(dib.size(), 45u);
    EXPECT_EQ(dib[3], static_cast<std::uint8_t>(bmp.Data()[1]));
    TLxMBitmap back(5, 3);
    back.SetDIB24(dib.data());
    // The 24-bit data has no alpha, and SetDIB24 fills in 255. Loading a BMP stream leaves 0 there
    // instead.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(back.Data()[i], bmp.Data()[i] | 0xFF000000u);
}
