// Camera view: software paint cost of one 1080p picture (stretched into 960 x 540,
// and 1:1), and the delay a picture adds from ViewerGetImageBMP on a picture thread
// to the end of its paint on the GUI thread (relay, repaint, draw).
//
//   bench_view [--benchmark_filter=...]     (runs on the offscreen platform)
#include "lx/graphics/LxBitmap.h"
#include "lx/source/LxMediaSource.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxQtMainLoop.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class TBenchSource : public TLxVideoSource {
public:
    void Abort() override {}
};

TLxMBitmap Picture1080p()
{
    TLxMBitmap bmp(1920, 1080);
    for (int y = 0; y < 1080; ++y) {
        std::uint32_t* row = bmp.ScanLine(y);
        for (int x = 0; x < 1920; ++x)
            row[x] = LxPixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                             static_cast<std::uint8_t>(x ^ y));
    }
    return bmp;
}

// Paints the view's last picture into an image of the view's size, as its paint
// event does, without the window system.
void PaintLoop(benchmark::State& state, QSize viewSize, TLxCamViewMode mode)
{
    TBenchSource source;
    TLxCamView view;
    view.SetShowCaption(false);
    view.SetViewMode(mode);
    view.resize(viewSize);
    view.SetVideoSource(&source);
    const TLxMBitmap picture = Picture1080p();
    view.ViewerGetImageBMP(&source, picture, TGUID{}, 0, true);
    QImage target(viewSize, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&target);
        view.DrawView(p);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations());
    view.SetVideoSource(nullptr);
}

void BM_PaintStretch1080pInto960x540(benchmark::State& state)
{
    PaintLoop(state, QSize(960, 540), TLxCamViewMode::vvmStretch);
}
BENCHMARK(BM_PaintStretch1080pInto960x540)->Unit(benchmark::kMillisecond);

void BM_Paint1080pOneToOne(benchmark::State& state)
{
    PaintLoop(state, QSize(1920, 1080), TLxCamViewMode::vvmStretch);
}
BENCHMARK(BM_Paint1080pOneToOne)->Unit(benchmark::kMillisecond);

// One picture per iteration from a waiting picture thread; time until the view has
// painted it (the hand-shake flag is back to 0).
void BM_DelayGetImageToPainted(benchmark::State& state)
{
    TBenchSource source;
    TLxCamView view;
    view.SetViewMode(TLxCamViewMode::vvmStretch);
    view.resize(960, 560);
    view.show();
    view.SetVideoSource(&source);
    QCoreApplication::processEvents();
    const TLxMBitmap picture = Picture1080p();

    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    bool quit = false;
    std::thread worker([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return go || quit; });
            if (quit)
                return;
            go = false;
            lock.unlock();
            view.ViewerGetImageBMP(&source, picture, TGUID{}, 0, true);
            lock.lock();
        }
    });

    std::vector<double> samples;
    int before = 0;
    for (auto _ : state) {
        bool img = false;
        int viewer = 0, w = 0, h = 0;
        view.GetLastImageInfo(img, before, viewer, w, h);
        const auto t0 = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m);
            go = true;
        }
        cv.notify_one();
        // Wait for the acceptance, then for the paint.
        for (;;) {
            int count = 0;
            view.GetLastImageInfo(img, count, viewer, w, h);
            if (count > before && viewer == 0)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        const auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        samples.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    {
        std::lock_guard lock(m);
        quit = true;
    }
    cv.notify_one();
    worker.join();
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
        state.counters["median_us"] = samples[samples.size() / 2];
    view.SetVideoSource(nullptr);
}
BENCHMARK(BM_DelayGetImageToPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
