// Long live runs against lxcamsim: rate, delay behind the camera and memory over a
// minute. Each picture carries its frame number and production time, read back
// from the pixels. Under a sanitizer the runs are short and check only that
// pictures keep coming without a growing backlog.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <unistd.h>

using namespace lxsrc;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool cSanitized = true;
#else
constexpr bool cSanitized = false;
#endif

long ResidentKiB()
{
    std::ifstream f("/proc/self/statm");
    long size = 0;
    long resident = 0;
    f >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct TLiveCase
{
    const char* Name;
    std::vector<std::string> Sim;
    double FramePerSec; // the camera component's rate
    bool FFMpeg;
    double MinRate;   // pictures per second shown
    int64_t MaxLagMs; // newest picture behind the camera
};

class CameraLive : public ::testing::TestWithParam<TLiveCase>
{
};

TEST_P(CameraLive, Slow)
{
    const TLiveCase& c = GetParam();
    if (c.FFMpeg && !IsFFMpegAvailable()) GTEST_SKIP() << "FFmpeg is not available";
    std::optional<TNoFFMpeg> noFFMpeg;
    if (!c.FFMpeg) noFFMpeg.emplace();
    const uint32_t seconds = cSanitized ? 8 : 60;

    TLxCamSimProcess sim;
    std::vector<std::string> options = {"--quiet"};
    options.insert(options.end(), c.Sim.begin(), c.Sim.end());
    ASSERT_TRUE(sim.Start(options));
    TTestViewer view{true};
    auto cam = std::make_unique<TLxCamera>();
    cam->RegisterCamView(&view);
    cam->SetFramePerSec(c.FramePerSec);
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() > 0; }, 10000));

    // Warm-up, then the measured run; memory sampled after the first tenth.
    ProcessMainLoop(2000);
    const size_t from = view.Shown().size();
    const uint64_t t0 = RealtimeMs();
    ProcessMainLoop(seconds * 100);
    const long memEarly = ResidentKiB();
    ProcessMainLoop(seconds * 900);
    const long memLate = ResidentKiB();
    const uint64_t t1 = RealtimeMs();
    cam->Abort();
    cam->WaitForVideo();
    cam->UnRegisterCamView(&view);
    cam.reset();

    const auto all = view.Shown();
    std::vector<TTestViewer::TShown> run(all.begin() + static_cast<long>(from), all.end());
    ASSERT_GT(run.size(), 10u);
    int unread = 0;
    std::vector<int64_t> lags;
    for (const auto& s : run) {
        if (s.SendMs < 0 || s.Frame < 0) {
            ++unread;
            continue;
        }
        lags.push_back(static_cast<int64_t>(s.ArrivalMs) - s.SendMs);
    }
    EXPECT_LT(unread, static_cast<int>(run.size() / 50 + 1)) << "pictures whose numbers could not be read";
    ASSERT_FALSE(lags.empty());
    const double rate = static_cast<double>(run.size()) * 1000.0 / static_cast<double>(t1 - t0);
    // What the simulator really produced in the run (it may fall short on a busy
    // machine): frame numbers over their production times.
    int64_t f0 = -1, s0 = 0, f1 = -1, s1 = 0;
    for (const auto& r : run)
        if (r.Frame >= 0 && r.SendMs > 0) {
            if (f0 < 0) {
                f0 = r.Frame;
                s0 = r.SendMs;
            }
            f1 = r.Frame;
            s1 = r.SendMs;
        }
    const double cameraRate =
        s1 > s0 ? static_cast<double>(f1 - f0) * 1000.0 / static_cast<double>(s1 - s0) : 0;
    const int64_t maxLag = *std::max_element(lags.begin(), lags.end());
    // The delay of the last tenth against the first tenth: no growing backlog.
    const size_t tenth = std::max<size_t>(1, lags.size() / 10);
    auto mean = [](auto b, auto e) {
        double sum = 0;
        for (auto it = b; it != e; ++it)
            sum += static_cast<double>(*it);
        return sum / static_cast<double>(e - b);
    };
    const double early = mean(lags.begin(), lags.begin() + static_cast<long>(tenth));
    const double late = mean(lags.end() - static_cast<long>(tenth), lags.end());
    RecordProperty("rate", std::to_string(rate));
    RecordProperty("max_lag_ms", std::to_string(maxLag));
    std::printf("%s: camera %.2f/s, shown %.2f pictures/s, delay max %lld ms, early %.0f ms, late %.0f ms, "
                "memory %ld -> %ld KiB\n",
                c.Name, cameraRate, rate, static_cast<long long>(maxLag), early, late, memEarly, memLate);

    // Frame numbers only go forward.
    for (size_t i = 1; i < run.size(); ++i) {
        if (run[i].Frame >= 0 && run[i - 1].Frame >= 0) {
            EXPECT_GT(run[i].Frame, run[i - 1].Frame) << i;
        }
    }
    EXPECT_LT(late - early, 150.0) << "the delay grows";
    EXPECT_LT(memLate - memEarly, 30 * 1024) << "memory grows";
    if (!cSanitized) {
        // At least MinRate, or all the simulator managed when it fell short of it
        // (a camera at 50/s shown at 25 counts against MinRate).
        EXPECT_GE(rate, std::min(c.MinRate, 0.98 * cameraRate));
        EXPECT_LE(maxLag, c.MaxLagMs);
    }
}

const TLiveCase cLiveCases[] = {
    {"BuiltIn1280x720", {"--size=1280x720", "--fps=25", "--quality=85"}, 25, false, 24, 300},
    {"BuiltIn320x240", {"--size=320x240", "--fps=25", "--quality=70"}, 25, false, 24, 300},
    {"BuiltIn50To25", {"--size=320x240", "--fps=50"}, 25, false, 24, 300},
    {"FFMpeg1280x720", {"--size=1280x720", "--fps=25", "--quality=85"}, 25, true, 24, 300},
};

INSTANTIATE_TEST_SUITE_P(Cameras, CameraLive, ::testing::ValuesIn(cLiveCases),
                         [](const ::testing::TestParamInfo<TLiveCase>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
