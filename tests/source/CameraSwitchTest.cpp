// Switching between two addresses as the application does: Abort, WaitForVideo,
// new URL, PlayVideoStream. Built-in path and FFmpeg.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

using namespace lxsrc;

namespace {

class CameraSwitch : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam() && !IsFFMpegAvailable()) GTEST_SKIP() << "FFmpeg is not available";
        if (!GetParam()) noFFMpeg.emplace();
        ASSERT_TRUE(a.Start({"--quiet", "--size=320x240"}));
        ASSERT_TRUE(b.Start({"--quiet", "--size=160x120"}));
        cam = std::make_unique<TLxCamera>();
        cam->OnVideoStart = [this](TObject*) { ++starts; };
        cam->OnEndVideoStream = [this](TObject*, int32_t s) { ends.push_back(s); };
        cam->RegisterCamView(&view);
    }
    void TearDown() override
    {
        if (!cam) return;
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamView(&view);
        cam.reset();
    }

    // Switches Count times; each switch must end with pictures of the new address.
    void Switch(int Count)
    {
        cam->SetURL(a.Url());
        cam->PlayVideoStream();
        ASSERT_TRUE(RunUntil([&] { return view.Width() == 320; }, 10000));
        for (int i = 0; i < Count; ++i) {
            SCOPED_TRACE(i);
            const bool toB = i % 2 == 0;
            const uint32_t t0 = GetTick();
            cam->Abort();
            cam->WaitForVideo();
            // The old reader has ended and was reported before anything new starts.
            EXPECT_LT(GetTick() - t0, 1500u);
            ASSERT_FALSE(cam->IsStreamPlaying());
            ASSERT_EQ(ends.size(), static_cast<size_t>(i + 1));
            EXPECT_EQ(ends.back(), 0);
            cam->SetURL(toB ? b.Url() : a.Url());
            cam->PlayVideoStream();
            const int want = toB ? 160 : 320;
            const int before = view.Pictures();
            ASSERT_TRUE(RunUntil([&] { return view.Width() == want && view.Pictures() > before; }, 10000));
            // Pictures keep coming from the new address only.
            const int seen = view.Pictures();
            ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= seen + 2; }, 5000));
            EXPECT_EQ(view.Width(), want);
            EXPECT_LE(a.Stats()["stream_clients"] + b.Stats()["stream_clients"], 1);
        }
        EXPECT_EQ(starts, Count + 1);
    }

    std::optional<TNoFFMpeg> noFFMpeg;
    TLxCamSimProcess a;
    TLxCamSimProcess b;
    TTestViewer view;
    std::unique_ptr<TLxCamera> cam;
    int starts = 0;
    std::vector<int32_t> ends;
};

TEST_P(CameraSwitch, FiveSwitches)
{
    Switch(5);
}

// An IPv6 literal address plays on either road, and so does a host field
// holding one as people type it.
TEST_P(CameraSwitch, IPv6AddressesPlay)
{
    TLxCamSimProcess v6;
    if (!v6.Start({"--quiet", "--size=160x120"}, "::1")) GTEST_SKIP() << "no IPv6 loopback here";
    cam->SetURL(v6.Url());
    cam->PlayVideoStream();
    EXPECT_TRUE(RunUntil([&] { return view.Width() == 160 && view.Pictures() >= 3; }, 10000));
    cam->Abort();
    cam->WaitForVideo();
    cam->SetCameraHost("::1");
    cam->SetCameraPort(v6.Port());
    EXPECT_EQ(ExpandURLTemplate(*cam, "http://IPADDRESS/mjpg/video.mjpg"), v6.Url());
}

// A camera that loses the end of some pictures: each such picture costs only
// itself (the next one used to go with it).
TEST_P(CameraSwitch, PicturesCutShortCostOnlyThemselves)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240", "--fps=10", "--cut-short=3"}));
    TTestViewer numbered(true);
    cam->RegisterCamView(&numbered);
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    const bool enough = RunUntil([&] { return numbered.Pictures() >= 24; }, 15000);
    cam->Abort();
    cam->WaitForVideo();
    cam->UnRegisterCamView(&numbered);
    ASSERT_TRUE(enough) << numbered.Pictures();
    std::set<int64_t> whole;
    for (const auto& s : numbered.Shown())
        if (s.Frame > 0 && s.Frame % 3 != 0) whole.insert(s.Frame);
    ASSERT_GE(whole.size(), 2u);
    int64_t sent = 0;
    for (int64_t f = *whole.begin(); f <= *whole.rbegin(); ++f) sent += f % 3 != 0;
    EXPECT_GE(whole.size() * 10, static_cast<size_t>(sent) * 9) << whole.size() << " of " << sent;
}

// Pictures that all lack their end marker play on one request: the reader
// does not take the stream for silent and reconnect.
TEST_P(CameraSwitch, Slow_PicturesWithoutEndMarkersPlayOnOneRequest)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=160x120", "--fps=10", "--cut-short=1"}));
    cam->SetFirstPictureTimeOut(2500);
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    const uint32_t t0 = GetTick();
    // Past the first-picture wait, after which a silent stream is reopened.
    RunUntil([] { return false; }, cam->FirstPictureTimeOut() + 2000);
    const double seconds = (GetTick() - t0) / 1000.0;
    EXPECT_GE(view.Pictures(), static_cast<int>(seconds * 10 * 0.7)) << seconds << " s";
    EXPECT_EQ(sim.Stats()["requests"], 2); // the stream and this /stats request
    EXPECT_TRUE(ends.empty());
}

TEST_P(CameraSwitch, FiftySwitchesSlow)
{
    Switch(50);
}

INSTANTIATE_TEST_SUITE_P(Paths, CameraSwitch, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FFMpeg") : std::string("BuiltIn");
                         });

} // namespace
