// Frame pipeline throughput and motion detection cost.
//
// BM_Pipeline: Motion-JPEG bytes handed to the get stage in 8192-byte pieces until the
// picture reaches a view (which copies it, as the real view does), no pacing. The
// feeder uses file-playback back-pressure, so the decode stage drops nothing (the
// counter "dropped" shows any picture lost on the way; 0 expected). Counters: fps
// through the pipeline, bare_fps (decoding the same pictures on one thread, measured in
// the same run) and their ratio; the same comparison in process CPU time per picture
// (cpu_ratio), which stays meaningful on a machine shared with other work. The
// reference "turbo" is libjpeg-turbo called directly into BGRA rows (no library
// wrapper): pipe_over_turbo is the pipeline's CPU per picture over that decode's.
// BM_MotionDetection: DetectChanges plus the draw stage's reference upkeep per frame.
#include "lx/codec/LxImg.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/pipeline/LxMotionDetector.h"
#include "lx/pipeline/LxThreads.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A camera-like picture: smooth gradients, a few shapes, mild sensor noise.
TLxMBitmap CameraPicture(int W, int H, int Number)
{
    TLxMBitmap bmp(W, H);
    uint32_t seed = 2654435761u * static_cast<uint32_t>(Number + 7);
    for (int y = 0; y < H; ++y) {
        uint32_t* row = bmp.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = static_cast<int>((seed >> 27) & 15) - 8;
            const int r = std::clamp((x * 255) / W + n, 0, 255);
            const int g = std::clamp((y * 255) / H + n, 0, 255);
            const bool box = ((x / 97 + y / 61 + Number) % 5) == 0;
            const int b = std::clamp((box ? 200 : 60) + n, 0, 255);
            row[x] = LxPixel(static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r));
        }
    }
    return bmp;
}

struct TStream
{
    std::vector<std::vector<uint8_t>> Jpegs;
    std::vector<std::vector<uint8_t>> Parts; // with multipart headers
};

const TStream& Pictures(int W, int H)
{
    static std::mutex lock;
    static std::vector<std::pair<int, std::unique_ptr<TStream>>> cache;
    std::lock_guard guard(lock);
    for (auto& [w, s] : cache)
        if (w == W) return *s;
    auto s = std::make_unique<TStream>();
    TLxImageWrapper coder;
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> jpeg;
        const TLxMBitmap pic = CameraPicture(W, H, i);
        coder.SaveToMemory(jpeg, &pic, 85);
        const std::string head =
            "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
            "\r\n\r\n";
        std::vector<uint8_t> part(head.begin(), head.end());
        part.insert(part.end(), jpeg.begin(), jpeg.end());
        part.push_back('\r');
        part.push_back('\n');
        s->Jpegs.push_back(std::move(jpeg));
        s->Parts.push_back(std::move(part));
    }
    cache.emplace_back(W, std::move(s));
    return *cache.back().second;
}

// CPU seconds used by the whole process (every thread).
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct TRate
{
    double Fps;       // pictures per wall-clock second
    double CpuPerPic; // process CPU seconds per picture
};

// Decoding alone, on this thread, for at least MinSeconds.
TRate BareDecode(const TStream& s, double MinSeconds)
{
    TLxImageWrapper decoder;
    TLxMBitmap bmp;
    const auto start = Clock::now();
    const double cpu0 = ProcessCpuSeconds();
    int count = 0;
    double secs = 0;
    do {
        const auto& j = s.Jpegs[static_cast<std::size_t>(count) % s.Jpegs.size()];
        decoder.LoadFromMemory(j.data(), j.size(), &bmp);
        ++count;
        secs = std::chrono::duration<double>(Clock::now() - start).count();
    } while (secs < MinSeconds || count < 16);
    return TRate{count / secs, (ProcessCpuSeconds() - cpu0) / count};
}

