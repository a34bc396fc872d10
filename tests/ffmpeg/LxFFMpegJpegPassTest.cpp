// A live Motion-JPEG input at its own size is handed on as JPEG pictures, undecoded;
// files and scaled outputs keep FFmpeg's decoder.
#include "LxFFMpegTestUtil.h"
#include "lx/codec/LxFFMpeg.h"
#include "lx/codec/LxImg.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include <gtest/gtest.h>
#include <vector>

using lxfftest::TRecorder;

namespace {

struct TJpegs
{
    std::vector<std::vector<uint8_t>> Pictures;
    int StopAfter = 0;
    void Attach(TLxMFFMPEG& p)
    {
        p.OnNewJpeg = [this](TObject*, const uint8_t* data, std::size_t n) {
            Pictures.emplace_back(data, data + n);
            return static_cast<int>(Pictures.size()) < StopAfter;
        };
    }
};

TEST(FFMpegPlayerJpeg, LiveMotionJpegGoesOnUndecoded)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240"}));
    TLxMFFMPEG p(nullptr);
    TRecorder rec(p);
    TJpegs jpegs;
    jpegs.StopAfter = 5;
    jpegs.Attach(p);
    p.SetStreamTimeOuts(10000, 3000);
    p.filename = sim.Url();
    p.PlayVideoStream();
    EXPECT_EQ(rec.Pictures, 0);
    ASSERT_EQ(jpegs.Pictures.size(), 5u);
    EXPECT_EQ(p.LastEnd().Pictures, 5u);
    EXPECT_EQ(p.LastEnd().Failure, TLxFFMFailure::lxfffNone);
    for (const auto& j : jpegs.Pictures) {
        ASSERT_GE(j.size(), 4u);
        EXPECT_EQ(j[0], 0xFF);
        EXPECT_EQ(j[1], 0xD8);
        EXPECT_EQ(j[j.size() - 2], 0xFF);
        EXPECT_EQ(j[j.size() - 1], 0xD9);
        TLxImageWrapper img;
        TLxMBitmap frame;
        ASSERT_TRUE(img.LoadFromMemory(j.data(), j.size(), &frame));
        EXPECT_EQ(frame.Width(), 320);
        EXPECT_EQ(frame.Height(), 240);
    }
    // The camera draws a counter: the pictures differ, so they are not one repeated.
    EXPECT_NE(jpegs.Pictures.front(), jpegs.Pictures.back());
}

TEST(FFMpegPlayerJpeg, FilesAndScaledOutputsAreDecoded)
{
    lxtest::TLxTempDir dir;
    const std::string clip = dir.File("bars.avi");
    ASSERT_TRUE(lxtest::RunFFmpeg({"-f", "lavfi", "-i", "pal75bars=size=320x240:rate=25", "-t", "1", "-c:v",
                                   "mjpeg", "-pix_fmt", "yuvj420p", clip},
                                  dir.File("ffmpeg.log")));
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240"}));
    struct Case
    {
        const char* what;
        std::string address;
        bool scale;
    } cases[] = {{"file", clip, false}, {"live, scaled", sim.Url(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLxMFFMPEG p(nullptr);
        TRecorder rec(p, 3);
        TJpegs jpegs;
        jpegs.StopAfter = 1;
        jpegs.Attach(p);
        p.UseFramePacing = false;
        p.UseVideoScale = c.scale;
        p.VideoWidth = 160;
        p.VideoHeight = 120;
        p.filename = c.address;
        p.PlayVideoStream();
        EXPECT_TRUE(jpegs.Pictures.empty());
        EXPECT_EQ(rec.Pictures, 3);
        ASSERT_FALSE(rec.Sizes.empty());
        EXPECT_EQ(rec.Sizes[0], c.scale ? std::pair(160, 120) : std::pair(320, 240));
    }
}

} // namespace
