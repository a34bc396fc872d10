// The probe with --gstreamer: RTSP and HTTP addresses played by the GStreamer
// player print the usual JSON line, credentials masked; a dead address says why.
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/source/LxLocalSource.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

struct TGstRun
{
    int Exit = -1;
    std::string Out;
    std::string Err;
};

TGstRun RunProbe(const std::vector<std::string>& args)
{
    lxtest::TLxTempDir dir;
    std::string cmd = "'" + std::string(FEEDTOGGLE_BINARY) + "'";
    for (const auto& a : args)
        cmd += " '" + a + "'";
    cmd += " 2>'" + dir.File("err") + "'";
    TGstRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.Out.append(buf.data(), n);
    const int status = pclose(p);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(dir.File("err"));
    r.Err.assign(std::istreambuf_iterator<char>(err), {});
    return r;
}

long Number(const std::string& json, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -999;
    return std::stol(m[1]);
}

TEST(GStreamerProbe, Slow_PlaysRtspAndDigestHttpAndSaysWhyADeadAddressFails)
{
    if (!LxGStreamerAvailable()) GTEST_SKIP() << "GStreamer is not available";
    lxtest::TLxRtspServer rtsp({lxtest::cLxRtspLaunchH264, "/test", {}});
    ASSERT_TRUE(rtsp.Start()) << rtsp.Log();
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--size=320x240", "--auth=digest", "--user=viewer", "--password=s3cret"}));
    std::string http = sim.Url();
    http.insert(http.find("://") + 3, "viewer:s3cret@");
    const std::string dead =
        "rtsp://viewer:s3cret@127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort()) + "/x";

    const struct
    {
        std::string URL;
        int Status, Width, Height;
    } cases[] = {{rtsp.Url(), 0, 1280, 720}, {http, 0, 320, 240}, {dead, 1, 0, 0}};
    for (const auto& c : cases) {
        // Without FFmpeg in the process, only GStreamer can decode these.
        const TGstRun r = RunProbe({"--probe", c.URL, "--gstreamer", "--no-ffmpeg", "--seconds", "2"});
        SCOPED_TRACE(r.Out + r.Err);
        EXPECT_EQ(r.Exit, c.Status);
        EXPECT_EQ(Number(r.Out, "status"), c.Status);
        EXPECT_EQ(Number(r.Out, "width"), c.Width);
        EXPECT_EQ(Number(r.Out, "height"), c.Height);
        if (c.Status == 0) {
            EXPECT_GE(Number(r.Out, "frames"), 10);
        } else {
            EXPECT_NE(r.Out.find("\"error\":\"GStreamer error"), std::string::npos);
        }
        EXPECT_EQ(r.Out.find("s3cret"), std::string::npos);
        EXPECT_EQ(r.Err.find("s3cret"), std::string::npos);
    }
    EXPECT_GT(sim.Stats()["auth_digest"], 0);
}

} // namespace
