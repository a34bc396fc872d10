// Many cameras in one process, headless, on the built-in road: N camera components
// on one lxcamsim (1280 x 720, 25/s; the simulator encodes each picture once for all
// its clients), each with a consumer that only counts. Over LX_LIVE_SECONDS
// (default 120): pictures/s of the slowest and the average camera, the process's CPU
// in cores, RSS at a tenth and at the end of the run (memory flat: rss_growth_MiB),
// and threads per camera. The cameras share one host, so the connection pool's limit
// per host is raised to let all of them in.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/net/LxInetPool.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lxsrc;

namespace {

long ResidentKiB()
{
    std::ifstream f("/proc/self/statm");
    long size = 0;
    long resident = 0;
    f >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int Threads()
{
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key)
        if (key == "Threads:") {
            int n = 0;
            f >> n;
            return n;
        }
    return 0;
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint32_t LiveSeconds()
{
    const char* s = std::getenv("LX_LIVE_SECONDS");
    const int v = s ? std::atoi(s) : 0;
    return v > 0 ? static_cast<uint32_t>(v) : 120;
}

void BM_ManyCameras(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TNoFFMpeg noFFMpeg;
    // All cameras are one host here; the pool allows 8 connections per host.
    const int maxConnect = DefaultMaxConnect();
    SetDefaultMaxConnect(n + 4);
    for (auto _ : state) {
        TLxCamSimProcess sim;
        if (!sim.Start({"--quiet", "--size=1280x720", "--fps=25", "--quality=85"})) {
            state.SkipWithError("lxcamsim did not start");
            return;
        }
        const int threads0 = Threads();
        const long rss0 = ResidentKiB();
        std::vector<std::unique_ptr<TTestViewer>> views;
        std::vector<std::unique_ptr<TLxCamera>> cams;
        for (int i = 0; i < n; ++i) {
            views.push_back(std::make_unique<TTestViewer>());
            cams.push_back(std::make_unique<TLxCamera>());
            cams.back()->RegisterCamView(views.back().get());
            cams.back()->SetFramePerSec(25);
            cams.back()->SetURL(sim.Url());
            cams.back()->PlayVideoStream();
        }
        if (!RunUntil(
                [&] {
                    return std::all_of(views.begin(), views.end(), [](auto& v) { return v->Pictures() > 0; });
                },
                40000)) {
            int showing = 0;
            for (auto& v : views)
                showing += v->Pictures() > 0;
            state.SkipWithError(
                ("only " + std::to_string(showing) + " cameras showed a picture within 40 s").c_str());
            return;
        }
        ProcessMainLoop(3000);
        const uint32_t seconds = LiveSeconds();
        std::vector<int> p0;
        for (auto& v : views)
            p0.push_back(v->Pictures());
        const double cpu0 = ProcessCpuSeconds();
        const uint64_t t0 = RealtimeMs();
        ProcessMainLoop(seconds * 100);
        const long rssEarly = ResidentKiB();
        ProcessMainLoop(seconds * 900);
        const long rssLate = ResidentKiB();
        const double secs = static_cast<double>(RealtimeMs() - t0) / 1000.0;
        const double cpu = ProcessCpuSeconds() - cpu0;
        const int threads = Threads();
        double slowest = 1e9;
        double sum = 0;
        for (std::size_t i = 0; i < views.size(); ++i) {
            const double fps = (views[i]->Pictures() - p0[i]) / secs;
            slowest = std::min(slowest, fps);
            sum += fps;
        }
        for (std::size_t i = 0; i < cams.size(); ++i) {
            cams[i]->Abort();
            cams[i]->WaitForVideo();
            cams[i]->UnRegisterCamView(views[i].get());
        }
        cams.clear();
        state.counters["fps_min"] = slowest;
        state.counters["fps_mean"] = sum / n;
        state.counters["cores"] = cpu / secs;
        state.counters["cpu_ms_per_pic"] = sum > 0 ? cpu * 1000.0 / (sum * secs) : 0;
        state.counters["rss_MiB"] = static_cast<double>(rssLate) / 1024.0;
        state.counters["rss_per_cam_MiB"] = static_cast<double>(rssLate - rss0) / 1024.0 / n;
        state.counters["rss_growth_MiB"] = static_cast<double>(rssLate - rssEarly) / 1024.0;
        state.counters["threads_per_cam"] = static_cast<double>(threads - threads0) / n;
        state.SetIterationTime(secs);
    }
    SetDefaultMaxConnect(maxConnect);
}
BENCHMARK(BM_ManyCameras)->Arg(16)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
