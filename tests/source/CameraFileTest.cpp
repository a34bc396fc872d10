// Motion-JPEG file playback: finding the first picture, playing a recording made
// by the pipeline at the camera's rate, aborting.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/source/LxCamera.h"
#include "lx/source/LxMJPEGMedia.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lxsrc;

namespace {

// Tests the search for a JPEG picture in a byte stream, then file playback built on recordings the
// tests make themselves. The search tests feed in-memory strings and check the offset and size
// found. The playback tests first run a live simulator stream through the camera into a temporary
// file, then play that file with the same camera, so whatever the live run left in the viewer and
// the status list has to be cleared in between. Callbacks collect end statuses, and the tests wait
// on that list.
std::string Jpegish(size_t payload, char fill)
{
    return std::string("\xFF\xD8", 2) + std::string(payload, fill) + std::string("\xFF\xD9", 2);
}

TEST(FindFirstFrame, Cases)
{
    struct Case
    {
        std::string Data;
        bool Found;
        // Offset of the start marker and length including both markers, so a payload of 10 gives
        // 14; not compared when Found is false.
        int64_t Start, Size;
    };
    const std::string pic = Jpegish(10, 'a');
    // A header whose Exif segment holds a whole thumbnail, then a scan.
    auto bytes = [](std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); };
    // The segment length 0x16 is 22: 2 length bytes, 4 of "Exif", 2 zeros and the 14-byte
    // thumbnail. With 6 bytes before "Exif" and 10 after the thumbnail, the whole picture is 36
    // bytes. A search that stopped at the first end marker would report 26.
    const std::string exif = bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x16}) + "Exif" + std::string(2, '\0') +
                             Jpegish(10, 't') + bytes({0xFF, 0xDA, 0x00, 0x02}) + "data" +
                             bytes({0xFF, 0xD9});
    const Case cases[] = {
        {pic + pic, true, 0, 14},
        {"--myboundary\r\nContent-length: 14\r\n\r\n" + pic, true, 36, 14},
        {std::string("\xFF\xD8xyz", 5), false, 0, 0},              // no end marker
        {std::string("ab\xFF\xD9\xFF\xD8", 6), false, 0, 0},       // no start before the end
        {std::string("\xFF\xFF\xD8q\xFF\xFF\xD9", 7), true, 1, 6}, // doubled 0xFF bytes
        {std::string(70000, 'z') + pic, true, 70000, 14},          // past one read block
        {exif + pic, true, 0, 36},                                 // the thumbnail's end is not the picture's
        {std::string("\xFF\xD8") + std::string(65534, 'z') + std::string("\xFF\xD9"), true, 0, 65538},
    };
    for (const Case& c : cases) {
        std::istringstream s(c.Data);
        int64_t size = -1;
        EXPECT_EQ(LxFindFirstFrame(s, size), c.Found) << c.Data.size();
        if (c.Found) {
            EXPECT_EQ(static_cast<int64_t>(s.tellg()), c.Start);
            EXPECT_EQ(size, c.Size);
        } else {
            // A failed search must rewind and also clear the end-of-file state, because tellg()
            // returns -1 on a failed stream.
            EXPECT_EQ(static_cast<int64_t>(s.tellg()), 0);
        }
    }
}

TEST(FindFirstFrame, StopsWhenTerminated)
{
    std::istringstream s(std::string(200000, 'z') + Jpegish(3, 'a'));
    int64_t size = 0;
    // The picture at offset 200000 is valid, so only the callback's true can make the result
    // false.
    EXPECT_FALSE(LxFindFirstFrame(s, size, [] { return true; }));
}

class CameraFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        cam = std::make_unique<TLxCamera>();
        cam->OnEndVideoStream = [this](TObject*, int32_t s) { ends.push_back(s); };
        cam->OnStartVideoFile = [this](TObject*) { ++fileStarts; };
        cam->RegisterCamView(&view);
    }
    void TearDown() override
    {
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamView(&view);
        cam.reset();
    }
    // Records Frames pictures of lxcamsim through the pipeline into File.
    void Record(const std::string& File, int Frames)
    {
        TLxCamSimProcess sim;
        // A failed assertion here leaves only Record, not the calling test, which then continues
        // with an incomplete file or none.
        ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240", "--frames=" + std::to_string(Frames)}));
        TNoFFMpeg noFFMpeg;
        cam->SetFilename(File);
        cam->SetToFile(true);
        cam->SetURL(sim.Url());
        cam->PlayVideoStream();
        ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= Frames; }, 10000)) << view.Pictures();
        cam->SetToFile(false);
        cam->Abort();
        cam->WaitForVideo();
        // An end status left over from the live run would satisfy the tests' wait for a non-empty
        // list before playback had finished.
        view.Reset();
        ends.clear();
    }
    static int CountParts(const std::string& File)
    {
        std::ifstream f(File, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        int n = 0;
        for (size_t at = all.find("--myboundary"); at != std::string::npos;
             at = all.find("--myboundary", at + 1))
            ++n;
        return n;
    }

    lxtest::TLxTempDir dir;
    TTestViewer view{true};
    // Declared after the viewer and so destroyed before it, as the camera holds the viewer's
    // address while registered.
    std::unique_ptr<TLxCamera> cam;
    std::vector<int32_t> ends;
    int fileStarts = 0;
};

TEST_F(CameraFile, RecordingPlaysBackEveryPictureAtTheCameraRate)
{
    const std::string file = dir.File("rec.mjpg");
    Record(file, 12);
    const int parts = CountParts(file);
    // Later checks use the number of parts really written, which may exceed the 12 requested.
    ASSERT_GE(parts, 12);

    cam->SetFramePerSec(20);
    // The count is the camera's own, over all its streams: the recording's live
    // stream may have dropped a picture on a slow machine.
    const uint64_t dropped0 = cam->GetData()->Decode->DroppedFrames();
    const uint32_t t0 = GetTick();
    cam->PlayVideoFile(file);
    ASSERT_TRUE(cam->IsFilePlaying());
    EXPECT_FALSE(cam->IsStreamPlaying());
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 20000));
    const uint32_t took = GetTick() - t0;
    EXPECT_EQ(ends, std::vector<int32_t>{0});
    EXPECT_EQ(fileStarts, 1);
    EXPECT_EQ(view.Pictures(), parts);
    // Every picture once, in recording order.
    const auto shown = view.Shown();
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i].Frame, shown[i - 1].Frame) << i;
    // One picture per 50 ms, none lost to a burst.
    EXPECT_EQ(cam->GetData()->Decode->DroppedFrames(), dropped0);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // Half the 50 ms period, which leaves room for scheduling jitter but still catches pictures
    // shown back to back.
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i].ArrivalMs - shown[i - 1].ArrivalMs, 25u) << i;
#endif
    // parts pictures at 20 per second take about (parts - 1) * 50 ms.
    EXPECT_GE(took, static_cast<uint32_t>((parts - 1) * 50 - 60));
    // With 12 parts the window runs from 490 to 2050 ms.
    EXPECT_LT(took, static_cast<uint32_t>((parts - 1) * 50 + 1500));
}

TEST_F(CameraFile, AbortDuringPlaybackReportsStatusOne)
{
    const std::string file = dir.File("rec.mjpg");
    Record(file, 10);
    // At 2 per second, 10 pictures need about 4.5 s, so the abort after the first one lands in
    // mid-playback.
    cam->SetFramePerSec(2);
    cam->PlayVideoFile(file);
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 1; }, 5000));
    const uint32_t t0 = GetTick();
    cam->Abort();
    cam->WaitForVideo();
    EXPECT_LT(GetTick() - t0, 1500u);
    // Checked without a further wait: the status has to be delivered by the time WaitForVideo
    // returns.
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_LT(view.Pictures(), 10);
}

TEST_F(CameraFile, FileThatCannotBeOpenedReportsStatusOne)
{
    cam->PlayVideoFile(dir.File("missing.mjpg"));
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 5000));
    EXPECT_EQ(ends, std::vector<int32_t>{1});
}

TEST_F(CameraFile, FileWithoutPictureEndsWithStatusZero)
{
    const std::string file = dir.File("empty.mjpg");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // playback opens the file.
    std::ofstream(file) << "no picture here";
    cam->PlayVideoFile(file);
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 5000));
    // A file that opens but holds no picture counts as played to its end, unlike a missing one,
    // which gives 1.
    EXPECT_EQ(ends, std::vector<int32_t>{0});
    EXPECT_EQ(view.Pictures(), 0);
}

} // namespace
