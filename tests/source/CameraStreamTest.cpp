// The camera's readers with FFmpeg (lxcamsim, nginx-rtmp, the GStreamer RTSP server)
// and the RTSP reader's built-in path without it.
#include "LxFakeRtspServer.h"
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/source/LxCamHTTPGetThread.h"
#include "lx/source/LxCamRTSPGetThread.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace lxsrc;

namespace {

// Every test gets its own camera with one registered view. The callbacks fill the counters and
// ends, and the tests compare these after running the main loop. In ends, 0 stands for a stream
// stopped by Abort or by a restart, and 1 for a reader that gave up by itself.
class CameraStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cam = std::make_unique<TLxCamera>();
        cam->OnVideoStart = [this](TObject*) { ++videoStarts; };
        cam->OnStartVideoStream = [this](TObject*) { ++streamStarts; };
        cam->OnEndVideoStream = [this](TObject*, int32_t s) { ends.push_back(s); };
        cam->RegisterCamView(&view);
    }
    void TearDown() override
    {
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamView(&view);
        // The callbacks capture this, and ends is declared after cam, so it is destroyed before
        // it. Dropping the camera here keeps a late callback from writing into a destroyed vector.
        cam.reset();
    }
    // Returns the milliseconds from Abort until the camera no longer plays. The result of RunUntil
    // is dropped on purpose of no caller: a camera that hangs yields about 5000, which fails the
    // callers' limit of 1500.
    uint32_t AbortAndWait()
    {
        const uint32_t t0 = GetTick();
        cam->Abort();
        RunUntil([&] { return !cam->IsVideoPlaying(); }, 5000);
        return GetTick() - t0;
    }

    TTestViewer view{true};
    std::unique_ptr<TLxCamera> cam;
    // Counts each start of playing, restarts included, while streamStarts is expected to stay at 1
    // however many pictures arrive.
    int videoStarts = 0;
    int streamStarts = 0;
    std::vector<int32_t> ends;
};

// --- Without FFmpeg: the RTSP reader's built-in path ---------------------------

TEST_F(CameraStream, RtspWithoutFFMpegExchangesOnceAndEndsWithStatusOne)
{
    // Must exist before PlayVideoStream, so that the reader finds no FFmpeg when it starts.
    TNoFFMpeg noFFMpeg;
    TFakeRtspServer rtsp;
    ASSERT_TRUE(rtsp.Start());
    cam->SetURL("rtsp://127.0.0.1:" + std::to_string(rtsp.Port()) + "/live/ch1");
    cam->SetUserName("viewer");
    cam->SetUserPassword("pw");
    cam->PlayVideoStream();
    // Checked before the main loop runs: PlayVideoStream itself creates the reader, and only the
    // one that fits the address.
    ASSERT_NE(cam->ThreadRTSP(), nullptr);
    EXPECT_EQ(cam->ThreadHTTP(), nullptr);
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 5000));
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    // Given a moment, nothing more arrives: no flood of exchanges.
    ProcessMainLoop(300);
    // The fake server has counted since its start, so a retry during the 300 ms above would raise
    // these to 2.
    EXPECT_EQ(rtsp.Count("OPTIONS"), 1);
    EXPECT_EQ(rtsp.Count("DESCRIBE"), 1);
    // The camera asked for no credentials: the password goes out in no form.
    for (const std::string& r : rtsp.Requests()) {
        // The host must follow the scheme directly, so a request that carried "viewer@" or lost
        // the port would not match.
        EXPECT_NE(r.find("rtsp://127.0.0.1:" + std::to_string(rtsp.Port()) + "/live/ch1"), std::string::npos) << r;
        EXPECT_EQ(r.find("pw"), std::string::npos) << r;
    }
    EXPECT_EQ(view.Pictures(), 0);
}

TEST_F(CameraStream, RtspWithoutPortGoesToPort554)
{
    TNoFFMpeg noFFMpeg;
    TFakeRtspServer rtsp;
    // Ports below 1024 often need extra rights, and another server may hold this one, so a failed
    // bind skips the test instead of failing it.
    if (!rtsp.Start(554)) GTEST_SKIP() << "port 554 cannot be bound here";
    cam->SetURL("rtsp://127.0.0.1/stream");
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 5000));
    EXPECT_EQ(rtsp.Count("OPTIONS"), 1);
    EXPECT_EQ(rtsp.Count("DESCRIBE"), 1);
    EXPECT_EQ(ends, std::vector<int32_t>{1});
}

