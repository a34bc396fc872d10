// The main window on the offscreen platform, playing real sources: nginx-rtmp fed
// by ffmpeg as Cam 1 and lxcamsim as the Motion-JPEG Cam 2.
#include "AppTestUtil.h"
#include "Button.h"
#include "MainFrm.h"
#include "lx/core/LxType.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "lx/ui/LxCamView.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using lxtest::WaitFor;

// Threads of the process, without the workers of Qt's thread pools: Qt scales and
// converts pictures for painting on them, keeps them idle for half a minute and
// starts another one whenever two jobs overlap.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name != "Thread (pooled)") ++n;
        }
        closedir(d);
    }
    return n;
}

class MainForm : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        sim = new TLxCamSimProcess;
        ASSERT_TRUE(sim->Start({"--size", "320x240", "--fps", "25"}));
        rtmp = new lxtest::TLxRtmpServer;
        ASSERT_TRUE(rtmp->Start()) << rtmp->Log();
    }
    static void TearDownTestSuite()
    {
        delete rtmp;
        delete sim;
        rtmp = nullptr;
        sim = nullptr;
    }

    void SetUp() override
    {
        form = std::make_unique<TForm16>(rtmp->Url(), sim->Url());
        form->OnCaptionChange = [this](const std::string& c) { captions.push_back(c); };
        form->OnFirstPicture = [this](uint32_t, int w, int h) {
            lastSize = w * 100000 + h;
            ++firstPictures;
        };
        form->LxCamera1->OnVideoStart = [this](TObject*) {
            const int now = ++running;
            if (now > maxRunning) maxRunning = now;
        };
        form->LxCamera1->OnEndVideoStream = [this](TObject*, int32_t) { --running; };
        form->show();
    }

    void TearDown() override { form.reset(); }

    // Presses a button and waits for the first picture of its address.
    bool PressAndSee(TButton* button, int width, int height)
    {
        const int before = firstPictures.load();
        button->click();
        return WaitFor([&] { return firstPictures.load() > before && lastSize.load() == width * 100000 + height; },
                       15000);
    }

    static TLxCamSimProcess* sim;
    static lxtest::TLxRtmpServer* rtmp;
    std::unique_ptr<TForm16> form;
    std::vector<std::string> captions;
    std::atomic<int> firstPictures{0};
    std::atomic<int> lastSize{0};
    int running = 0; // main thread
    int maxRunning = 0;
};

TLxCamSimProcess* MainForm::sim = nullptr;
lxtest::TLxRtmpServer* MainForm::rtmp = nullptr;

TEST_F(MainForm, IsBuiltFromItsDescription)
{
    EXPECT_EQ(form->windowTitle().toStdString(), "Form16");
    EXPECT_EQ(form->width(), 665);
    EXPECT_EQ(form->height(), 422);
    EXPECT_EQ(form->LxCamView1->geometry(), QRect(16, 8, 560, 393));
    EXPECT_EQ(form->Button1->geometry(), QRect(582, 8, 75, 25));
    EXPECT_EQ(form->Button2->geometry(), QRect(582, 39, 75, 25));
    EXPECT_EQ(form->Button1->text().toStdString(), "Cam 1");
    EXPECT_EQ(form->Button2->text().toStdString(), "Cam 2");
    EXPECT_EQ(form->LxCamera1->Agent(), "IP Camera");
    EXPECT_EQ(form->LxCamera1->VideoFormat(), TLxVideoFormat::lxvfH264);
    EXPECT_EQ(form->LxCamera1->DeviceType(), TLxDeviceType::lxdtIPCamera);
    EXPECT_DOUBLE_EQ(form->LxCamera1->FramePerSec(), 25);
    EXPECT_EQ(form->LxCamView1->VideoSource(), form->LxCamera1);
    EXPECT_FALSE(form->LxCamera1->IsVideoPlaying());
    EXPECT_TRUE(captions.empty());
}

