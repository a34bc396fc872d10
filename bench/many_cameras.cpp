// Many cameras in one process, headless, on the built-in road: N camera components
// on one lxcamsim (1280 x 720, 25/s; the simulator encodes each picture once for all
// its clients), each with a consumer that only counts. Over LX_LIVE_SECONDS
// (default 120): pictures/s of the slowest and the average camera, the process's CPU
// in cores, RSS at a tenth, at the half and at the end of the run (memory flat:
// rss_growth_MiB from the tenth, rss_growth_last_half_MiB from the half; the
// least-squares slope of RSS read once a second, from the tenth and over the last
// half, in MiB per minute; the same for RSS less the pictures in flight; the C
// heap's growth in use), the pictures the pipelines dropped, threads per camera, the
// CPU per picture of each stage's threads (http, get, decode, draw) and the
// simulator's CPU in cores (sim_cores).
// LX_MEMORY_TRACE=FILE writes each second's RSS, pictures and heap figures. The cameras share one host, so
// the connection pool's limit per host is raised to let all of them in.
//
// BM_GridOfViews: 16 such cameras shown in a 4 x 4 grid of camera views in one
// 1280 x 720 window (run it under an X server: xvfb-run -s "-screen 0 1600x900x24"
// bench_many_cameras --benchmark_filter=Grid; without DISPLAY it paints offscreen).
// Counters: painted pictures/s of the slowest and the average view, the decoded
// picture width (views smaller than the picture get reduced decodes), cores and RSS.
#include "LxBenchLoop.h"
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/graphics/LxCustomBitmap.h"
#include "lx/net/LxInetPool.h"
#include "lx/pipeline/LxThreads.h"
#include "lx/source/LxCamera.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxQtMainLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <malloc.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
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

// Bytes the C heap has handed out and not had back: growth here is memory the
// program holds, growth of RSS beside it is free memory the allocator keeps.
// Pictures of 1 MiB or more are mapped apart and show in RSS only.
long HeapInUseKiB()
{
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
}

// Least-squares slope of (seconds, MiB) samples, in MiB per minute.
template <class It> double SlopePerMinute(It First, It Last)
{
    const double n = static_cast<double>(std::distance(First, Last));
    if (n < 2) return 0;
    double st = 0, sm = 0, stt = 0, stm = 0;
    for (It i = First; i != Last; ++i) {
        st += i->first;
        sm += i->second;
        stt += i->first * i->first;
        stm += i->first * i->second;
    }
    const double d = n * stt - st * st;
    return d > 0 ? (n * stm - st * sm) / d * 60.0 : 0;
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

// CPU seconds (user and system) of a process's threads by thread name: the pipeline's
// stages run under their names (lx-http, lx-get, lx-decode, lx-draw).
std::map<std::string, double> ThreadCpuSeconds(const std::string& Task = "/proc/self/task")
{
    std::map<std::string, double> cpu;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(Task, ec)) {
        std::ifstream comm(t.path() / "comm");
        std::ifstream stat(t.path() / "stat");
        std::string name, line;
        if (!std::getline(comm, name) || !std::getline(stat, line)) continue;
        // Fields after the name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        cpu[name] += (utime + stime) / tick;
    }
    return cpu;
}

double Sum(const std::map<std::string, double>& Cpu)
{
    double s = 0;
    for (const auto& [name, seconds] : Cpu)
        s += seconds;
    return s;
}

uint32_t LiveSeconds()
{
    const char* s = std::getenv("LX_LIVE_SECONDS");
    const int v = s ? std::atoi(s) : 0;
    return v > 0 ? static_cast<uint32_t>(v) : 120;
}

// Pictures the cameras' pipelines dropped so far: complete pictures the decode stage
// dropped for newer ones (it could not keep up) and pictures the draw stage dropped
// as older than its latency (its hand-out fell behind).
struct TDrops
{
    uint64_t Decode = 0;
    uint64_t Latency = 0;
};

TDrops Drops(const std::vector<std::unique_ptr<TLxCamera>>& Cams)
{
    TDrops d;
    for (const auto& c : Cams)
        if (TLxGetData* g = c->GetData()) {
            d.Decode += g->Decode->DroppedFrames();
            d.Latency += g->Decode->paint->LatencyDropped();
        }
    return d;
}

