// The player against real servers: nginx-rtmp fed by ffmpeg, ffmpeg's HTTP
// Motion-JPEG server and the GStreamer RTSP server.
#include "LxFFMpegTestUtil.h"
#include "lx/codec/LxFFMpeg.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using lxfftest::HasColourBars;
using lxfftest::TRecorder;
using S = TLxFFMState;

namespace {

// Plays on a thread of its own, as a camera's reader does.
class TPlayThread
{
  public:
    explicit TPlayThread(TLxMFFMPEG& player) : FThread([&player] { player.PlayVideoStream(); }) {}
    ~TPlayThread() { Join(); }
    void Join()
    {
        if (FThread.joinable()) FThread.join();
    }

  private:
    std::thread FThread;
};

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(FFMpegPlayerRtmp, Slow_LiveH264PlaysTheTestPatternAndAbortsWithinOneSecond)
{
    lxtest::TLxRtmpServer::TOptions o;
    o.Source = "pal75bars=size=640x480:rate=25";
    lxtest::TLxRtmpServer server(o);
    ASSERT_TRUE(server.Start()) << server.Log();

    TLxMFFMPEG p(nullptr);
    p.SetUseFFMpegProperty(true); // as the camera passes them
    TRecorder rec(p);
    p.filename = server.Url();
    TPlayThread play(p);
    ASSERT_TRUE(WaitFor([&] { return rec.PictureCount() >= 5; }, 15000)) << server.Log();
    {
        std::lock_guard g(rec.FLock);
        EXPECT_EQ(rec.Sizes[0], std::pair(640, 480));
        EXPECT_TRUE(HasColourBars(rec.Last, 8, 240));
    }
    EXPECT_TRUE(p.IsPlaying());

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(p.Abort());
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(1));
    play.Join();
    EXPECT_EQ(p.State(), S::lxffmsInit);
    EXPECT_FALSE(p.Aborting);
    std::lock_guard g(rec.FLock);
    EXPECT_EQ(rec.States,
              (std::vector<S>{S::lxffmsStarting, S::lxffmsPlaying, S::lxffmsStopping, S::lxffmsInit}));
    EXPECT_TRUE(rec.Errors.empty());
    // Not the end-of-file code, which would make a reader play again.
    EXPECT_NE(p.Err, cLxFFMpegErrEOF);
}

// The publisher goes away after pictures were delivered: nginx closes the stream and
// playing ends at once with FFmpeg's read error (no OnError), not after the 20 s
// interrupt.
TEST(FFMpegPlayerRtmp, Slow_PublisherEndEndsPlayingWithTheReadError)
{
    lxtest::TLxRtmpServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    p.filename = server.Url();
    TPlayThread play(p);
    ASSERT_TRUE(WaitFor([&] { return rec.PictureCount() >= 3; }, 15000)) << server.Log();
    server.StopFeed();
    ASSERT_TRUE(WaitFor([&] { return p.State() == S::lxffmsInit; }, 10000));
    play.Join();
    EXPECT_LT(p.Err, 0);
    std::lock_guard g(rec.FLock);
    EXPECT_TRUE(rec.Errors.empty());
    EXPECT_EQ(rec.States,
              (std::vector<S>{S::lxffmsStarting, S::lxffmsPlaying, S::lxffmsStopping, S::lxffmsInit}));
}

TEST(FFMpegPlayerHttp, MotionJpegServerPlaysTheTestPattern)
{
    lxtest::TLxMjpegHttpServer::TOptions o;
    o.Source = "pal75bars=size=320x240:rate=25";
    lxtest::TLxMjpegHttpServer server(o);
    ASSERT_TRUE(server.Start()) << server.Log();

    TLxMFFMPEG p(nullptr);
    p.SetUseFFMpegProperty(true);
    TRecorder rec(p, 5);
    p.filename = server.Url();
    p.PlayVideoStream();
    EXPECT_EQ(rec.Pictures, 5) << server.Log();
    ASSERT_FALSE(rec.Sizes.empty());
    EXPECT_EQ(rec.Sizes[0], std::pair(320, 240));
    EXPECT_TRUE(HasColourBars(rec.Last, 8, 120));
    EXPECT_TRUE(rec.Errors.empty());
}

// Motion-JPEG over HTTP has no timestamps: FFmpeg guesses 25 pictures/s. A camera
// that sends 50 must not be held to 25 (its pictures would fall ever further behind).
TEST(FFMpegPlayerHttp, LiveStreamWithoutTimestampsKeepsTheSendersPace)
{
    lxtest::TLxMjpegHttpServer::TOptions o;
    o.Source = "testsrc2=size=160x120:rate=50";
    lxtest::TLxMjpegHttpServer server(o);
    ASSERT_TRUE(server.Start()) << server.Log();

    TLxMFFMPEG p(nullptr);
    int pictures = 0;
    std::chrono::steady_clock::time_point t10, t110;
    p.OnNewImage = [&](TObject*, TLxMBitmap*) {
        ++pictures;
        if (pictures == 10) t10 = std::chrono::steady_clock::now();
        if (pictures == 110) t110 = std::chrono::steady_clock::now();
        return pictures < 110;
    };
    p.filename = server.Url();
    p.PlayVideoStream();
    ASSERT_EQ(pictures, 110) << server.Log();
    // 100 pictures at 50/s: 2 s; held to the guessed 25/s they would take 4 s. Timed
    // from the 10th picture, since stream probing reads ahead.
    const double seconds = std::chrono::duration<double>(t110 - t10).count();
    EXPECT_LT(seconds, 2.8);
    EXPECT_GT(seconds, 1.5);
}

