/*
 * Checks the pictures and cursors that TLxViewPictures hands out by name or number. The classic
 * and modern tests walk the frame names, look at size and drawn content, and compare the images
 * pairwise so that two names cannot share one picture. The other tests cover names just past both
 * ranges and the numbered cursors, with 0 falling back to the arrow.
 */
#include "lx/ui/LxViewPictures.h"

#include "UiTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Counts pixels with alpha exactly 255; half-transparent edge pixels do not count.
int OpaquePixels(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qAlpha(img.pixel(x, y)) == 255;
    return n;
}

TEST(ViewPicturesTest, SixteenDistinctClassicIcons)
{
    const TLxViewPictures& pics = TLxViewPictures::Instance();
    for (int i = 0; i < cLxClassicFrames; ++i) {
        const QImage& a = pics.Picture(TLxViewPictures::ClassicIconName(i));
        // ASSERT ends the test at a wrong size, before the pixel checks use the picture.
        ASSERT_EQ(a.size(), cLxClassicIconSize) << i;
        EXPECT_GT(OpaquePixels(a), 200) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(a, pics.Picture(TLxViewPictures::ClassicIconName(j))) << i << " vs " << j;
    }
    EXPECT_EQ(TLxViewPictures::ClassicIconName(1), u"LXACAMANI_01");
    EXPECT_EQ(TLxViewPictures::ClassicIconName(15), u"LXACAMANI_15");
}

TEST(ViewPicturesTest, ModernBaseAndElevenDistinctFramesWithAlpha)
{
    const TLxViewPictures& pics = TLxViewPictures::Instance();
    EXPECT_EQ(TLxViewPictures::ModernFrameName(0), u"LXACAMANI_200");
    EXPECT_EQ(TLxViewPictures::ModernFrameName(11), u"LXACAMANI_211");
    for (int n = 0; n < cLxModernFrames; ++n) {
        const QImage& a = pics.Picture(TLxViewPictures::ModernFrameName(n));
        ASSERT_EQ(a.size(), cLxModernIconSize) << n;
        ASSERT_TRUE(a.hasAlphaChannel()) << n;
        // Corners stay transparent; something is drawn.
        EXPECT_EQ(qAlpha(a.pixel(0, 0)), 0) << n;
        EXPECT_GT(OpaquePixels(a), 20) << n;
        // Starts at 1, so base frame 0 is left out of the comparison.
        for (int m = 1; m < n; ++m)
            EXPECT_NE(a, pics.Picture(TLxViewPictures::ModernFrameName(m))) << n << " vs " << m;
    }
}

TEST(ViewPicturesTest, UnknownNamesGiveAnEmptyPicture)
{
    EXPECT_TRUE(TLxViewPictures::Instance().Picture(u"LXACAMANI_16"_qs).isNull());
    EXPECT_TRUE(TLxViewPictures::Instance().Picture(u"LXACAMANI_212"_qs).isNull());
}

TEST(ViewPicturesTest, DirectionCursorsDiffer)
{
    const TLxViewPictures& pics = TLxViewPictures::Instance();
    // Both ends are included: ten cursors, 45 pairs.
    for (int a = 1982; a <= 1991; ++a) {
        const QImage ia = pics.Cursor(a).pixmap().toImage();
        ASSERT_FALSE(ia.isNull()) << a;
        EXPECT_EQ(pics.Cursor(a).hotSpot(), QPoint(16, 16));
        for (int b = 1982; b < a; ++b)
            EXPECT_NE(ia, pics.Cursor(b).pixmap().toImage()) << a << " vs " << b;
    }
    EXPECT_EQ(pics.Cursor(0).shape(), Qt::ArrowCursor);
}

} // namespace
