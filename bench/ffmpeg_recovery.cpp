// The camera's FFmpeg road against failing cameras: how often it connects to a
// camera that refuses, answers 503 or ends every stream after one picture
// (counters opens_per_s, connections_per_s over a 10 s window), and how soon it
// shows a picture again after a camera that went away for 2 s is back (counter
// median_ms: from the server listening or publishing again to the next picture).
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamHTTPGetThread.h"
#include "lx/source/LxCamRTSPGetThread.h"
#include "lx/source/LxCamera.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

class TCountingViewer : public TLxHeadlessViewer
{
  public:
    void ViewerGetImageBMP(TObject*, const TLxMBitmap&, const TGUID&, uint16_t, bool) override
    {
        Pictures.fetch_add(1);
    }
    void ViewerDoneVideoStream(TObject*, int32_t) override { Ends.fetch_add(1); }

    std::atomic<int> Pictures{0};
    std::atomic<int> Ends{0};
};

constexpr uint32_t cWindowMs = 10000;

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Opens counted by the reader itself, where it counts them (-1 otherwise).
template <typename TReader> int OpensOf(const TReader* r)
{
    if constexpr (requires { r->FFMpegOpenCount(); })
        return r ? r->FFMpegOpenCount() : -1;
    else
        return -1;
}

struct TRun
{
    TCountingViewer View;
    TLxCamera Cam;
    int Opens = -1;

    TRun(const std::string& Url, TLxVideoFormat Format)
    {
        Cam.RegisterCamView(&View);
        Cam.SetVideoFormat(Format);
        Cam.SetURL(Url);
    }
    ~TRun()
    {
        Cam.Abort();
        Cam.WaitForVideo();
        Cam.UnRegisterCamView(&View);
    }
    // Plays for the window; true when the reader was still running at its end.
    bool PlayWindow()
    {
        Cam.PlayVideoStream();
        RunMainLoopUntil(
            [&] {
                Opens = std::max({Opens, OpensOf(Cam.ThreadHTTP()), OpensOf(Cam.ThreadRTSP())});
                return false;
            },
            cWindowMs);
        return View.Ends.load() == 0;
    }
};

void Report(benchmark::State& state, TRun& run, bool running, long connections)
{
    state.counters["opens_per_s"] = run.Opens * 1000.0 / cWindowMs;
    if (connections >= 0) state.counters["connections_per_s"] = connections * 1000.0 / cWindowMs;
    state.counters["still_running"] = running ? 1 : 0;
}

// H.264 stands for any format but Motion-JPEG: no fall-back to the built-in road.
void BM_Opens_Refused(benchmark::State& state)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort()) + "/video";
    for (auto _ : state) {
        TRun run(url, TLxVideoFormat::lxvfH264);
        const bool running = run.PlayWindow();
        Report(state, run, running, -1);
    }
}

void CamSimWindow(benchmark::State& state, const std::vector<std::string>& options)
{
    for (auto _ : state) {
        TLxCamSimProcess sim;
        if (!sim.Start(options)) return state.SkipWithError("lxcamsim did not start");
        TRun run(sim.Url(), TLxVideoFormat::lxvfH264);
        const bool running = run.PlayWindow();
        // The counters page is a connection of its own.
        Report(state, run, running, sim.Stats()["connections"] - 1);
    }
}

void BM_Opens_Busy503(benchmark::State& state)
{
    CamSimWindow(state, {"--quiet", "--size=320x240", "--busy-first=100000"});
}

void BM_Opens_OnePicturePerStream(benchmark::State& state)
{
    CamSimWindow(state, {"--quiet", "--size=320x240", "--frames=1"});
}

// Plays Url, takes the camera away for 2 s, brings it back and times the next picture.
void Recovery(benchmark::State& state, const std::string& Url, const std::function<void()>& Stop,
              const std::function<bool()>& Restart)
{
    TRun run(Url, TLxVideoFormat::lxvfMJPEG);
    run.Cam.PlayVideoStream();
    std::vector<double> ms;
    for (auto _ : state) {
        if (!RunMainLoopUntil([&] { return run.View.Pictures.load() >= 10; }, 20000))
            return state.SkipWithError("no picture");
        Stop();
        RunMainLoopUntil([] { return false; }, 2000);
        const int before = run.View.Pictures.load();
        if (!Restart()) return state.SkipWithError("the server did not come back");
        const uint32_t back = GetTick();
        if (!RunMainLoopUntil([&] { return run.View.Pictures.load() > before; }, 60000))
            return state.SkipWithError("no picture within 60 s of the return");
        const double t = GetTick() - back;
        ms.push_back(t);
        state.SetIterationTime(t / 1000.0);
        run.View.Pictures.store(0);
    }
    state.counters["median_ms"] = Median(ms);
}

void BM_Recovery_RTSP_H264(benchmark::State& state)
{
    lxtest::TLxRtspServer server({lxtest::cLxRtspLaunchH264, "/h264", {}});
    if (!server.Start()) return state.SkipWithError("no RTSP server");
    Recovery(
        state, server.Url(), [&] { server.Stop(); }, [&] { return server.Restart(); });
}

void BM_Recovery_RTMP_Publisher(benchmark::State& state)
{
    lxtest::TLxRtmpServer server;
    if (!server.Start()) return state.SkipWithError("no RTMP server");
    Recovery(
        state, server.Url(), [&] { server.StopFeed(); }, [&] { return server.StartFeed(); });
}

void BM_Recovery_HTTP_MJPEG(benchmark::State& state)
{
    lxtest::TLxMjpegHttpServer server;
    if (!server.Start()) return state.SkipWithError("no HTTP Motion-JPEG server");
    Recovery(
        state, server.Url(), [&] { server.Stop(); }, [&] { return server.Restart(); });
}

} // namespace

BENCHMARK(BM_Opens_Refused)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opens_Busy503)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opens_OnePicturePerStream)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recovery_RTSP_H264)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recovery_RTMP_Publisher)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recovery_HTTP_MJPEG)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
