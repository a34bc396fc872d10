// CPU time per delivered 1080p picture through TLxMFFMPEG (pacing off) next to the
// ffmpeg tool doing the same decode and BGRA conversion on the same clip:
//   ffmpeg -i CLIP -pix_fmt bgra -f null -
// Counters: player_cpu_ms and ffmpeg_cpu_ms per picture, and their ratio.
#include "lx/codec/LxFFMPEGObject.h"
#include "lx/codec/LxFFMpeg.h"
#include "lx/graphics/LxBitmap.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Both clips are cut to this length, and a playback that delivers any other number ends the
// benchmark with an error.
constexpr int cFrames = 125; // 5 s at 25 pictures/s

double CpuSeconds(const rusage& u)
{
    // Whole seconds and microseconds are summed separately: 1.6 s user and 0.7 s system become 1 +
    // 1.3 = 2.3.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs argv to its end; the child's CPU time (user + system) in seconds, -1 on failure.
double RunMeasured(const std::vector<std::string>& argv)
{
    // Holds pointers into the strings of argv, not copies; the casts are there because execvp
    // takes pointers to non-const char.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit leaves without running the exit handlers or flushing
        // the stdio buffers inherited from the parent, and 127 becomes -1 in the parent.
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so earlier ffmpeg runs do not add to it. Death by
    // a signal counts as failure, like a non-zero exit code.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return CpuSeconds(usage);
}

// Owns a temporary directory with the two encoded clips, made in the constructor and removed in
// the destructor. Empty paths tell the benchmarks that there is no clip.
struct TClips
{
    std::string Dir;
    std::string H264;
    std::string MJPEG;

    TClips()
    {
        char pattern[] = "/tmp/lxbench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        Dir = pattern;
        const std::string src = "testsrc2=size=1920x1080:rate=25";
        const std::string frames = std::to_string(cFrames);
        H264 = Dir + "/clip1080.mp4";
        MJPEG = Dir + "/clip1080.avi";
        bool ok = RunMeasured({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                               "lavfi", "-i", src, "-frames:v", frames, "-c:v", "libx264", "-preset",
                               "veryfast", "-pix_fmt", "yuv420p", H264}) >= 0 &&
                  RunMeasured({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                               "lavfi", "-i", src, "-frames:v", frames, "-c:v", "mjpeg", "-q:v", "3",
                               "-pix_fmt", "yuvj420p", MJPEG}) >= 0;
        // One failed encode drops both paths, but Dir stays set so that the destructor still
        // removes the directory.
        if (!ok) H264.clear(), MJPEG.clear();
    }
    ~TClips()
    {
        // With an error code remove_all reports a file system error here instead of throwing out
        // of the destructor.
        std::error_code ec;
        if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
    }
};

TClips& Clips()
{
    // Encoded on first use and then shared by both benchmarks; the directory goes when the program
    // exits normally.
    static TClips clips;
    return clips;
}

void PlayerVersusTool(benchmark::State& state, bool mjpeg)
{
    // The first call may encode the clips, which happens before any CPU time is sampled.
    const std::string clip = mjpeg ? Clips().MJPEG : Clips().H264;
    if (clip.empty() || !IsFFMpegAvailable()) {
        state.SkipWithError("no clip or no FFmpeg");
        return;
    }
    double playerCpu = 0, toolCpu = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        TLxMFFMPEG player(nullptr);
        player.UseFramePacing = false;
        int delivered = 0;
        uint32_t sink = 0;
        player.OnNewImage = [&](TObject*, TLxMBitmap* img) {
            ++delivered;
            // Reads the middle pixel of each picture; DoNotOptimize below keeps the sum from being
            // discarded as unused.
            sink += img->Pixel(img->Width() / 2, img->Height() / 2);
            return true;
        };
        player.filename = clip;
        rusage before{}, after{};
        // RUSAGE_SELF covers all threads of this process, so decoding on worker threads is
        // counted, while the ffmpeg child is not.
        getrusage(RUSAGE_SELF, &before);
        player.PlayVideoStream();
        getrusage(RUSAGE_SELF, &after);
        benchmark::DoNotOptimize(sink);
        const double cpu = CpuSeconds(after) - CpuSeconds(before);
        // The reported iteration time is CPU time, not elapsed time.
        state.SetIterationTime(cpu);
        if (delivered != cFrames) {
            state.SkipWithError("player delivered a wrong number of pictures");
            return;
        }
        // The figure spans the child's whole life, so the tool's start-up and opening of the clip
        // are included.
        const double tool = RunMeasured({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i",
                                         clip, "-pix_fmt", "bgra", "-f", "null", "-"});
        if (tool < 0) {
            state.SkipWithError("ffmpeg tool failed");
            return;
        }
        playerCpu += cpu;
        toolCpu += tool;
        pictures += delivered;
    }
    // Averaged over all iterations: 3 runs of 125 pictures using 1.5 s in total give 4 ms per
    // picture.
    state.counters["player_cpu_ms"] = 1000.0 * playerCpu / double(pictures);
    state.counters["ffmpeg_cpu_ms"] = 1000.0 * toolCpu / double(pictures);
    // Above 1 the player used more CPU time than the tool.
    state.counters["ratio"] = playerCpu / toolCpu;
    state.SetItemsProcessed(pictures);
}

void BM_H264_1080p(benchmark::State& state)
{
    PlayerVersusTool(state, false);
}
void BM_MJPEG_1080p(benchmark::State& state)
{
    PlayerVersusTool(state, true);
}

BENCHMARK(BM_H264_1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MJPEG_1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
