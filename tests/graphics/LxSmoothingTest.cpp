// Temporal smoothing of frame bitmaps: running sums of the last three
// frames, restart on a scene change or after a 100 ms gap.
#include "lx/graphics/LxBitmap.h"
#include "lx/graphics/LxGraphicFuncs.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// A bitmap whose smoothing clock the test sets.
class TClockBitmap : public TLxMBitmap
{
  public:
    // Time in milliseconds. It moves only when a test changes it, so the gap between two frames is
    // exact and does not depend on how fast the test runs.
    std::uint32_t Now = 5000;

  protected:
    std::uint32_t SmoothTick() const override { return Now; }
};

// Channels in 0..200 so that F + 40 stays within a byte.
TLxMBitmap Frame(int w, int h, unsigned seed)
{
    TLxMBitmap f(w, h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 200);
    for (int i = 0; i < f.GetLength(); ++i)
        f.Data()[i] = LxPixel(static_cast<std::uint8_t>(d(rng)), static_cast<std::uint8_t>(d(rng)),
                              static_cast<std::uint8_t>(d(rng)), static_cast<std::uint8_t>(d(rng)));
    return f;
}

// Adds delta to all four channels, alpha included. The cast wraps at 256, so the caller keeps the
// sum in range: 200 + 50 still fits.
std::uint32_t AddAll(std::uint32_t p, int delta)
{
    return LxPixel(
        static_cast<std::uint8_t>((p & 255) + delta), static_cast<std::uint8_t>(((p >> 8) & 255) + delta),
        static_cast<std::uint8_t>(((p >> 16) & 255) + delta), static_cast<std::uint8_t>((p >> 24) + delta));
}

// Returns a changed copy and leaves f alone. With everyNth = 20, just the pixels 0, 20, 40 and so
// on are shifted.
TLxMBitmap Shifted(const TLxMBitmap& f, int delta, int everyNth = 1)
{
    TLxMBitmap g(f);
    for (int i = 0; i < g.GetLength(); i += everyNth)
        g.Data()[i] = AddAll(g.Data()[i], delta);
    return g;
}

// Starts each test with the average full: three equal frames F, whose mean is F itself. One
// further frame then replaces one of the three, so adding d to it moves the output by d / 3,
// rounded down.
class LxSmoothing : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        out.SetSmoothImage(true);
        F = Frame(100, 100, 11);
        for (int i = 0; i < 3; ++i)
            Feed(F, 10);
        ASSERT_EQ(out.SmoothCount(), 3);
        ExpectAll(out, [&](int i) { return F.Data()[i]; });
    }

    void Feed(const TLxMBitmap& frame, std::uint32_t afterMs)
    {
        // The clock has to move before Assign, since the bitmap reads it while taking the frame.
        out.Now += afterMs;
        out.Assign(frame);
    }

    // Stops at the first wrong pixel, which avoids thousands of messages. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    template <typename Fn> static void ExpectAll(const TLxMBitmap& bmp, Fn expected)
    {
        for (int i = 0; i < bmp.GetLength(); ++i)
            ASSERT_EQ(bmp.Data()[i], expected(i)) << "pixel " << i;
    }

    TClockBitmap out;
    TLxMBitmap F;
};

} // namespace

TEST_F(LxSmoothing, SmallChangeIsAveraged)
{
    Feed(Shifted(F, 20), 10); // (3F + 20) div 3 = F + 6
    EXPECT_EQ(out.SmoothCount(), 3);
    ExpectAll(out, [&](int i) { return AddAll(F.Data()[i], 6); });
}

TEST_F(LxSmoothing, LargeChangeEverywhereSnapsToTheNewFrame)
{
    const TLxMBitmap G = Shifted(F, 40);
    // Averaging would move each pixel by 40 / 3 = 13, which counts as a change, and here all
    // pixels change. The count of 1 shows that the new frame stands alone.
    Feed(G, 10);
    EXPECT_EQ(out.SmoothCount(), 1);
    ExpectAll(out, [&](int i) { return G.Data()[i]; });
    // The average restarts from G: the next G + 10 gives (G + G + 10) div 2.
    Feed(Shifted(G, 10), 10);
    EXPECT_EQ(out.SmoothCount(), 2);
    ExpectAll(out, [&](int i) { return AddAll(G.Data()[i], 5); });
}

TEST_F(LxSmoothing, LargeChangeInFivePercentIsAveraged)
{
    Feed(Shifted(F, 40, 20), 10); // every 20th pixel: 500 of 10000, under the limit of 1000
    EXPECT_EQ(out.SmoothCount(), 3);
    // The shifted pixels are averaged like the rest: 40 / 3 gives 13. Too few pixels changed for a
    // restart.
    ExpectAll(out, [&](int i) { return i % 20 == 0 ? AddAll(F.Data()[i], 13) : F.Data()[i]; });
}

