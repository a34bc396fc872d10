// The player on clips made by the ffmpeg tool and on addresses that cannot be
// opened: options, address completion, errors, end codes, pacing, size changes.
#include "LxFFMpegTestUtil.h"
#include "lx/codec/LxFFMpeg.h"
#include "lx/codec/LxFFmpegFuncs.h"
#include "support/LxTestServers.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>

using lxfftest::HasColourBars;
using lxfftest::TRecorder;
using S = TLxFFMState;

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

const Options cDefaultOptions{{"rtsp_transport", "tcp+udp"},
                              {"allowed_media_types", "video+audio"},
                              {"max_delay", "0"},
                              {"stimeout", "0"},
                              {"buffer_size", "1000000"},
                              {"timeout", "-1"},
                              {"threads", "0"},
                              {"recv_buffer_size", "65535"},
                              {"tcp_nodelay", "0"},
                              {"bitrate", "8000"},
                              {"burst_bits", "32"},
                              {"pkt_size", "65535"},
                              {"overrun_nonfatal", "1"}};

TEST(FFMpegPlayerSettings, DefaultsAndErrorMessages)
{
    ASSERT_TRUE(IsFFMpegAvailable()) << FFMpegLoadError();
    TObject owner;
    TLxMFFMPEG p(&owner);
    EXPECT_EQ(p.State(), S::lxffmsInit);
    EXPECT_EQ(p.GetOwner(), &owner);
    EXPECT_FALSE(p.UseFFMpegProperty());
    EXPECT_EQ(p.RTSPTransport, (TLxProtocolsEx{TLxProtocolEx::lxpeTCP, TLxProtocolEx::lxpeUDP}));
    EXPECT_EQ(p.VideoFilter, TLxFFMpegFilter::lxffBilinear);
    EXPECT_TRUE(p.FFMpegOptions().empty());

    const std::pair<int, const char*> messages[] = {{1, "ffmpeg: Unable to open input file"},
                                                    {2, "ffmpeg: Unable to find stream info"},
                                                    {3, "ffmpeg: Unable to find video stream"},
                                                    {4, "ffmpeg: Unable to open codec"},
                                                    {5, "ffmpeg: Cannot initialize the conversion context"},
                                                    {6, "ffmpeg: Cannot allocate an AVFrame structure"},
                                                    {29, "ffmpeg: Error writable data"},
                                                    {30, ""}};
    for (const auto& [n, text] : messages)
        EXPECT_EQ(FFMpegErrorMessage(n), text) << n;

    EXPECT_EQ(FFMpegFilterFlag(TLxFFMpegFilter::lxffNone), 0);
    EXPECT_EQ(FFMpegFilterFlag(TLxFFMpegFilter::lxffBilinear), SWS_BILINEAR);
    EXPECT_EQ(FFMpegFilterFlag(TLxFFMpegFilter::lxffLaczos), SWS_LANCZOS);
    EXPECT_EQ(FFMpegFilterFlag(TLxFFMpegFilter::lxffSpline), SWS_SPLINE);
    EXPECT_EQ(cLxFFMpegErrEOF, AVERROR_EOF);
}

