// Live runs against lxcamsim over a minute (LX_LIVE_SECONDS to change it): the rate
// shown, the delay behind the camera and memory. Each picture carries its frame
// number and send time, read back from the pixels by a consumer of the camera.
// Counters: camera_fps (what the simulator produced), fps (shown), lag_median_ms,
// lag_p99_ms, lag_max_ms, lag_growth_ms (last tenth's mean delay minus the first
// tenth's), rss_growth_MiB, unread (pictures whose numbers could not be read) and
// backwards (frame numbers that went back). A broken run reports an error.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lxsrc;

namespace {

// The second number in statm is the resident set in pages, so it is scaled by the page size in
// KiB: 2560 pages of 4096 bytes give 10240.
long ResidentKiB()
{
    std::ifstream f("/proc/self/statm");
    long size = 0;
    long resident = 0;
    f >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

uint32_t LiveSeconds()
{
    const char* s = std::getenv("LX_LIVE_SECONDS");
    // atoi yields 0 for text without a leading number, so an unset, malformed, zero or negative
    // value ends at the default of 60.
    const int v = s ? std::atoi(s) : 0;
    return v > 0 ? static_cast<uint32_t>(v) : 60;
}

struct TLiveCase
{
    const char* Name;
    std::vector<std::string> Sim;
    double FramePerSec; // the camera component's rate
    // False holds a TNoFFMpeg for the whole run; true skips the case with an error when FFmpeg is
    // not available.
    bool FFMpeg;
};

// Takes its own copy to sort, so the caller's samples keep their arrival order, which the lag
// growth depends on.
double Percentile(std::vector<int64_t> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: with 100 values and p = 0.99, 98.01 + 0.5 is cut to index 98, the second
    // largest; p = 1.0 gives index 99, the maximum.
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return static_cast<double>(v[std::min(i, v.size() - 1)]);
}

void LiveRun(benchmark::State& state, const TLiveCase& c)
{
    if (c.FFMpeg && !IsFFMpegAvailable()) {
        state.SkipWithError("FFmpeg is not available");
        return;
    }
    // Declared outside the loop so that it outlives every camera made below.
    std::optional<TNoFFMpeg> noFFMpeg;
    if (!c.FFMpeg) noFFMpeg.emplace();
    const uint32_t seconds = LiveSeconds();
    for (auto _ : state) {
        TLxCamSimProcess sim;
        std::vector<std::string> options = {"--quiet"};
        options.insert(options.end(), c.Sim.begin(), c.Sim.end());
        if (!sim.Start(options)) {
            state.SkipWithError("lxcamsim did not start");
            return;
        }
        TTestViewer view{true};
        // Declared after the simulator and the viewer, so on an early return the camera is
        // destroyed before both of them.
        auto cam = std::make_unique<TLxCamera>();
        cam->RegisterCamView(&view);
        cam->SetFramePerSec(c.FramePerSec);
        cam->SetURL(sim.Url());
        cam->PlayVideoStream();
        if (!RunUntil([&] { return view.Pictures() > 0; }, 10000)) {
            state.SkipWithError("no picture within 10 s");
            return;
        }
        // Warm-up, then the measured run; memory sampled after the first tenth.
        ProcessMainLoop(2000);
        // The viewer's list goes back to the first picture; this index later cuts off what was
        // shown during start and warm-up.
        const size_t from = view.Shown().size();
        const uint64_t t0 = RealtimeMs();
        // One tenth of the run in milliseconds, with the other nine tenths below: 60 s is split
        // into 6000 and 54000.
        ProcessMainLoop(seconds * 100);
        const long memEarly = ResidentKiB();
        ProcessMainLoop(seconds * 900);
        const long memLate = ResidentKiB();
        // Taken before the camera is stopped, so shutdown time does not lower the rate.
        const uint64_t t1 = RealtimeMs();
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamView(&view);
        cam.reset();

        // Copied only after the camera has been stopped, waited for and destroyed.
        const auto all = view.Shown();
        const std::vector<TTestViewer::TShown> run(all.begin() + static_cast<long>(from), all.end());
        int unread = 0;
        int backwards = 0;
        std::vector<int64_t> lags;
        // -1 means no readable picture yet; f0 and s0 then keep the first one's frame number and
        // send time, f1 and s1 the latest one's.
        int64_t f0 = -1, s0 = 0, f1 = -1, s1 = 0, prev = -1;
        for (const auto& s : run) {
            if (s.SendMs < 0 || s.Frame < 0) {
                // An unread picture has no delay to add, but it still counts in fps, which uses
                // the size of the whole run.
                ++unread;
                continue;
            }
            lags.push_back(static_cast<int64_t>(s.ArrivalMs) - s.SendMs);
            // A repeated number counts too: 7, 8, 8, 6, 7 gives 2, as prev follows the sequence
            // down to 6.
            if (prev >= 0 && s.Frame <= prev) ++backwards;
            prev = s.Frame;
            if (f0 < 0) {
                f0 = s.Frame;
                s0 = s.SendMs;
            }
            f1 = s.Frame;
            s1 = s.SendMs;
        }
        // Ten samples are the least for which a tenth holds a whole picture; it also keeps mean
        // from dividing by zero.
        if (lags.size() < 10) {
            state.SkipWithError("too few readable pictures");
            return;
        }
        const size_t tenth = std::max<size_t>(1, lags.size() / 10);
        auto mean = [](auto b, auto e) {
            double sum = 0;
            for (auto it = b; it != e; ++it)
                sum += static_cast<double>(*it);
            return sum / static_cast<double>(e - b);
        };
        // Worked out from frame numbers and send times, so frames that were never shown still
        // count: 1500 numbers over 60000 ms give 25.
        state.counters["camera_fps"] =
            s1 > s0 ? static_cast<double>(f1 - f0) * 1000.0 / static_cast<double>(s1 - s0) : 0;
        state.counters["fps"] = static_cast<double>(run.size()) * 1000.0 / static_cast<double>(t1 - t0);
        state.counters["lag_median_ms"] = Percentile(lags, 0.5);
        state.counters["lag_p99_ms"] = Percentile(lags, 0.99);
        state.counters["lag_max_ms"] = Percentile(lags, 1.0);
        state.counters["lag_growth_ms"] = mean(lags.end() - static_cast<long>(tenth), lags.end()) -
                                          mean(lags.begin(), lags.begin() + static_cast<long>(tenth));
        state.counters["rss_growth_MiB"] = static_cast<double>(memLate - memEarly) / 1024.0;
        state.counters["unread"] = unread;
        state.counters["backwards"] = backwards;
        // Manual time covers the measured window alone, without the simulator's start, the wait
        // for the first picture or the warm-up.
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1000.0);
    }
}

// In BuiltIn50To25 the simulator is told to send 50 frames per second while the camera component
// is set to 25.
const TLiveCase cLiveCases[] = {
    {"BuiltIn1280x720", {"--size=1280x720", "--fps=25", "--quality=85"}, 25, false},
    {"BuiltIn320x240", {"--size=320x240", "--fps=25", "--quality=70"}, 25, false},
    {"BuiltIn50To25", {"--size=320x240", "--fps=50"}, 25, false},
    {"FFMpeg1280x720", {"--size=1280x720", "--fps=25", "--quality=85"}, 25, true},
};

} // namespace

int main(int argc, char** argv)
{
    // The lambda keeps a reference to the table entry, which works because the table is static and
    // still exists when the benchmarks run later.
    for (const TLiveCase& c : cLiveCases)
        benchmark::RegisterBenchmark((std::string("BM_CameraLive/") + c.Name).c_str(),
                                     [&c](benchmark::State& s) { LiveRun(s, c); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
