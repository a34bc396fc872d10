// The FFmpeg road of the readers when the camera fails: which failures are tried
// again (paced) and which end the reader, stalled streams reopened whatever the
// transport, and cameras that reboot picked up again without the user.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/source/LxCamHTTPGetThread.h"
#include "lx/source/LxCamRTSPGetThread.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace lxsrc;

namespace {

class CameraRecovery : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!IsFFMpegAvailable()) GTEST_SKIP() << "FFmpeg is not available";
        Open();
    }
    void TearDown() override { Close(); }
    void Open()
    {
        cam = std::make_unique<TLxCamera>();
        cam->OnStartVideoStream = [this](TObject*) { ++streamStarts; };
        cam->OnEndVideoStream = [this](TObject*, int32_t s) { ends.push_back(s); };
        cam->RegisterCamView(&view);
    }
    void Close()
    {
        if (!cam) return;
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamView(&view);
        cam.reset();
        view.Reset();
        ends.clear();
        streamStarts = 0;
    }
    // Opens made by the running reader's FFmpeg road; main thread, -1 without a reader.
    int Opens() const
    {
        if (cam->ThreadHTTP()) return cam->ThreadHTTP()->FFMpegOpenCount();
        if (cam->ThreadRTSP()) return cam->ThreadRTSP()->FFMpegOpenCount();
        return -1;
    }
    bool WaitForPictures(int n, uint32_t ms)
    {
        return RunUntil([&] { return view.Pictures() >= n; }, ms);
    }

    TTestViewer view;
    std::unique_ptr<TLxCamera> cam;
    int streamStarts = 0;
    std::vector<int32_t> ends;
};

// Failures a camera mends by itself are tried again, paced (a flood would open
// hundreds of times in the window); the others end the reader with status 1.
TEST_F(CameraRecovery, FailuresAreRetriedPacedOrEndTheReader)
{
    TLxCamSimProcess busy;
    ASSERT_TRUE(busy.Start({"--quiet", "--size=160x120", "--busy-first=100000"}));
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120"}));
    const std::string closed = "127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort());
    struct Case
    {
        std::string url;
        bool retried;
        const char* error; // start of LastError
    };
    const Case cases[] = {
        {"http://" + closed + "/mjpg/video.mjpg", true, "FFmpeg open: connection refused"},
        {"rtsp://" + closed + "/live", true, "FFmpeg open: connection refused"},
        {busy.Url(), true, "FFmpeg open: "},
        {sim.Url("/nothing/here"), false, "FFmpeg open: HTTP 404 Not Found"},
        {"lxnone://" + closed + "/x", false, "FFmpeg open: Protocol not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Close();
        Open();
        // Not Motion-JPEG: no fall-back to the built-in road.
        cam->SetVideoFormat(TLxVideoFormat::lxvfH264);
        cam->SetURL(c.url);
        cam->PlayVideoStream();
        int opens = 0;
        RunUntil(
            [&] {
                opens = std::max(opens, Opens());
                return !ends.empty();
            },
            3000);
        EXPECT_EQ(cam->LastError().rfind(c.error, 0), 0u) << cam->LastError();
        if (c.retried) {
            EXPECT_TRUE(ends.empty());
            // 250 ms growing: four or five attempts in 3 s.
            EXPECT_GE(opens, 3);
            EXPECT_LE(opens, 8);
        } else {
            EXPECT_EQ(ends, std::vector<int32_t>{1});
            EXPECT_EQ(opens, 1);
        }
    }
    EXPECT_LE(busy.Stats()["busy"], 8);
}

// A snapshot address answers one picture per request: after FFmpeg's first, the
// built-in reader asks for the next ones, at the camera's rate.
TEST_F(CameraRecovery, SnapshotAddressGoesOnWithTheBuiltInReader)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120"}));
    cam->SetVideoFormat(TLxVideoFormat::lxvfH264);
    cam->SetURL(sim.Url("/snapshot.jpg"));
    cam->PlayVideoStream();
    ASSERT_TRUE(WaitForPictures(15, 10000)) << view.Pictures() << " " << cam->LastError();
    EXPECT_EQ(Opens(), 1);
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(cam->LastError(), "");
}

// A stream that ends after a few pictures is opened again after the first pause
// every time: its pictures reset the pacing.
TEST_F(CameraRecovery, PicturesResetThePacing)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120", "--fps=50", "--frames=3"}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    int opens = 0;
    RunUntil(
        [&] {
            opens = std::max(opens, Opens());
            return !ends.empty();
        },
        5000);
    EXPECT_TRUE(ends.empty());
    // Without the reset the pauses would grow to 5 s: five opens in 5 s.
    EXPECT_GE(opens, 7);
    EXPECT_GE(view.Pictures(), 3 * (opens - 1));
}

// A file played to its end is not opened again, and counts as played.
TEST_F(CameraRecovery, FileEndsTheReader)
{
    lxtest::TLxTempDir dir;
    const std::string clip = dir.File("clip.avi");
    ASSERT_TRUE(lxtest::RunFFmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v", "mjpeg", clip}));
    cam->SetURL(clip);
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 10000));
    EXPECT_EQ(ends, std::vector<int32_t>{0});
    EXPECT_EQ(view.Pictures(), 25);
}