TEST(FFMpegPlayerSettings, OptionsInPassingOrder)
{
    struct Case
    {
        const char* what;
        std::function<void(TLxMFFMPEG&)> set;
        Options changed; // keys whose values differ from the defaults, or added
    };
    const Case cases[] = {
        {"defaults", [](TLxMFFMPEG&) {}, {}},
        {"all transports",
         [](TLxMFFMPEG& p) { p.RTSPTransport = TLxProtocolsEx::All(); },
         {{"rtsp_transport", "tcp+udp+http+udp_multicast"}}},
        {"http only",
         [](TLxMFFMPEG& p) { p.RTSPTransport = {TLxProtocolEx::lxpeHTTP}; },
         {{"rtsp_transport", "http"}}},
        {"video only", [](TLxMFFMPEG& p) { p.IsAudio = false; }, {{"allowed_media_types", "video"}}},
        {"audio only", [](TLxMFFMPEG& p) { p.IsVideo = false; }, {{"allowed_media_types", "audio"}}},
        {"neither",
         [](TLxMFFMPEG& p) { p.IsVideo = p.IsAudio = false; },
         {{"allowed_media_types", "video+audio"}}},
        {"numbers and flags",
         [](TLxMFFMPEG& p) {
             p.MaxDelay = 500000;
             p.STimeout = 3000000;
             p.TimeOut = -7;
             p.CountThreads = 4;
             p.IsTcpNodelay = true;
             p.IsOverrunNonfatal = false;
             p.PktSize = 1316;
         },
         {{"max_delay", "500000"},
          {"stimeout", "3000000"},
          {"timeout", "-7"},
          {"threads", "4"},
          {"tcp_nodelay", "1"},
          {"overrun_nonfatal", "0"},
          {"pkt_size", "1316"}}},
    };
    for (const Case& c : cases) {
        TLxMFFMPEG p(nullptr);
        p.SetUseFFMpegProperty(true);
        c.set(p);
        Options expected = cDefaultOptions;
        for (const auto& [key, value] : c.changed)
            for (auto& kv : expected)
                if (kv.first == key) kv.second = value;
        EXPECT_EQ(p.FFMpegOptions(), expected) << c.what;
    }

    // rtsp_flags comes right after rtsp_transport, and only when set.
    const std::pair<TLxRTSPFlags, const char*> flags[] = {{TLxRTSPFlags::lxfPreferTCP, "prefer_tcp"},
                                                          {TLxRTSPFlags::lxfListen, "listen"},
                                                          {TLxRTSPFlags::lxfFilterSrc, "filter_src"}};
    for (const auto& [flag, text] : flags) {
        TLxMFFMPEG p(nullptr);
        p.SetUseFFMpegProperty(true);
        p.RTSPFlags = flag;
        Options expected = cDefaultOptions;
        expected.insert(expected.begin() + 1, {"rtsp_flags", text});
        EXPECT_EQ(p.FFMpegOptions(), expected) << text;
    }
}

TEST(FFMpegPlayerSettings, UserInfoAndPort)
{
    TLxMFFMPEG p(nullptr);
    EXPECT_EQ(p.GetUserInfo(), "");
    p.UserName = "admin";
    p.UserPassword = "pw";
    EXPECT_EQ(p.GetUserInfo(), "admin:pw@");

    struct Case
    {
        const char* url;
        int http, rtsp;
        const char* port;
    };
    const Case cases[] = {{"RTSP://cam/live", 80, 8554, ":8554"},
                          {"rtsp://cam/live", 80, 0, ""},
                          {"http://cam/video", 8080, 554, ":8080"},
                          {"HTTP://cam/video", 0, 554, ""},
                          {"rtmp://cam/live", 80, 554, ""}};
    for (const Case& c : cases) {
        p.filename = c.url;
        p.HTTPPort = c.http;
        p.RTSPPort = c.rtsp;
        EXPECT_EQ(p.GetPort(), c.port) << c.url;
    }
}

