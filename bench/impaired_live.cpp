// What a viewer notices of an uneven network: a 1280 x 720 lxcamsim camera at 25/s
// behind tests/support/impair_proxy.py, on the built-in road and through FFmpeg,
// under no impairment, bursts of 250 ms, jitter up to 100 ms, a bandwidth cap 10 %
// above the stream's rate and a 2 s stall every 20 s. Each picture carries its frame
// number and send time, read back by a consumer of the camera.
//
// Counters: fps (pictures shown per second), gap_p50/p95/max_ms (intervals between
// shown pictures), lag_p50/p99/max_ms (camera to hand-out), lag_growth_ms (mean of the
// last tenth minus the first tenth), recover_ms (stall runs: from a stall's end until
// the delay stays under 150 ms).
//
//   bench_impaired_live                      LX_LIVE_SECONDS per run (default 30;
//                                            stall runs at least 45)
//   LX_DRIFT_SECONDS=600 bench_impaired_live --benchmark_filter=Drift
//                                            jitter for drift, only when set
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace lxsrc;

namespace {

uint32_t EnvSeconds(const char* Name, uint32_t Default)
{
    const char* s = std::getenv(Name);
    const int v = s ? std::atoi(s) : 0;
    return v > 0 ? static_cast<uint32_t>(v) : Default;
}

double Percentile(std::vector<int64_t> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return static_cast<double>(v[std::min(i, v.size() - 1)]);
}

// Bytes of the simulator's snapshot picture, or 0.
std::size_t SnapshotBytes(uint16_t Port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string req = "GET /snapshot.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? 0 : answer.size() - body - 4;
}

// Wall-clock times at which the proxy released a stall ("... stall released at T: ...").
std::vector<int64_t> StallEnds(const std::string& Log)
{
    std::vector<int64_t> ends;
    std::ifstream f(Log);
    for (std::string line; std::getline(f, line);) {
        const std::size_t at = line.find("stall released at ");
        if (at != std::string::npos) ends.push_back(std::atoll(line.c_str() + at + 18));
    }
    return ends;
}

struct TImpairCase
{
    const char* Name;
    std::vector<std::string> Proxy; // the proxy's options; "RATE" stands for the capped rate
    uint32_t MinSeconds;
};

void ImpairedRun(benchmark::State& state, const TImpairCase& c, bool FFMpeg, uint32_t Seconds)
{
    if (FFMpeg && !IsFFMpegAvailable()) {
        state.SkipWithError("FFmpeg is not available");
        return;
    }
    std::optional<TNoFFMpeg> noFFMpeg;
    if (!FFMpeg) noFFMpeg.emplace();
    const uint32_t seconds = std::max(Seconds, c.MinSeconds);
    for (auto _ : state) {
        TLxCamSimProcess sim;
        if (!sim.Start({"--quiet", "--size=1280x720", "--fps=25", "--quality=85"})) {
            state.SkipWithError("lxcamsim did not start");
            return;
        }
        lxtest::TLxTempDir dir;
        const int port = lxtest::FreeLoopbackPort();
        std::vector<std::string> argv = {
            "python3",  std::string(LX_SOURCE_DIR) + "/tests/support/impair_proxy.py",
            "--port",   std::to_string(port),
            "--target", "127.0.0.1:" + std::to_string(sim.Port()),
            "--log",    dir.File("proxy.log")};
        for (const std::string& o : c.Proxy) {
            if (o != "RATE") {
                argv.push_back(o);
                continue;
            }
            // Part heads add about 150 bytes to each picture.
            const std::size_t picture = SnapshotBytes(sim.Port());
            if (picture == 0) {
                state.SkipWithError("no snapshot from lxcamsim");
                return;
            }
            argv.push_back(
                std::to_string(static_cast<long>(1.1 * 25.0 * static_cast<double>(picture + 150))));
        }
        lxtest::TLxServerProcess proxy;
        if (!proxy.Start(argv, dir.File("proxy.out")) || !lxtest::WaitForListen(port, 10000)) {
            state.SkipWithError("the proxy did not start");
            return;
        }
        TTestViewer view{true};
        auto cam = std::make_unique<TLxCamera>();
        cam->FFMpegProperty().SetUseFFMpeg(FFMpeg);
        cam->RegisterCamView(&view);
        cam->SetFramePerSec(25);
        cam->SetURL("http://127.0.0.1:" + std::to_string(port) + "/mjpg/video.mjpg");
        cam->PlayVideoStream();
        if (!RunUntil([&] { return view.Pictures() > 0; }, 15000)) {
            state.SkipWithError("no picture within 15 s");
            return;
        }
        ProcessMainLoop(3000); // warm-up
        const std::size_t from = view.Shown().size();
        const uint64_t t0 = RealtimeMs();
        ProcessMainLoop(seconds * 1000);
        const uint64_t t1 = RealtimeMs();
        // Where pictures were lost: the decode stage's bound or the draw stage's.
        state.counters["dropped_decode"] = static_cast<double>(cam->GetData()->Decode->DroppedFrames());
        state.counters["dropped_draw"] = static_cast<double>(cam->GetData()->Decode->paint->LatencyDropped());
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamView(&view);
        cam.reset();
        proxy.Stop();

        const auto all = view.Shown();
        std::vector<TTestViewer::TShown> run;
        int64_t last = -1;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].Frame >= 0 && all[i].SendMs >= 0 && all[i].Frame != last) {
                run.push_back(all[i]);
                last = all[i].Frame;
            }
        if (run.size() < 10) {
            state.SkipWithError("too few readable pictures");
            return;
        }
        std::vector<int64_t> lags, gaps;
        for (std::size_t i = 0; i < run.size(); ++i) {
            lags.push_back(static_cast<int64_t>(run[i].ArrivalMs) - run[i].SendMs);
            if (i > 0) gaps.push_back(static_cast<int64_t>(run[i].ArrivalMs - run[i - 1].ArrivalMs));
        }
        const std::size_t tenth = std::max<std::size_t>(1, lags.size() / 10);
        auto mean = [](auto b, auto e) {
            double sum = 0;
            for (auto it = b; it != e; ++it)
                sum += static_cast<double>(*it);
            return sum / static_cast<double>(e - b);
        };
        // From each stall's end to the last picture shown 150 ms or more late before
        // the next stall.
        int64_t recover = 0;
        const std::vector<int64_t> ends = StallEnds(dir.File("proxy.log"));
        for (std::size_t k = 0; k < ends.size(); ++k) {
            const int64_t until = k + 1 < ends.size() ? ends[k + 1] - 2000 : static_cast<int64_t>(t1);
            if (ends[k] < static_cast<int64_t>(t0)) continue;
            for (std::size_t i = 0; i < run.size(); ++i) {
                const auto at = static_cast<int64_t>(run[i].ArrivalMs);
                if (at >= ends[k] && at < until && lags[i] >= 150) recover = std::max(recover, at - ends[k]);
            }
        }
        state.counters["fps"] = static_cast<double>(run.size()) * 1000.0 / static_cast<double>(t1 - t0);
        state.counters["gap_p50_ms"] = Percentile(gaps, 0.5);
        state.counters["gap_p95_ms"] = Percentile(gaps, 0.95);
        state.counters["gap_max_ms"] = Percentile(gaps, 1.0);
        state.counters["lag_p50_ms"] = Percentile(lags, 0.5);
        state.counters["lag_p99_ms"] = Percentile(lags, 0.99);
        state.counters["lag_max_ms"] = Percentile(lags, 1.0);
        state.counters["lag_growth_ms"] = mean(lags.end() - static_cast<long>(tenth), lags.end()) -
                                          mean(lags.begin(), lags.begin() + static_cast<long>(tenth));
        state.counters["recover_ms"] = static_cast<double>(recover);
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1000.0);
    }
}

