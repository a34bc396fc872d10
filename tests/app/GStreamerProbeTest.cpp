// The probe with --gstreamer: RTSP and HTTP addresses played by the GStreamer
// player print the usual JSON line, credentials masked; a dead address says why.
#include "AppTestUtil.h"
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

using lxtest::RunFeedToggle;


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
        const lxtest::TFeedToggleRun r = RunFeedToggle({"--probe", c.URL, "--gstreamer", "--no-ffmpeg", "--seconds", "2"});
        SCOPED_TRACE(r.Out + r.Err);
        EXPECT_EQ(r.Exit, c.Status);
        EXPECT_EQ(lxtest::JsonNumber(r.Out, "status"), c.Status);
        EXPECT_EQ(lxtest::JsonNumber(r.Out, "width"), c.Width);
        EXPECT_EQ(lxtest::JsonNumber(r.Out, "height"), c.Height);
        if (c.Status == 0) {
            EXPECT_GE(lxtest::JsonNumber(r.Out, "frames"), 10);
        } else {
            EXPECT_NE(r.Out.find("\"error\":\"GStreamer error"), std::string::npos);
        }
        EXPECT_EQ(r.Out.find("s3cret"), std::string::npos);
        EXPECT_EQ(r.Err.find("s3cret"), std::string::npos);
    }
    EXPECT_GT(sim.Stats()["auth_digest"], 0);
}

} // namespace