class FFMpegPlayerRtsp : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(FServer.Start()) << FServer.Log(); }
    lxtest::TLxRtspServer FServer;
};

TEST_F(FFMpegPlayerRtsp, MotionJpegSessionPlaysTheTestPattern)
{
    TLxMFFMPEG p(nullptr);
    p.SetUseFFMpegProperty(true);
    p.IsAudio = false;
    TRecorder rec(p, 5);
    p.filename = FServer.Url();
    p.PlayVideoStream();
    EXPECT_EQ(rec.Pictures, 5) << FServer.Log();
    ASSERT_FALSE(rec.Sizes.empty());
    EXPECT_EQ(rec.Sizes[0], std::pair(640, 480));
    // The top two thirds of GStreamer's smpte pattern: seven bars.
    EXPECT_TRUE(HasColourBars(rec.Last, 7, 100));
}

// With the short live probe and with the shortest one: the size and format still
// come out of the probe before the first picture.
TEST(FFMpegPlayerRtspH264, Slow_H264SessionPlaysTheTestPattern)
{
    lxtest::TLxRtspServer server({lxtest::cLxRtspLaunchH264, "/h264", {}});
    ASSERT_TRUE(server.Start()) << server.Log();
    for (uint32_t probeMs : {500u, 1u}) {
        SCOPED_TRACE(probeMs);
        TLxMFFMPEG p(nullptr);
        p.SetUseFFMpegProperty(true);
        p.LiveProbeMs = probeMs;
        TRecorder rec(p, 10);
        p.filename = server.Url();
        p.PlayVideoStream();
        EXPECT_EQ(rec.Pictures, 10) << server.Log();
        ASSERT_FALSE(rec.Sizes.empty());
        EXPECT_EQ(rec.Sizes[0], std::pair(1280, 720));
        EXPECT_TRUE(HasColourBars(rec.Last, 7, 200));
    }
}

// The options really reach FFmpeg: asking for audio only leaves a video-only session
// without its video; the same settings with options off play.
TEST_F(FFMpegPlayerRtsp, OptionsOffPassNothing)
{
    for (bool useOptions : {true, false}) {
        TLxMFFMPEG p(nullptr);
        p.SetUseFFMpegProperty(useOptions);
        p.IsVideo = false;
        p.IsAudio = true;
        TRecorder rec(p, 1);
        p.filename = FServer.Url();
        p.PlayVideoStream();
        if (useOptions) {
            EXPECT_EQ(rec.Pictures, 0);
            ASSERT_EQ(rec.Errors.size(), 1u);
            EXPECT_TRUE(rec.Errors[0].first == 1 || rec.Errors[0].first == 3) << rec.Errors[0].second;
        } else {
            EXPECT_EQ(rec.Pictures, 1);
            EXPECT_TRUE(rec.Errors.empty());
        }
    }
}

// An address FFmpeg cannot open is not tried again as rtsp:// with what follows its
// "@": that text may name a host the user never meant, which would get the
// credentials. The RTSP server stands there and must see nothing.
TEST_F(FFMpegPlayerRtsp, FailedOpenIsNotRetriedAtTheTextAfterTheAt)
{
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p, 2);
    const std::string rest = FServer.Url().substr(std::string("rtsp://").size());
    p.filename = "lxnone://user:secret@" + rest;
    p.PlayVideoStream();
    EXPECT_EQ(rec.Pictures, 0);
    ASSERT_EQ(rec.Errors.size(), 1u);
    EXPECT_EQ(rec.Errors[0].first, 1);
    EXPECT_EQ(rec.States, (std::vector<S>{S::lxffmsStarting, S::lxffmsError, S::lxffmsInit}));
}

// The format dump names the address without its password.
TEST_F(FFMpegPlayerRtsp, FormatDumpMasksThePassword)
{
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p, 1);
    p.filename = FServer.Url();
    p.UserName = "viewer";
    p.UserPassword = "s3cr3t";
    ::testing::internal::CaptureStderr();
    p.PlayVideoStream();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.Pictures, 1);
    EXPECT_NE(err.find("viewer:***@"), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
}

} // namespace

// A password with the characters that end or change a user-info ("@", "/", ":",
// "#", "%", a blank) reaches the camera as typed: Basic over HTTP (lxcamsim) and
// Digest over RTSP (the GStreamer RTSP server). Before, the address broke at them.
TEST(FFMpegPlayerCredentials, PasswordsWithAddressCharactersLogIn)
{
    const std::string user = "view er";
    const std::string password = "p@ss:w/rd#1% x";
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120", "--auth=basic", "--user=" + user, "--password=" + password}));
    lxtest::TLxRtspServer rtsp({lxtest::cLxRtspLaunchMjpeg, "/test", user + ":" + password});
    ASSERT_TRUE(rtsp.Start()) << rtsp.Log();
    for (const std::string& address : {sim.Url(), rtsp.Url()}) {
        SCOPED_TRACE(address);
        TLxMFFMPEG p(nullptr);
        p.SetUseFFMpegProperty(true);
        TRecorder rec(p, 3);
        p.filename = address;
        p.UserName = user;
        p.UserPassword = password;
        p.PlayVideoStream();
        EXPECT_EQ(rec.Pictures, 3) << p.LastEnd().Text;
    }
}
