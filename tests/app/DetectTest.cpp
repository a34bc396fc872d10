// feedtoggle --detect against lxcamsim, and make:// addresses composed or
// detected and then played in the window.
#include "AppTestUtil.h"
#include "Detect.h"
#include "AppOptions.h"
#include "Button.h"
#include "MainFrm.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "support/LxCamSimProcess.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using lxtest::RunFeedToggle;

using lxtest::WaitFor;

const char* const cPassword = "se:cr@t/#1";

TEST(Detect, Slow_FindsTheCameraAndPrintsItsAddressMasked)
{
    // A camera of the older Foscam kind: credentials in the query.
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120", "--stream-path=/videostream.cgi", "--auth=digest",
                           "--user=admin", std::string("--password=") + cPassword}));
    const std::string host = "127.0.0.1:" + std::to_string(sim.Port());
    const lxtest::TFeedToggleRun found =
        RunFeedToggle({"--detect", host, "--makes", "foscam", "--user", "admin", "--password", cPassword});
    SCOPED_TRACE(found.Out);
    EXPECT_EQ(found.Exit, 0);
    EXPECT_NE(found.Out.find("\"found\":true"), std::string::npos);
    EXPECT_NE(found.Out.find("\"url\":\"http://" + host + "/videostream.cgi?usr=admin&pwd=***\""),
              std::string::npos);
    EXPECT_NE(found.Out.find("\"make\":\"Foscam\""), std::string::npos);
    EXPECT_NE(found.Out.find("\"models\":\"Foscam M33-1,"), std::string::npos);
    // The password in no form.
    EXPECT_EQ(found.Out.find("se:cr"), std::string::npos);
    EXPECT_EQ(found.Out.find("se%3Acr"), std::string::npos);

    const lxtest::TFeedToggleRun missing = RunFeedToggle({"--detect", host, "--makes", "foscam", "--user", "admin"});
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_NE(missing.Out.find("\"found\":false"), std::string::npos);

    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--detect", host, "--makes", "nosuchmake"},
                                               {"--detect", "cam/../x"},
                                               {"--detect", "127.0.0.1:99999"},
                                               {"--detect", host, "--format", "avi"},
                                               {"--makes", "axis"}}) {
        SCOPED_TRACE(bad[1]);
        EXPECT_EQ(RunFeedToggle(bad).Exit, 2);
    }
}

TEST(Detect, Slow_MakeAddressesAreComposedOrDetectedAndPlay)
{
    TLxCamSimProcess axis;
    ASSERT_TRUE(axis.Start({"--quiet", "--size=320x240", "--stream-path=/axis-cgi/mjpg/video.cgi"}));
    TLxCamSimProcess vivotek;
    ASSERT_TRUE(vivotek.Start({"--quiet", "--size=160x120", "--stream-path=/video.mjpg"}));
    const std::string axisHost = "127.0.0.1:" + std::to_string(axis.Port());
    const std::string vivotekHost = "127.0.0.1:" + std::to_string(vivotek.Port());

    TAppOptions o;
    o.Cam1 = "axis://" + axisHost;       // composed by the make's rules
    o.Cam2 = "vivotek://" + vivotekHost; // no rules: detected
    std::string error;
    ASSERT_TRUE(ResolveCamOptions(o, error)) << error;
    EXPECT_EQ(o.Cam1, "http://" + axisHost + "/axis-cgi/mjpg/video.cgi?compression=50&fps=25");
    EXPECT_EQ(o.Cam2, "http://" + vivotekHost + "/video.mjpg");

    TAppOptions nowhere;
    nowhere.Cam1 = "samsung://" + axisHost;
    EXPECT_FALSE(ResolveCamOptions(nowhere, error));

    // A make without a usable host is refused by name, its password masked.
    for (const char* broken : {"axis://", "axis://:0", "axis://h:99999", "axis://u:secret@"}) {
        TAppOptions b;
        b.Cam2 = broken;
        error.clear();
        EXPECT_FALSE(ResolveCamOptions(b, error)) << broken;
        EXPECT_NE(error.find("needs HOST"), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }

    TForm16 form(o.Cam1, o.Cam2);
    std::atomic<int> size{0};
    form.OnFirstPicture = [&](uint32_t, int w, int h) { size = w * 100000 + h; };
    form.show();
    form.Button1->click();
    EXPECT_TRUE(WaitFor([&] { return size.load() == 320 * 100000 + 240; }, 15000));
    form.Button2->click();
    EXPECT_TRUE(WaitFor([&] { return size.load() == 160 * 100000 + 120; }, 15000));
}

} // namespace
