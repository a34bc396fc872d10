// Camera start and switch times over loopback: from PlayVideoStream to the first
// picture at a consumer, and from Abort + WaitForVideo + PlayVideoStream of another
// address to its first picture. Motion-JPEG from lxcamsim on the built-in path and
// through FFmpeg, and RTMP from nginx-rtmp fed by ffmpeg. Each benchmark reports
// the median in ms (counter median_ms) over its iterations.
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Counts pictures; the draw thread calls ViewerGetImageBMP.
class TCountingViewer : public TLxHeadlessViewer
{
public:
    void ViewerGetImageBMP(TObject*, const TLxMBitmap& bmp, const TGUID&, uint16_t, bool) override
    {
        Width.store(bmp.Width());
        Pictures.fetch_add(1);
    }

    std::atomic<int> Pictures{0};
    std::atomic<int> Width{0};
};

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sources: two lxcamsim cameras (640x480 and 320x240 at 25/s) and one RTMP
// stream, started once for the whole program.
struct TSources
{
    TLxCamSimProcess CamA;
    TLxCamSimProcess CamB;
    lxtest::TLxRtmpServer Rtmp;
    bool CamsOk = false;
    bool RtmpOk = false;

    static TSources& Get()
    {
        static TSources s;
        return s;
    }

private:
    TSources()
    {
        CamsOk = CamA.Start({"--quiet", "--size=640x480"}) && CamB.Start({"--quiet", "--size=320x240"});
        RtmpOk = IsFFMpegAvailable() && Rtmp.Start();
        if (!RtmpOk) std::fprintf(stderr, "RTMP server did not start:\n%s\n", Rtmp.Log().c_str());
    }
};

// Serves the main thread until Pred holds; false on time-out.
bool WaitFor(const std::function<bool()>& Pred, uint32_t TimeoutMs)
{
    return RunMainLoopUntil(Pred, TimeoutMs);
}

enum class TPath
{
    BuiltIn,
    FFMpeg
};

std::unique_ptr<TLxCamera> NewCamera(TPath Path, TCountingViewer& View)
{
    auto cam = std::make_unique<TLxCamera>();
    cam->FFMpegProperty().SetUseFFMpeg(Path == TPath::FFMpeg);
    cam->RegisterCamView(&View);
    return cam;
}

void Stop(TLxCamera& Cam, TCountingViewer& View)
{
    Cam.Abort();
    Cam.WaitForVideo();
    Cam.UnRegisterCamView(&View);
}

// PlayVideoStream of Url to the first picture, once per iteration.
void FirstPicture(benchmark::State& state, TPath Path, const std::string& Url)
{
    TCountingViewer view;
    auto cam = NewCamera(Path, view);
    std::vector<double> ms;
    for (auto _ : state) {
        cam->SetURL(Url);
        const int before = view.Pictures.load();
        const uint32_t t0 = GetTick();
        cam->PlayVideoStream();
        if (!WaitFor([&] { return view.Pictures.load() > before; }, 15000)) {
            state.SkipWithError("no picture");
            break;
        }
        const double t = GetTick() - t0;
        ms.push_back(t);
        state.SetIterationTime(t / 1000.0);
        state.PauseTiming();
        cam->Abort();
        cam->WaitForVideo();
        state.ResumeTiming();
    }
    Stop(*cam, view);
    state.counters["median_ms"] = Median(ms);
}

// From a playing From, Abort + WaitForVideo + PlayVideoStream of To to its first picture.
void Switch(benchmark::State& state, TPath Path, const std::string& From, const std::string& To, int ToWidth)
{
    TCountingViewer view;
    auto cam = NewCamera(Path, view);
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        cam->SetURL(From);
        cam->PlayVideoStream();
        if (!WaitFor([&] { return view.Pictures.load() > 0 && view.Width.load() != ToWidth; }, 15000)) {
            state.SkipWithError("first address shows no picture");
            break;
        }
        state.ResumeTiming();
        const uint32_t t0 = GetTick();
        cam->Abort();
        cam->WaitForVideo();
        cam->SetURL(To);
        const int before = view.Pictures.load();
        cam->PlayVideoStream();
        if (!WaitFor([&] { return view.Pictures.load() > before && view.Width.load() == ToWidth; }, 15000)) {
            state.SkipWithError("no picture after the switch");
            break;
        }
        const double t = GetTick() - t0;
        ms.push_back(t);
        state.SetIterationTime(t / 1000.0);
        state.PauseTiming();
        cam->Abort();
        cam->WaitForVideo();
        state.ResumeTiming();
    }
    Stop(*cam, view);
    state.counters["median_ms"] = Median(ms);
}

void BM_FirstPicture_MJPEG_BuiltIn(benchmark::State& state)
{
    auto& s = TSources::Get();
    if (!s.CamsOk) return state.SkipWithError("lxcamsim did not start");
    FirstPicture(state, TPath::BuiltIn, s.CamA.Url());
}

void BM_FirstPicture_MJPEG_FFMpeg(benchmark::State& state)
{
    auto& s = TSources::Get();
    if (!s.CamsOk || !IsFFMpegAvailable()) return state.SkipWithError("no lxcamsim or FFmpeg");
    FirstPicture(state, TPath::FFMpeg, s.CamA.Url());
}

void BM_FirstPicture_RTMP(benchmark::State& state)
{
    auto& s = TSources::Get();
    if (!s.RtmpOk) return state.SkipWithError("no RTMP server");
    FirstPicture(state, TPath::FFMpeg, s.Rtmp.Url());
}

void BM_Switch_MJPEG_BuiltIn(benchmark::State& state)
{
    auto& s = TSources::Get();
    if (!s.CamsOk) return state.SkipWithError("lxcamsim did not start");
    Switch(state, TPath::BuiltIn, s.CamA.Url(), s.CamB.Url(), 320);
}

void BM_Switch_MJPEG_FFMpeg(benchmark::State& state)
{
    auto& s = TSources::Get();
    if (!s.CamsOk || !IsFFMpegAvailable()) return state.SkipWithError("no lxcamsim or FFmpeg");
    Switch(state, TPath::FFMpeg, s.CamA.Url(), s.CamB.Url(), 320);
}

// The application's two buttons: RTMP (640x480) to Motion-JPEG (320x240) and back.
void BM_Switch_RTMP_to_MJPEG(benchmark::State& state)
{
    auto& s = TSources::Get();
    if (!s.RtmpOk || !s.CamsOk) return state.SkipWithError("no RTMP server or lxcamsim");
    Switch(state, TPath::FFMpeg, s.Rtmp.Url(), s.CamB.Url(), 320);
}

void BM_Switch_MJPEG_to_RTMP(benchmark::State& state)
{
    auto& s = TSources::Get();
    if (!s.RtmpOk || !s.CamsOk) return state.SkipWithError("no RTMP server or lxcamsim");
    Switch(state, TPath::FFMpeg, s.CamB.Url(), s.Rtmp.Url(), 640);
}

} // namespace

BENCHMARK(BM_FirstPicture_MJPEG_BuiltIn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPicture_MJPEG_FFMpeg)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPicture_RTMP)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Switch_MJPEG_BuiltIn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Switch_MJPEG_FFMpeg)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Switch_RTMP_to_MJPEG)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Switch_MJPEG_to_RTMP)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