// The address FFmpeg opens is composed from the parsed parts: the camera's port
// only where the address names none, its credentials only where the address
// brings none and the scheme logs in, whatever the scheme's length.
TEST(FFMpegPlayerAddress, CompletionWithPortAndCredentials)
{
    struct Case
    {
        std::string url;
        int http, rtsp;
        std::string user;
        std::string result;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1/live", 0, 8554, "admin", "rtsp://admin:secret@127.0.0.1:8554/live"},
        {"rtsp://127.0.0.1", 0, 8554, "", "rtsp://127.0.0.1:8554"},
        {"http://127.0.0.1/mjpg/video.mjpg", 8080, 0, "", "http://127.0.0.1:8080/mjpg/video.mjpg"},
        {"rtsp://127.0.0.1:7000/live", 0, 554, "admin", "rtsp://admin:secret@127.0.0.1:7000/live"},
        // Neither http nor rtsp: never the camera's port.
        {"rtmp://127.0.0.1/live/x", 8080, 8554, "", "rtmp://127.0.0.1/live/x"},
        // Credentials already there win and stay through the port step.
        {"rtsp://u@127.0.0.1/live", 0, 8554, "admin", "rtsp://u@127.0.0.1:8554/live"},
        {"rtsp://u:p%40ss@127.0.0.1/live", 0, 0, "admin", "rtsp://u:p%40ss@127.0.0.1/live"},
        // Schemes of other lengths keep their host.
        {"https://127.0.0.2:8443/x", 80, 554, "admin", "https://admin:secret@127.0.0.2:8443/x"},
        {"rtsps://[::1]:3322/s?a=1", 0, 554, "admin", "rtsps://admin:secret@[::1]:3322/s?a=1"},
        {"rtmps://cam.example/app/k", 0, 0, "admin", "rtmps://admin:secret@cam.example/app/k"},
        // An "@" in the query is data, not a host.
        {"http://127.0.0.2:81/v?mail=a@127.0.0.3:47300/y", 0, 0, "admin",
         "http://admin:secret@127.0.0.2:81/v?mail=a@127.0.0.3:47300/y"},
        // Schemes that log in no one get no credentials; files stay as they are.
        {"srt://127.0.0.1:9000?mode=caller", 0, 0, "admin", "srt://127.0.0.1:9000?mode=caller"},
        {"udp://127.0.0.1:1234", 0, 0, "admin", "udp://127.0.0.1:1234"},
        {"/tmp/clip.mp4", 0, 0, "admin", "/tmp/clip.mp4"},
        {"file:/tmp/a@b.mp4", 0, 0, "admin", "file:/tmp/a@b.mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FFMpegOpenAddress(c.url, c.user, "secret", c.http, c.rtsp), c.result) << c.url;

    // The player opens exactly that address.
    const int closed = lxtest::FreeLoopbackPort();
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    p.filename = "https://127.0.0.1:" + std::to_string(closed) + "/x";
    p.UserName = "admin";
    p.UserPassword = "p@ss/w:rd";
    p.PlayVideoStream();
    EXPECT_EQ(p.filename, "https://admin:p%40ss%2Fw%3Ard@127.0.0.1:" + std::to_string(closed) + "/x");
    EXPECT_FALSE(rec.Errors.empty());
    EXPECT_EQ(p.State(), S::lxffmsInit);
}

TEST(FFMpegPlayerErrors, UnreachableAddressFailsWithNumberOne)
{
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    p.filename = "rtsp://127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort()) + "/live";
    p.PlayVideoStream();
    EXPECT_EQ(p.Err, 1);
    ASSERT_EQ(rec.Errors.size(), 1u);
    EXPECT_EQ(rec.Errors[0].first, 1);
    EXPECT_EQ(rec.Errors[0].second, "ffmpeg: Unable to open input file");
    EXPECT_EQ(rec.States, (std::vector<S>{S::lxffmsStarting, S::lxffmsError, S::lxffmsInit}));
    EXPECT_EQ(rec.Stopped, 1);
    EXPECT_EQ(rec.Played, 0);
}

// An address with credentials is opened once, as written: no second try at
// the text after its "@" as another host.
TEST(FFMpegPlayerErrors, AddressWithAtIsOpenedOnce)
{
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    p.filename = "rtsp://user:pw@127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort()) + "/live";
    p.PlayVideoStream();
    ASSERT_EQ(rec.Errors.size(), 1u);
    EXPECT_EQ(rec.Errors[0].first, 1);
    EXPECT_EQ(rec.States, (std::vector<S>{S::lxffmsStarting, S::lxffmsError, S::lxffmsInit}));
    EXPECT_EQ(rec.Stopped, 1);
    EXPECT_EQ(p.Err, 1);
}

TEST(FFMpegPlayerErrors, InterruptAfterTwentySecondsOrOnAbort)
{
    TLxMFFMPEG p(nullptr);
    const uint32_t now = GetTick();
    const std::pair<uint32_t, bool> cases[] = {{now, false},
                                               {now - 19000, false},
                                               {now - 25000, true},
                                               {now + 60000, true}}; // the last: unsigned difference
    for (const auto& [started, interrupt] : cases) {
        p.DecCurTime = started;
        EXPECT_EQ(TLxMFFMPEG::FFMpegInterrupt(&p), interrupt ? 1 : 0) << now - started;
    }
    p.DecCurTime = GetTick();
    p.Aborting = true;
    EXPECT_EQ(TLxMFFMPEG::FFMpegInterrupt(&p), 1);
}

TEST(FFMpegPlayerErrors, AbortOfIdlePlayerAnswersFalseAtOnce)
{
    TLxMFFMPEG p(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.Abort());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(p.State(), S::lxffmsInit);
    EXPECT_FALSE(p.Aborting);
}

// Clips are made by the ffmpeg tool in a temporary folder.
class FFMpegPlayerClip : public ::testing::Test
{
  protected:
    std::string Make(const std::string& name, const std::vector<std::string>& args)
    {
        std::vector<std::string> all = args;
        all.push_back(FDir.File(name));
        EXPECT_TRUE(lxtest::RunFFmpeg(all, FDir.File("ffmpeg.log"))) << name;
        return FDir.File(name);
    }
    std::string Bars(const std::string& size, int seconds, const std::string& codec, const std::string& name)
    {
        return Make(name, {"-f", "lavfi", "-i", "pal75bars=size=" + size + ":rate=25", "-t",
                           std::to_string(seconds), "-c:v", codec, "-pix_fmt",
                           codec == "mjpeg" ? "yuvj420p" : "yuv420p"});
    }

    lxtest::TLxTempDir FDir;
};

TEST_F(FFMpegPlayerClip, ClipEndingAfterPacketsLeavesEndOfFileWithEveryPicture)
{
    const struct
    {
        const char* codec;
        const char* file;
    } clips[] = {{"libx264", "bars.mp4"}, {"mjpeg", "bars.avi"}};
    for (const auto& c : clips) {
        TLxMFFMPEG p(nullptr);
        p.UseFramePacing = false;
        TRecorder rec(p);
        p.filename = Bars("320x240", 2, c.codec, c.file);
        p.PlayVideoStream();
        EXPECT_EQ(p.Err, cLxFFMpegErrEOF) << c.file;
        // Pictures still held by the decoder at the end are delivered too.
        EXPECT_EQ(rec.Pictures, 50) << c.file;
        ASSERT_EQ(rec.Sizes.size(), 1u);
        EXPECT_EQ(rec.Sizes[0], std::pair(320, 240));
        EXPECT_TRUE(HasColourBars(rec.Last, 8, 120)) << c.file;
        EXPECT_EQ(rec.States,
                  (std::vector<S>{S::lxffmsStarting, S::lxffmsPlaying, S::lxffmsStopping, S::lxffmsInit}));
        EXPECT_TRUE(rec.Errors.empty());
        EXPECT_EQ(p.GetOutputVideoWidth(), 320);
    }
}

TEST_F(FFMpegPlayerClip, InputEndingBeforeFirstPacketLeavesNoPacketCode)
{
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    p.Whitelist = {}; // YUV4MPEG is outside the camera set
    p.filename = Make("empty.y4m", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "0",
                                    "-f", "yuv4mpegpipe"});
    p.PlayVideoStream();
    EXPECT_EQ(p.Err, cLxFFMpegErrNoPacket);
    EXPECT_EQ(rec.Pictures, 0);
    EXPECT_EQ(rec.Played, 1);
}

TEST_F(FFMpegPlayerClip, DecliningAPictureEndsTheLoop)
{
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p, 3);
    p.filename = Bars("320x240", 2, "libx264", "bars.mp4");
    p.PlayVideoStream();
    EXPECT_EQ(rec.Pictures, 3);
    EXPECT_EQ(rec.States,
              (std::vector<S>{S::lxffmsStarting, S::lxffmsPlaying, S::lxffmsStopping, S::lxffmsInit}));
    EXPECT_EQ(p.Err, 0);
    // The same object plays again after an end.
    TRecorder again(p, 1);
    p.PlayVideoStream();
    EXPECT_EQ(again.Pictures, 1);
}

