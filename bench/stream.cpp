// Pictures from a camera to a receiver's view over loopback TCP (camera -> sender
// -> receiver -> view), next to the same camera played directly into a view.
// lxcamsim serves 1280x720 Motion-JPEG at the rate given as the argument (the
// camera's FramePerSec too).
// Counters: pictures per second at each view, the ratio (stream / direct) and the
// process CPU milliseconds spent per picture on each road.
#include "support/LxCamSimProcess.h"

#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "lx/stream/LxCamReceiver.h"
#include "lx/stream/LxStreamSender.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>

namespace {

class TCountingViewer : public TLxHeadlessViewer
{
  public:
    void ViewerGetImageBMP(TObject*, const TLxMBitmap&, const TGUID&, uint16_t, bool) override
    {
        Pictures.fetch_add(1);
    }

    std::atomic<int> Pictures{0};
};

double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct TRun
{
    double Rate = 0;
    double CpuPerPicture = 0;
};

// Warms up for a second, then counts for Seconds.
TRun Measure(TCountingViewer& View, double Seconds)
{
    RunMainLoopUntil([&] { return View.Pictures.load() > 0; }, 15000);
    RunMainLoopUntil([] { return false; }, 1000);
    const int p0 = View.Pictures.load();
    const double c0 = CpuMs();
    const uint32_t t0 = GetTick();
    RunMainLoopUntil([] { return false; }, static_cast<uint32_t>(Seconds * 1000));
    const int n = View.Pictures.load() - p0;
    const double ms = GetTick() - t0;
    TRun r;
    r.Rate = n * 1000.0 / ms;
    r.CpuPerPicture = n > 0 ? (CpuMs() - c0) / n : 0;
    return r;
}

void BM_StreamVersusDirect(benchmark::State& state)
{
    SetMainThread();
    TLxCamSimProcess sim;
    if (!sim.Start({"--quiet", "--size=1280x720", "--fps=" + std::to_string(state.range(0))})) {
        state.SkipWithError("lxcamsim did not start");
        return;
    }
    const double seconds = 5;
    for (auto _ : state) {
        TRun direct, stream;
        {
            TLxCamera cam;
            TCountingViewer view;
            cam.RegisterCamView(&view);
            cam.SetFramePerSec(static_cast<double>(state.range(0)));
            cam.SetURL(sim.Url());
            cam.PlayVideoStream();
            direct = Measure(view, seconds);
            cam.Abort();
            cam.WaitForVideo();
            cam.UnRegisterCamView(&view);
        }
        {
            TLxCamera cam;
            TLxStreamSender sender;
            TLxCamReceiver receiver;
            TCountingViewer view;
            receiver.RegisterCamView(&view);
            receiver.Host = sender.Host = "127.0.0.1";
            receiver.Port = 0;
            receiver.SetActive(true);
            sender.Port = receiver.ListenPort();
            sender.SetActive(true);
            cam.RegisterCamSender(&sender);
            cam.SetFramePerSec(static_cast<double>(state.range(0)));
            cam.SetURL(sim.Url());
            cam.PlayVideoStream();
            stream = Measure(view, seconds);
            cam.Abort();
            cam.WaitForVideo();
            cam.UnRegisterCamSender(&sender);
            sender.SetActive(false);
            receiver.SetActive(false);
            receiver.UnRegisterCamView(&view);
        }
        state.counters["direct_fps"] = direct.Rate;
        state.counters["stream_fps"] = stream.Rate;
        state.counters["ratio"] = direct.Rate > 0 ? stream.Rate / direct.Rate : 0;
        state.counters["direct_cpu_ms"] = direct.CpuPerPicture;
        state.counters["stream_cpu_ms"] = stream.CpuPerPicture;
    }
}

} // namespace

BENCHMARK(BM_StreamVersusDirect)->Arg(25)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
