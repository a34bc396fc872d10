#include "lx/ui/LxViewGeometry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct RectCase {
    TLxCamViewMode Mode;
    QRect Client;
    int Pw, Ph;
    QRect Expected;
};

std::ostream& operator<<(std::ostream& os, const RectCase& c)
{
    return os << EnumName(c.Mode) << " " << c.Pw << "x" << c.Ph << " in " << c.Client.width() << "x"
              << c.Client.height();
}

class PictureRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(PictureRectTest, PlacesThePicture)
{
    const RectCase& c = GetParam();
    EXPECT_EQ(PictureRect(c.Mode, c.Client, c.Pw, c.Ph), c.Expected);
}

using enum TLxCamViewMode;
const QRect cClient(0, 20, 560, 393);

INSTANTIATE_TEST_SUITE_P(
    ViewModes, PictureRectTest,
    ::testing::Values(
        // 640 x 480 in the application's 560 x 393 area.
        RectCase{vvmAspect, cClient, 640, 480, QRect(18, 20, 524, 393)},
        RectCase{vvmCut, cClient, 640, 480, QRect(0, 20 - 13, 560, 420)},
        RectCase{vvmStretch, cClient, 640, 480, cClient},
        RectCase{vvmNormal, cClient, 640, 480, QRect(0, 20, 640, 480)},
        RectCase{vvmCenter, cClient, 640, 480, QRect(-40, 20 - 43, 640, 480)},
        // Wide pictures take the other branch of the ratio test.
        RectCase{vvmAspect, cClient, 1920, 1080, QRect(0, 20 + 39, 560, 315)},
        RectCase{vvmCut, cClient, 1920, 1080, QRect(-69, 20, 699, 393)},
        // Halves round to even: 3 * 5 / 2 = 7.5 -> 8, 1 * 5 / 2 = 2.5 -> 2.
        RectCase{vvmAspect, QRect(0, 0, 100, 3), 5, 2, QRect(46, 0, 8, 3)},
        RectCase{vvmAspect, QRect(0, 0, 100, 1), 5, 2, QRect(49, 0, 2, 1)},
        // Any size 0: the client rectangle.
        RectCase{vvmNormal, cClient, 0, 480, cClient},
        RectCase{vvmAspect, QRect(0, 20, 0, 393), 640, 480, QRect(0, 20, 0, 393)}));

TEST(PowerOfTwoSizeTest, HalvesUpTo1024)
{
    const std::pair<int, int> cases[] = {{640, 512}, {1920, 1024}, {3, 2},     {0, 2},
                                         {1024, 1024}, {1023, 512}, {4, 4},    {5, 4},
                                         {2, 2},     {100000, 1024}, {-8, 2}};
    for (auto [n, expected] : cases)
        EXPECT_EQ(PowerOfTwoSize(n), expected) << n;
}

TEST(ClientRectTest, CaptionTakesScaledHeightAtLeastTen)
{
    EXPECT_EQ(ClientRectOf(QSize(560, 413), false, 20, 96), QRect(0, 0, 560, 413));
    EXPECT_EQ(ClientRectOf(QSize(560, 413), true, 20, 96), QRect(0, 20, 560, 393));
    EXPECT_EQ(ClientRectOf(QSize(560, 413), true, 4, 96), QRect(0, 10, 560, 403));
    EXPECT_EQ(ClientRectOf(QSize(560, 413), true, 20, 144), QRect(0, 30, 560, 383));
    // A control lower than its caption has an empty client area, not a negative one.
    EXPECT_EQ(ClientRectOf(QSize(50, 12), true, 20, 96), QRect(0, 12, 50, 0));
}

TEST(SearchPanelLayoutTest, FullPanelIsCentredWithItemsInARow)
{
    TLxSearchPanelInput in;
    in.Client = QRect(0, 20, 560, 373);
    in.Border = 1;
    in.Text = QSize(200, 14);
    in.ButtonText = QSize(30, 14);
    in.Icon = QSize(52, 32);
    const TLxSearchPanelLayout l = LayoutSearchPanel(in);
    ASSERT_TRUE(l.Visible);
    EXPECT_TRUE(l.DrawButtonText);
    EXPECT_TRUE(l.DrawIcon);
    EXPECT_TRUE(l.DrawText);
    EXPECT_EQ(l.Panel, QRect(121, 186, 318, 46));
    EXPECT_EQ(l.ButtonRect, QRect(124, 192, 50, 34));
    EXPECT_EQ(l.IconRect, QRect(179, 193, 52, 32));
    EXPECT_EQ(l.TextRect, QRect(236, 202, 200, 14));
    for (const QRect& r : {l.ButtonRect, l.IconRect, l.TextRect})
        EXPECT_TRUE(l.Panel.contains(r)) << r.x() << "," << r.y();
}

