/*
 * Checks how TLxMotionDetector turns the difference between a frame and a reference picture into
 * rectangles. The tests paint squares on a flat scene, run DetectChanges, and compare the
 * rectangles left by ValidRects with coordinates worked out by hand. By default detection runs on
 * a reduced working picture and the results are scaled back to frame pixels. A detector carries
 * state from one call to the next, so a test either reuses one on purpose or creates a new one for
 * an independent result.
 */
#include "lx/pipeline/LxMotionDetector.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Two scenes of one size are identical, so any difference a test sees comes from what Square
// painted.
TLxMBitmap Scene(int W, int H)
{
    TLxMBitmap bmp(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) bmp.SetPixel(x, y, LxPixel(60, 80, 100));
    return bmp;
}

// Covers X to X + W - 1 and Y to Y + H - 1, with no clipping here: callers keep the square inside
// the bitmap.
void Square(TLxMBitmap& bmp, int X, int Y, int W, int H, uint32_t color = LxPixel(255, 255, 255))
{
    for (int y = Y; y < Y + H; ++y)
        for (int x = X; x < X + W; ++x) bmp.SetPixel(x, y, color);
}

// The count bounds the slots to look at, not the usable rectangles, so invalid slots are filtered
// out. Because det is taken by reference, a DetectChanges call written as the second argument has
// finished before the slots are read.
std::vector<TRect> ValidRects(const TLxMotionDetector& det, int count)
{
    std::vector<TRect> out;
    for (int i = 0; i < count; ++i)
        if (det.IsRectValid(i)) out.push_back(det.GetRect(i));
    return out;
}

struct SizeCase
{
    int W, H, w, h;
};

TEST(LxMotionDetector, WorkingSizes)
{
    // The expected sizes are the frame divided by 1, 2, 4 or 8 on both sides: 1920 x 1080 gives
    // 240 x 135, an eighth. An empty width leaves the size unchanged.
    const SizeCase cases[] = {{640, 480, 320, 240}, {1280, 720, 320, 180}, {1920, 1080, 240, 135},
                              {352, 288, 176, 144}, {640, 320, 320, 160}, {320, 240, 320, 240},
                              {480, 640, 240, 320}, {0, 480, 0, 480}};
    for (const SizeCase& c : cases) {
        // Starting at -1 exposes an output that was never written, since 0 is a valid answer in
        // the last case.
        int w = -1, h = -1;
        TLxMotionDetector::AutoWorkingSize(c.W, c.H, w, h);
        EXPECT_EQ(w, c.w) << c.W << "x" << c.H;
        EXPECT_EQ(h, c.h) << c.W << "x" << c.H;
    }
    TLxMotionDetector det;
    det.SetChangedAreaProcessingMode(TLxChangedAreaProcessingMode::lxcapmOriginalSize);
    int w, h;
    det.WorkingSize(1920, 1080, w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
}

TEST(LxMotionDetector, StillSceneReportsNothing)
{
    TLxMotionDetector det;
    TLxMBitmap ref = Scene(640, 480), frame = Scene(640, 480);
    std::unique_ptr<TLxMBitmap> mask;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(det.DetectChanges(frame, ref, mask), 0) << "frame " << i;
        EXPECT_EQ(mask, nullptr);
    }
}

TEST(LxMotionDetector, SmallSquareIsWidenedScaledAndKeptOneMoreFrame)
{
    TLxMotionDetector det;
    TLxMBitmap ref = Scene(640, 480);
    TLxMBitmap moved = Scene(640, 480);
    // Halved, this spans 150 to 155 across and 100 to 105 down. Ten more on each side gives 140 to
    // 165 and 90 to 115, which doubles to the expected rectangle.
    Square(moved, 300, 200, 10, 10);
    std::unique_ptr<TLxMBitmap> mask;

    int n = det.DetectChanges(moved, ref, mask);
    std::vector<TRect> rects = ValidRects(det, n);
    ASSERT_EQ(rects.size(), 1u);
    // 5 x 5 working pixels at (150, 100), widened to 25 x 25 around its centre, times 2.
    EXPECT_EQ(rects[0], Rect(280, 180, 330, 230));

    // Still again: the rectangle is reported once more, then no longer.
    TLxMBitmap still = Scene(640, 480);
    // Must be the same detector: the repeated rectangle comes from what it remembers of the
    // previous call.
    n = det.DetectChanges(still, ref, mask);
    rects = ValidRects(det, n);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], Rect(280, 180, 330, 230));
    EXPECT_EQ(ValidRects(det, det.DetectChanges(still, ref, mask)).size(), 0u);
}

