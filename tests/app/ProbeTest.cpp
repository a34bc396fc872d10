// The probe as users run it: the feedtoggle program against real sources.
#include "AppTestUtil.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/source/LxLocalSource.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using RunResult = lxtest::TFeedToggleRun;
using lxtest::JsonNumber;
using lxtest::RunFeedToggle;

TEST(Probe, MotionJpegCameraBuiltInAndFFmpeg)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--size", "320x240", "--fps", "25"}));
    for (bool noFFMpeg : {true, false}) {
        std::vector<std::string> args = {"--probe", sim.Url(), "--seconds", "2"};
        if (noFFMpeg) args.push_back("--no-ffmpeg");
        const RunResult r = RunFeedToggle(args);
        SCOPED_TRACE(r.Out + r.Err);
        EXPECT_EQ(r.Exit, 0);
        EXPECT_EQ(JsonNumber(r.Out, "status"), 0);
        EXPECT_EQ(JsonNumber(r.Out, "width"), 320);
        EXPECT_EQ(JsonNumber(r.Out, "height"), 240);
        EXPECT_GE(JsonNumber(r.Out, "frames"), 10);
        EXPECT_GE(JsonNumber(r.Out, "first_frame_ms"), 0);
    }
}

// The program plays through the FFmpeg it ships (ffmpeg/ beside it) when there is
// one, through the system's when asked to, and when GStreamer plays: its FFmpeg
// plugin binds to the FFmpeg in the process and needs the system's whole set.
TEST(Probe, OwnFFmpegFirstSystemsWhenAskedOrForGStreamer)
{
    const std::filesystem::path own = std::filesystem::path(FEEDTOGGLE_BINARY).parent_path() / "ffmpeg";
    const std::string ownLoaded =
        std::filesystem::is_directory(own) ? own.lexically_normal().string() + "/" : "system";
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--size", "320x240", "--fps", "25"}));
    struct Case
    {
        std::string Option;
        std::string FFMpeg; // the "ffmpeg" field; empty: absent
    };
    std::vector<Case> cases = {{"", ownLoaded}, {"--system-ffmpeg", "system"}, {"--no-ffmpeg", ""}};
    if (LxGStreamerAvailable()) cases.push_back({"--gstreamer", "system"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Option);
        // H.264 format: the HTTP camera plays through FFmpeg (or GStreamer) when it can.
        std::vector<std::string> args = {"--probe", sim.Url(), "--format", "h264", "--seconds", "2"};
        if (!c.Option.empty()) args.push_back(c.Option);
        const RunResult r = RunFeedToggle(args);
        SCOPED_TRACE(r.Out + r.Err);
        EXPECT_EQ(r.Exit, 0);
        EXPECT_GE(JsonNumber(r.Out, "frames"), 10);
        std::smatch m;
        const bool has = std::regex_search(r.Out, m, std::regex("\"ffmpeg\":\"([^\"]*)\""));
        EXPECT_EQ(has ? m[1].str() : std::string(), c.FFMpeg);
    }
}

TEST(Probe, CredentialsAuthenticateAndStayMasked)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--size", "320x240", "--auth", "digest", "--user", "viewer", "--password", "s3cret"}));
    std::string url = sim.Url();
    url.insert(url.find("://") + 3, "viewer:s3cret@");
    const RunResult r = RunFeedToggle({"--probe", url, "--seconds", "2", "--no-ffmpeg"});
    SCOPED_TRACE(r.Out + r.Err);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(JsonNumber(r.Out, "status"), 0);
    EXPECT_NE(r.Out.find("viewer:***@"), std::string::npos);
    EXPECT_EQ(r.Out.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.Err.find("s3cret"), std::string::npos);

    // The same credentials as options; a wrong password gets no picture.
    const RunResult opts = RunFeedToggle(
        {"--probe", sim.Url(), "--user", "viewer", "--password", "s3cret", "--seconds", "2", "--no-ffmpeg"});
    EXPECT_EQ(opts.Exit, 0) << opts.Out;
    const RunResult wrong = RunFeedToggle(
        {"--probe", sim.Url(), "--user", "viewer", "--password", "nope", "--seconds", "2", "--no-ffmpeg"});
    EXPECT_EQ(wrong.Exit, 1) << wrong.Out << wrong.Err;
    EXPECT_EQ(JsonNumber(wrong.Out, "status"), 1) << wrong.Err;
    EXPECT_EQ(JsonNumber(wrong.Out, "frames"), 0);
}