TEST_F(FFMpegPlayerClip, AudioOnlyInputHasNoVideoStream)
{
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    p.Whitelist = {}; // WAV is outside the camera set
    p.filename = Make("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
    p.PlayVideoStream();
    EXPECT_EQ(p.Err, 3);
    ASSERT_EQ(rec.Errors.size(), 1u);
    EXPECT_EQ(rec.Errors[0].second, "ffmpeg: Unable to find video stream");
    EXPECT_EQ(rec.States, (std::vector<S>{S::lxffmsStarting, S::lxffmsError, S::lxffmsInit}));
}

// A player opens only the camera set's protocols, formats and decoders unless it
// is widened; what FFmpeg refuses is named. The same files play once widened.
TEST_F(FFMpegPlayerClip, InputsOutsideTheWhitelistsAreRefusedByName)
{
    const struct
    {
        const char* What;
        std::string Address;
        const char* Text;
    } cases[] = {
        {"protocol", "gopher://127.0.0.1:9/video", "FFmpeg open: protocol 'gopher' is not allowed here"},
        {"format", Make("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"}),
         "FFmpeg open: the input's format is not allowed here"},
        {"decoder", Bars("320x240", 1, "ffv1", "bars.mkv"), "FFmpeg open: decoder 'ffv1' is not allowed here"},
    };
    EXPECT_EQ(TLxMFFMPEG(nullptr).Whitelist, FFMpegCameraWhitelist());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLxMFFMPEG p(nullptr);
        TRecorder rec(p);
        p.filename = c.Address;
        p.PlayVideoStream();
        EXPECT_EQ(rec.Pictures, 0);
        EXPECT_EQ(p.LastEnd().Stage, TLxFFMStage::lxffsOpen);
        EXPECT_EQ(p.LastEnd().Failure, TLxFFMFailure::lxfffUnsupported);
        EXPECT_EQ(p.LastEnd().Text, c.Text);
    }
    TLxMFFMPEG wide(nullptr);
    wide.Whitelist = {};
    wide.UseFramePacing = false;
    TRecorder rec(wide);
    wide.filename = cases[2].Address;
    wide.PlayVideoStream();
    EXPECT_EQ(rec.Pictures, 25);
    EXPECT_EQ(wide.LastEnd().Failure, TLxFFMFailure::lxfffEnded);
}

