// The media-file source (lxdtFile) through a camera: clips made by the ffmpeg
// tool play with every picture, in order, at the file's pace; the start and end
// events come once; Abort ends a run at once; a file that cannot be played ends
// with status 1 and says why.
#include "support/LxTestServers.h"

#include "lx/capture/LxFilePlayer.h"
#include "lx/codec/LxFFMpeg.h"
#include "lx/core/LxType.h"
#include "lx/pipeline/LxConsumer.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int cWidth = 320;
constexpr int cHeight = 240;
constexpr int cStripe = 6; // picture n has a white stripe at x = n * cStripe

// What the camera hands out: per picture its size and the colours that tell
// which picture of the clip it is. Draw thread.
class TClipRecorder : public TLxCamRecorder
{
  public:
    struct TSeen
    {
        int Width = 0;
        int Height = 0;
        int Stripe = -1;       // the picture number its white stripe says, -1: none
        bool RedBack = false;  // background of the first second
        bool BlueBack = false; // background of the second second
        bool Opaque = false;
    };

    void RecorderGetImageBMP(TObject*, const TLxMBitmap& bmp, uint16_t, const TGUID&) override
    {
        TSeen s;
        s.Width = bmp.Width();
        s.Height = bmp.Height();
        if (s.Width == cWidth && s.Height == cHeight) {
            const int y = cHeight / 2;
            for (int x = cStripe / 2; x < cWidth; x += cStripe)
                if (IsWhite(bmp.Pixel(x, y))) {
                    s.Stripe = x / cStripe;
                    break;
                }
            // Away from the stripe.
            const int bx = s.Stripe >= 0 && s.Stripe * cStripe < cWidth / 2 ? cWidth - 20 : 20;
            const uint32_t p = bmp.Pixel(bx, y);
            const int b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
            s.RedBack = r > 180 && g < 60 && b < 60;
            s.BlueBack = b > 180 && g < 60 && r < 60;
            s.Opaque = (p >> 24) == 0xFF;
        }
        std::lock_guard<std::mutex> lock(FLock);
        FSeen.push_back(s);
    }

    std::vector<TSeen> Seen() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FSeen;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FSeen.size();
    }

  private:
    static bool IsWhite(uint32_t p)
    {
        return (p & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && ((p >> 16) & 0xFF) > 200;
    }

    mutable std::mutex FLock; // guards FSeen
    std::vector<TSeen> FSeen;
};

class FilePlayer : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (!IsFFMpegAvailable()) return;
        Dir = std::make_unique<lxtest::TLxTempDir>();
        // Two seconds at 25 pictures/s: red, then blue, and a white stripe that
        // moves on by cStripe pixels with every picture (150 pixels a second).
        const std::vector<std::string> source = {
            "-f",
            "lavfi",
            "-i",
            "color=c=red:size=320x240:rate=25:d=1,format=yuv420p[a];"
            "color=c=blue:size=320x240:rate=25:d=1,format=yuv420p[b];color=c=white:size=6x240:rate=25[s];"
            "[a][b]concat=n=2:v=1:a=0[bg];[bg][s]overlay=x=t*150:y=0:eval=frame:shortest=1",
            "-t",
            "2"};
        auto make = [&](const std::string& name, std::vector<std::string> codec) {
            std::vector<std::string> args = source;
            args.insert(args.end(), codec.begin(), codec.end());
            args.push_back(Dir->File(name));
            return lxtest::RunFFmpeg(args, Dir->File(name + ".log"));
        };
        Made = make("clip.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2"}) &&
               make("clip.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3"}) &&
               make("slow.avi", {"-r", "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p"});
    }
    static void TearDownTestSuite() { Dir.reset(); }

    void SetUp() override
    {
        if (!IsFFMpegAvailable()) GTEST_SKIP() << "FFmpeg is not available";
        ASSERT_TRUE(Made) << "ffmpeg could not make the clips in " << Dir->Path();
        cam = std::make_unique<TLxCamera>();
        cam->SetDeviceType(TLxDeviceType::lxdtFile);
        cam->OnStartVideoFile = [this](TObject*) {
            ++fileStarts;
            startTick = GetTick();
        };
        cam->OnEndVideoFile = [this](TObject*) {
            ++fileEnds;
            endTick = GetTick();
        };
        cam->OnEndVideoStream = [this](TObject*, int32_t s) { ends.push_back(s); };
        NewRecorder();
    }
    void TearDown() override
    {
        if (!cam) return;
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamRecorder(rec.get());
        cam.reset();
    }

    // A fresh recorder in place of the last one (main thread, nothing playing).
    void NewRecorder()
    {
        if (rec) cam->UnRegisterCamRecorder(rec.get());
        rec = std::make_unique<TClipRecorder>();
        cam->RegisterCamRecorder(rec.get());
    }

    bool Play(const std::string& File, uint32_t TimeoutMs = 10000)
    {
        cam->SetSourceFileName(File);
        playTick = GetTick();
        cam->PlayVideoStream();
        return ServeUntil([&] { return fileEnds > 0; }, TimeoutMs);
    }

    static std::unique_ptr<lxtest::TLxTempDir> Dir;
    static bool Made;
    std::unique_ptr<TLxCamera> cam;
    std::unique_ptr<TClipRecorder> rec;
    int fileStarts = 0;
    int fileEnds = 0;
    uint32_t playTick = 0;
    uint32_t startTick = 0;
    uint32_t endTick = 0;
    std::vector<int32_t> ends;
};