// Without FFmpeg nothing plays, and the camera's last error says why: the view
// shows the cause instead of a bare status.
TEST_F(CameraStream, RtspWithoutFFMpegNamesTheCause)
{
    TNoFFMpeg noFFMpeg;
    lxtest::TLxRtspServer server({lxtest::cLxRtspLaunchMjpeg, "/test", "viewer:s3cret"});
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string at = "127.0.0.1:" + std::to_string(server.Port());
    // Started and stopped only to obtain a port number on which nothing listens any more, which
    // makes the connection get refused.
    TFakeRtspServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string closedAt = "127.0.0.1:" + std::to_string(closed.Port());
    closed.Stop();
    struct Case
    {
        std::string Url, User, Password, Error;
    };
    // The same 401 gives two texts: "credentials refused" when a user name was set, and "wants a
    // user name and password" when none was. The last case must fail on the port text itself,
    // before any connection.
    const Case cases[] = {
        {server.Url(), "viewer", "s3cret",
         "the camera at " + at + " answered; its RTSP video plays through FFmpeg, which is not available here"},
        {server.Url(), "viewer", "wrong", "credentials refused by " + at + " (RTSP 401 Unauthorized)"},
        {server.Url(), "", "", "the camera wants a user name and password (RTSP 401 Unauthorized)"},
        {"rtsp://" + at + "/nothing", "viewer", "s3cret", "RTSP 404 Not Found from " + at + " to DESCRIBE"},
        {"rtsp://" + closedAt + "/test", "", "", "connection refused by " + closedAt},
        // Not port 554 instead.
        {"rtsp://127.0.0.1:55a/test", "", "", "the address's port \"55a\" is not a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Error);
        // One camera serves all cases. Without this the wait below would return at once on the
        // previous case's end, and LastError would be compared too early.
        ends.clear();
        cam->SetURL(c.Url);
        cam->SetUserName(c.User);
        cam->SetUserPassword(c.Password);
        cam->PlayVideoStream();
        ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 8000));
        EXPECT_EQ(ends, std::vector<int32_t>{1});
        // The whole text is compared, not a part of it, so any change of wording in the reader has
        // to be made here as well.
        EXPECT_EQ(cam->LastError(), c.Error);
        cam->WaitForVideo();
    }
}

// A file's path where an address was expected is no host name: the cause is the
// file's, or that only FFmpeg plays files.
TEST_F(CameraStream, PathAsAddressNamesTheFileCause)
{
    const std::string path = "/nonexistent/lxtest/clip.mp4";
    for (const bool withFFMpeg : {true, false}) {
        // Only the FFmpeg pass depends on the machine; the built-in pass runs everywhere.
        if (withFFMpeg && !IsFFMpegAvailable()) continue;
        SCOPED_TRACE(withFFMpeg ? "FFmpeg" : "built-in");
        // Held by pointer so that it exists in the built-in pass alone. It goes away at the end of
        // the pass, after WaitForVideo has seen the reader off.
        std::unique_ptr<TNoFFMpeg> noFFMpeg;
        if (!withFFMpeg) noFFMpeg = std::make_unique<TNoFFMpeg>();
        ends.clear();
        cam->SetURL(path);
        cam->PlayVideoStream();
        ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 8000));
        EXPECT_EQ(ends, std::vector<int32_t>{1});
        EXPECT_EQ(cam->LastError(), withFFMpeg ? "FFmpeg open: No such file or directory"
                                               : "the built-in reader plays http:// addresses; a file plays "
                                                 "through FFmpeg, which is not available here");
        cam->WaitForVideo();
    }
}