TEST_F(FFMpegPlayerClip, VideoScaleNeedsBothSizes)
{
    const std::string clip = Bars("320x240", 1, "mjpeg", "bars.avi");
    struct Case
    {
        bool scale;
        int w, h;
        std::pair<int, int> delivered;
    };
    const Case cases[] = {
        {true, 160, 120, {160, 120}}, {true, 160, 0, {320, 240}}, {false, 160, 120, {320, 240}}};
    for (const Case& c : cases) {
        TLxMFFMPEG p(nullptr);
        p.UseFramePacing = false;
        TRecorder rec(p, 2);
        p.filename = clip;
        p.UseVideoScale = c.scale;
        p.VideoWidth = c.w;
        p.VideoHeight = c.h;
        p.PlayVideoStream();
        ASSERT_EQ(rec.Sizes.size(), 1u);
        EXPECT_EQ(rec.Sizes[0], c.delivered) << c.w << "x" << c.h;
        EXPECT_TRUE(HasColourBars(rec.Last, 8, rec.Last.Height() / 2));
    }
}

// A stream whose pictures change size half-way: the converter and the bitmap follow.
TEST_F(FFMpegPlayerClip, PictureSizeChangeMidStreamIsConvertedSafely)
{
    const std::string big =
        Make("big.mjpeg", {"-f", "lavfi", "-i", "pal75bars=size=320x240:rate=25", "-frames:v", "10", "-c:v",
                           "mjpeg", "-pix_fmt", "yuvj420p", "-f", "mjpeg"});
    const std::string small =
        Make("small.mjpeg", {"-f", "lavfi", "-i", "pal75bars=size=176x144:rate=25", "-frames:v", "10", "-c:v",
                             "mjpeg", "-pix_fmt", "yuvj422p", "-f", "mjpeg"});
    const std::string both = FDir.File("both.mjpeg");
    {
        std::ofstream out(both, std::ios::binary);
        out << std::ifstream(big, std::ios::binary).rdbuf() << std::ifstream(small, std::ios::binary).rdbuf();
    }
    TLxMFFMPEG p(nullptr);
    p.UseFramePacing = false;
    TRecorder rec(p);
    p.filename = both;
    p.PlayVideoStream();
    EXPECT_EQ(p.Err, cLxFFMpegErrEOF);
    ASSERT_EQ(rec.Sizes.size(), 2u);
    EXPECT_EQ(rec.Sizes[0], std::pair(320, 240));
    EXPECT_EQ(rec.Sizes[1], std::pair(176, 144));
    EXPECT_EQ(rec.SizeRuns, (std::vector<int>{10, 10}));
    EXPECT_TRUE(HasColourBars(rec.Snapshots[0], 8, 120));
    EXPECT_TRUE(HasColourBars(rec.Snapshots[1], 8, 72));
    EXPECT_EQ(rec.Last.BytesPerLine(), 176 * 4);
}