TEST(Probe, SnapshotIsTheCameraPicture)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--size", "320x240"}));
    lxtest::TLxTempDir dir;
    const std::string bmp = dir.File("snap.bmp");
    const RunResult r =
        RunFeedToggle({"--probe", sim.Url(), "--seconds", "1", "--snapshot", bmp, "--no-ffmpeg"});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    std::ifstream f(bmp, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(f)), {});
    ASSERT_GE(data.size(), 54u + 320 * 240 * 3);
    EXPECT_EQ(data[0], 'B');
    EXPECT_EQ(data[1], 'M');
    const auto le32 = [&](size_t at) {
        return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | data[at + 3] << 24;
    };
    EXPECT_EQ(le32(18), 320);
    EXPECT_EQ(std::abs(static_cast<int>(le32(22))), 240);
}

TEST(Probe, RtmpStream)
{
    lxtest::TLxRtmpServer rtmp;
    ASSERT_TRUE(rtmp.Start()) << rtmp.Log();
    const RunResult r = RunFeedToggle({"--probe", rtmp.Url(), "--seconds", "4"});
    SCOPED_TRACE(r.Out + r.Err);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(JsonNumber(r.Out, "status"), 0);
    EXPECT_EQ(JsonNumber(r.Out, "width"), 640);
    EXPECT_EQ(JsonNumber(r.Out, "height"), 480);
}

// UDP and SRT carry no RTSP-style options: the RTSP-tuned dictionary used to fail
// their open (a negative "timeout", a 64 KiB "pkt_size").
TEST(Probe, UdpAndSrtStreamsPlayThroughFFmpeg)
{
    struct Case
    {
        std::string Send; // where ffmpeg sends MPEG-TS
        std::string Play; // what the probe opens
    };
    const int udp = lxtest::FreeLoopbackPort();
    const int srt = lxtest::FreeLoopbackPort();
    const std::vector<Case> cases = {
        {"udp://127.0.0.1:" + std::to_string(udp), "udp://127.0.0.1:" + std::to_string(udp)},
        {"srt://127.0.0.1:" + std::to_string(srt) + "?mode=listener",
         "srt://127.0.0.1:" + std::to_string(srt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Play);
        lxtest::TLxTempDir dir;
        lxtest::TLxServerProcess sender;
        ASSERT_TRUE(sender.Start({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                  "testsrc=size=320x240:rate=25", "-c:v", "libx264", "-preset", "ultrafast",
                                  "-g", "25", "-f", "mpegts", c.Send},
                                 dir.File("sender.log")));
        const RunResult r = RunFeedToggle({"--probe", c.Play, "--format", "h264", "--seconds", "4"});
        SCOPED_TRACE(r.Out + r.Err);
        EXPECT_EQ(r.Exit, 0);
        EXPECT_GT(JsonNumber(r.Out, "frames"), 10);
        EXPECT_EQ(JsonNumber(r.Out, "width"), 320);
        EXPECT_EQ(r.Err.find("Error setting option"), std::string::npos);
    }
}

TEST(Probe, NothingListensFailsWithinTheTimeOuts)
{
    const int port = lxtest::FreeLoopbackPort();
    for (bool noFFMpeg : {true, false}) {
        std::vector<std::string> args = {
            "--probe", "http://127.0.0.1:" + std::to_string(port) + "/mjpg/video.mjpg", "--seconds", "20"};
        if (noFFMpeg) args.push_back("--no-ffmpeg");
        const RunResult r = RunFeedToggle(args);
        SCOPED_TRACE(r.Out + r.Err);
        EXPECT_EQ(r.Exit, 1);
        EXPECT_EQ(JsonNumber(r.Out, "status"), 1);
        EXPECT_EQ(JsonNumber(r.Out, "frames"), 0);
        EXPECT_NE(r.Out.find("\"error\":"), std::string::npos);
        // A refused connection ends the stream; the probe does not sit out its time.
        EXPECT_LT(r.Seconds, 15);
    }
}

// The camera goes away after its first pictures and does not come back: the probe
// does not report success, and says what FFmpeg saw.
TEST(Probe, Slow_StreamThatFailsAfterPicturesIsNoSuccess)
{
    lxtest::TLxRtspServer rtsp;
    ASSERT_TRUE(rtsp.Start()) << rtsp.Log();
    auto probe = std::async(std::launch::async, [&] {
        return RunFeedToggle({"--probe", rtsp.Url(), "--seconds", "10"});
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));
    rtsp.Stop();
    const RunResult r = probe.get();
    SCOPED_TRACE(r.Out + r.Err);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(JsonNumber(r.Out, "status"), 1);
    EXPECT_GT(JsonNumber(r.Out, "frames"), 0);
    EXPECT_NE(r.Out.find("\"error\":\"FFmpeg "), std::string::npos);
}

TEST(Probe, MediaFileByPathAndByFileAddress)
{
    lxtest::TLxTempDir dir;
    const std::string clip = dir.File("clip.mp4");
    ASSERT_TRUE(lxtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v",
                                   "libx264", "-pix_fmt", "yuv420p", clip}));
    for (const std::string& address : {clip, "file:" + clip}) {
        const RunResult r = RunFeedToggle({"--probe", address, "--seconds", "5"});
        SCOPED_TRACE(r.Out + r.Err);
        EXPECT_EQ(r.Exit, 0);
        EXPECT_EQ(JsonNumber(r.Out, "status"), 0);
        EXPECT_EQ(JsonNumber(r.Out, "frames"), 25);
        EXPECT_EQ(JsonNumber(r.Out, "width"), 320);
        EXPECT_EQ(JsonNumber(r.Out, "height"), 240);
        EXPECT_NE(r.Out.find("\"url\":\"" + address + "\""), std::string::npos);
        // The probe ends with the file, not after its five seconds.
        EXPECT_LT(r.Seconds, 4.0);
    }
    const RunResult none = RunFeedToggle({"--probe", "file:" + dir.File("missing.mp4"), "--seconds", "2"});
    EXPECT_EQ(none.Exit, 1) << none.Out;
    EXPECT_EQ(JsonNumber(none.Out, "status"), 1);
    EXPECT_NE(none.Out.find("No such file or directory"), std::string::npos) << none.Out;
}

