// How the player ends when a source fails: the stream watch, the failure kinds and
// their plain texts, and credentials after a redirect to another server.
#include "LxFFMpegTestUtil.h"
#include "lx/codec/LxFFMpeg.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using lxfftest::TRecorder;
using F = TLxFFMFailure;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A camera that accepts and never answers, and one that stops sending after five
// pictures with its connection open: the watch ends both, in the open and in the
// read, well before the 20 s limit of a single call.
TEST(FFMpegPlayerWatch, SilentSourceIsEndedByTheWatch)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> sim;
        TLxFFMStage stage;
        uint64_t pictures;
        const char* text;
    };
    const Case cases[] = {
        {"no answer",
         {"--delay=60000"},
         TLxFFMStage::lxffsOpen,
         0,
         "FFmpeg open: timed out after 1.5 s without a picture"},
        {"stall",
         {"--stall-after=5"},
         TLxFFMStage::lxffsRead,
         5,
         "FFmpeg read: timed out after 1 s without a picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLxCamSimProcess sim;
        std::vector<std::string> options{"--quiet", "--size=160x120"};
        options.insert(options.end(), c.sim.begin(), c.sim.end());
        ASSERT_TRUE(sim.Start(options));
        TLxMFFMPEG p(nullptr);
        TRecorder rec(p);
        p.SetStreamTimeOuts(1500, 1000);
        p.filename = sim.Url();
        const auto t0 = std::chrono::steady_clock::now();
        p.PlayVideoStream();
        EXPECT_LT(SecondsSince(t0), 15.0); // not the 20 s call limit, nor a hang
        const TLxFFMEnd& end = p.LastEnd();
        EXPECT_EQ(end.Failure, F::lxfffStalled);
        EXPECT_EQ(end.Stage, c.stage);
        EXPECT_EQ(end.Pictures, c.pictures);
        EXPECT_EQ(end.Text, c.text);
        EXPECT_FALSE(end.IsFile);
        EXPECT_EQ(p.State(), TLxFFMState::lxffmsInit);
    }
}

// Without an audio track nginx-rtmp's stream takes seconds of probing: the
// first-picture time covers it, the much shorter stall time does not cut it.
TEST(FFMpegPlayerWatch, Slow_LongProbeIsCoveredByTheFirstPictureTime)
{
    lxtest::TLxRtmpServer::TOptions o;
    o.WithAudio = false;
    lxtest::TLxRtmpServer server(o);
    ASSERT_TRUE(server.Start()) << server.Log();
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p, 3);
    p.SetStreamTimeOuts(15000, 500);
    p.filename = server.Url();
    p.PlayVideoStream();
    EXPECT_EQ(rec.Pictures, 3) << p.LastEnd().Text << server.Log();
    EXPECT_EQ(p.LastEnd().Failure, F::lxfffNone);
}

