// The GStreamer player of a camera against real peers: lxcamsim's Motion-JPEG
// behind Digest credentials and the GStreamer RTSP server's H.264 play with the
// right size and colours; an unreachable address ends with status 1 and a log
// line; no log line ever shows the password.
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/capture/LxGStreamerPlayer.h"
#include "lx/pipeline/LxConsumer.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "lx/source/LxLocalSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* cUser = "viewer";
constexpr const char* cPassword = "s3cr:t/pw@x";

// The newest picture the camera hands out and how many came. Draw thread.
class TLastPicture : public TLxCamRecorder
{
  public:
    void RecorderGetImageBMP(TObject*, const TLxMBitmap& bmp, uint16_t, const TGUID&) override
    {
        std::lock_guard<std::mutex> lock(FLock);
        FLast.Assign(bmp);
        ++FCount;
    }
    int Count() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FCount;
    }
    TLxMBitmap Last() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FLast;
    }

  private:
    mutable std::mutex FLock; // guards FLast and FCount
    TLxMBitmap FLast;
    int FCount = 0;
};

struct TRgb
{
    int R, G, B;
};

TRgb RgbAt(const TLxMBitmap& bmp, int x, int y)
{
    const uint32_t p = bmp.Pixel(x, y);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
}

bool Near(int Value, int Expected, int Tolerance)
{
    return std::abs(Value - Expected) <= Tolerance;
}

class GStreamerPlayer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!LxGStreamerAvailable()) GTEST_SKIP() << "GStreamer is not available";
        cam = std::make_unique<TLxCamera>();
        cam->FFMpegProperty().SetUseFFMpeg(false);
        cam->OnEndVideoStream = [this](TObject*, int32_t s) { ends.push_back(s); };
        cam->OnGStreamerLog = [this](TObject*, const std::string& line) { logs.push_back(line); };
        cam->RegisterCamRecorder(&rec);
    }
    void TearDown() override
    {
        if (!cam) return;
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamRecorder(&rec);
        cam.reset();
        for (const std::string& line : logs)
            EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    }

    // Plays URL as DeviceType until Count pictures came or the player ended.
    bool PlayUntilPictures(TLxDeviceType Type, const std::string& URL, int Count, uint32_t TimeoutMs = 15000)
    {
        cam->SetDeviceType(Type);
        cam->SetURL(URL);
        cam->PlayVideoStream();
        if (!cam->GStreamerPlayer()) return false;
        return ServeUntil([&] { return rec.Count() >= Count || !ends.empty(); }, TimeoutMs) &&
               rec.Count() >= Count;
    }

    std::string AllLogs() const
    {
        std::string all;
        for (const std::string& line : logs)
            all += line + "\n";
        return all;
    }

    std::unique_ptr<TLxCamera> cam;
    TLastPicture rec;
    std::vector<int32_t> ends;
    std::vector<std::string> logs;
};

// lxcamsim's colour bars: eight columns whose blue is 40 or 200 throughout, red
// 40 or 200 less a gradient of 60 over the height, green 40 or 200 plus half
// of it. The bars move with the frame number, so each pixel is checked against
// the palette rather than a position.
double ShareOfCamSimPalette(const TLxMBitmap& bmp)
{
    const int y = bmp.Height() / 2;
    const int grad = y * 60 / bmp.Height();
    int fits = 0;
    for (int x = 0; x < bmp.Width(); ++x) {
        const TRgb c = RgbAt(bmp, x, y);
        const bool r = Near(c.R, 40 - grad, 14) || Near(c.R, 200 - grad, 14);
        const bool g = Near(c.G, 40 + grad / 2, 14) || Near(c.G, 200 + grad / 2, 14);
        const bool b = Near(c.B, 40, 14) || Near(c.B, 200, 14);
        if (r && g && b) ++fits;
    }
    return static_cast<double>(fits) / bmp.Width();
}

struct TCredentialCase
{
    const char* Name;
    bool InAddress; // user:password@ in the address, else the camera's fields
};

class GStreamerDigest : public GStreamerPlayer, public ::testing::WithParamInterface<TCredentialCase>
{
};

TEST_P(GStreamerDigest, Slow_PlaysMotionJpegBehindDigest)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--size=320x240", "--fps=25", "--auth=digest", std::string("--user=") + cUser,
                           std::string("--password=") + cPassword}));
    std::string url = sim.Url();
    if (GetParam().InAddress) {
        // Percent-encoded as an address carries it.
        url.insert(std::string("http://").size(), std::string(cUser) + ":s3cr%3At%2Fpw%40x@");
    } else {
        cam->SetUserName(cUser);
        cam->SetUserPassword(cPassword);
    }
    ASSERT_TRUE(PlayUntilPictures(TLxDeviceType::lxdtHTTP, url, 10)) << AllLogs();
    EXPECT_TRUE(cam->IsVideoPlaying());
    const TLxMBitmap last = rec.Last();
    ASSERT_EQ(last.Width(), 320);
    ASSERT_EQ(last.Height(), 240);
    EXPECT_GE(ShareOfCamSimPalette(last), 0.9);
    EXPECT_EQ(last.Pixel(10, 120) >> 24, 0xFFu);
    EXPECT_GT(sim.Stats()["auth_digest"], 0);
    EXPECT_EQ(sim.Stats()["auth_basic"], 0);
    EXPECT_TRUE(ends.empty());
    // The start is logged with the address, its password masked.
    ASSERT_FALSE(logs.empty());
    if (GetParam().InAddress) {
        EXPECT_NE(logs.front().find("viewer:***@"), std::string::npos) << logs.front();
    }
}

