// lxsnapshot: plays one camera address without a window and saves its newest
// picture as a BMP file once a second. A starting point for programs that
// record or process pictures without Qt.
//
//   lxsnapshot URL FILE.bmp [SECONDS]    (without SECONDS it runs until Ctrl+C)

#include <lx/graphics/LxBitmap.h>
#include <lx/pipeline/LxConsumer.h>
#include <lx/platform/LxMainThread.h>
#include <lx/source/LxCamera.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace {

std::atomic<bool> Stop{false};

void OnSignal(int)
{
    Stop = true;
}

// Keeps a copy of the newest picture. The camera's draw thread calls it while it
// holds the display lock: copy and return, never wait for the main thread.
class TNewestPicture : public TLxCamRecorder
{
  public:
    void RecorderGetImageBMP(TObject*, const TLxMBitmap& bmp, uint16_t, const TGUID&) override
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPicture.Assign(bmp);
        ++FCount;
    }

    // Main thread: writes the newest picture, if any came since the last call.
    bool SaveIfNew(const std::string& File, int& Width, int& Height)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FCount == FSaved) return false;
        FSaved = FCount;
        FPicture.SaveToFile(File);
        Width = FPicture.Width();
        Height = FPicture.Height();
        return true;
    }

  private:
    // Guarded by FLock: written on the draw thread, saved on the main thread.
    std::mutex FLock;
    TLxMBitmap FPicture;
    long FCount = 0;
    long FSaved = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s URL FILE.bmp [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[2];
    const double seconds = argc == 4 ? std::atof(argv[3]) : 0;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    try {
        TLxCamera camera;
        camera.SetURL(argv[1]);
        TNewestPicture newest;
        camera.RegisterCamRecorder(&newest);
        bool ended = false;
        bool stopping = false;
        camera.OnEndVideoStream = [&](TObject*, int32_t status) {
            if (!stopping)
                std::fprintf(stderr, "the stream ended (status %d): %s\n", status,
                             camera.LastError().c_str());
            ended = true;
        };

        int saved = 0;
        const TLxTimerId timer = AddMainTimer(1000, [&] {
            int width = 0, height = 0;
            try {
                if (newest.SaveIfNew(file, width, height)) {
                    ++saved;
                    std::printf("%s: %dx%d\n", file.c_str(), width, height);
                    std::fflush(stdout);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), e.what());
                ended = true;
            }
        });

        camera.PlayVideoStream();
        const uint32_t start = GetTick();
        RunMainLoopUntil(
            [&] { return Stop || ended || (seconds > 0 && GetTick() - start >= seconds * 1000); },
            seconds > 0 ? static_cast<uint32_t>(seconds * 1000) + 500 : UINT32_MAX);
        KillMainTimer(timer);
        stopping = true;
        camera.Abort();
        camera.WaitForVideo();
        camera.UnRegisterCamRecorder(&newest);
        return saved > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}
