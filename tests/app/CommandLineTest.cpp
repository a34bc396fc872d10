// The command line as users meet it: each mistake gets exit 2 and names itself,
// each failure at run time exit 1 with its cause, and nothing waits for nothing.
#include "AppTestUtil.h"
#include "support/LxCamSimProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(CommandLine, ExitCodesAndMessages)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120"}));
    TLxCamSimProcess sim6;
    ASSERT_TRUE(sim6.Start({"--quiet", "--size=160x120"}, "::1"));
    const std::string url6 = "http://[::1]:" + std::to_string(sim6.Port()) + "/mjpg/video.mjpg";
    // No display for desktop: whatever the test runner has.
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    unsetenv("DISPLAY");

    struct Case
    {
        std::vector<std::string> Args;
        int Exit;
        std::string Says; // in standard error, or in the JSON line
    };
    const Case cases[] = {
        {{"--cam1", ""}, 2, "--cam1 needs a value, not an empty text"},
        {{"--cam2", ""}, 2, "--cam2 needs a value, not an empty text"},
        {{"--probe", ""}, 2, "--probe needs an address"},
        {{"--serve", "", "--cam", sim.Url()}, 2, "--serve needs a value"},
        {{"--detect", ""}, 2, "--detect needs a value"},
        // A port that is no number from 1 to 65535 is a usage error everywhere.
        {{"--probe", "http://127.0.0.1:99999/x"}, 2, "port \"99999\" is not a number from 1 to 65535"},
        {{"--cam1", "rtsp://[::1]:0/x"}, 2, "port \"0\" is not a number from 1 to 65535"},
        {{"--detect", "127.0.0.1:99999"}, 2, "--detect takes HOST or HOST:PORT"},
        {{"--probe", "http://::1:8080/x"}, 2, "an IPv6 address without its brackets"},
        {{"--probe", "http://[::1/x"}, 2, "lacks its closing \"]\""},
        // A bare IPv6 literal is a host, not host ":" and port 1; nothing answers there.
        {{"--detect", "::1", "--makes", "axis"}, 1, "\"found\":false"},
        // IPv6 literals play on both roads.
        {{"--probe", url6, "--seconds", "3", "--no-ffmpeg"}, 0, "\"status\":0"},
        {{"--probe", url6, "--seconds", "4"}, 0, "\"status\":0"},
        // A snapshot that cannot be written fails the probe.
        {{"--probe", sim.Url(), "--seconds", "1", "--no-ffmpeg", "--snapshot", "/nonexistent/dir/x.bmp"},
         1,
         "cannot write the snapshot"},
        // A secret that cannot be read, whatever the mode.
        {{"--probe", "lx://127.0.0.1:7777", "--secret-file", "/nonexistent/secret"}, 2, "/nonexistent/secret"},
        // No display: said at once, not after --seconds.
        {{"--probe", "desktop:", "--seconds", "20"}, 1, "no display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
        const lxtest::TFeedToggleRun r = lxtest::RunFeedToggle(c.Args);
        EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
        EXPECT_NE((r.Err + r.Out).find(c.Says), std::string::npos) << r.Out << r.Err;
        EXPECT_LT(r.Seconds, 15);
    }
    if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
}

} // namespace
