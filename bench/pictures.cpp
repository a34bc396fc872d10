// Pictures: JPEG decoding into a frame bitmap with each coder next to a bare
// libjpeg-turbo decode of the same bytes (as a ratio), the refusal of a stated size
// past the bound, the abort of a large decode, CopyRect scaling, RotateBitmap,
// smoothing and YUV conversion per 1080p frame.
#include "lx/codec/LxImg.h"
#include "lx/codec/LxYuvToRGB.h"
#include "lx/codec/Lx_IJL.h"
#include "lx/codec/Lx_libJPEG.h"
#include "lx/core/LxType.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/graphics/LxGraphicFuncs.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

TLxMBitmap Picture(int w, int h)
{
    // Camera-like content: gradients, hard-edged boxes and sensor noise.
    TLxMBitmap bmp(w, h);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int n = static_cast<int>(rng() % 12);
            const bool box = ((x / 64) + (y / 48)) % 3 == 0;
            bmp.SetPixel(x, y,
                         LxPixel(static_cast<std::uint8_t>(std::min(255, x * 200 / w + n + (box ? 50 : 0))),
                                 static_cast<std::uint8_t>(std::min(255, y * 200 / h + n)),
                                 static_cast<std::uint8_t>(
                                     std::min(255, (x + y) * 150 / (w + h) + n + (box ? 0 : 40)))));
        }
    return bmp;
}

const std::vector<std::uint8_t>& Jpeg(int w, int h)
{
    static std::map<std::pair<int, int>, std::vector<std::uint8_t>> cache;
    auto& bytes = cache[{w, h}];
    if (bytes.empty()) {
        TLxImageWrapper img; // libjpeg
        const TLxMBitmap picture = Picture(w, h);
        img.SaveToMemory(bytes, &picture, 85);
    }
    return bytes;
}

// Bare libjpeg-turbo through its own dlopen handle: one reused
// decompressor, memory source, BGRA straight into the frame rows, the same
// settings as the stream path.
class TBareDecoder
{
  public:
    TBareDecoder() : FLib(cLibJpegFileName)
    {
        Bind(StdError, "jpeg_std_error");
        Bind(Create, "jpeg_CreateDecompress");
        Bind(MemSrc, "jpeg_mem_src");
        Bind(ReadHeader, "jpeg_read_header");
        Bind(Start, "jpeg_start_decompress");
        Bind(ReadScanlines, "jpeg_read_scanlines");
        Bind(Finish, "jpeg_finish_decompress");
        Bind(Destroy, "jpeg_destroy_decompress");
        FInfo.err = StdError(&FErr.Pub);
        FErr.Pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TErr*>(c->err)->Jump, 1); };
        Create(&FInfo, JPEG_LIB_VERSION, sizeof FInfo);
    }
    ~TBareDecoder() { Destroy(&FInfo); }

    bool Decode(const std::vector<std::uint8_t>& jpeg, TLxMBitmap& out)
    {
        if (setjmp(FErr.Jump)) return false;
        MemSrc(&FInfo, jpeg.data(), jpeg.size());
        ReadHeader(&FInfo, TRUE);
        FInfo.out_color_space = JCS_EXT_BGRA;
        FInfo.dct_method = JDCT_IFAST;
        FInfo.do_fancy_upsampling = FALSE;
        FInfo.do_block_smoothing = FALSE;
        Start(&FInfo);
        out.SetSize(static_cast<int>(FInfo.output_width), static_cast<int>(FInfo.output_height));
        FRows.resize(FInfo.output_height);
        for (JDIMENSION y = 0; y < FInfo.output_height; ++y)
            FRows[y] = reinterpret_cast<JSAMPROW>(out.ScanLine(static_cast<int>(y)));
        while (FInfo.output_scanline < FInfo.output_height)
            ReadScanlines(&FInfo, FRows.data() + FInfo.output_scanline,
                          FInfo.output_height - FInfo.output_scanline);
        Finish(&FInfo);
        return true;
    }

  private:
    template <typename F> void Bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(FLib.Proc(name));
        if (!f) throw std::runtime_error(name);
    }
    struct TErr
    {
        jpeg_error_mgr Pub;
        std::jmp_buf Jump;
    };
    TLxLibrary FLib;
    decltype(&jpeg_std_error) StdError = nullptr;
    decltype(&jpeg_CreateDecompress) Create = nullptr;
    decltype(&jpeg_mem_src) MemSrc = nullptr;
    decltype(&jpeg_read_header) ReadHeader = nullptr;
    decltype(&jpeg_start_decompress) Start = nullptr;
    decltype(&jpeg_read_scanlines) ReadScanlines = nullptr;
    decltype(&jpeg_finish_decompress) Finish = nullptr;
    decltype(&jpeg_destroy_decompress) Destroy = nullptr;
    jpeg_decompress_struct FInfo{};
    TErr FErr{};
    std::vector<JSAMPROW> FRows;
};

