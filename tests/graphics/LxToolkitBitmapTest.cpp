// Exchange between the frame bitmap and the toolkit bitmap TBitmap.
#include "lx/graphics/LxBitmap.h"

#include <gtest/gtest.h>

namespace {

TBitmap Bgr24(int w, int h)
{
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y + 100);
        }
    return b;
}

} // namespace

TEST(LxToolkitBitmap, RowsArePaddedToFourBytes)
{
    EXPECT_EQ(TBitmap(3, 2, TPixelFormat::pf24bit).RowStride(), 12);
    EXPECT_EQ(TBitmap(5, 2, TPixelFormat::pf8bit).RowStride(), 8);
    EXPECT_EQ(TBitmap(3, 2, TPixelFormat::pf32bit).RowStride(), 12);
    TBitmap b = Bgr24(3, 2);
    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(b.ScanLine(1)[4 * 2 + 2], 103);
    EXPECT_EQ(b.ScanLine(1)[4 * 2 + 3], 255);
    b.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(b.ScanLine(1)[2], (2 + 1 + 103) / 3);
}

TEST(LxToolkitBitmap, AssignBitmapByPixelFormat)
{
    const TBitmap b24 = Bgr24(5, 3);
    TLxMBitmap bmp;
    bmp.AssignBitmap(b24, false, false);
    ASSERT_EQ(bmp.Width(), 5);
    EXPECT_EQ(bmp.Pixel(4, 2), LxPixel(4, 2, 106));
    bmp.AssignBitmap(b24, true, false); // rows read bottom-up
    EXPECT_EQ(bmp.Pixel(4, 0), LxPixel(4, 2, 106));

    TBitmap b8(3, 2, TPixelFormat::pf8bit);
    b8.ScanLine(0)[1] = 77;
    b8.ScanLine(1)[2] = 9;
    bmp.AssignBitmap(b8, false, false);
    EXPECT_EQ(bmp.Pixel(1, 0), LxPixel(77, 77, 77));
    bmp.AssignBitmap(b8, true, false);
    EXPECT_EQ(bmp.Pixel(2, 0), LxPixel(9, 9, 9));

    TBitmap b32(2, 2, TPixelFormat::pf32bit);
    b32.ScanLine(1)[4] = 1;
    b32.ScanLine(1)[7] = 33;            // alpha copied as it is
    bmp.AssignBitmap(b32, true, false); // Invert does not apply to 32 bits
    EXPECT_EQ(bmp.Pixel(1, 1), LxPixel(1, 0, 0, 33));

    const TLxMBitmap fromCtor(b24);
    EXPECT_EQ(fromCtor.Pixel(1, 1), LxPixel(1, 1, 102));
}

TEST(LxToolkitBitmap, AssignToWrites24BitRows)
{
    TLxMBitmap bmp(3, 2);
    bmp.SetPixel(2, 1, LxPixel(10, 20, 30, 40));
    TBitmap dest(1, 1, TPixelFormat::pf32bit);
    bmp.AssignTo(dest);
    EXPECT_EQ(dest.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(dest.Width(), 3);
    ASSERT_EQ(dest.Height(), 2);
    const std::uint8_t* p = dest.ScanLine(1) + 6;
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 30);

    // A bare frame bitmap cannot assign itself to a toolkit bitmap.
    TLxMCustomBitmap plain(2, 2);
    EXPECT_THROW(plain.AssignTo(dest), EConvertError);
}

TEST(LxToolkitBitmap, CachedBitmapFollowsTheFlags)
{
    TLxMBitmap bmp(4, 4);
    bmp.SetPixel(0, 0, LxPixel(1, 2, 3));
    TBitmap* cached = bmp.GetBitmap();
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->ScanLine(0)[2], 3);
    EXPECT_FALSE(bmp.ModifiedData);
    EXPECT_EQ(bmp.GetBitmap(), cached); // owned and kept

    // Changed pixels refresh the cached copy only when flagged.
    bmp.SetPixel(0, 0, LxPixel(9, 9, 9));
    EXPECT_EQ(bmp.GetBitmap()->ScanLine(0)[0], 1);
    bmp.ModifiedData = true;
    EXPECT_EQ(bmp.GetBitmap()->ScanLine(0)[0], 9);

    // Drawing on the cached copy: Update pulls it in (CopyRect does so on its source).
    cached->ScanLine(3)[9] = 200;
    bmp.Modified = true;
    TLxMBitmap dest(4, 4);
    dest.CopyRect(dest.ClientRect(), bmp, bmp.ClientRect());
    EXPECT_EQ(bmp.Pixel(3, 3) & 0xFFu, 200u);
    EXPECT_EQ(dest.Pixel(3, 3) & 0xFFu, 200u);
    EXPECT_FALSE(bmp.Modified);

    bmp.SetPixel(1, 1, LxPixel(5, 5, 5));
    bmp.ModifiedData = true;
    bmp.Update(); // pushes the pixels out
    EXPECT_EQ(cached->ScanLine(1)[3], 5);
    cached->ScanLine(1)[3] = 6;
    bmp.UpdateData();
    EXPECT_EQ(bmp.Pixel(1, 1) & 0xFFu, 6u);
}

TEST(LxToolkitBitmap, DrawAndStretchDrawToolkitBitmaps)
{
    TLxMBitmap bmp(10, 10);
    bmp.Draw(2, 3, Bgr24(4, 4));
    EXPECT_EQ(bmp.Pixel(2, 3), LxPixel(0, 0, 100));
    EXPECT_EQ(bmp.Pixel(5, 6), LxPixel(3, 3, 106));
    EXPECT_EQ(bmp.Pixel(6, 6), 0u);
    bmp.StretchDraw(bmp.ClientRect(), Bgr24(5, 5)); // enlarging: nearest pixels
    EXPECT_EQ(bmp.Pixel(9, 9), LxPixel(4, 4, 108));
}
