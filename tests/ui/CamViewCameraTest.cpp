// The view with the real camera: caption texts from the camera's settings, and
// pictures from the camera simulator through the camera's pipeline and the
// message relay onto the screen.
#include "lx/ui/LxCamView.h"

#include "UiTestUtil.h"
#include "lx/codec/LxFFMpeg.h"
#include "lx/pipeline/LxThreads.h"
#include "lx/source/LxCamera.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include <QApplication>
#include <QDate>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

class CamViewCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<TLxCamView>();
        view->resize(560, 413);
        view->show();
    }
    void TearDown() override
    {
        if (camera.IsVideoPlaying()) {
            camera.Abort();
            camera.WaitForVideo();
        }
        view.reset(); // leaves the camera's list before the camera goes
    }

    TLxCamera camera;
    std::unique_ptr<TLxCamView> view;
};

TEST_F(CamViewCameraTest, CaptionShowsHostInBracketsWithoutColonForPortZero)
{
    camera.SetCameraHost("10.1.2.3");
    view->SetVideoSource(&camera);
    EXPECT_EQ(view->Camera(), &camera);
    view->SetCaptionParts({TLxCameraCaptionPart::lxccpAddress});
    EXPECT_EQ(view->CaptionText(), u"[10.1.2.3]");
    camera.SetCameraPort(8081);
    EXPECT_EQ(view->CaptionText(), u"[10.1.2.3:8081]");
    view->SetCaptionParts(TLxCameraCaptionParts::All());
    EXPECT_TRUE(view->CaptionText().startsWith(u"[10.1.2.3:8081] - "_qs + CaptionDateText(QDate::currentDate())));
}

TEST_F(CamViewCameraTest, CaptionMasksThePasswordOfTheAddress)
{
    camera.SetURL("http://viewer:hunter2@127.0.0.1:8080/mjpg/video.mjpg");
    view->SetVideoSource(&camera);
    view->SetCaptionParts({TLxCameraCaptionPart::lxccpAddress});
    EXPECT_EQ(view->CaptionText(), u"[http://viewer:***@127.0.0.1:8080/mjpg/video.mjpg]");
}

TEST_F(CamViewCameraTest, SearchTextNamesTheCameraHost)
{
    camera.SetCameraHost("cam.local");
    camera.SetCameraPort(8080);
    view->SetVideoSource(&camera);
    view->SetLanguage(TLxMLanguage::lxmlRussian);
    view->ViewerSearchCamera(&camera);
    EXPECT_TRUE(view->IsCameraSearchShown());
    EXPECT_EQ(view->CameraSearchText(), u"Соединение с камерой cam.local:8080...");
}

TEST_F(CamViewCameraTest, ViewOfASearchedCameraShowsThePanelAndItsAbortButtonEndsTheSearch)
{
    // Slow answers: the search lasts well beyond the click.
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--delay=650", "--stream-path=/none"}));
    camera.SetCameraHost(sim.Host());
    camera.SetCameraPort(sim.Port());
    camera.SetCommandMode(TLxSendMode::lxsmNoWait);
    std::vector<int32_t> ends;
    camera.OnCommandStart = [&](TObject*, int32_t s) { ends.push_back(s); };
    TLxCameraTypes devices;
    std::string url, models;
    ASSERT_TRUE(camera.IsCamDevices({TLxCameraType::lxctAxis, TLxCameraType::lxctSamsung}, devices, url, models));

    // Attached while the search runs: the panel shows at once.
    view->SetVideoSource(&camera);
    EXPECT_TRUE(view->IsCameraSearchShown());
    EXPECT_EQ(view->CameraSearchText(), QStringLiteral("Accessing camera at 127.0.0.1:%1...").arg(sim.Port()));

    const TLxSearchPanelLayout l = view->SearchPanelLayout();
    ASSERT_TRUE(l.Visible);
    const QPointF at = QRectF(l.ButtonRect).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    const uint32_t t0 = GetTick();
    QApplication::sendEvent(view.get(), &release);
    EXPECT_TRUE(SpinUntil([&] { return !camera.Searching(); }, 5000));
    EXPECT_LT(GetTick() - t0, 1000u);
    EXPECT_FALSE(view->IsCameraSearchShown());
    EXPECT_EQ(ends, std::vector<int32_t>{1});
}