TEST_F(LxSmoothing, SceneChangeNeedsMoreThanATenthOfThePixels)
{
    // Exactly 1000 changed pixels (a tenth) still average; 1001 restart.
    TLxMBitmap G(F);
    for (int i = 0; i < 1000; ++i)
        G.Data()[i] = AddAll(G.Data()[i], 40);
    Feed(G, 10);
    EXPECT_EQ(out.SmoothCount(), 3);
    EXPECT_EQ(out.Data()[0], AddAll(F.Data()[0], 13));

    TLxMBitmap H(G);
    for (int i = 0; i < 1001; ++i)
        H.Data()[i] = AddAll(F.Data()[i], 50); // the average moves by more than 10
    // The three frames are now F, G and H. The first 1000 pixels go from F + 13 to F + (0 + 40 +
    // 50) / 3 = F + 30. Pixel 1000, unchanged in G, goes from F to F + 50 / 3 = F + 16. So 1001
    // pixels move by more than 10.
    Feed(H, 10);
    EXPECT_EQ(out.SmoothCount(), 1);
    ExpectAll(out, [&](int i) { return H.Data()[i]; });
}

TEST_F(LxSmoothing, GapOfMoreThan100msRestarts)
{
    const TLxMBitmap G = Shifted(F, 20);
    // A shift of 20 would be averaged after a short gap, so the restart is due to the time alone.
    Feed(G, 150);
    EXPECT_EQ(out.SmoothCount(), 1);
    ExpectAll(out, [&](int i) { return G.Data()[i]; });
}

TEST_F(LxSmoothing, GapOfExactly100msStillAverages)
{
    Feed(Shifted(F, 20), 100);
    EXPECT_EQ(out.SmoothCount(), 3);
    ExpectAll(out, [&](int i) { return AddAll(F.Data()[i], 6); });
}

TEST_F(LxSmoothing, AverageSlidesOverTheLastThreeFrames)
{
    // Small steps never trip the change test: the output is always the mean of
    // the last three frames, so the oldest must leave the sums.
    const int steps[] = {3, 6, 9, 12, 15};
    // The three zeros stand for the frames F fed in SetUp. The expected offsets are then 1, 3, 6,
    // 9 and 12, such as (3 + 6 + 9) / 3 = 6 after the third step.
    std::vector<int> history = {0, 0, 0};
    for (const int s : steps) {
        Feed(Shifted(F, s), 10);
        history.push_back(s);
        const int a = history[history.size() - 1], b = history[history.size() - 2],
                  c = history[history.size() - 3];
        ExpectAll(out, [&](int i) {
            const std::uint32_t f = F.Data()[i];
            auto ch = [&](int shift) {
                return static_cast<std::uint8_t>((3 * ((f >> shift) & 255) + a + b + c) / 3);
            };
            return LxPixel(ch(0), ch(8), ch(16), ch(24));
        });
    }
}

TEST_F(LxSmoothing, ResizeAndFullWidthFillResetTheAverage)
{
    // Covers just ten rows, but over the full width, and that is enough to drop the running sums.
    // The next frame comes out as G itself instead of F + 6.
    out.FillRect(Rect(0, 0, 100, 10), clBlack);
    EXPECT_EQ(out.SmoothCount(), 0);
    const TLxMBitmap G = Shifted(F, 20);
    Feed(G, 10);
    ExpectAll(out, [&](int i) { return G.Data()[i]; });

    TLxMBitmap small = Frame(10, 10, 12);
    // A frame of another size cannot be added to the old sums, so the average starts again with
    // this one.
    Feed(small, 10);
    EXPECT_EQ(out.Width(), 10);
    EXPECT_EQ(out.SmoothCount(), 1);
    ExpectAll(out, [&](int i) { return small.Data()[i]; });
}

TEST(LxSmoothingOff, AssignCopiesAndSwitchingFreesState)
{
    TClockBitmap bmp;
    bmp.SetSmoothImage(true);
    const TLxMBitmap a = Frame(8, 8, 1), b = Frame(8, 8, 2);
    bmp.Assign(a);
    // Switching off drops the collected frames at once, and the next Assign is a plain copy.
    bmp.SetSmoothImage(false);
    EXPECT_EQ(bmp.SmoothCount(), 0);
    bmp.Assign(b);
    EXPECT_TRUE(std::equal(b.Data(), b.Data() + 64, bmp.Data()));
}

TEST_F(LxSmoothing, WholeBitmapCopyRectIsSmoothed)
{
    TLxMBitmap G = Shifted(F, 20);
    // CopyRect does not go through Feed, so the clock is moved here. A copy that covers the whole
    // bitmap is averaged just like Assign.
    out.Now += 10;
    out.CopyRect(out.ClientRect(), G, G.ClientRect());
    ExpectAll(out, [&](int i) { return AddAll(F.Data()[i], 6); });
}

TEST(LxSmoothingSizes, OddPixelCountsAverageEveryPixel)
{
    // 33 x 31 = 1023 pixels: the last pixel is outside any pair.
    TClockBitmap out;
    out.SetSmoothImage(true);
    const TLxMBitmap F = Frame(33, 31, 13);
    // Four frames for three places: the frame with step 0 must have left the sums. The 20 ms
    // between frames stay within the allowed gap.
    for (const int step : {0, 3, 6, 9}) {
        out.Now += 20;
        out.Assign(Shifted(F, step));
    }
    ASSERT_EQ(out.SmoothCount(), 3);
    for (int i = 0; i < out.GetLength(); ++i)
        ASSERT_EQ(out.Data()[i], AddAll(F.Data()[i], 6)) << i; // (3 + 6 + 9) / 3
}