// The IJL stand-in of the tests, next to this program in the build tree.
bool BindIntelStandIn()
{
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    const auto path =
        std::filesystem::path(std::string(exe, static_cast<std::size_t>(n))).parent_path().parent_path() /
        "tests" / "codec" / "libijl15.so";
    return LoadIntelJpeg(path.string());
}

// CPU time of this thread: the shared machine's load does not enter the ratio.
double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Arguments: width, height, coder (0 libjpeg, 1 IJL stand-in, 2 compiled-in).
// Each iteration decodes the same bytes bare and through the wrapper; the
// counters give both CPU times and their ratio.
void BM_DecodeVsBare(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto coder = static_cast<int>(state.range(2));
    const std::vector<std::uint8_t>& jpeg = Jpeg(w, h);
    bool intel = false;
    if (coder == 1 && !(intel = BindIntelStandIn())) {
        state.SkipWithError("IJL stand-in library not built");
        return;
    }
    const int freed = coder == 0 ? 0 : LibJpegUseCount();
    for (int i = 0; i < freed; ++i)
        FreeLibJpeg(); // the wrapper then falls back to the next coder
    {
        TBareDecoder bare;
        TLxImageWrapper img;
        // One target for both, as the decode stage reuses its bitmap: separate
        // targets measure where the allocator put them more than the decoders.
        TLxMBitmap frame;
        double bareSec = 0, oursSec = 0;
        bool oursFirst = false;
        for (auto _ : state) {
            // Alternating the order keeps cache effects out of the ratio.
            oursFirst = !oursFirst;
            const double t0 = ThreadSeconds();
            if (oursFirst)
                img.LoadFromMemory(jpeg.data(), jpeg.size(), &frame);
            else
                bare.Decode(jpeg, frame);
            const double t1 = ThreadSeconds();
            if (oursFirst)
                bare.Decode(jpeg, frame);
            else
                img.LoadFromMemory(jpeg.data(), jpeg.size(), &frame);
            const double t2 = ThreadSeconds();
            bareSec += oursFirst ? t2 - t1 : t1 - t0;
            oursSec += oursFirst ? t1 - t0 : t2 - t1;
            benchmark::DoNotOptimize(frame.Data());
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["bare_ms"] = 1000 * bareSec / n;
        state.counters["ours_ms"] = 1000 * oursSec / n;
        state.counters["ratio"] = oursSec / bareSec;
        state.SetLabel(std::string(CoderTypeName(img.CurCoderTypeL())));
    }
    for (int i = 0; i < freed; ++i)
        LoadLibJpeg(cLibJpegFileName);
    if (intel) FreeIntelJpeg();
}
BENCHMARK(BM_DecodeVsBare)
    ->ArgsProduct({{1280}, {720}, {0, 1, 2}})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2}})
    ->ArgNames({"w", "h", "coder"})
    ->Unit(benchmark::kMillisecond);

// A kilobyte whose frame header states 16384 x 16384 (a gigabyte of pixels), refused
// by each coder (argument as above) before anything of that size is allocated.
void BM_RefuseStatedSize(benchmark::State& state)
{
    const auto coder = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> jpeg = Jpeg(64, 48);
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = jpeg[i + 7] = 0x40; // 0x4000 = 16384
            jpeg[i + 6] = jpeg[i + 8] = 0;
            break;
        }
    bool intel = false;
    if (coder == 1 && !(intel = BindIntelStandIn())) {
        state.SkipWithError("IJL stand-in library not built");
        return;
    }
    const int freed = coder == 0 ? 0 : LibJpegUseCount();
    for (int i = 0; i < freed; ++i)
        FreeLibJpeg();
    {
        TLxImageWrapper img;
        TLxMBitmap frame;
        for (auto _ : state) {
            if (img.LoadFromMemory(jpeg.data(), jpeg.size(), &frame) ||
                img.LastStatus() != TLxDecodeStatus::lxdsTooLarge) {
                state.SkipWithError("the picture was not refused for its size");
                break;
            }
        }
        state.SetLabel(std::string(CoderTypeName(img.CurCoderTypeL())));
    }
    for (int i = 0; i < freed; ++i)
        LoadLibJpeg(cLibJpegFileName);
    if (intel) FreeIntelJpeg();
}
BENCHMARK(BM_RefuseStatedSize)->Arg(0)->Arg(1)->Arg(2)->ArgName("coder")->Unit(benchmark::kMicrosecond);