// Refused before any connection, naming the cause, the password masked.
TEST(Probe, AddressesNoReaderCanPlayAreUsageErrors)
{
    struct Case
    {
        std::vector<std::string> Args;
        std::string Says;
    };
    const std::vector<Case> cases = {
        {{"--probe", "foo://camera/x"}, "unknown scheme \"foo\""},
        {{"--probe", "rtsp://"}, "no host after \"rtsp://\""},
        {{"--probe", "rtsp://:554/stream"}, "no host"},
        {{"--probe", "rtmp://admin:Secret7@/live/x"}, "rtmp://admin:***@/live/x: no host"},
        {{"--probe", "axis://"}, "no host after \"axis://\""},
        {{"--probe", "://camera"}, "no scheme before"},
        {{"--cam1", "foo://camera/x"}, "unknown scheme"},
        {{"--cam2", "http:///video.mjpg"}, "no host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.back());
        const auto t0 = std::chrono::steady_clock::now();
        const RunResult r = RunFeedToggle(c.Args);
        EXPECT_EQ(r.Exit, 2);
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("Secret7"), std::string::npos);
        EXPECT_TRUE(r.Out.empty()) << r.Out;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    }
    // Schemes FFmpeg reads and addresses without a scheme still reach a reader,
    // whose own failure is reported: not the scheme looked up as a host.
    const std::string closed = "127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort());
    const std::vector<Case> reached = {
        {{"--probe", "udp://" + closed}, "no picture arrived"},
        {{"--probe", closed + "/video.mjpg"}, "connection refused"},
        {{"--probe", "rtmp://" + closed + "/live/x"}, "FFmpeg open: connection refused"},
        {{"--no-ffmpeg", "--probe", "rtmp://" + closed + "/live/x"}, "plays http:// addresses, not rtmp://"},
    };
    for (const Case& c : reached) {
        SCOPED_TRACE(c.Args.back());
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"--seconds", "2"});
        const RunResult r = RunFeedToggle(args);
        EXPECT_EQ(r.Exit, 1) << r.Err;
        EXPECT_EQ(JsonNumber(r.Out, "status"), 1);
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << r.Out;
    }
    // A port out of range is a usage error found before any reader, FFmpeg's
    // included, parses the address: the program's cause alone.
    for (const std::string scheme : {"http", "rtsp", "rtmp"}) {
        const std::string address = scheme + "://127.0.0.1:99999/live/x";
        SCOPED_TRACE(address);
        const RunResult r = RunFeedToggle({"--probe", address, "--seconds", "2"});
        EXPECT_EQ(r.Exit, 2);
        EXPECT_EQ(r.Err, "feedtoggle: " + address +
                             ": the address's port \"99999\" is not a number from 1 to 65535\n");
        EXPECT_TRUE(r.Out.empty()) << r.Out;
    }
}

TEST(Probe, BadArgumentsGiveUsageAndExitCode2)
{
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--probe"}, {"--seconds", "2"}, {"--render", "vga"}, {"--what"}}) {
        const RunResult r = RunFeedToggle(args);
        EXPECT_EQ(r.Exit, 2);
        EXPECT_NE(r.Err.find("Usage:"), std::string::npos);
        EXPECT_TRUE(r.Out.empty());
    }
    const RunResult help = RunFeedToggle({"--help"});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_NE(help.Out.find("--probe URL"), std::string::npos);
    const RunResult version = RunFeedToggle({"--version"});
    EXPECT_EQ(version.Exit, 0);
    EXPECT_EQ(version.Out.rfind("FeedToggle ", 0), 0u);
}

} // namespace