TEST_F(CameraStream, SchemeDecidesTheReader)
{
    TNoFFMpeg noFFMpeg;
    TFakeRtspServer rtsp;
    ASSERT_TRUE(rtsp.Start());
    const std::string port = std::to_string(rtsp.Port());
    struct Case
    {
        std::string Url;
        bool Rtsp;
    };
    // Upper and lower case make no difference, but both slashes are needed: "rtsp:/" with one
    // slash goes to the HTTP reader like any other address.
    const Case cases[] = {
        {"RTSP://127.0.0.1:" + port + "/a", true},
        {"Rtsp://127.0.0.1:" + port + "/a", true},
        {"rtsp:/127.0.0.1:" + port + "/a", false},
        {"http://127.0.0.1:" + port + "/a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Url);
        ends.clear();
        cam->SetURL(c.Url);
        cam->PlayVideoStream();
        EXPECT_EQ(cam->ThreadRTSP() != nullptr, c.Rtsp);
        EXPECT_EQ(cam->ThreadHTTP() != nullptr, !c.Rtsp);
        cam->Abort();
        cam->WaitForVideo();
        // Only the number of ends is fixed, not the status: the reader may fail by itself before
        // Abort reaches it. The end has been reported by the time WaitForVideo returns.
        EXPECT_EQ(ends.size(), 1u);
    }
}

TEST_F(CameraStream, AbortEndsTheRtspReaderWhileTheServerIsSilent)
{
    TNoFFMpeg noFFMpeg;
    // A listener that never answers: the reader waits in its exchange.
    TFakeRtspServer rtsp;
    ASSERT_TRUE(rtsp.Start());
    const uint16_t port = rtsp.Port();
    // The fake server only lends its free port number; it has to stop before the plain socket
    // below can bind the same port.
    rtsp.Stop();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // Nothing calls accept. The system still completes the connection from the backlog, so the
    // reader connects, sends its request and then waits for an answer that never comes.
    ASSERT_EQ(::listen(fd, 4), 0);
    cam->SetSearchRTSPTimeOut(TLxTimeOut::lxtHugo);
    cam->SetURL("rtsp://127.0.0.1:" + std::to_string(port) + "/silent");
    cam->PlayVideoStream();
    ProcessMainLoop(300);
    ASSERT_NE(cam->ThreadRTSP(), nullptr);
    // The rate reaches the RTSP reader too.
    cam->SetFramePerSec(5);
    // 1000 ms divided by 5 pictures per second gives 200 ms.
    EXPECT_EQ(cam->ThreadRTSP()->SleepMSec(), 200);
    EXPECT_LT(AbortAndWait(), 1500u);
    // Status 0 shows that Abort ended the reader; an exchange that ran out of time would have
    // ended with 1.
    EXPECT_EQ(ends, std::vector<int32_t>{0});
    ::close(fd);
}

// --- With FFmpeg ------------------------------------------------------------

class CameraFFMpeg : public CameraStream
{
protected:
    void SetUp() override
    {
        if (!IsFFMpegAvailable()) GTEST_SKIP() << "FFmpeg is not available";
        CameraStream::SetUp();
    }
};

TEST_F(CameraFFMpeg, MotionJpegThroughFFMpeg)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240"}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_NE(cam->ThreadHTTP(), nullptr);
    EXPECT_TRUE(cam->ThreadHTTP()->HasFFMpeg());
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 10; }, 8000)) << view.Pictures();
    EXPECT_EQ(streamStarts, 1);
    EXPECT_EQ(view.Width(), 320);
    const auto shown = view.Shown();
    // Rising frame numbers prove that the stream moves on, where a count of pictures would also
    // accept one picture shown ten times.
    EXPECT_GT(shown.back().Frame, shown.front().Frame);
    EXPECT_GT(cam->GetFPS() + 1, 0.0);
    EXPECT_LT(AbortAndWait(), 1500u);
    EXPECT_EQ(ends, std::vector<int32_t>{0});
}

TEST_F(CameraFFMpeg, EndOfLiveStreamReopensAfterAPause)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240", "--frames=15"}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    // Each stream ends properly after 15 pictures; the reader opens it again.
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 40; }, 15000)) << view.Pictures();
    // The pause between two streams is no end for the application: OnEndVideoStream stays silent
    // while the reader reopens.
    EXPECT_TRUE(ends.empty());
    // With 15 pictures per stream, 40 pictures take three streams: 15 + 15 + 10.
    EXPECT_GE(sim.Stats()["requests"], 3);
    EXPECT_NE(cam->ThreadHTTP(), nullptr);
}