using lxbench::Serve;
using lxbench::ServeUntil;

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
        if (!ServeUntil(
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
        Serve(3000);
        const uint32_t seconds = LiveSeconds();
        std::vector<int> p0;
        for (auto& v : views)
            p0.push_back(v->Pictures());
        const double cpu0 = ProcessCpuSeconds();
        const auto stages0 = ThreadCpuSeconds();
        const std::string simTask = "/proc/" + std::to_string(sim.Pid()) + "/task";
        const double sim0 = Sum(ThreadCpuSeconds(simTask));
        const TDrops drops0 = Drops(cams);
        const uint64_t t0 = RealtimeMs();
        // RSS once a second: single readings swing by a few pictures' memory, the
        // slope over many shows whether the memory keeps growing. Beside it RSS less
        // the pictures in flight (each 3.5 MiB, their number set by the backlog of
        // the moment on a saturated machine): what remains is the memory that a leak
        // or a growing buffer would show in.
        std::vector<std::pair<double, double>> samples;        // seconds, MiB
        std::vector<std::pair<double, double>> besidePictures; // seconds, MiB
        const double mib = 1024.0 * 1024.0;
        // LX_MEMORY_TRACE=FILE: each second's figures, to tell held memory from
        // memory the allocator keeps free.
        std::ofstream trace;
        if (const char* path = std::getenv("LX_MEMORY_TRACE")) {
            trace.open(path);
            trace << "seconds rss_MiB pictures_MiB heap_in_use_MiB heap_free_MiB heap_mapped_MiB "
                     "dropped_decode get_input_MiB decode_input_MiB pictures_waiting get_buffers_MiB "
                     "decode_buffers_MiB\n";
        }
        const auto serveSampling = [&](uint32_t Ms) {
            for (uint32_t done = 0; done < Ms; done += std::min<uint32_t>(1000, Ms - done)) {
                Serve(std::min<uint32_t>(1000, Ms - done));
                const double at = static_cast<double>(RealtimeMs() - t0) / 1000.0;
                const double rss = static_cast<double>(ResidentKiB()) / 1024.0;
                const double pictures = static_cast<double>(LxMappedPixelBytes()) / mib;
                samples.emplace_back(at, rss);
                besidePictures.emplace_back(at, rss - pictures);
                if (trace.is_open()) {
                    const struct mallinfo2 mi = mallinfo2();
                    trace << at << ' ' << rss << ' ' << pictures << ' '
                          << static_cast<double>(mi.uordblks) / mib << ' '
                          << static_cast<double>(mi.fordblks) / mib << ' '
                          << static_cast<double>(mi.hblkhd) / mib << ' '
                          << Drops(cams).Decode - drops0.Decode;
                    // Stream bytes waiting between the stages, and pictures waiting to be decoded.
                    // Then the memory the stages' byte buffers hold.
                    double relay = 0, decodeIn = 0, waiting = 0, getHeld = 0, decodeHeld = 0;
                    for (const auto& c : cams)
                        if (TLxGetData* g = c->GetData()) {
                            relay += static_cast<double>(g->PendingBytes());
                            decodeIn += static_cast<double>(g->Decode->PendingInput());
                            waiting += static_cast<double>(g->Decode->WaitingPictures());
                            getHeld += static_cast<double>(g->BufferBytes());
                            decodeHeld += static_cast<double>(g->Decode->BufferBytes());
                        }
                    trace << ' ' << relay / mib << ' ' << decodeIn / mib << ' ' << waiting << ' '
                          << getHeld / mib << ' ' << decodeHeld / mib << std::endl;
                }
            }
        };
        Serve(seconds * 100);
        const long rssEarly = ResidentKiB();
        const long heapEarly = HeapInUseKiB();
        serveSampling(seconds * 400);
        // Growth that stops (the allocator's pools filling) from growth that goes on.
        const long rssHalf = ResidentKiB();
        const std::size_t halfSample = samples.size();
        serveSampling(seconds * 500);
        const long rssLate = ResidentKiB();
        const long heapLate = HeapInUseKiB();
        const TDrops drops = Drops(cams);
        const double secs = static_cast<double>(RealtimeMs() - t0) / 1000.0;
        const double cpu = ProcessCpuSeconds() - cpu0;
        std::map<std::string, double> stages = ThreadCpuSeconds();
        const double simCpu = Sum(ThreadCpuSeconds(simTask)) - sim0;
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
        // Where the time per picture goes: each stage's threads, and the simulated
        // cameras' process, which shares the machine (real cameras encode on their own).
        for (const std::string stage : {"http", "get", "decode", "draw"}) {
            const auto was = stages0.find("lx-" + stage);
            const double used = stages["lx-" + stage] - (was == stages0.end() ? 0 : was->second);
            state.counters[stage + "_ms_per_pic"] = sum > 0 ? used * 1000.0 / (sum * secs) : 0;
        }
        state.counters["sim_cores"] = simCpu / secs;
        state.counters["rss_MiB"] = static_cast<double>(rssLate) / 1024.0;
        state.counters["rss_per_cam_MiB"] = static_cast<double>(rssLate - rss0) / 1024.0 / n;
        state.counters["rss_growth_MiB"] = static_cast<double>(rssLate - rssEarly) / 1024.0;
        state.counters["rss_growth_last_half_MiB"] = static_cast<double>(rssLate - rssHalf) / 1024.0;
        state.counters["dropped_decode"] = static_cast<double>(drops.Decode - drops0.Decode);
        state.counters["dropped_latency"] = static_cast<double>(drops.Latency - drops0.Latency);
        state.counters["rss_slope_MiB_per_min"] = SlopePerMinute(samples.begin(), samples.end());
        state.counters["rss_slope_last_half_MiB_per_min"] =
            SlopePerMinute(samples.begin() + static_cast<std::ptrdiff_t>(halfSample), samples.end());
        state.counters["rss_less_pictures_growth_MiB"] =
            besidePictures.empty() ? 0 : besidePictures.back().second - besidePictures.front().second;
        state.counters["rss_less_pictures_slope_last_half_MiB_per_min"] = SlopePerMinute(
            besidePictures.begin() + static_cast<std::ptrdiff_t>(halfSample), besidePictures.end());
        state.counters["heap_in_use_growth_MiB"] = static_cast<double>(heapLate - heapEarly) / 1024.0;
        state.counters["threads_per_cam"] = static_cast<double>(threads - threads0) / n;
        state.SetIterationTime(secs);
    }
    SetDefaultMaxConnect(maxConnect);
}
BENCHMARK(BM_ManyCameras)->Arg(16)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_GridOfViews(benchmark::State& state)
{
    const int n = 16;
    TNoFFMpeg noFFMpeg;
    const int maxConnect = DefaultMaxConnect();
    SetDefaultMaxConnect(n + 4);
    for (auto _ : state) {
        TLxCamSimProcess sim;
        if (!sim.Start({"--quiet", "--size=1280x720", "--fps=25", "--quality=85"})) {
            state.SkipWithError("lxcamsim did not start");
            return;
        }
        const long rss0 = ResidentKiB();
        QWidget window;
        window.resize(1280, 720);
        auto* grid = new QGridLayout(&window);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        std::vector<std::unique_ptr<TLxCamera>> cams;
        std::vector<TLxCamView*> views;
        for (int i = 0; i < n; ++i) {
            auto* view = new TLxCamView(&window);
            grid->addWidget(view, i / 4, i % 4);
            views.push_back(view);
            cams.push_back(std::make_unique<TLxCamera>());
            cams.back()->SetFramePerSec(25);
            cams.back()->SetURL(sim.Url());
            view->SetVideoSource(cams.back().get());
        }
        window.show();
        for (auto& cam : cams)
            cam->PlayVideoStream();
        Serve(12000); // every camera connected (the pool opens 4 a second) and warm
        const uint32_t seconds = LiveSeconds();
        std::vector<int> p0;
        for (TLxCamView* v : views) {
            bool img = false;
            int count = 0, viewer = 0, w = 0, h = 0;
            v->GetLastImageInfo(img, count, viewer, w, h);
            p0.push_back(count);
        }
        const double cpu0 = ProcessCpuSeconds();
        QElapsedTimer t;
        t.start();
        Serve(seconds * 1000);
        const double secs = static_cast<double>(t.elapsed()) / 1000.0;
        const double cpu = ProcessCpuSeconds() - cpu0;
        const long rss = ResidentKiB();
        double slowest = 1e9;
        double sum = 0;
        int width = 0;
        for (std::size_t i = 0; i < views.size(); ++i) {
            // The views count accepted pictures; a picture is accepted only once
            // the previous one is painted.
            bool img = false;
            int count = 0, viewer = 0, w = 0, h = 0;
            views[i]->GetLastImageInfo(img, count, viewer, w, h);
            const double fps = (count - p0[i]) / secs;
            slowest = std::min(slowest, fps);
            sum += fps;
            width = w;
        }
        for (std::size_t i = 0; i < cams.size(); ++i) {
            cams[i]->Abort();
            cams[i]->WaitForVideo();
            views[i]->SetVideoSource(nullptr);
        }
        cams.clear();
        state.counters["fps_min"] = slowest;
        state.counters["fps_mean"] = sum / n;
        state.counters["cores"] = cpu / secs;
        state.counters["picture_width"] = width;
        state.counters["view_width"] = views.front()->width();
        state.counters["rss_MiB"] = static_cast<double>(rss) / 1024.0;
        state.counters["rss_added_MiB"] = static_cast<double>(rss - rss0) / 1024.0; // the cameras and views
        state.SetIterationTime(secs);
    }
    SetDefaultMaxConnect(maxConnect);
}
BENCHMARK(BM_GridOfViews)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