TEST(LxMotionDetector, RegionOfThreeWorkingPixelsIsDropped)
{
    TLxMotionDetector det;
    TLxMBitmap ref = Scene(640, 480), frame = Scene(640, 480);
    Square(frame, 300, 200, 6, 1); // 3 x 1 working pixels
    std::unique_ptr<TLxMBitmap> mask;
    EXPECT_EQ(ValidRects(det, det.DetectChanges(frame, ref, mask)).size(), 0u);

    // Ten working pixels are enough.
    TLxMotionDetector det2;
    // Paints over the earlier 6 x 1 strip, so the frame holds a single region of 10 x 1 working
    // pixels.
    Square(frame, 300, 200, 20, 1);
    EXPECT_EQ(ValidRects(det2, det2.DetectChanges(frame, ref, mask)).size(), 1u);
}

TEST(LxMotionDetector, MoreThanMaxChangeAreaCountCollapsesIntoTheWholePicture)
{
    auto detect = [](int blobs) {
        TLxMotionDetector det;
        TLxMBitmap ref = Scene(640, 480), frame = Scene(640, 480);
        // 4 x 4 working pixels each, far enough apart that no two merge early.
        for (int i = 0; i < blobs; ++i) Square(frame, 20 + (i % 8) * 76, 20 + (i / 8) * 110, 8, 8);
        std::unique_ptr<TLxMBitmap> mask;
        const int n = det.DetectChanges(frame, ref, mask);
        return ValidRects(det, n);
    };
    const std::vector<TRect> many = detect(31);
    ASSERT_EQ(many.size(), 1u);
    // The whole picture ends at its last pixel (639, 479), whereas a blob's rectangle ends one
    // past its last changed pixel.
    EXPECT_EQ(many[0], Rect(0, 0, 639, 479));
    // 30 stay separate rectangles (widened; neighbours may touch and merge).
    const std::vector<TRect> limit = detect(30);
    ASSERT_GT(limit.size(), 1u);
    for (const TRect& r : limit) EXPECT_NE(r, Rect(0, 0, 639, 479));
}

TEST(LxMotionDetector, TouchingBlobsMergeFarOnesDoNot)
{
    TLxMBitmap ref = Scene(640, 480);
    std::unique_ptr<TLxMBitmap> mask;
    {
        // Two 60 x 60 blobs two frame pixels (one working pixel) apart.
        TLxMotionDetector det;
        TLxMBitmap frame = Scene(640, 480);
        Square(frame, 100, 100, 60, 60);
        Square(frame, 162, 100, 60, 60);
        const std::vector<TRect> r = ValidRects(det, det.DetectChanges(frame, ref, mask));
        ASSERT_EQ(r.size(), 1u);
        // Each blob is 30 working pixels wide, above the 25 minimum, so neither is widened. They
        // span 50 to 80 and 81 to 111; the union 50 to 111 doubles to 100 to 222.
        EXPECT_EQ(r[0], Rect(100, 100, 222, 160));
    }
    {
        TLxMotionDetector det;
        TLxMBitmap frame = Scene(640, 480);
        Square(frame, 20, 20, 60, 60);
        Square(frame, 400, 300, 60, 60);
        EXPECT_EQ(ValidRects(det, det.DetectChanges(frame, ref, mask)).size(), 2u);
    }
}