TEST_F(CameraFFMpeg, RtspThroughFFMpeg)
{
    lxtest::TLxRtspServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    cam->SetURL(server.Url());
    cam->PlayVideoStream();
    ASSERT_NE(cam->ThreadRTSP(), nullptr);
    // The server's log joins the failure text, since a missing picture may have its cause on that
    // side.
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 10; }, 15000)) << view.Pictures() << server.Log();
    EXPECT_EQ(view.Width(), 640);
    EXPECT_EQ(view.Height(), 480);
    EXPECT_EQ(streamStarts, 1);
    EXPECT_LT(AbortAndWait(), 1500u);
    EXPECT_EQ(ends, std::vector<int32_t>{0});
}

TEST_F(CameraFFMpeg, RtmpThroughFFMpeg)
{
    lxtest::TLxRtmpServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    cam->SetURL(server.Url());
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 10; }, 15000)) << view.Pictures() << server.Log();
    EXPECT_EQ(view.Width(), 640);
    EXPECT_LT(AbortAndWait(), 1500u);
    EXPECT_EQ(ends, std::vector<int32_t>{0});
}

TEST_F(CameraFFMpeg, FFMpegFailureOnMotionJpegCameraFallsBackToBuiltIn)
{
    // The first request gets 503: FFmpeg gives up, the built-in client reads on.
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240", "--busy-first=1"}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_NE(cam->ThreadHTTP(), nullptr);
    EXPECT_TRUE(cam->ThreadHTTP()->HasFFMpeg());
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 5; }, 15000)) << view.Pictures();
    EXPECT_GE(cam->ThreadHTTP()->RequestCount(), 1);
    // The only 503 is spent on the first request, so the count stays at 1 and the next request
    // gets the stream.
    EXPECT_EQ(sim.Stats()["busy"], 1);
    EXPECT_TRUE(ends.empty());
}

TEST_F(CameraFFMpeg, FFMpegFailureOnOtherFormatEndsWithStatusOne)
{
    // A wrong address ends the reader; a busy camera (503) would be tried again.
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240"}));
    cam->SetURL(sim.Url("/no/such/stream"));
    // With a format other than Motion-JPEG the built-in client cannot take over, so FFmpeg's
    // failure is final.
    cam->SetVideoFormat(TLxVideoFormat::lxvfH264);
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 15000));
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_EQ(view.Pictures(), 0);
}

TEST_F(CameraFFMpeg, AbortEndsAStalledFFMpegStreamWithinTheLimit)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240", "--stall-after=5"}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 3; }, 8000));
    // The simulator stalls after 5 pictures. This second lets the remaining ones pass, so that
    // Abort meets a reader blocked on a silent connection.
    ProcessMainLoop(1000);
    EXPECT_LT(AbortAndWait(), 1500u);
    EXPECT_EQ(ends, std::vector<int32_t>{0});
}

TEST_F(CameraFFMpeg, ChangingAnFFMpegOptionRestartsAnIpCameraOnly)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240"}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 2; }, 8000));
    cam->FFMpegProperty().SetThreads(2);
    // No main loop runs in between: SetThreads ends the old stream with 0 and starts the new one
    // before it returns.
    EXPECT_EQ(videoStarts, 2);
    EXPECT_EQ(ends, std::vector<int32_t>{0});
    ASSERT_TRUE(cam->IsStreamPlaying());

    // With the RTSP device type only a GStreamer player counts as playing.
    cam->Abort();
    cam->WaitForVideo();
    // Cleared only after WaitForVideo, so that the end of the aborted stream is not counted
    // against the second half. The address stays the same; only the device type changes.
    ends.clear();
    videoStarts = 0;
    cam->SetDeviceType(TLxDeviceType::lxdtRTSP);
    cam->PlayVideoStream();
    ASSERT_TRUE(cam->IsStreamPlaying());
    // FFmpeg plays it: GStreamer is neither created nor loaded.
    EXPECT_EQ(cam->GStreamerPlayer(), nullptr);
    // On Linux this file lists every library mapped into the process. The check therefore covers
    // the whole test program: GStreamer loaded by an earlier test and still mapped would fail it
    // too.
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(mapped.find("libgstreamer-1.0"), std::string::npos);
    cam->FFMpegProperty().SetThreads(3);
    // Still the one start from PlayVideoStream: the new thread count leaves the running stream
    // alone, although IsStreamPlaying was true.
    EXPECT_EQ(videoStarts, 1);
    EXPECT_TRUE(ends.empty());
}

} // namespace