TEST_F(CamViewCameraTest, CaptionShowsTheAliasOfTheCamera)
{
    camera.SetCameraHost("10.1.2.3");
    camera.SetAlias("Axis M13-1");
    view->SetVideoSource(&camera);
    view->SetCaptionParts({TLxCameraCaptionPart::lxccpAddress, TLxCameraCaptionPart::lxccpAlias});
    EXPECT_EQ(view->CaptionText(), u"[10.1.2.3] <Axis M13-1>");
}

TEST_F(CamViewCameraTest, OptimalResolutionFollowsTheViewSize)
{
    view->SetVideoSource(&camera);
    camera.SetVideoResolution(TLxVideoResolution::lxDefault);
    view->SetUseOptimalVideoResolution(true);
    // 560 x 393 picture area.
    EXPECT_EQ(camera.VideoResolution(), TLxVideoResolution::lx640_480);
    view->resize(1400, 820);
    EXPECT_EQ(camera.VideoResolution(), TLxVideoResolution::lx1900_1280);
    view->resize(150, 130);
    EXPECT_EQ(camera.VideoResolution(), TLxVideoResolution::lx160_120);
    // Switched off, the camera keeps what it has.
    view->SetUseOptimalVideoResolution(false);
    view->resize(560, 413);
    EXPECT_EQ(camera.VideoResolution(), TLxVideoResolution::lx160_120);
}

TEST_F(CamViewCameraTest, PicturesOfAPlayingCameraReachTheScreen)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start());
    camera.SetURL(sim.Url());
    view->SetVideoSource(&camera);
    camera.PlayVideoStream();
    // Several pictures painted, each through the relay's repaint message.
    int painted = 0;
    ASSERT_TRUE(SpinUntil(
        [&] {
            bool img = false;
            int count = 0, viewer = 0, w = 0, h = 0;
            view->GetLastImageInfo(img, count, viewer, w, h);
            painted = count;
            return img && count >= 3 && w > 0;
        },
        15000))
        << painted;
    const QRect r = view->FrameRect();
    const QImage shot = view->grab().toImage();
    // The picture is inside the client area, with the view's margins around it.
    EXPECT_TRUE(view->ClientRect().contains(r));
    // The meter counts painted pictures per window of at least a second.
    EXPECT_TRUE(SpinUntil([&] { return view->FPS() > 0.0; }, 5000));
    int nonBackground = 0;
    for (int y = r.y() + 2; y < r.y() + r.height() - 2; y += 7)
        for (int x = r.x() + 2; x < r.x() + r.width() - 2; x += 7)
            nonBackground += QColor(shot.pixel(x, y)) != QColor(0x9F, 0xBF, 0xE7);
    EXPECT_GT(nonBackground, 100);
    EXPECT_TRUE(view->CaptionText().startsWith(u"["_qs + QString::fromStdString(sim.Url()) + u"] - "_qs));
    camera.Abort();
    camera.WaitForVideo();
    // Stopping clears the view.
    EXPECT_TRUE(SpinUntil([&] { return !view->IsVideoPresent() || view->GetLastFrame().IsEmpty(); }, 5000));
}

// The camera decodes at the size the view draws (libjpeg's 1/2, 1/4, 1/8) in the
// scaling modes, and whole where the view draws the picture 1:1; snapshots stay whole.
TEST_F(CamViewCameraTest, CameraDecodesAtTheSizeTheViewDraws)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--size", "1280x720"}));
    camera.SetURL(sim.Url());
    view->SetVideoSource(&camera);
    const struct {
        TLxCamViewMode Mode;
        QSize View;
        int Width; // of the pictures the view gets
    } cases[] = {
        {TLxCamViewMode::vvmAspect, QSize(560, 413), 640},
        {TLxCamViewMode::vvmStretch, QSize(300, 200), 320},
        {TLxCamViewMode::vvmCut, QSize(150, 100), 160},
        {TLxCamViewMode::vvmCenter, QSize(300, 200), 1280},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Width);
        view->SetViewMode(c.Mode);
        view->resize(c.View);
        camera.PlayVideoStream();
        int width = 0;
        EXPECT_TRUE(SpinUntil(
            [&] {
                bool img = false;
                int count = 0, viewer = 0, h = 0;
                view->GetLastImageInfo(img, count, viewer, width, h);
                return img && width == c.Width;
            },
            15000))
            << width;
        int w = 0, h = 0;
        if (camera.GetData()->Decode->paint->WantedPictureSize(w, h)) {
            EXPECT_EQ(QSize(w, h), view->FrameRect().size());
        }
        EXPECT_EQ(camera.GetCurrentImage()->Width(), 1280);
        camera.Abort();
        camera.WaitForVideo();
    }
}