TEST_F(MainForm, ButtonsSwitchBetweenTheAddresses)
{
    ASSERT_TRUE(PressAndSee(form->Button1, 640, 480));
    EXPECT_EQ(captions, (std::vector<std::string>{"Stopping video...", "Starting video...", "Video Player"}));
    EXPECT_EQ(form->LxCamera1->URL(), rtmp->Url());

    ASSERT_TRUE(PressAndSee(form->Button2, 320, 240));
    EXPECT_EQ(form->LxCamera1->URL(), sim->Url());
    EXPECT_EQ(captions.size(), 6u);
    EXPECT_EQ(captions.back(), "Video Player");

    // The playing address again: stopped and started anew.
    ASSERT_TRUE(PressAndSee(form->Button2, 320, 240));
    EXPECT_EQ(maxRunning, 1);
    EXPECT_EQ(running, 1);

    // The picture is in the view: its centre is not the background.
    const QImage shot = form->LxCamView1->grab().toImage();
    const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    const QColor corner = shot.pixelColor(2, shot.height() - 3);
    EXPECT_NE(centre, corner);
}

TEST_F(MainForm, Slow_WithGStreamerHttpGoesToItsPlayerAndRtmpStaysWithFFmpeg)
{
    if (!TLxCamera::IsSupportedGStreamer()) GTEST_SKIP() << "GStreamer is not available";
    form->UseGStreamer = true;
    // The form's cameras are set to H.264: an HTTP address is still Motion-JPEG.
    ASSERT_TRUE(PressAndSee(form->Button2, 320, 240)) << form->LxCamera1->LastError();
    EXPECT_EQ(form->LxCamera1->DeviceType(), TLxDeviceType::lxdtHTTP);
    ASSERT_NE(form->LxCamera1->GStreamerPlayer(), nullptr);
    EXPECT_TRUE(form->LxCamera1->GStreamerPlayer()->IsVideoPlaying());

    // GStreamer does not take RTMP here: FFmpeg plays it, and the player is gone.
    ASSERT_TRUE(PressAndSee(form->Button1, 640, 480));
    EXPECT_EQ(form->LxCamera1->DeviceType(), TLxDeviceType::lxdtIPCamera);
    EXPECT_EQ(form->LxCamera1->GStreamerPlayer(), nullptr);
    ASSERT_TRUE(PressAndSee(form->Button2, 320, 240));
    EXPECT_EQ(maxRunning, 1);
}

TEST_F(MainForm, QuickPressesNeverRunTwoReaders)
{
    for (int i = 0; i < 4; ++i) {
        form->Button1->click();
        form->Button2->click();
    }
    ASSERT_TRUE(WaitFor([&] { return lastSize.load() == 320 * 100000 + 240; }, 15000));
    EXPECT_EQ(maxRunning, 1);
    EXPECT_EQ(running, 1);
}

TEST_F(MainForm, CredentialsInAnAddressGoToTheCamera)
{
    form->SwitchStream("http://viewer:pa%40ss@127.0.0.1:" + std::to_string(sim->Port()) + "/mjpg/video.mjpg");
    EXPECT_EQ(form->LxCamera1->UserName(), "viewer");
    EXPECT_EQ(form->LxCamera1->UserPassword(), "pa@ss");
    EXPECT_EQ(form->LxCamera1->URL().find("pa"), std::string::npos);
    // An address without them clears them: Cam 1's server never sees Cam 2's login.
    form->SwitchStream(sim->Url());
    EXPECT_EQ(form->LxCamera1->UserName(), "");
    EXPECT_EQ(form->LxCamera1->UserPassword(), "");
}

TEST_F(MainForm, ClosingWhilePlayingEndsEveryThread)
{
    auto playAndClose = [this] {
        form = std::make_unique<TForm16>(rtmp->Url(), sim->Url());
        form->OnFirstPicture = [this](uint32_t, int w, int h) {
            lastSize = w * 100000 + h;
            ++firstPictures;
        };
        form->show();
        const bool played = PressAndSee(form->Button2, 320, 240);
        const int playing = ThreadCount();
        form.reset();
        return std::make_pair(played, playing);
    };
    // The first round lets Qt and the libraries start the threads they keep for
    // the whole process; the second must leave nothing behind.
    form.reset();
    ASSERT_TRUE(playAndClose().first);
    const int idle = ThreadCount();
    const auto [played, playing] = playAndClose();
    ASSERT_TRUE(played);
    EXPECT_GT(playing, idle);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= idle; }, 5000)) << ThreadCount() << " > " << idle;
}

} // namespace