TEST(LxMotionDetector, RectangleRules)
{
    EXPECT_TRUE(LxRectVoid(TRect{}));
    EXPECT_TRUE(LxRectVoid(Rect(5, 5, 4, 9)));
    EXPECT_FALSE(LxRectVoid(Rect(5, 5, 5, 9))); // a line is not void
    EXPECT_TRUE(LxRectsOverlap(Rect(0, 0, 5, 5), Rect(5, 0, 10, 5)));   // shared edge
    EXPECT_FALSE(LxRectsOverlap(Rect(0, 0, 5, 5), Rect(5, 5, 10, 10))); // corner only
    EXPECT_TRUE(LxRectsTouch(Rect(0, 0, 5, 5), Rect(6, 0, 11, 5)));     // one pixel apart
    EXPECT_FALSE(LxRectsTouch(Rect(0, 0, 5, 5), Rect(7, 0, 12, 5)));
    // A void operand is ignored; otherwise the zero rectangle would pull the union's corner to (0,
    // 0).
    EXPECT_EQ(LxRectUnion(TRect{}, Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
    EXPECT_EQ(LxRectUnion(Rect(0, 0, 2, 2), Rect(5, 1, 6, 9)), Rect(0, 0, 6, 9));
}

TEST(LxMotionDetector, OriginalSizeModeWorksOnTheFrames)
{
    TLxMotionDetector det;
    det.SetChangedAreaProcessingMode(TLxChangedAreaProcessingMode::lxcapmOriginalSize);
    TLxMBitmap ref = Scene(640, 480), frame = Scene(640, 480);
    Square(frame, 300, 200, 10, 10);
    std::unique_ptr<TLxMBitmap> mask;
    const std::vector<TRect> r = ValidRects(det, det.DetectChanges(frame, ref, mask));
    ASSERT_EQ(r.size(), 1u);
    // The 15 extra pixels split unevenly: 8 go left and above, 7 right and below.
    EXPECT_EQ(r[0], Rect(292, 192, 317, 217)); // widened to 25 x 25, not scaled

    // A reference of another size leaves the mask as it was: the same change again.
    TLxMBitmap small = Scene(320, 240);
    const std::vector<TRect> again = ValidRects(det, det.DetectChanges(frame, small, mask));
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0], Rect(292, 192, 317, 217));
}

TEST(LxMotionDetector, ThresholdForms)
{
    TLxMBitmap ref = Scene(640, 480);
    std::unique_ptr<TLxMBitmap> mask;
    // Blue (byte 0) up by 20: mean difference 6.
    TLxMBitmap frame = Scene(640, 480);
    // Only one channel differs, by 20, and 20 / 3 is 6 in whole numbers.
    Square(frame, 300, 200, 40, 40, LxPixel(80, 80, 100));
    {
        TLxMotionDetector det; // mean threshold 8: 6 is not a change
        EXPECT_EQ(ValidRects(det, det.DetectChanges(frame, ref, mask)).size(), 0u);
    }
    {
        TLxMotionDetector det;
        det.SetPixelColorThreshold(5);
        EXPECT_EQ(ValidRects(det, det.DetectChanges(frame, ref, mask)).size(), 1u);
    }
    {
        // Per channel: byte 0 is compared with PixelColorThresholdR.
        TLxMotionDetector det;
        // A threshold of -1 switches from the mean to the separate channel limits. The comparison
        // is strict: a difference of 20 exceeds 19 but not 20.
        det.SetPixelColorThreshold(-1);
        det.PixelColorThresholdR = 19;
        EXPECT_EQ(ValidRects(det, det.DetectChanges(frame, ref, mask)).size(), 1u);
        TLxMotionDetector det2;
        det2.SetPixelColorThreshold(-1);
        det2.PixelColorThresholdR = 20;
        EXPECT_EQ(ValidRects(det2, det2.DetectChanges(frame, ref, mask)).size(), 0u);
    }
}

TEST(LxMotionDetector, TestModePaintsTheMask)
{
    TLxMotionDetector det;
    det.SetTestMode(TLxBoundsTestMode::lxstmChangedFragments);
    TLxMBitmap ref = Scene(640, 480), frame = Scene(640, 480);
    Square(frame, 300, 200, 40, 40);
    std::unique_ptr<TLxMBitmap> mask;
    // In this mode the caller receives a mask at frame size, although the rectangles stay in
    // working pixels.
    EXPECT_EQ(det.DetectChanges(frame, ref, mask), 1);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Width(), 640);
    EXPECT_EQ(mask->Height(), 480);
    // Inside the change: (mean difference, 204, 204); far away: black with alpha 255.
    const uint32_t inside = mask->Pixel(320, 220);
    EXPECT_EQ((inside >> 8) & 0xFF, 204u);
    EXPECT_EQ((inside >> 16) & 0xFF, 204u);
    EXPECT_GT(inside & 0xFF, 0u);
    EXPECT_EQ(mask->Pixel(10, 400), 0xFF000000u);
    // Results are in working coordinates.
    const std::vector<TRect> r = ValidRects(det, det.Count());
    ASSERT_EQ(r.size(), 1u);
    // 20 x 20 working pixels at (150, 100), widened to 25 x 25, not scaled back.
    EXPECT_EQ(r[0], Rect(147, 97, 172, 122));
}

} // namespace
