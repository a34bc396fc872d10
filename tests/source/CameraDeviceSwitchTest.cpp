// Switching one camera between device types as the application does (Abort,
// WaitForVideo, new device type and settings, PlayVideoStream): an IP camera,
// a media file, the user-fed source and the desktop, round and round. Only one
// source may feed the pipeline at a time, and each switch ends with pictures of
// the new source. Each source has a picture size of its own, which tells them
// apart.
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"
#include "support/LxXvfb.h"

#include "LxSourceTestUtil.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/source/LxCamera.h"
#include "lx/source/LxLocalSource.h"
#include "lx/source/LxUserDataSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace lxsrc;

namespace {

// Counts the pictures of the expected size and the others. Draw thread.
class TSizeRecorder : public TLxCamRecorder
{
  public:
    void RecorderGetImageBMP(TObject*, const TLxMBitmap& bmp, uint16_t, const TGUID&) override
    {
        if (bmp.Width() == Want.load() >> 16 && bmp.Height() == (Want.load() & 0xFFFF))
            Good.fetch_add(1);
        else
            Bad.fetch_add(1);
    }
    // Main thread, between sources.
    void Expect(int Width, int Height)
    {
        Want.store(Width << 16 | Height);
        Good.store(0);
        Bad.store(0);
    }
    std::atomic<int> Want{0};
    std::atomic<int> Good{0};
    std::atomic<int> Bad{0};
};

enum class TSource
{
    IPCamera,
    File,
    UserData,
    Desktop
};

// True: the application's steps; false: only the new device type, whose change
// must stop whatever runs by itself.
class CameraDeviceSwitch : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        if (!IsFFMpegAvailable()) GTEST_SKIP() << "FFmpeg is not available (the media file needs it)";
        ASSERT_TRUE(sim.Start({"--quiet", "--size=320x240"}));
        clip = dir.File("clip.mp4");
        // Long enough to still play after the slowest waits of one switch on a busy machine.
        ASSERT_TRUE(lxtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-t", "12",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p", clip}));
        userImage.SetSize(64, 48);
        userImage.FillRect(TRect{0, 0, 64, 48}, 0x00FF00);
        cam = std::make_unique<TLxCamera>();
        cam->OnVideoStart = [this](TObject*) { ++starts; };
        cam->RegisterCamRecorder(&rec);
    }
    void TearDown() override
    {
        if (!cam) return;
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamRecorder(&rec);
        cam.reset();
        if (oldDisplay)
            setenv("DISPLAY", oldDisplay->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // The desktop takes part when its object exists and an X server starts.
    bool UseDesktop()
    {
        TLxCamera probe;
        if (!LxCreateLocalSource(TLxDeviceType::lxdtDesktop, probe)) return false;
        x = std::make_unique<lxtest::TLxXvfb>("320x240x24");
        if (x->Name().empty()) return false;
        if (const char* d = std::getenv("DISPLAY")) oldDisplay = d;
        setenv("DISPLAY", x->Name().c_str(), 1);
        return true;
    }

    // The new source's device type and settings; from there on only its pictures
    // may come; then it plays.
    void Start(TSource Source)
    {
        switch (Source) {
        case TSource::IPCamera:
            cam->SetDeviceType(TLxDeviceType::lxdtIPCamera);
            cam->SetURL(sim.Url());
            rec.Expect(320, 240);
            break;
        case TSource::File:
            cam->SetSourceFileName(clip);
            cam->SetDeviceType(TLxDeviceType::lxdtFile);
            rec.Expect(176, 144);
            break;
        case TSource::UserData:
            cam->SetDeviceType(TLxDeviceType::lxdtUserData);
            rec.Expect(64, 48);
            cam->UserDataSource()->SetImage(userImage);
            break;
        case TSource::Desktop:
            cam->SetDesktopMode(TLxDesktopMode::lxdmRect);
            cam->SetDesktopRect(TRect{10, 20, 10 + 96, 20 + 72});
            cam->SetDeviceType(TLxDeviceType::lxdtDesktop);
            rec.Expect(96, 72);
            break;
        }
        cam->PlayVideoStream();
    }

    TLxCamSimProcess sim;
    lxtest::TLxTempDir dir;
    std::string clip;
    TLxMBitmap userImage;
    std::unique_ptr<lxtest::TLxXvfb> x;
    std::optional<std::string> oldDisplay;
    TSizeRecorder rec;
    std::unique_ptr<TLxCamera> cam;
    int starts = 0;
};

TEST_P(CameraDeviceSwitch, Slow_TwentySwitchesOneSourceAtATime)
{
    std::vector<TSource> ring = {TSource::IPCamera, TSource::File, TSource::UserData};
    if (UseDesktop())
        ring.push_back(TSource::Desktop);
    else
        std::printf("[ NOTE ] the desktop takes no part: no desktop capture object or no Xvfb\n");

    for (int i = 0; i <= 20; ++i) {
        const TSource source = ring[static_cast<size_t>(i) % ring.size()];
        SCOPED_TRACE("switch " + std::to_string(i) + " to source " +
                     std::to_string(static_cast<int>(source)));
        if (i > 0 && GetParam()) {
            cam->Abort();
            cam->WaitForVideo();
            // Nothing of the old source is left running.
            ASSERT_FALSE(cam->IsStreamPlaying());
            ASSERT_FALSE(cam->IsFilePlaying());
            ASSERT_FALSE(cam->IsVideoPlaying());
            ASSERT_TRUE(!cam->LocalSource() || !cam->LocalSource()->IsVideoPlaying());
        }
        // Setting the device type stops the old source before the new one starts.
        Start(source);
        ASSERT_TRUE(RunUntil([&] { return rec.Good.load() >= 3; }, 10000))
            << "good pictures " << rec.Good.load() << ", bad pictures " << rec.Bad.load()
            << ", playing: video " << cam->IsVideoPlaying() << " stream " << cam->IsStreamPlaying()
            << " file " << cam->IsFilePlaying() << " local "
            << (cam->LocalSource() && cam->LocalSource()->IsVideoPlaying()) << ", last error \""
            << cam->LastError() << "\"";
        // Only the new source feeds the pipeline.
        const bool local = source != TSource::IPCamera;
        EXPECT_EQ(cam->IsStreamPlaying(), !local);
        EXPECT_EQ(cam->LocalSource() != nullptr && cam->LocalSource()->IsVideoPlaying(), local);
        if (local) {
            EXPECT_TRUE(RunUntil([&] { return sim.Stats()["stream_clients"] == 0; }, 3000));
        }
        EXPECT_LE(sim.Stats()["stream_clients"], 1);
        const int seen = rec.Good.load();
        ASSERT_TRUE(RunUntil([&] { return rec.Good.load() >= seen + 2; }, 5000));
        EXPECT_EQ(rec.Bad.load(), 0);
    }
    EXPECT_EQ(starts, 21);
}

INSTANTIATE_TEST_SUITE_P(Steps, CameraDeviceSwitch, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AbortFirst") : std::string("DeviceTypeOnly");
                         });

} // namespace