// A 40-megapixel picture (the default bound) decoded into new memory, as a camera's
// first picture is, and aborted from another thread 30 ms in: the time from the
// abort to the decoder's return (manual time). full_decode_ms is what an abort
// waited for when decodes could not be aborted.
void BM_AbortLargeDecode(benchmark::State& state)
{
    using TClock = std::chrono::steady_clock;
    const std::vector<std::uint8_t>& jpeg = Jpeg(8000, 5000);
    TLxImageWrapper img;
    std::atomic<bool> abort{false};
    img.SetAbortFlag(&abort);
    {
        TLxMBitmap frame;
        const auto t0 = TClock::now();
        img.LoadFromMemory(jpeg.data(), jpeg.size(), &frame);
        state.counters["full_decode_ms"] =
            std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
    }
    for (auto _ : state) {
        TLxMBitmap frame;
        abort = false;
        TClock::time_point raised;
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            raised = TClock::now();
            abort = true;
        });
        img.LoadFromMemory(jpeg.data(), jpeg.size(), &frame);
        const auto ended = TClock::now();
        aborter.join();
        if (img.LastStatus() != TLxDecodeStatus::lxdsAborted) {
            state.SkipWithError("the decode ended before the abort");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(ended - raised).count());
    }
}
BENCHMARK(BM_AbortLargeDecode)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_Encode1080p(benchmark::State& state)
{
    const TLxMBitmap picture = Picture(1920, 1080);
    TLxImageWrapper img;
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        img.SaveToMemory(out, &picture, 95);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(CoderTypeName(img.CurCoderTypeS())));
}
BENCHMARK(BM_Encode1080p)->Unit(benchmark::kMillisecond);

// CopyRect of a 1080p frame into targets of: half size (two-pixel
// average), 1500 x 844 (nearest, sx = 1.28), 1080p (whole copy) and from 720p
// up to 1080p (enlarging).
void BM_CopyRect(benchmark::State& state)
{
    const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
    const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
    TLxMBitmap src = Picture(sw, sh);
    TLxMBitmap dest(dw, dh);
    for (auto _ : state) {
        dest.StretchDraw(dest.ClientRect(), src);
        benchmark::DoNotOptimize(dest.Data());
    }
}
BENCHMARK(BM_CopyRect)
    ->Args({1920, 1080, 960, 540})
    ->Args({1920, 1080, 1500, 844})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({1280, 720, 1920, 1080})
    ->ArgNames({"sw", "sh", "dw", "dh"})
    ->Unit(benchmark::kMillisecond);

void BM_RotateBitmap1080p(benchmark::State& state)
{
    const auto r = static_cast<TLxRotation>(state.range(0));
    TLxMBitmap bmp = Picture(1920, 1080);
    for (auto _ : state) {
        RotateBitmap(bmp, r);
        benchmark::DoNotOptimize(bmp.Data());
    }
}
BENCHMARK(BM_RotateBitmap1080p)->Arg(1)->Arg(2)->Arg(3)->ArgName("rotation")->Unit(benchmark::kMillisecond);

// Smoothing per 1080p frame: 0 = small changes (full three-frame average),
// 1 = scene change every frame (the pass stops after a tenth of the pixels
// and restarts at the new frame).
void BM_Smoothing1080p(benchmark::State& state)
{
    const bool sceneChange = state.range(0) == 1;
    TLxMBitmap frames[2] = {Picture(1920, 1080), Picture(1920, 1080)};
    for (int i = 0; i < frames[1].GetLength(); ++i)
        frames[1].Data()[i] =
            sceneChange ? ~frames[0].Data()[i] | 0xFF000000u : frames[0].Data()[i] + 0x00030303u;
    TLxMBitmap out;
    out.SetSmoothImage(true);
    int k = 0;
    for (auto _ : state) {
        out.Assign(frames[k++ & 1]);
        benchmark::DoNotOptimize(out.Data());
    }
    state.counters["frames_in_average"] = out.SmoothCount();
}
BENCHMARK(BM_Smoothing1080p)->Arg(0)->Arg(1)->ArgName("scene_change")->Unit(benchmark::kMillisecond);

void BM_I420ToRGB1080p(benchmark::State& state)
{
    std::vector<std::uint8_t> src(1920 * 1080 * 3 / 2);
    std::mt19937 rng(3);
    for (auto& b : src)
        b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint32_t> dest(1920 * 1080);
    for (auto _ : state) {
        I420ToRGB(src.data(), dest.data(), 1080, 1920);
        benchmark::DoNotOptimize(dest.data());
    }
}
BENCHMARK(BM_I420ToRGB1080p)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