// A file is not watched: pacing pauses longer than the stall time are no stall.
TEST(FFMpegPlayerWatch, FileIsNotWatched)
{
    lxtest::TLxTempDir dir;
    const std::string clip = dir.File("slow.mp4");
    // Two pictures per second: 500 ms between pictures, the watch's minimum stall.
    ASSERT_TRUE(lxtest::RunFFmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=2", "-t", "2", "-c:v", "libx264", clip}));
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    p.SetStreamTimeOuts(1000, 500);
    p.filename = clip;
    p.PlayVideoStream();
    EXPECT_EQ(rec.Pictures, 4);
    const TLxFFMEnd& end = p.LastEnd();
    EXPECT_EQ(end.Failure, F::lxfffEnded);
    EXPECT_TRUE(end.IsFile);
    EXPECT_EQ(end.Text, "FFmpeg read: the stream ended");
}

// What FFmpeg reported, in plain words, and the kind a reader decides on.
TEST(FFMpegPlayerFailures, CausesInPlainWords)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120"}));
    TLxCamSimProcess busy;
    ASSERT_TRUE(busy.Start({"--quiet", "--size=160x120", "--busy-first=100000"}));
    TLxCamSimProcess locked;
    ASSERT_TRUE(
        locked.Start({"--quiet", "--size=160x120", "--auth=basic", "--user=viewer", "--password=s3cr3t"}));
    const std::string closed = "127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort());

    struct Case
    {
        std::string address;
        std::string user, password;
        F failure;
        std::string text; // the whole text, or its start when it ends with "*"
    };
    const Case cases[] = {
        {"http://" + closed + "/mjpg/video.mjpg", "viewer", "s3cr3t", F::lxfffRefused,
         "FFmpeg open: connection refused"},
        {"rtsp://" + closed + "/live", "", "", F::lxfffRefused, "FFmpeg open: connection refused"},
        // FFmpeg itself says only "Input/output error".
        {"rtsp://viewer:s3cr3t@no-such-host.invalid/live", "", "", F::lxfffIOError,
         "FFmpeg open: host not found: no-such-host.invalid"},
        {"http://no-such-host.invalid:8080/video.mjpg", "", "", F::lxfffIOError,
         "FFmpeg open: host not found: no-such-host.invalid"},
        {sim.Url("/nothing/here"), "", "", F::lxfffRejected, "FFmpeg open: HTTP 404 Not Found"},
        {locked.Url(), "", "", F::lxfffRejected, "FFmpeg open: HTTP 401 Unauthorized"},
        {locked.Url(), "viewer", "wrong", F::lxfffRejected, "FFmpeg open: HTTP 401 Unauthorized"},
        {busy.Url(), "", "", F::lxfffServerError, "FFmpeg open: *"},
        {"lxnone://127.0.0.1/x", "", "", F::lxfffUnsupported, "FFmpeg open: Protocol not found"},
        {"/nonexistent/lxtest/clip.mp4", "", "", F::lxfffUnsupported,
         "FFmpeg open: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        TLxMFFMPEG p(nullptr);
        TRecorder rec(p);
        p.SetStreamTimeOuts(10000, 3000);
        p.filename = c.address;
        p.UserName = c.user;
        p.UserPassword = c.password;
        p.PlayVideoStream();
        const TLxFFMEnd& end = p.LastEnd();
        EXPECT_EQ(end.Failure, c.failure) << end.Text;
        EXPECT_EQ(end.Stage, TLxFFMStage::lxffsOpen);
        if (c.text.back() == '*') {
            EXPECT_EQ(end.Text.rfind(c.text.substr(0, c.text.size() - 1), 0), 0u) << end.Text;
        } else {
            EXPECT_EQ(end.Text, c.text);
        }
        EXPECT_EQ(end.Text.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(rec.Pictures, 0);
        // The error event and its number are those of before.
        ASSERT_FALSE(rec.Errors.empty());
        EXPECT_EQ(rec.Errors[0].first, lxffeOpenInput);
    }
    EXPECT_GE(busy.Stats()["busy"], 1);
}

// A picture that the owner declines, and an abort, end without a failure.
TEST(FFMpegPlayerFailures, DeclineAndAbortAreNoFailure)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120"}));
    TLxMFFMPEG p(nullptr);
    {
        TRecorder rec(p, 2);
        p.SetStreamTimeOuts(10000, 3000);
        p.filename = sim.Url();
        p.PlayVideoStream();
        EXPECT_EQ(p.LastEnd().Failure, F::lxfffNone);
        EXPECT_EQ(p.LastEnd().Pictures, 2u);
        EXPECT_TRUE(p.LastEnd().Text.empty());
    }
    TRecorder rec(p);
    p.filename = sim.Url();
    std::thread play([&] { p.PlayVideoStream(); });
    while (rec.PictureCount() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(p.Abort());
    play.join();
    EXPECT_EQ(p.LastEnd().Failure, F::lxfffNone);
    EXPECT_TRUE(p.LastEnd().Text.empty());
}

// The player puts the credentials into the address. After a redirect to another
// server (another port is another origin) FFmpeg must send them nowhere: neither
// unasked nor when that server asks.
TEST(FFMpegPlayerCredentials, RedirectToAnotherServerGetsNoCredentials)
{
    struct Case
    {
        const char* first;  // authentication of the server the address names
        const char* second; // authentication of the server it redirects to
        bool plays;
    };
    const Case cases[] = {
        {"none", "none", true},   {"basic", "none", true},   {"digest", "none", true},
        {"none", "basic", false}, {"basic", "basic", false}, {"digest", "digest", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " -> " + c.second);
        auto auth = [](const char* mode) {
            std::vector<std::string> o{"--quiet", "--size=160x120", std::string("--auth=") + mode};
            if (std::string(mode) != "none") o.insert(o.end(), {"--user=viewer", "--password=s3cr3t"});
            // FFmpeg quotes qop in its answer, which lxcamsim (by the RFC) refuses.
            if (std::string(mode) == "digest") o.push_back("--qop=none");
            return o;
        };
        TLxCamSimProcess second;
        ASSERT_TRUE(second.Start(auth(c.second)));
        std::vector<std::string> firstOptions = auth(c.first);
        firstOptions.push_back("--redirect-to=" + second.Url());
        TLxCamSimProcess first;
        ASSERT_TRUE(first.Start(firstOptions));

        TLxMFFMPEG p(nullptr);
        TRecorder rec(p, 1);
        p.SetStreamTimeOuts(10000, 3000);
        p.filename = first.Url();
        p.UserName = "viewer";
        p.UserPassword = "s3cr3t";
        p.PlayVideoStream();
        EXPECT_EQ(rec.Pictures, c.plays ? 1 : 0) << p.LastEnd().Text;
        auto firstStats = first.Stats();
        auto secondStats = second.Stats();
        // The first server was asked and answered with the redirect.
        EXPECT_GE(firstStats["requests"], 1);
        if (std::string(c.first) != "none") {
            EXPECT_EQ(firstStats["auth_basic"] + firstStats["auth_digest"], 1);
        }
        EXPECT_GE(secondStats["requests"], 1);
        EXPECT_EQ(secondStats["auth_basic"] + secondStats["auth_digest"], 0);
        if (std::string(c.second) == "none") {
            EXPECT_EQ(secondStats["auth_headers"], 0);
        }
    }
}

} // namespace