std::unique_ptr<lxtest::TLxTempDir> FilePlayer::Dir;
bool FilePlayer::Made = false;

TEST_F(FilePlayer, Slow_ClipsPlayEveryPictureInOrderAtTheirPace)
{
    for (const char* name : {"clip.mp4", "clip.avi"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Play(Dir->File(name)));
        EXPECT_FALSE(cam->IsVideoPlaying());
        // Nothing arrives after the end.
        ServeUntil([] { return false; }, 100);
        const std::vector<TClipRecorder::TSeen> seen = rec->Seen();
        ASSERT_EQ(seen.size(), 50u);
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].Width, cWidth);
            EXPECT_EQ(seen[i].Height, cHeight);
            EXPECT_EQ(seen[i].Stripe, static_cast<int>(i));
            EXPECT_EQ(seen[i].RedBack, i < 25);
            EXPECT_EQ(seen[i].BlueBack, i >= 25);
            EXPECT_TRUE(seen[i].Opaque);
        }
        EXPECT_EQ(fileStarts, 1);
        EXPECT_EQ(fileEnds, 1);
        EXPECT_EQ(ends, std::vector<int32_t>{0});
        EXPECT_EQ(cam->LastError(), "");
        // Paced by the file: two seconds from the start to the end.
        const uint32_t ms = endTick - playTick;
        EXPECT_GE(ms, 1800u);
        EXPECT_LE(ms, 2200u);
        EXPECT_LE(startTick - playTick, 200u);

        // The next run starts from a clean slate.
        cam->Abort();
        cam->WaitForVideo();
        fileStarts = fileEnds = 0;
        ends.clear();
        NewRecorder();
    }
}

TEST_F(FilePlayer, Slow_AbortInTheMiddleEndsAtOnce)
{
    cam->SetSourceFileName(Dir->File("clip.mp4"));
    cam->PlayVideoStream();
    ASSERT_TRUE(ServeUntil([&] { return rec->Count() >= 20; }, 5000));
    EXPECT_TRUE(cam->IsVideoPlaying());
    const uint32_t t0 = GetTick();
    cam->Abort();
    cam->WaitForVideo();
    EXPECT_LT(GetTick() - t0, 200u);
    EXPECT_FALSE(cam->IsVideoPlaying());
    const size_t after = rec->Count();
    EXPECT_LT(after, 50u);
    // The run has ended: no picture comes after the abort.
    ServeUntil([] { return false; }, 200);
    EXPECT_EQ(rec->Count(), after);
    EXPECT_EQ(fileStarts, 1);
    EXPECT_EQ(fileEnds, 1);
    EXPECT_EQ(ends, std::vector<int32_t>{0});
}

TEST_F(FilePlayer, Slow_AbortDuringTheLongPauseOfASlowClipEndsAtOnce)
{
    // One picture a second: the abort comes while the player waits for the next.
    cam->SetSourceFileName(Dir->File("slow.avi"));
    cam->PlayVideoStream();
    ASSERT_TRUE(ServeUntil([&] { return rec->Count() >= 1; }, 5000));
    const uint32_t t0 = GetTick();
    cam->Abort();
    cam->WaitForVideo();
    EXPECT_LT(GetTick() - t0, 200u);
    EXPECT_EQ(ends, std::vector<int32_t>{0});
}

TEST_F(FilePlayer, FilesThatCannotPlayEndWithStatusOneAndTheCause)
{
    const std::string garbage = Dir->File("garbage.mp4");
    std::ofstream(garbage) << std::string(4096, 'x');
    const struct
    {
        std::string File;
        std::string Cause;
    } cases[] = {
        {Dir->File("missing.mp4"), "No such file or directory"},
        {garbage, "FFmpeg open: "},
        {"", "no file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        fileEnds = 0;
        ends.clear();
        ASSERT_TRUE(Play(c.File, 5000));
        EXPECT_EQ(ends, std::vector<int32_t>{1});
        EXPECT_EQ(fileStarts, 0);
        const std::string error = cam->LastError();
        EXPECT_NE(error.find("cannot play the media file " + c.File), std::string::npos) << error;
        EXPECT_NE(error.find(c.Cause), std::string::npos) << error;
        EXPECT_FALSE(cam->IsVideoPlaying());
    }
    EXPECT_EQ(rec->Count(), 0u);
}

TEST_F(FilePlayer, WithoutFFmpegAFileSaysSo)
{
    struct TNoFFMpeg
    {
        TNoFFMpeg() { LoadFFMpegLibraries("/nonexistent-ffmpeg-folder/"); }
        ~TNoFFMpeg() { LoadFFMpegLibraries(""); }
    } noFFMpeg;
    ASSERT_FALSE(IsFFMpegAvailable());
    ASSERT_TRUE(Play(Dir->File("clip.avi"), 5000));
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_EQ(cam->LastError(),
              "cannot play the media file " + Dir->File("clip.avi") + ": FFmpeg is not available");
    EXPECT_EQ(rec->Count(), 0u);
}

} // namespace