// A stream that FFmpeg decodes (H.264 over RTMP) is converted at once to the size
// the view draws, not converted whole and scaled down in the paint; snapshots still
// come at the stream's own size, and the 1:1 modes get the whole picture.
TEST_F(CamViewCameraTest, FFmpegStreamIsConvertedAtTheSizeTheViewDraws)
{
    if (!IsFFMpegAvailable()) GTEST_SKIP() << "FFmpeg is not available";
    lxtest::TLxRtmpServer rtmp;
    ASSERT_TRUE(rtmp.Start()) << rtmp.Log();
    camera.SetURL(rtmp.Url());
    view->SetVideoSource(&camera);
    const struct {
        TLxCamViewMode Mode;
        QSize View;
        bool Reduced;
    } cases[] = {
        {TLxCamViewMode::vvmStretch, QSize(300, 200), true},
        {TLxCamViewMode::vvmAspect, QSize(560, 413), true},
        {TLxCamViewMode::vvmCenter, QSize(300, 200), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.View.width());
        view->SetViewMode(c.Mode);
        view->resize(c.View);
        camera.PlayVideoStream();
        QSize got;
        QSize want(640, 480);
        EXPECT_TRUE(SpinUntil(
            [&] {
                bool img = false;
                int count = 0, viewer = 0, w = 0, h = 0;
                view->GetLastImageInfo(img, count, viewer, w, h);
                got = QSize(w, h);
                if (c.Reduced && camera.GetData()->Decode->paint->WantedPictureSize(w, h)) want = QSize(w, h);
                return img && got == want;
            },
            15000))
            << got.width() << "x" << got.height() << " wanted " << want.width() << "x" << want.height();
        if (c.Reduced) {
            EXPECT_EQ(want, view->FrameRect().size());
            EXPECT_LT(want.width(), 640);
        }
        const auto whole = camera.GetCurrentImage();
        EXPECT_EQ(whole->Width(), 640);
        EXPECT_EQ(whole->Height(), 480);
        camera.Abort();
        camera.WaitForVideo();
    }
}

// An owner that destroys its camera without detaching the view first, idle or while
// pictures flow: the view forgets the camera, paints the state without a source
// and plays the next camera it is given.
TEST_F(CamViewCameraTest, DestroyedCameraLeavesTheViewUsable)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--size", "320x240"}));
    TLxCamView fresh; // how a view without a source looks
    fresh.resize(view->size());
    const QImage empty = fresh.grab().toImage();
    const auto paintsNoSource = [&] {
        const QImage shot = view->grab().toImage();
        // Inside the frame line: background and the centred "No Video".
        for (int y = 21; y < shot.height() - 1; ++y)
            for (int x = 1; x < shot.width() - 1; ++x)
                if (shot.pixel(x, y) != empty.pixel(x, y))
                    return false;
        return true;
    };
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "idle");
        auto dying = std::make_unique<TLxCamera>();
        dying->SetURL(sim.Url());
        view->SetVideoSource(dying.get());
        if (playing) {
            dying->PlayVideoStream();
            ASSERT_TRUE(SpinUntil([&] { return !view->GetLastFrame().IsEmpty(); }, 15000));
            SpinFor(200); // pictures keep arriving while the camera goes
            EXPECT_FALSE(paintsNoSource());
        }
        dying.reset();
        EXPECT_EQ(view->VideoSource(), nullptr);
        EXPECT_EQ(view->Camera(), nullptr);
        EXPECT_FALSE(view->CaptionText().contains(u"127.0.0.1"_qs));
        SpinFor(100); // repaints posted before the camera went
        EXPECT_TRUE(paintsNoSource());
    }
    camera.SetURL(sim.Url());
    view->SetVideoSource(&camera);
    camera.PlayVideoStream();
    EXPECT_TRUE(SpinUntil([&] { return !view->GetLastFrame().IsEmpty() && !paintsNoSource(); }, 15000));
}

} // namespace