// Pictures past the player's area bound cost only themselves: the decoders are given
// the bound, and nothing is set up for a size past it.
TEST_F(FFMpegPlayerClip, PicturesPastTheAreaBoundAreDroppedAndCounted)
{
    const std::string big =
        Make("big.mjpeg", {"-f", "lavfi", "-i", "pal75bars=size=320x240:rate=25", "-frames:v", "10", "-c:v",
                           "mjpeg", "-pix_fmt", "yuvj420p", "-f", "mjpeg"});
    const std::string small =
        Make("small.mjpeg", {"-f", "lavfi", "-i", "pal75bars=size=176x144:rate=25", "-frames:v", "10", "-c:v",
                             "mjpeg", "-pix_fmt", "yuvj420p", "-f", "mjpeg"});
    const std::string both = FDir.File("both.mjpeg");
    {
        std::ofstream out(both, std::ios::binary);
        out << std::ifstream(big, std::ios::binary).rdbuf() << std::ifstream(small, std::ios::binary).rdbuf();
    }
    const std::string h264 = Bars("320x240", 1, "libx264", "bars.mp4");
    const std::string raw =
        Make("bars.y4m", {"-f", "lavfi", "-i", "pal75bars=size=320x240:rate=25", "-frames:v", "10",
                          "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe"});
    using TSizes = std::vector<std::pair<int, int>>;
    // H.264 and raw pictures state their size in the stream header: a stream past
    // the bound does not open, so no picture of it is ever decoded.
    const struct
    {
        const char* What;
        std::string File;
        uint64_t Bound;
        int Pictures;
        TSizes Sizes;
        uint32_t Errors;
        int32_t Err;
    } cases[] = {
        {"Motion-JPEG, both sizes within the bound",
         both,
         320 * 240,
         20,
         {{320, 240}, {176, 144}},
         0,
         cLxFFMpegErrEOF},
        {"Motion-JPEG, the larger one pixel past the bound",
         both,
         320 * 240 - 1,
         10,
         {{176, 144}},
         10,
         cLxFFMpegErrEOF},
        {"H.264 at the bound", h264, 320 * 240, 25, {{320, 240}}, 0, cLxFFMpegErrEOF},
        {"H.264 one pixel past the bound", h264, 320 * 240 - 1, 0, {}, 0, lxffeOpenCodec},
        {"raw pictures one pixel past the bound", raw, 320 * 240 - 1, 0, {}, 0, lxffeOpenCodec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLxMFFMPEG p(nullptr);
        p.UseFramePacing = false;
        p.MaxPictureArea = c.Bound;
        p.Whitelist = {}; // YUV4MPEG is outside the camera set
        TRecorder rec(p);
        p.filename = c.File;
        p.PlayVideoStream();
        EXPECT_EQ(rec.Pictures, c.Pictures);
        EXPECT_EQ(rec.Sizes, c.Sizes);
        EXPECT_EQ(p.DecodeErrors.load(), c.Errors);
        EXPECT_EQ(p.Err.load(), c.Err);
        if (!rec.Sizes.empty()) {
            EXPECT_TRUE(HasColourBars(rec.Last, 8, rec.Last.Height() / 2));
        }
    }
}

// Real-time pacing by the clip's own timestamps: 250 pictures at 25/s take 10 s.
TEST_F(FFMpegPlayerClip, Slow_TenSecondClipPlaysInTenSeconds)
{
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    p.filename = Make("ten.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "10", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    auto t0 = std::chrono::steady_clock::now();
    p.PlayVideoStream();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(rec.Pictures, 250);
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_NEAR(seconds, 10.0, 0.5);
    EXPECT_EQ(p.Err, cLxFFMpegErrEOF);
}

} // namespace
