// Screenshots of the view as a real X server (Xvfb, started here on a display number
// it picks itself) holds them, compared pixel by pixel with the expected placement.
#include "UiTestUtil.h"
#include "support/LxCamSimProcess.h"
#include "support/LxXvfb.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef LX_UI_SCREENSHOT_TOOL

namespace {

class ScreenshotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new lxtest::TLxXvfb("800x600x24");
        display = QString::fromStdString(xvfb->Name());
    }

    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }

    // Runs the tool for a scenario; fills shot and the view's screen rectangle.
    void Take(const QString& scenario, const QStringList& extra = {})
    {
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(dir.isValid());
        const QString png = dir.filePath(scenario + QStringLiteral(".png"));
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        // Sanitizer builds: the system's D-Bus library keeps a buffer until exit.
        QFile suppressions(dir.filePath(QStringLiteral("lsan.supp")));
        if (suppressions.open(QIODevice::WriteOnly))
            suppressions.write("leak:libdbus-1.so\n");
        suppressions.close();
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions.fileName());
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(LX_UI_SCREENSHOT_TOOL), QStringList{png, scenario} + extra);
        ASSERT_TRUE(tool.waitForFinished(30000));
        ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
        shot = QImage(png);
        ASSERT_FALSE(shot.isNull());
        QFile info(png + QStringLiteral(".txt"));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        const QList<QByteArray> f = info.readAll().simplified().split(' ');
        ASSERT_EQ(f.size(), 8);
        viewRect = QRect(f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt());
        panelRect = QRect(f[4].toInt(), f[5].toInt(), f[6].toInt(), f[7].toInt());
        ASSERT_EQ(viewRect.size(), QSize(560, 413));
    }

    // Pixel at view coordinates.
    QColor At(int x, int y) const { return QColor(shot.pixel(viewRect.x() + x, viewRect.y() + y)); }

    static inline lxtest::TLxXvfb* xvfb = nullptr;
    static inline QString display;
    QTemporaryDir dir;
    QImage shot;
    QRect viewRect;
    QRect panelRect; // camsearch: the search panel, in view coordinates
};

const QColor cBackground(0x9F, 0xBF, 0xE7); // 15187615
const QColor cCaption(0x4F, 0x7E, 0xA7);    // 10976847

// The X server may round a channel by one step.
bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

TEST_F(ScreenshotTest, AspectPictureBetweenMarginsBelowTheCaption)
{
    ASSERT_NO_FATAL_FAILURE(Take(QStringLiteral("picture")));
    // Picture rectangle 524 x 393 at (18, 20) in four quadrants of 262 x 196.5.
    struct Probe {
        int X, Y;
        QColor Expected;
    } probes[] = {
        {300, 3, cCaption},                // caption bar
        {9, 200, cBackground},             // left margin
        {17, 200, cBackground},            // last margin column
        {551, 200, cBackground},           // right margin
        {20, 22, QColor(220, 0, 0)},       // picture: top-left quadrant starts at column 18
        {278, 214, QColor(220, 0, 0)},
        {281, 22, QColor(0, 200, 0)},
        {540, 214, QColor(0, 200, 0)},
        {20, 410, QColor(0, 0, 220)},
        {540, 410, QColor(220, 220, 0)},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(Near(At(p.X, p.Y), p.Expected)) << p.X << "," << p.Y << ": " << At(p.X, p.Y).name().toStdString();
    // The column left of the picture is margin, the picture's first column is red.
    EXPECT_TRUE(Near(At(17, 300), cBackground));
    EXPECT_TRUE(Near(At(18, 100), QColor(220, 0, 0)));
    EXPECT_TRUE(Near(At(541, 100), QColor(0, 200, 0)));
    EXPECT_TRUE(Near(At(542, 100), cBackground));
    // Outside the view: the black form.
    EXPECT_TRUE(Near(QColor(shot.pixel(viewRect.x() - 3, viewRect.y() + 100)), QColor(Qt::black)));
}

TEST_F(ScreenshotTest, NoVideoTextIsCentred)
{
    ASSERT_NO_FATAL_FAILURE(Take(QStringLiteral("novideo")));
    // The text's ink lies in a band around the client area's centre (280, 216).
    QRect ink;
    for (int y = 21; y < 412; ++y)
        for (int x = 1; x < 559; ++x)
            if (!Near(At(x, y), cBackground))
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LE(std::abs(ink.center().x() - 280), 3) << ink.x() << "+" << ink.width();
    EXPECT_LE(std::abs(ink.center().y() - 216), 6) << ink.y() << "+" << ink.height();
    EXPECT_LT(ink.width(), 200);
}

TEST_F(ScreenshotTest, SearchPanelInTheMiddle)
{
    ASSERT_NO_FATAL_FAILURE(Take(QStringLiteral("search")));
    // A panel of one colour, not the background, at the client area's centre, with
    // the Abort button and the icon inside it.
    const QColor centre = At(280, 216);
    EXPECT_FALSE(Near(centre, cBackground));
    int panelPixels = 0;
    for (int y = 150; y < 280; ++y)
        for (int x = 100; x < 460; ++x)
            panelPixels += !Near(At(x, y), cBackground);
    EXPECT_GT(panelPixels, 1000);
    EXPECT_TRUE(Near(At(10, 100), cBackground));
}

TEST_F(ScreenshotTest, SearchPanelAnimatesWhileACameraIsDetectedAndGoesWhenItEnds)
{
    // Slow answers keep the detection of a camera that is not there going for a
    // few ticks.
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--delay=650", "--stream-path=/none"}));
    ASSERT_NO_FATAL_FAILURE(Take(QStringLiteral("camsearch"), {QString::number(sim.Port())}));
    const QImage first(dir.filePath(QStringLiteral("camsearch.png-1.png")));
    const QImage second(dir.filePath(QStringLiteral("camsearch.png-2.png")));
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(first.size(), second.size());
    ASSERT_FALSE(panelRect.isEmpty());
    const QRect panel = panelRect.translated(viewRect.topLeft());
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (first.pixel(x, y) != second.pixel(x, y))
                ++(panel.contains(x, y) ? inside : outside);
    // The two ticks differ in the animation, and only inside the panel.
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    // After the search the panel is gone.
    const QPoint corner = panel.topLeft() + QPoint(2, 2);
    EXPECT_FALSE(Near(QColor(first.pixel(corner)), cBackground));
    EXPECT_TRUE(Near(QColor(shot.pixel(corner)), cBackground));
}

} // namespace

#endif