// libjpeg-turbo on its own: the same pictures into BGRA rows, the library's
// settings (fast DCT, no fancy upsampling), on this thread.
class TTurboDecoder
{
  public:
    TTurboDecoder()
    {
        FInfo.err = jpeg_std_error(&FErr.Pub);
        FErr.Pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TErr*>(c->err)->Jump, 1); };
        jpeg_create_decompress(&FInfo);
    }
    ~TTurboDecoder() { jpeg_destroy_decompress(&FInfo); }
    TTurboDecoder(const TTurboDecoder&) = delete;
    TTurboDecoder& operator=(const TTurboDecoder&) = delete;

    // Decodes at 1/Denom of the size; false on a damaged picture.
    bool Decode(const std::vector<uint8_t>& J, TLxMBitmap& Out, int Denom = 1)
    {
        if (setjmp(FErr.Jump)) {
            jpeg_abort_decompress(&FInfo);
            return false;
        }
        jpeg_mem_src(&FInfo, J.data(), static_cast<unsigned long>(J.size()));
        jpeg_read_header(&FInfo, TRUE);
        FInfo.out_color_space = JCS_EXT_BGRA;
        FInfo.scale_num = 1;
        FInfo.scale_denom = static_cast<unsigned>(Denom);
        FInfo.dct_method = JDCT_IFAST;
        FInfo.do_fancy_upsampling = FALSE;
        FInfo.do_block_smoothing = FALSE;
        jpeg_start_decompress(&FInfo);
        Out.SetSize(static_cast<int>(FInfo.output_width), static_cast<int>(FInfo.output_height));
        FRows.resize(FInfo.output_height);
        for (JDIMENSION y = 0; y < FInfo.output_height; ++y)
            FRows[y] = reinterpret_cast<JSAMPROW>(Out.ScanLine(static_cast<int>(y)));
        while (FInfo.output_scanline < FInfo.output_height)
            jpeg_read_scanlines(&FInfo, FRows.data() + FInfo.output_scanline,
                                FInfo.output_height - FInfo.output_scanline);
        jpeg_finish_decompress(&FInfo);
        return true;
    }

  private:
    struct TErr
    {
        jpeg_error_mgr Pub;
        std::jmp_buf Jump;
    };
    jpeg_decompress_struct FInfo{};
    TErr FErr{};
    std::vector<JSAMPROW> FRows;
};

TRate TurboDecode(const TStream& s, double MinSeconds)
{
    TTurboDecoder decoder;
    TLxMBitmap bmp;
    const auto start = Clock::now();
    const double cpu0 = ProcessCpuSeconds();
    int count = 0;
    double secs = 0;
    do {
        decoder.Decode(s.Jpegs[static_cast<std::size_t>(count) % s.Jpegs.size()], bmp);
        ++count;
        secs = std::chrono::duration<double>(Clock::now() - start).count();
    } while (secs < MinSeconds || count < 16);
    return TRate{count / secs, (ProcessCpuSeconds() - cpu0) / count};
}

// Counts every picture it gets and, when Copy is set, copies it like a view
// that keeps the full picture.
class TCopyingViewer : public TLxHeadlessViewer
{
  public:
    explicit TCopyingViewer(bool ACopy) : Copy(ACopy) {}
    void ViewerGetImageBMP(TObject*, const TLxMBitmap& bmp, const TGUID&, uint16_t, bool) override
    {
        if (Copy) FLast.AssignLxMBitmap(bmp);
        Count.fetch_add(1);
    }

    const bool Copy;
    std::atomic<uint64_t> Count{0};

  private:
    TLxMBitmap FLast; // draw thread only
};

