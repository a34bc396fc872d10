// Camera to screen: from lxcamsim's send time (drawn into each picture) to the end
// of the paint that shows that picture in a camera view of the window's size
// (560 x 393), on the built-in road and through FFmpeg. The 1280 x 720 camera at
// 25/s for LX_LIVE_SECONDS (default 60). Counters: median_ms, p99_ms, max_ms,
// growth_ms (mean of the last tenth minus the first tenth), painted_fps.
//
//   bench_latency                 (offscreen platform; set QT_QPA_PLATFORM and DISPLAY
//                                  for a real X server)
#include "LxBenchLoop.h"
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/source/LxCamera.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxQtMainLoop.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace lxsrc;

namespace {

// Notes, after each paint, the delay of a picture it shows for the first time.
class TTimedView : public TLxCamView
{
  public:
    std::vector<int64_t> Delays; // GUI thread
    int64_t LastFrame = -1;

  protected:
    void paintEvent(QPaintEvent* event) override
    {
        TLxCamView::paintEvent(event);
        const int64_t now = static_cast<int64_t>(RealtimeMs());
        const TLxMBitmap shown = GetLastFrame();
        const int64_t frame = ReadFrameNumber(shown);
        const int64_t sent = ReadSendTime(shown);
        if (frame < 0 || sent < 0 || frame == LastFrame) return;
        LastFrame = frame;
        Delays.push_back(now - sent);
    }
};

uint32_t LiveSeconds()
{
    const char* s = std::getenv("LX_LIVE_SECONDS");
    const int v = s ? std::atoi(s) : 0;
    return v > 0 ? static_cast<uint32_t>(v) : 60;
}

using lxbench::Serve;

double Percentile(std::vector<int64_t> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return static_cast<double>(v[std::min(i, v.size() - 1)]);
}

void CameraToScreen(benchmark::State& state, bool FFMpeg)
{
    if (FFMpeg && !IsFFMpegAvailable()) {
        state.SkipWithError("FFmpeg is not available");
        return;
    }
    std::optional<TNoFFMpeg> noFFMpeg;
    if (!FFMpeg) noFFMpeg.emplace();
    for (auto _ : state) {
        TLxCamSimProcess sim;
        if (!sim.Start({"--quiet", "--size=1280x720", "--fps=25", "--quality=85"})) {
            state.SkipWithError("lxcamsim did not start");
            return;
        }
        TLxCamera cam;
        cam.FFMpegProperty().SetUseFFMpeg(FFMpeg);
        cam.SetFramePerSec(25);
        cam.SetURL(sim.Url());
        TTimedView view;
        view.resize(560, 393);
        view.show();
        view.SetVideoSource(&cam);
        cam.PlayVideoStream();
        Serve(3000); // first picture and warm-up
        view.Delays.clear();
        const uint32_t seconds = LiveSeconds();
        Serve(seconds * 1000);
        const std::vector<int64_t> d = view.Delays;
        cam.Abort();
        cam.WaitForVideo();
        view.SetVideoSource(nullptr);
        if (d.size() < 10) {
            state.SkipWithError("too few pictures painted");
            return;
        }
        const std::size_t tenth = std::max<std::size_t>(1, d.size() / 10);
        auto mean = [](auto b, auto e) {
            double sum = 0;
            for (auto it = b; it != e; ++it)
                sum += static_cast<double>(*it);
            return sum / static_cast<double>(e - b);
        };
        state.counters["median_ms"] = Percentile(d, 0.5);
        state.counters["p99_ms"] = Percentile(d, 0.99);
        state.counters["max_ms"] = Percentile(d, 1.0);
        state.counters["growth_ms"] = mean(d.end() - static_cast<long>(tenth), d.end()) -
                                      mean(d.begin(), d.begin() + static_cast<long>(tenth));
        state.counters["painted_fps"] = static_cast<double>(d.size()) / seconds;
        state.SetIterationTime(seconds);
    }
}

void BM_CameraToScreen_BuiltIn(benchmark::State& state)
{
    CameraToScreen(state, false);
}
void BM_CameraToScreen_FFMpeg(benchmark::State& state)
{
    CameraToScreen(state, true);
}
BENCHMARK(BM_CameraToScreen_BuiltIn)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CameraToScreen_FFMpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