TEST(SearchPanelLayoutTest, ShrinksToTheNarrowButtonThenDisappears)
{
    TLxSearchPanelInput in;
    in.Border = 1;
    in.Text = QSize(200, 14);
    in.ButtonText = QSize(30, 14);
    in.Icon = QSize(52, 32);

    // Available width 42: no room for the 50-pixel button, room for 20 pixels.
    in.Client = QRect(0, 20, 60, 200);
    TLxSearchPanelLayout l = LayoutSearchPanel(in);
    ASSERT_TRUE(l.Visible);
    EXPECT_FALSE(l.DrawButtonText);
    EXPECT_EQ(l.ButtonRect.width(), 20);
    EXPECT_EQ(l.ButtonRect.height(), 34);
    EXPECT_FALSE(l.DrawIcon);
    EXPECT_TRUE(l.DrawText);
    EXPECT_EQ(l.TextRect.width(), 42 - 25); // clipped to the available area

    // Available width 12: no panel.
    in.Client = QRect(0, 20, 30, 200);
    EXPECT_FALSE(LayoutSearchPanel(in).Visible);
    // Too low for the button height: no panel either.
    in.Client = QRect(0, 20, 560, 40);
    EXPECT_FALSE(LayoutSearchPanel(in).Visible);
}

TEST(SearchPanelLayoutTest, AbortingCentresTheTextAlone)
{
    TLxSearchPanelInput in;
    in.Client = QRect(0, 20, 560, 373);
    in.Border = 1;
    in.Text = QSize(80, 14);
    in.ButtonText = QSize(30, 14);
    in.Icon = QSize(48, 48);
    in.Aborting = true;
    const TLxSearchPanelLayout l = LayoutSearchPanel(in);
    ASSERT_TRUE(l.Visible);
    EXPECT_TRUE(l.ButtonRect.isNull());
    EXPECT_FALSE(l.DrawIcon);
    EXPECT_FALSE(l.DrawButtonText);
    EXPECT_EQ(l.Panel, QRect(200, 186, 160, 46));
    EXPECT_EQ(l.TextRect, QRect(240, 202, 80, 14));
}

TEST(FullScreenButtonTest, ScalesWithDpi)
{
    const QRect client(0, 20, 560, 373);
    EXPECT_EQ(FullScreenButtonRect(client, 96), QRect(520, 30, 30, 30));
    EXPECT_EQ(FullScreenButtonRect(client, 192), QRect(480, 40, 60, 60));
}

TEST(CameraMoveTest, DirectionsFromOffsets)
{
    struct Case {
        QPoint P;
        int Radius;
        TLxMoveDirections Expected;
        int Cursor;
    };
    const QPoint ref(100, 100);
    const Case cases[] = {
        {{110, 100}, 0, {.Right = true}, 1983},
        {{90, 100}, 0, {.Left = true}, 1982},
        {{100, 90}, 0, {.Up = true}, 1984},
        {{100, 110}, 0, {.Down = true}, 1985},
        {{110, 110}, 0, {.Right = true, .Down = true}, 1988},
        {{90, 90}, 0, {.Left = true, .Up = true}, 1987},
        // |dy| 20 above round(tan 60 x 10) = 17: down only.
        {{110, 120}, 0, {.Down = true}, 1985},
        {{100, 100}, 0, {}, 0},
        // Move to cursor: inside the centre circle only the centre holds.
        {{103, 103}, 10, {.Center = true}, 1990},
        {{120, 100}, 10, {.Right = true}, 1983},
    };
    for (const Case& c : cases) {
        const TLxMoveDirections d = MoveDirectionsAt(c.P, ref, c.Radius);
        EXPECT_EQ(d, c.Expected) << c.P.x() << "," << c.P.y();
        EXPECT_EQ(MoveCursorNumber(d), c.Cursor) << c.P.x() << "," << c.P.y();
    }
}

} // namespace
