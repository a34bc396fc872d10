// Media source registration lists, frame rate, optimal resolution, the camera's
// stored values in the form description, address templates and the local source.
#include "LxSourceTestUtil.h"

#include "lx/core/LxFormReader.h"
#include "lx/core/LxFormWriter.h"
#include "lx/source/LxCamera.h"
#include "lx/source/LxMediaSource.h"
#include "lx/source/LxURLTemplate.h"
#include "lx/source/LxUserDataSource.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lxsrc;

namespace {

// Registering the same view twice gives two entries, and each unregister call takes away one of
// them, so callers must pair the calls. Removing something that is not in the list raises an error
// rather than being ignored.
TEST(MediaSource, RegistrationListsKeepDuplicatesAndRejectUnknownEntries)
{
    TLxCamera cam;
    TTestViewer a;
    TTestViewer b;
    cam.RegisterCamView(&a);
    cam.RegisterCamView(&a);
    EXPECT_EQ(cam.CamViews().size(), 2u);
    try {
        cam.UnRegisterCamView(&b);
        FAIL() << "no error";
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Assertion failure");
    }
    cam.UnRegisterCamView(&a);
    EXPECT_EQ(cam.CamViews().size(), 1u);
    cam.UnRegisterCamView(&a);
    EXPECT_TRUE(cam.CamViews().empty());
    // Nothing was added to the sender and recorder lists, so a null pointer is an unknown entry
    // there as well.
    EXPECT_THROW(cam.UnRegisterCamSender(nullptr), EAssertionFailed);
    EXPECT_THROW(cam.UnRegisterCamRecorder(nullptr), EAssertionFailed);
}

TEST(MediaSource, FramePerSecMinimumAndRounding)
{
    TLxCamera cam;
    struct Case
    {
        double Set;
        double Stored;
        int Int;
    };
    // Zero and negative rates are raised to 0.0001, for which the integer form still gives 1.
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const Case cases[] = {{0, 0.0001, 1}, {-5, 0.0001, 1}, {25, 25, 25}, {2.5, 2.5, 2}, {3.5, 3.5, 4}, {1.4, 1.4, 1}};
    for (const Case& c : cases) {
        cam.SetFramePerSec(c.Set);
        EXPECT_DOUBLE_EQ(cam.FramePerSec(), c.Stored) << c.Set;
        EXPECT_EQ(cam.FramePerSecInt(), c.Int) << c.Set;
    }
    // NaN is not caught by the minimum and comes back unchanged.
    cam.SetFramePerSec(std::nan(""));
    EXPECT_TRUE(std::isnan(cam.FramePerSec()));
}

TEST(MediaSource, OptimalVideoResolution)
{
    struct Case
    {
        int W, H;
        TLxVideoResolution R;
    };
    // The rows fit a rule where both sides must exceed a step to reach the next larger size. 1280
    // x 720 is not above 1024 x 768 in height, so it falls to the step above 640 x 480 and gives
    // lx1024_768; 160 x 500 fails on width alone and gets the smallest size.
    const Case cases[] = {
        {1281, 721, TLxVideoResolution::lx1900_1280}, {1280, 720, TLxVideoResolution::lx1024_768},
        {1025, 769, TLxVideoResolution::lx1280_720},  {641, 481, TLxVideoResolution::lx1024_768},
        {321, 241, TLxVideoResolution::lx640_480},    {160, 500, TLxVideoResolution::lx160_120},
        {161, 121, TLxVideoResolution::lx320_240},    {320, 240, TLxVideoResolution::lx320_240},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetOptimalVideoResolution(c.W, c.H), c.R) << c.W << "x" << c.H;
}

TEST(CameraForm, FramePerSecStoredOnlyWhenItDiffersFrom25)
{
    TLxCamera cam;
    cam.SetName("Camera1");
    EXPECT_EQ(TLxFormWriter::Write(cam).find("FramePerSec"), std::string::npos);
    // A difference of one millionth counts as equal to 25, so the property stays out of the text.
    cam.SetFramePerSec(25.000001);
    EXPECT_EQ(TLxFormWriter::Write(cam).find("FramePerSec"), std::string::npos);
    cam.SetFramePerSec(25.5);
    EXPECT_NE(TLxFormWriter::Write(cam).find("FramePerSec = 25.5"), std::string::npos) << TLxFormWriter::Write(cam);
}

TEST(CameraForm, DefaultsAreNotStoredAndChangedValuesRoundTrip)
{
    TLxCamera cam;
    cam.SetName("Camera1");
    const std::string plain = TLxFormWriter::Write(cam);
    // The search covers the whole text, so none of these names may turn up even as part of another
    // one.
    for (const char* name :
         {"Agent", "VideoFormat", "DeviceType", "Latency", "CameraChannel", "UseFFMpeg", "MaxPicturePixels"})
        EXPECT_EQ(plain.find(name), std::string::npos) << name << "\n" << plain;
    EXPECT_EQ(cam.Agent(), "IP Camera");
    EXPECT_EQ(cam.CameraChannel(), 1);
    EXPECT_EQ(cam.Latency(), 1000);
    EXPECT_EQ(cam.MaxPicturePixels(), 40'000'000u);
    // The camera hands its pixel limit on to the decode stage, so both places are compared.
    EXPECT_EQ(cam.GetData()->Decode->MaxPictureArea(), 40'000'000u);

    cam.SetURL("http://127.0.0.1:8080/mjpg/video.mjpg");
    cam.SetVideoFormat(TLxVideoFormat::lxvfH264);
    cam.SetLatency(500);
    cam.FFMpegProperty().SetUseFFMpeg(false);
    cam.ProxyProperty().SetPort(3128);
    cam.SetVideoImagesURLs({"a.jpg", "b.jpg"});
    cam.SetMaxPicturePixels(100'000'000);
    const std::string text = TLxFormWriter::Write(cam);
    EXPECT_NE(text.find("VideoFormat = lxvfH264"), std::string::npos) << text;

    // A fresh camera starts from the defaults, so the changed values found below have to come from
    // the text.
    TLxCamera back;
    TLxFormReader::ReadComponent(back, text);
    EXPECT_EQ(back.URL(), cam.URL());
    EXPECT_EQ(back.VideoFormat(), TLxVideoFormat::lxvfH264);
    EXPECT_EQ(back.Latency(), 500);
    EXPECT_FALSE(back.FFMpegProperty().UseFFMpeg());
    EXPECT_EQ(back.ProxyProperty().Port(), 3128);
    EXPECT_EQ(back.VideoImagesURLs(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // The setting reaches the decode stage as it is read.
    EXPECT_EQ(back.MaxPicturePixels(), 100'000'000u);
    EXPECT_EQ(back.GetData()->Decode->MaxPictureArea(), 100'000'000u);
}

TEST(CameraSettings, ExtractHostAndPort)
{
    TLxCamera cam;
    cam.SetURL("http://user:pw@cam.local:8081/video.mjpg");
    EXPECT_EQ(cam.ExtractCameraHost(), "cam.local");
    EXPECT_EQ(cam.ExtractCameraPort(), 8081);
    // An address without a port gives 80 for http.
    cam.SetURL("http://cam.local/video.mjpg");
    EXPECT_EQ(cam.ExtractCameraPort(), 80);
    // Values set explicitly win over the address, which still names cam.local.
    cam.SetCameraHost("other");
    cam.SetCameraPort(99);
    EXPECT_EQ(cam.ExtractCameraHost(), "other");
    EXPECT_EQ(cam.ExtractCameraPort(), 99);
}

TEST(CameraSettings, VideoImageIndexIsClamped)
{
    TLxCamera cam;
    cam.SetVideoImagesURLs({"a", "b", "c"});
    cam.SetVideoImageIndex(7);
    // Three addresses allow 0 to 3, so the count itself is a valid index and 7 is cut to 3.
    EXPECT_EQ(cam.VideoImageIndex(), 3);
    cam.SetVideoImageIndex(-2);
    EXPECT_EQ(cam.VideoImageIndex(), 0);
}

TEST(CameraSettings, CommandLockRefusesModeChanges)
{
    TLxCamera cam;
    EXPECT_EQ(cam.CommandsLocked(), 0);
    cam.LockCommands();
    // The setter raises no error while the lock is held; only reading the mode back shows that the
    // change was dropped.
    cam.SetCommandMode(TLxSendMode::lxsmNoWait);
    EXPECT_EQ(cam.CommandMode(), TLxSendMode::lxsmWait);
    cam.UnlockCommands();
    cam.SetCommandMode(TLxSendMode::lxsmNoWait);
    EXPECT_EQ(cam.CommandMode(), TLxSendMode::lxsmNoWait);
}

TEST(CameraSettings, RtspDeviceWithoutFFMpegOnlyClearsTheViews)
{
    // Declared first so that it is destroyed last, which keeps FFmpeg away for the camera's whole
    // life.
    TNoFFMpeg noFFMpeg;
    TLxCamera cam;
    TTestViewer view;
    cam.RegisterCamView(&view);
    cam.SetURL("rtsp://127.0.0.1:1/x");
    // Nor GStreamer, which would otherwise play it.
    cam.GStreamerProperty().UseGStreamer = false;
    cam.SetDeviceType(TLxDeviceType::lxdtRTSP);
    EXPECT_EQ(cam.GStreamerPlayer(), nullptr);
    int starts = 0;
    cam.OnVideoStart = [&](TObject*) { ++starts; };
    // With neither player available the call comes back without raising OnVideoStart. The views
    // are still cleared at least once.
    cam.PlayVideoStream();
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(cam.IsStreamPlaying());
    EXPECT_GE(view.Clears.load(), 1);
    cam.UnRegisterCamView(&view);
}

// --- Address templates ---------------------------------------------------------

TEST(URLTemplate, Expansion)
{
    // Password, channel and frame rate stay untouched; the rows below show what they expand to:
    // nothing, 1 and 25.
    TLxURLTemplateSettings s;
    s.CameraHost = "cam";
    s.CameraPort = 8080;
    s.UserName = "u";
    struct Case
    {
        TLxVideoResolution Res;
        uint16_t RtspPort;
        std::string In, Out;
    };
    // For http the host placeholder brings the camera port with it, while rtsp uses RTSPPort and
    // leaves the port out when that is 0. With lxDefault there is no size to fill in: a query made
    // up of just [WIDTH]x[HEIGHT] is cut together with its question mark, but one behind a name
    // stays as written. Placeholders match in upper and lower case, and [AUTH] is kept as it is.
    const Case cases[] = {
        {TLxVideoResolution::lxDefault, 0, "http://IPADDRESS/videostream.cgi?usr=[USERNAME]&pwd=[PASSWORD]",
         "http://cam:8080/videostream.cgi?usr=u&pwd="},
        {TLxVideoResolution::lxDefault, 554, "rtsp://IPADDRESS/live", "rtsp://cam:554/live"},
        {TLxVideoResolution::lxDefault, 0, "rtsp://IPADDRESS/live", "rtsp://cam/live"},
        {TLxVideoResolution::lxDefault, 0, "http://IPADDRESS/nphMotionJpeg?[WIDTH]x[HEIGHT]",
         "http://cam:8080/nphMotionJpeg"},
        {TLxVideoResolution::lxDefault, 0, "http://IPADDRESS/a?resolution=[WIDTH]x[HEIGHT]",
         "http://cam:8080/a?resolution=[WIDTH]x[HEIGHT]"},
        {TLxVideoResolution::lx1900_1280, 0, "http://IPADDRESS/a?s=[width]x[HEIGHT]", "http://cam:8080/a?s=1900x1280"},
        {TLxVideoResolution::lx320_240, 0, "http://ipaddress/a?c=[CHANNEL]&f=[FPS]", "http://cam:8080/a?c=1&f=25"},
        {TLxVideoResolution::lxDefault, 0, "rtmp://127.0.0.1:1935/live/stream", "rtmp://127.0.0.1:1935/live/stream"},
        {TLxVideoResolution::lxDefault, 0, "http://IPADDRESS/x?[AUTH]", "http://cam:8080/x?[AUTH]"},
    };
    for (const Case& c : cases) {
        // Both fields are set on every round because the cases share s.
        s.VideoResolution = c.Res;
        s.RTSPPort = c.RtspPort;
        EXPECT_EQ(ExpandURLTemplate(s, c.In), c.Out) << c.In;
    }
}

TEST(URLTemplate, CameraOverloadReadsTheCameraSettings)
{
    TLxCamera cam;
    cam.SetCameraHost("h");
    cam.SetCameraChannel(3);
    cam.SetFramePerSec(12.5);
    cam.SetVideoResolution(TLxVideoResolution::lx640_480);
    // The rate 12.5 becomes 12, as halves round to even. No camera port was set, and none appears
    // after the host.
    EXPECT_EQ(ExpandURLTemplate(cam, "http://IPADDRESS/v?ch=[CHANNEL]&fps=[FPS]&s=[WIDTH]x[HEIGHT]"),
              "http://h/v?ch=3&fps=12&s=640x480");
}

// --- The user-fed local source ---------------------------------------------------

TEST(UserDataSource, DeliversTheGivenPictureAtTheCameraRate)
{
    TLxCamera cam;
    TTestViewer view;
    cam.RegisterCamView(&view);
    cam.SetFramePerSec(20);
    cam.SetDeviceType(TLxDeviceType::lxdtUserData);
    ASSERT_NE(cam.UserDataSource(), nullptr);
    // The rate set before the device type reaches the new source as its interval: 1000 ms / 20 =
    // 50 ms.
    EXPECT_EQ(cam.UserDataSource()->Interval.load(), 50);
    TLxMBitmap pic(64, 48);
    cam.UserDataSource()->SetImage(pic);
    cam.PlayVideoStream();
    // The begin notification has arrived by the time PlayVideoStream returns. The pictures follow
    // at 50 ms steps, so five of them need roughly 250 ms of the 3000 allowed.
    EXPECT_EQ(view.Begins.load(), 1);
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 5; }, 3000));
    EXPECT_EQ(view.Width(), 64);
    EXPECT_TRUE(cam.IsVideoPlaying());
    // Starts at -1 so that the 0 checked below can only come from the handler.
    int ends = -1;
    cam.OnEndVideoStream = [&](TObject*, int32_t s) { ends = s; };
    cam.Abort();
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(cam.IsVideoPlaying());
    // A stopped source plays again.
    cam.PlayVideoStream();
    // Taken after the restart, so the three pictures waited for are on top of those the first run
    // delivered.
    const int before = view.Pictures();
    EXPECT_TRUE(RunUntil([&] { return view.Pictures() >= before + 3; }, 3000));
    cam.Abort();
    // The camera's list holds a pointer to the view, and the view, declared later, is destroyed
    // first. It has to leave the list before that.
    cam.UnRegisterCamView(&view);
}

} // namespace