INSTANTIATE_TEST_SUITE_P(Credentials, GStreamerDigest,
                         ::testing::Values(TCredentialCase{"OnTheCamera", false},
                                           TCredentialCase{"InTheAddress", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(GStreamerPlayer, Slow_PlaysH264FromTheRtspServerAndAbortsAtOnce)
{
    lxtest::TLxRtspServer server({lxtest::cLxRtspLaunchH264, "/test", {}});
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(PlayUntilPictures(TLxDeviceType::lxdtRTSP, server.Url(), 10)) << AllLogs();
    const TLxMBitmap last = rec.Last();
    ASSERT_EQ(last.Width(), 1280);
    ASSERT_EQ(last.Height(), 720);
    // videotestsrc's colour bars: white, yellow, cyan, green, magenta, red, blue.
    const TRgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const TRgb c = RgbAt(last, (2 * i + 1) * 1280 / 14, 720 / 4);
        EXPECT_TRUE(Near(c.R, bars[i].R, 24) && Near(c.G, bars[i].G, 24) && Near(c.B, bars[i].B, 24))
            << c.R << "," << c.G << "," << c.B;
    }

    // Abort ends the run promptly; no picture comes after it.
    const uint32_t start = GetTick();
    cam->Abort();
    cam->WaitForVideo();
    EXPECT_FALSE(cam->IsVideoPlaying());
    EXPECT_LT(GetTick() - start, 2000u);
    const int after = rec.Count();
    ServeUntil([] { return false; }, 300);
    EXPECT_LE(rec.Count(), after + 2);
    EXPECT_EQ(ends, std::vector<int32_t>{0});
}

TEST_F(GStreamerPlayer, Slow_UnreachableOrOversizedEndsWithStatusOneAndALogLine)
{
    const int port = lxtest::FreeLoopbackPort();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // Pictures of a few bytes whose header states 20000 x 20000: refused before
    // the decoder allocates one.
    TLxCamSimProcess huge;
    ASSERT_TRUE(huge.Start({"--size=320x240", "--huge-picture=20000x20000"}));
    const struct
    {
        TLxDeviceType Type;
        std::string URL;
        const char* Says;
    } cases[] = {
        {TLxDeviceType::lxdtRTSP, "rtsp://viewer:s3cr3t@" + host + "/test", "GStreamer error"},
        {TLxDeviceType::lxdtHTTP, "http://viewer:s3cr3t@" + host + "/mjpg/video.mjpg", "GStreamer error"},
        {TLxDeviceType::lxdtHTTP,
         "http://viewer:s3cr3t@127.0.0.1:" + std::to_string(huge.Port()) + "/mjpg/video.mjpg",
         "20000 x 20000 pixels exceeds the camera's bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.URL);
        ends.clear();
        logs.clear();
        EXPECT_FALSE(PlayUntilPictures(c.Type, c.URL, 1));
        ASSERT_EQ(ends, std::vector<int32_t>{1}) << AllLogs();
        EXPECT_FALSE(cam->IsVideoPlaying());
        ASSERT_GE(logs.size(), 2u);
        EXPECT_NE(logs.back().find(c.Says), std::string::npos) << logs.back();
        EXPECT_EQ(cam->LastError(), logs.back());
        EXPECT_NE(logs.front().find("viewer:***@"), std::string::npos) << logs.front();
        EXPECT_EQ(rec.Count(), 0);
    }
}

TEST(GStreamerPipeline, DescriptionCarriesNoAddressAndMapsTheScaling)
{
    TLxGStreamerPlayer::TSettings s;
    s.URL = "http://127.0.0.1:1/mjpg/video.mjpg";
    s.Password = "s3cr3t";
    s.MotionJpeg = true;
    s.Property.UseVideoScale = true;
    s.Property.VideoWidth = 320;
    s.Property.VideoHeight = 180;
    std::string d = TLxGStreamerPlayer::PipelineDescription(s);
    EXPECT_NE(d.find("multipartdemux ! jpegdec"), std::string::npos) << d;
    EXPECT_NE(d.find("format=BGRA,width=320,height=180"), std::string::npos) << d;
    EXPECT_EQ(d.find("127.0.0.1"), std::string::npos) << d;
    // A scaled size past the picture bound is not asked for.
    s.MaxPixels = 320 * 100;
    d = TLxGStreamerPlayer::PipelineDescription(s);
    EXPECT_EQ(d.find("BGRA,width="), std::string::npos) << d;
    s.URL = "rtsp://127.0.0.1:1/test";
    EXPECT_NE(TLxGStreamerPlayer::PipelineDescription(s).find("rtspsrc name=src ! decodebin"),
              std::string::npos);
}

} // namespace