const TImpairCase cCases[] = {
    {"None", {}, 0},
    {"Burst250ms", {"--burst", "250"}, 0},
    {"Jitter100ms", {"--jitter", "100"}, 0},
    {"RateCap110", {"--rate", "RATE"}, 0},
    {"Stall2sEvery20s", {"--stall-every", "20:2"}, 45},
};
const TImpairCase cDrift = {"Drift", {"--jitter", "100"}, 0};

} // namespace

int main(int argc, char** argv)
{
    const uint32_t seconds = EnvSeconds("LX_LIVE_SECONDS", 30);
    for (const bool ffmpeg : {false, true}) {
        const std::string road = ffmpeg ? "FFMpeg/" : "BuiltIn/";
        for (const TImpairCase& c : cCases)
            benchmark::RegisterBenchmark(
                ("BM_Impaired/" + road + c.Name).c_str(),
                [&c, ffmpeg, seconds](benchmark::State& s) { ImpairedRun(s, c, ffmpeg, seconds); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        if (const uint32_t drift = EnvSeconds("LX_DRIFT_SECONDS", 0))
            benchmark::RegisterBenchmark(
                ("BM_Impaired/" + road + cDrift.Name).c_str(),
                [ffmpeg, drift](benchmark::State& s) { ImpairedRun(s, cDrift, ffmpeg, drift); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
