// FeedToggle as a user runs it: the real window on its own Xvfb, clicks sent by
// xdotool, screenshots taken by ImageMagick's import, real sources behind both
// buttons.
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"
#include "support/LxXvfb.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

class EndToEnd : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        xvfb = new lxtest::TLxXvfb();
        display = QString::fromStdString(xvfb->Name());
        sim = new TLxCamSimProcess;
        simOk = sim->Start({"--size", "320x240", "--fps", "25"});
        rtmp = new lxtest::TLxRtmpServer;
        rtmpOk = rtmp->Start();
    }
    static void TearDownTestSuite()
    {
        delete rtmp;
        delete sim;
        delete xvfb;
        xvfb = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(simOk && rtmpOk) << rtmp->Log();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", dir.path());
    }

    void TearDown() override
    {
        if (app && app->state() != QProcess::NotRunning) {
            app->kill();
            app->waitForFinished(5000);
        }
    }

    QString Run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    void StartApp(const QStringList& extra)
    {
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(FEEDTOGGLE_BINARY, QStringList{"--verbose", "--cam1", QString::fromStdString(rtmp->Url()),
                                                  "--cam2", QString::fromStdString(sim->Url())} +
                                          extra);
        ASSERT_TRUE(app->waitForStarted(10000));
        window = Run("xdotool", {"search", "--sync", "--limit", "1", "--name", "^Form16$"});
        ASSERT_FALSE(window.isEmpty()) << "the window did not appear";
    }

    // Button centres in client coordinates: Cam 1 at 582,8 and Cam 2 at 582,39, 75 x 25.
    void Press(int button)
    {
        Run("xdotool", {"mousemove", "--window", window, "619", button == 1 ? "20" : "51", "click", "1"});
    }

    // Waits until the application printed `text` (or the time is up); true when it did.
    bool WaitOutput(const QString& text, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            app->waitForReadyRead(100);
            output += QString::fromUtf8(app->readAll());
            if (output.contains(text)) return true;
        }
        return false;
    }

    QImage Shot()
    {
        const QString file = dir.filePath("shot.png");
        Run("import", {"-window", window, file});
        return QImage(file);
    }

    // Distinct saturated colours inside the view (560 x 393 at 16,8), coarsely binned.
    static int ColourfulBins(const QImage& img)
    {
        std::set<int> bins;
        for (int y = 40; y < 8 + 393 - 10; y += 7)
            for (int x = 20; x < 16 + 560 - 4; x += 7) {
                const QColor c = img.pixelColor(x, y);
                if (c.hsvSaturation() > 120 && c.value() > 80) bins.insert(c.hsvHue() / 30);
            }
        return static_cast<int>(bins.size());
    }

    static lxtest::TLxXvfb* xvfb;
    static QString display;
    static TLxCamSimProcess* sim;
    static lxtest::TLxRtmpServer* rtmp;
    static bool simOk, rtmpOk;
    QTemporaryDir dir;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> app;
    QString window;
    QString output;
};

lxtest::TLxXvfb* EndToEnd::xvfb = nullptr;
QString EndToEnd::display;
TLxCamSimProcess* EndToEnd::sim = nullptr;
lxtest::TLxRtmpServer* EndToEnd::rtmp = nullptr;
bool EndToEnd::simOk = false;
bool EndToEnd::rtmpOk = false;

TEST_F(EndToEnd, ClicksShowEachSourceAndCloseCleanly)
{
    StartApp({});
    EXPECT_EQ(Run("xdotool", {"getwindowname", window}), "Form16");
    EXPECT_EQ(ColourfulBins(Shot()), 0) << "a picture before any press";

    Press(1);
    ASSERT_TRUE(WaitOutput("first picture 640x480", 15s)) << output.toStdString();
    std::this_thread::sleep_for(500ms);
    EXPECT_GE(ColourfulBins(Shot()), 4) << "the RTMP test pattern is not in the view";
    EXPECT_EQ(Run("xdotool", {"getwindowname", window}), "Video Player");

    Press(2);
    ASSERT_TRUE(WaitOutput("first picture 320x240", 15s)) << output.toStdString();
    std::this_thread::sleep_for(500ms);
    EXPECT_GE(ColourfulBins(Shot()), 4) << "the camera's colour bars are not in the view";

    // Closing: SIGTERM closes the window as its close box would (no window manager here).
    app->terminate();
    ASSERT_TRUE(app->waitForFinished(10000)) << "closing the window hangs";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}

TEST_F(EndToEnd, WithoutFFmpegOnlyTheMotionJpegCameraPlays)
{
    StartApp({"--no-ffmpeg"});
    Press(2);
    ASSERT_TRUE(WaitOutput("first picture 320x240", 15s)) << output.toStdString();

    Press(1);
    EXPECT_FALSE(WaitOutput("first picture 640x480", 4s)) << output.toStdString();
    EXPECT_EQ(Run("xdotool", {"getwindowname", window}), "Video Player");
    EXPECT_EQ(ColourfulBins(Shot()), 0) << "Cam 1 shows a picture without FFmpeg";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(10000));
    EXPECT_EQ(app->exitCode(), 0);
}

// Each drawing back-end of the view in the real window (software as the reference):
// both cameras show their pictures through it, and the window still closes cleanly.
TEST_F(EndToEnd, Slow_OpenGLAndDirectDrawingShowBothCameras)
{
    struct Case
    {
        const char* Render;
        const char* Drawing; // what --verbose says draws
    } cases[] = {{"software", "drawing: software"},
                 {"opengl", "drawing: OpenGL, rectangle textures"},
                 {"direct", "drawing: direct X11, shared memory"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Render);
        output.clear();
        StartApp({"--render", c.Render});
        ASSERT_TRUE(WaitOutput(c.Drawing, 10s)) << output.toStdString();
        EXPECT_EQ(ColourfulBins(Shot()), 0) << "a picture before any press";

        Press(2);
        ASSERT_TRUE(WaitOutput("first picture 320x240", 15s)) << output.toStdString();
        std::this_thread::sleep_for(500ms);
        EXPECT_GE(ColourfulBins(Shot()), 4) << "the camera's colour bars are not in the view";

        Press(1);
        ASSERT_TRUE(WaitOutput("first picture 640x480", 15s)) << output.toStdString();
        std::this_thread::sleep_for(500ms);
        EXPECT_GE(ColourfulBins(Shot()), 4) << "the RTMP test pattern is not in the view";
        EXPECT_EQ(Run("xdotool", {"getwindowname", window}), "Video Player");

        app->terminate();
        ASSERT_TRUE(app->waitForFinished(10000)) << "closing the window hangs";
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app->exitCode(), 0);
        output += QString::fromUtf8(app->readAll());
        EXPECT_FALSE(output.contains("view: ")) << "a back-end failed: " << output.toStdString();
    }
}

} // namespace
