// A camera that sends pictures whose headers state a huge size, played on the
// built-in road and through FFmpeg: each run is a process of its own (this program
// started with --play), so that its peak memory is its own. The parent reads the
// peak from wait4 and the child's findings from its one line of output.
#include "lx/pipeline/LxConsumer.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "support/LxCamSimProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool cSanitized = true; // shadow memory makes peak sizes meaningless
#else
constexpr bool cSanitized = false;
#endif

// Counts the pictures the camera hands out and keeps the largest size. Draw thread.
class TSizeRecorder : public TLxCamRecorder
{
  public:
    void RecorderGetImageBMP(TObject*, const TLxMBitmap& bmp, uint16_t, const TGUID&) override
    {
        std::lock_guard lock(FLock);
        ++FPictures;
        if (static_cast<int64_t>(bmp.Width()) * bmp.Height() > static_cast<int64_t>(FWidth) * FHeight) {
            FWidth = bmp.Width();
            FHeight = bmp.Height();
        }
    }
    // Guarded by FLock.
    std::mutex FLock;
    int FPictures = 0;
    int FWidth = 0;
    int FHeight = 0;
};

// The child: plays Url for PlayMs on the given road, then aborts and prints what it saw.
int PlayChild(const std::string& Url, bool UseFFMpeg, uint32_t PlayMs)
{
    SetMainThread();
    TLxCamera camera;
    camera.SetURL(Url);
    camera.FFMpegProperty().SetUseFFMpeg(UseFFMpeg);
    // FFmpeg gives a stream that shows nothing a second before the built-in road
    // takes over (which a camera of this kind always meets).
    camera.SetFirstPictureTimeOut(1000);
    TSizeRecorder recorder;
    camera.RegisterCamRecorder(&recorder);
    camera.PlayVideoStream();
    ProcessMainLoop(PlayMs);
    const auto abortAt = std::chrono::steady_clock::now();
    camera.Abort();
    camera.WaitForVideo();
    const auto abortMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - abortAt)
            .count();
    camera.UnRegisterCamRecorder(&recorder);
    std::lock_guard lock(recorder.FLock);
    std::printf("pictures=%d largest=%dx%d decode_errors=%llu abort_ms=%lld\n", recorder.FPictures,
                recorder.FWidth, recorder.FHeight,
                static_cast<unsigned long long>(camera.GetData()->Decode->DecodeErrors()),
                static_cast<long long>(abortMs));
    std::fflush(stdout);
    return 0;
}

struct TChildRun
{
    int Exit = -1;
    long PeakKb = 0;
    std::string Out;
};

TChildRun RunChild(const std::string& Url, bool UseFFMpeg, uint32_t PlayMs)
{
    TChildRun run;
    std::vector<std::string> args = {"/proc/self/exe", "--play", Url, UseFFMpeg ? "ffmpeg" : "built-in",
                                     std::to_string(PlayMs)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0)
            run.Out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.PeakKb = usage.ru_maxrss;
        }
    }
    ::close(out[0]);
    return run;
}

long Field(const std::string& text, const std::string& key)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(key + "=([0-9]+)")) ? std::stol(m[1]) : -1;
}

} // namespace

TEST(PictureMemory, HugeHeadersCostOnlyTheirPictures)
{
    // Each picture, or every second one, states a gigabyte of pixels in a kilobyte.
    // FFmpeg refuses such pictures itself; when it has shown nothing for a second the
    // camera's built-in road takes over and meets them.
    struct TCase
    {
        const char* Road;
        bool UseFFMpeg;
        int Every;
    };
    const TCase cases[] = {
        {"built-in", false, 1}, {"built-in", false, 2}, {"FFmpeg", true, 1}, {"FFmpeg", true, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Road) + ", every " + std::to_string(c.Every));
        TLxCamSimProcess sim;
        ASSERT_TRUE(sim.Start({"--size", "320x240", "--fps", "25", "--quiet", "--huge-picture", "16384x16384",
                               "--huge-every", std::to_string(c.Every)}));
        const TChildRun run = RunChild(sim.Url(), c.UseFFMpeg, 3000);
        SCOPED_TRACE(run.Out);
        ASSERT_EQ(run.Exit, 0);
        RecordProperty(std::string(c.Road) + "_every" + std::to_string(c.Every) + "_peak_kb",
                       static_cast<int>(run.PeakKb));
        // No picture of the stated size; the others keep coming.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.Out, m, std::regex("largest=([0-9]+)x([0-9]+)")));
        if (c.Every == 1) {
            EXPECT_EQ(Field(run.Out, "pictures"), 0);
        } else {
            EXPECT_GT(Field(run.Out, "pictures"), 5);
            EXPECT_EQ(m[1].str() + "x" + m[2].str(), "320x240");
        }
        // The built-in road counts each refused picture as a damaged one.
        if (!c.UseFFMpeg || c.Every == 1) {
            EXPECT_GT(Field(run.Out, "decode_errors"), 0);
        }
        EXPECT_LT(Field(run.Out, "abort_ms"), 2000);
        if (!cSanitized) {
            EXPECT_LT(run.PeakKb, 300 * 1024) << "peak " << run.PeakKb / 1024 << " MB";
        }
    }
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--play") == 0)
        return PlayChild(argv[2], std::strcmp(argv[3], "ffmpeg") == 0,
                         static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