// A source that hangs with its connection open: the watch closes the stream and
// the reader opens it again, over RTSP (UDP or TCP), RTMP and HTTP.
TEST_F(CameraRecovery, Slow_StalledStreamIsReopened)
{
    struct Case
    {
        const char* what;
        std::function<std::string()> start; // the address
        std::function<void(bool)> freeze;   // empty: the source stalls by itself
        TLxProtocolsEx transport;
    };
    lxtest::TLxRtspServer rtsp;
    lxtest::TLxRtmpServer rtmp;
    TLxCamSimProcess sim;
    const TLxProtocolsEx both{TLxProtocolEx::lxpeTCP, TLxProtocolEx::lxpeUDP};
    const Case cases[] = {
        {"RTSP, UDP first", [&] { return rtsp.Start() ? rtsp.Url() : ""; }, [&](bool f) { rtsp.Freeze(f); },
         both},
        {"RTSP over TCP",
         [&] { return rtsp.Start() ? rtsp.Url() : ""; },
         [&](bool f) { rtsp.Freeze(f); },
         {TLxProtocolEx::lxpeTCP}},
        {"RTMP", [&] { return rtmp.Start() ? rtmp.Url() : ""; }, [&](bool f) { rtmp.Freeze(f); }, both},
        {"HTTP",
         [&] {
             return sim.Start({"--quiet", "--size=320x240", "--stall-after=10"}) ? sim.Url() : "";
         },
         nullptr, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Close();
        Open();
        const std::string url = c.start();
        ASSERT_FALSE(url.empty()) << rtsp.Log() << rtmp.Log();
        cam->SetStallTimeOut(1000);
        cam->FFMpegProperty().SetRTSPTransport(c.transport);
        cam->SetURL(url);
        cam->PlayVideoStream();
        ASSERT_TRUE(WaitForPictures(5, 15000)) << view.Pictures();
        if (c.freeze) c.freeze(true);
        const uint32_t frozen = GetTick();
        const bool stallSeen =
            RunUntil([&] { return cam->LastError().find("without a picture") != std::string::npos; }, 10000);
        // Frozen for 3 s: longer than the stall time, shorter than the first-picture time.
        if (c.freeze) {
            RunUntil([] { return false; }, 3000 - std::min<uint32_t>(3000, GetTick() - frozen));
            c.freeze(false);
        }
        EXPECT_TRUE(stallSeen) << cam->LastError();
        const int before = view.Pictures();
        EXPECT_TRUE(WaitForPictures(before + 5, 20000)) << cam->LastError();
        EXPECT_GE(Opens(), 2);
        EXPECT_TRUE(ends.empty());
        EXPECT_EQ(cam->LastError(), "");
        rtsp.Stop();
        rtmp.Stop();
        sim.Stop();
    }
}

// A camera that reboots (the server process ends and starts again on its port, the
// RTMP publisher goes and comes back) plays again; the time from its return to
// the next picture is reported.
TEST_F(CameraRecovery, Slow_RebootedCameraPlaysAgain)
{
    struct Case
    {
        const char* what;
        const char* key; // of the recorded time
        std::function<std::string()> start;
        std::function<void()> stop;
        std::function<bool()> restart;
    };
    lxtest::TLxRtspServer rtsp({lxtest::cLxRtspLaunchH264, "/h264", {}});
    lxtest::TLxRtmpServer rtmp;
    lxtest::TLxMjpegHttpServer mjpeg;
    const Case cases[] = {
        {"RTSP H.264 server", "rtsp_recovery_ms", [&] { return rtsp.Start() ? rtsp.Url() : ""; },
         [&] { rtsp.Stop(); }, [&] { return rtsp.Restart(); }},
        {"RTMP publisher", "rtmp_recovery_ms", [&] { return rtmp.Start() ? rtmp.Url() : ""; },
         [&] { rtmp.StopFeed(); }, [&] { return rtmp.StartFeed(); }},
        {"HTTP Motion-JPEG source", "mjpeg_recovery_ms", [&] { return mjpeg.Start() ? mjpeg.Url() : ""; },
         [&] { mjpeg.Stop(); }, [&] { return mjpeg.Restart(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Close();
        Open();
        const std::string url = c.start();
        ASSERT_FALSE(url.empty()) << rtsp.Log() << rtmp.Log() << mjpeg.Log();
        cam->SetURL(url);
        cam->PlayVideoStream();
        ASSERT_TRUE(WaitForPictures(10, 20000)) << view.Pictures();
        c.stop();
        RunUntil([] { return false; }, 2000);
        const int before = view.Pictures();
        ASSERT_TRUE(c.restart()) << rtsp.Log() << rtmp.Log() << mjpeg.Log();
        const uint32_t back = GetTick();
        // Generous: it detects "never", not a slow recovery (measured in the benchmark).
        ASSERT_TRUE(WaitForPictures(before + 1, 30000)) << cam->LastError();
        const uint32_t recovery = GetTick() - back;
        RecordProperty(c.key, std::to_string(recovery));
        std::printf("%s: first picture %u ms after its return\n", c.what, recovery);
        EXPECT_TRUE(WaitForPictures(before + 10, 10000));
        EXPECT_TRUE(ends.empty());
        EXPECT_EQ(cam->LastError(), "");
        rtsp.Stop();
        rtmp.Stop();
        mjpeg.Stop();
    }
}

} // namespace