void BM_Pipeline(benchmark::State& state)
{
    const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
    const TStream& s = Pictures(W, H);
    const TRate bare = BareDecode(s, 2.0);
    const TRate turbo = TurboDecode(s, 2.0);

    TObject owner;
    TLxCamViewList views;
    TCopyingViewer viewer(state.range(2) != 0);
    views.push_back(&viewer);
    TGUID guid{};
    TLxGetData* getdata = new TLxGetData(&owner, &views, nullptr, nullptr, guid, 8912);
    getdata->Decode->SetFramePerSec(0);
    getdata->Decode->isStartVideo = true; // no start notification: this thread does not serve the main loop
    getdata->SetFilePlayback(true);
    getdata->Run();

    uint64_t fed = 0;
    const auto start = Clock::now();
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        const auto& part = s.Parts[fed % s.Parts.size()];
        for (std::size_t pos = 0; pos < part.size(); pos += 8192)
            getdata->CopyFromBuffer(part.data() + pos, std::min<std::size_t>(8192, part.size() - pos));
        ++fed;
        while (!getdata->WaitForRoom(2, 1000)) {
        }
    }
    // Every fed picture is decoded; the draw stage shows it or (far behind) drops it.
    TLxDrawImage* draw = getdata->Decode->paint;
    while (getdata->Decode->DecodedFrames() < fed || draw->HandedOut() + draw->LatencyDropped() < fed)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const double shown = static_cast<double>(viewer.Count.load());
    const double fps = shown / secs;
    const double cpuPerPic = (ProcessCpuSeconds() - cpu0) / shown;
    state.counters["fps"] = fps;
    state.counters["bare_fps"] = bare.Fps;
    state.counters["ratio"] = fps / bare.Fps;
    // The same comparison in CPU time, which a busy machine does not distort: bare
    // decoding CPU per picture over the pipeline's CPU per picture (all its threads).
    state.counters["cpu_ratio"] = bare.CpuPerPic / cpuPerPic;
    state.counters["pipe_cpu_ms"] = cpuPerPic * 1000.0;
    state.counters["bare_cpu_ms"] = bare.CpuPerPic * 1000.0;
    state.counters["turbo_cpu_ms"] = turbo.CpuPerPic * 1000.0;
    state.counters["pipe_over_turbo"] = cpuPerPic / turbo.CpuPerPic;
    state.counters["dropped"] =
        static_cast<double>(getdata->Decode->DroppedFrames() + draw->LatencyDropped());
    state.counters["jpeg_kB"] = static_cast<double>(s.Jpegs[0].size()) / 1024.0;
    state.SetItemsProcessed(static_cast<int64_t>(fed));
    FreeThread(getdata);
}
// Third argument: 1 when the viewer copies each full picture (a view that
// draws 1:1), 0 for the pipeline's own cost.
BENCHMARK(BM_Pipeline)
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

void BM_BareDecode(benchmark::State& state)
{
    const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
    const TStream& s = Pictures(W, H);
    TLxImageWrapper decoder;
    TLxMBitmap bmp;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& j = s.Jpegs[i++ % s.Jpegs.size()];
        benchmark::DoNotOptimize(decoder.LoadFromMemory(j.data(), j.size(), &bmp));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareDecode)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// libjpeg-turbo alone at full size and with DCT scaling (the second argument is the
// denominator): what decoding at a view's size saves.
void BM_TurboDecode(benchmark::State& state)
{
    const TStream& s = Pictures(1280, 720);
    TTurboDecoder decoder;
    TLxMBitmap bmp;
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            decoder.Decode(s.Jpegs[i++ % s.Jpegs.size()], bmp, static_cast<int>(state.range(0))));
    state.counters["width"] = bmp.Width();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TurboDecode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_MotionDetection(benchmark::State& state)
{
    const auto mode = static_cast<TLxChangedAreaProcessingMode>(state.range(0));
    TLxMBitmap still = CameraPicture(1920, 1080, 0);
    TLxMBitmap moved(still);
    for (int y = 400; y < 520; ++y)
        for (int x = 800; x < 960; ++x)
            moved.SetPixel(x, y, LxPixel(255, 255, 255));
    TLxMotionDetector det;
    det.SetPixelColorThreshold(15);
    det.SetChangedAreaProcessingMode(mode);
    det.oImg.AssignLxMBitmap(still);
    std::unique_ptr<TLxMBitmap> mask;
    int frame = 0;
    int64_t rects = 0;
    for (auto _ : state) {
        TLxMBitmap& P = (frame++ & 1) ? moved : still;
        const int n = det.DetectChanges(P, det.oImg, mask);
        for (int i = 0; i < n; ++i)
            if (det.IsRectValid(i)) {
                const TRect r = det.GetRect(i);
                det.oImg.CopyRect(r, P, r);
                ++rects;
            }
    }
    state.counters["rects_per_frame"] = static_cast<double>(rects) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotionDetection)
    ->Arg(static_cast<int>(TLxChangedAreaProcessingMode::lxcapmAuto))
    ->Arg(static_cast<int>(TLxChangedAreaProcessingMode::lxcapmOriginalSize))
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
