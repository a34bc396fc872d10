// The web camera source through a real camera component (device type
// lxdtWebCamera), driven by a fake Video4Linux2 device: format and size
// negotiation, picture content after conversion, the frame rate, buffer
// cycling, bounds, unplugging and abort; and a real capture device when the
// machine has one.
#include "LxFakeV4L2Device.h"

#include "lx/capture/LxWebCamera.h"
#include "lx/codec/LxYuvToRGB.h"
#include "lx/pipeline/LxConsumer.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 199.9 ms gives 199. The steady clock keeps the timing checks
// free of changes to the wall clock.
int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Compares the four bytes of a pixel one by one, the top byte included, so both values need the
// same opaque top byte that Rgb() sets. With a tolerance of 6, channel values 0x10 and 0x16 match,
// while 0x10 and 0x17 do not.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

// A view that checks each picture's quadrants (centres and corners) against
// four colours: a wrong line length, row order or channel order shows.
class TColourViewer : public TLxHeadlessViewer
{
  public:
    // Colours top left, top right, bottom left, bottom right.
    void Expect(const std::array<uint32_t, 4>& Colours, int Tolerance)
    {
        // FLock covers colours and tolerance together, so a picture on the draw thread is never
        // judged by a mix of old and new expectations.
        std::lock_guard<std::mutex> lock(FLock);
        FColours = Colours;
        FTolerance = Tolerance;
    }
    void ViewerGetImageBMP(TObject*, const TLxMBitmap& bmp, const TGUID&, uint16_t, bool) override
    {
        std::lock_guard<std::mutex> lock(FLock);
        ++FPictures;
        FWidth = bmp.Width();
        FHeight = bmp.Height();
        const int w = bmp.Width(), h = bmp.Height();
        // A picture less than two pixels wide or high has no quadrants. It counts as wrong without
        // a pixel being read, because ok stops the loop below before its first ScanLine call.
        bool ok = w > 1 && h > 1;
        // Points clear of the seams, where JPEG's blocks blend the quadrants.
        const std::pair<int, int> points[] = {
            {0, 0},     {w / 4, h / 4},     {w - 1, 0},     {3 * w / 4, h / 4},
            {0, h - 1}, {w / 4, 3 * h / 4}, {w - 1, h - 1}, {3 * w / 4, 3 * h / 4}};
        // The points come in pairs, corner then centre, so i / 2 picks the colour. At 320x240,
        // points 2 and 3 are (319, 0) and (240, 60), and both must show colour 1, top right. The
        // first mismatch ends the loop, so a picture adds at most one to FWrong however many
        // points differ.
        for (int i = 0; ok && i < 8; ++i) {
            const uint32_t got = bmp.ScanLine(points[i].second)[points[i].first];
            if (!Near(got, FColours[static_cast<std::size_t>(i / 2)], FTolerance)) {
                ok = false;
                FLastWrong = got;
            }
        }
        if (!ok) ++FWrong;
    }
    // These two callbacks take no lock because Begins and Done belong to the main thread. Done
    // keeps each end status in order, which lets a test prove that a stream ended exactly once: 0
    // after Abort, 1 after a failure.
    void ViewerBeginVideoStream(TObject*) override { ++Begins; }
    void ViewerDoneVideoStream(TObject*, int32_t Status) override { Done.push_back(Status); }

    int Pictures()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FPictures;
    }
    int Wrong()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FWrong;
    }
    uint32_t LastWrong()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FLastWrong;
    }
    std::pair<int, int> Size()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return {FWidth, FHeight};
    }
    // Clears the counts but keeps the expected colours and tolerance, so Expect() may come before
    // or after it. Call it on the main thread while no stream plays; otherwise pictures of the
    // earlier stream count towards the next one.
    void Reset()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPictures = FWrong = FWidth = FHeight = 0;
        Done.clear();
        Begins = 0;
    }
    // Main thread.
    std::vector<int32_t> Done;
    int Begins = 0;

  private:
    std::mutex FLock; // guards the fields below (draw thread writes, test reads)
    std::array<uint32_t, 4> FColours{};
    int FTolerance = 0;
    int FPictures = 0, FWrong = 0, FWidth = 0, FHeight = 0;
    uint32_t FLastWrong = 0;
};

// The sum is cut to eight bits, so Y + Lift must stay below 256: the default colours give 82 + 40
// = 122 and 145 + 40 = 185. The OR makes the pixel opaque, as Near() compares the top byte too.
uint32_t Rgb(const TFakeYuv& c, uint8_t Lift = 0)
{
    return YUVPixelToRGB(static_cast<uint8_t>(c.Y + Lift), c.U, c.V) | 0xFF000000u;
}

// Members are destroyed in reverse order, so View and Ends go before Cam. That is why TearDown
// takes the view off the camera, and why tests that set OnEndVideoStream clear it again at their
// end.
class WebCamera : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The lambda holds its own shared pointer to the state, so a device still open on the
        // worker keeps that state alive even when a test replaces Fake. The earlier factory is
        // kept for TearDown, since the setting is static and would leak into other tests.
        FPrevious =
            TLxWebCamera::SetDeviceFactory([s = Fake] { return std::make_unique<TFakeV4L2Device>(s); });
        Cam.RegisterCamView(&View);
        Cam.SetFramePerSec(50);
    }
    void TearDown() override
    {
        // The order matters: stop the stream, leave the web camera type so that its source is
        // freed, and only then detach the view and restore the factory.
        Cam.Abort();
        Cam.SetDeviceType(TLxDeviceType::lxdtIPCamera);
        Cam.UnRegisterCamView(&View);
        TLxWebCamera::SetDeviceFactory(FPrevious);
    }
    // The camera becomes a web camera (the fake's device list is read now).
    TLxWebCamera& Use()
    {
        // The reference returned below belongs to the camera and is valid only until the device
        // type changes. Paths and NotCapture must be set before this call.
        Cam.SetDeviceType(TLxDeviceType::lxdtWebCamera);
        auto* w = dynamic_cast<TLxWebCamera*>(Cam.LocalSource());
        EXPECT_NE(w, nullptr);
        return *w;
    }
    // Waits with the main loop running, so the stream callbacks the tests look for can arrive
    // meanwhile.
    bool Until(const std::function<bool()>& Pred, uint32_t Ms = 5000) { return RunMainLoopUntil(Pred, Ms); }
    void ExpectColours(int Tolerance)
    {
        // Holds the fake's lock while Expect() takes the view's; keep this order wherever both are
        // needed. The caller must not hold the fake's lock already, as std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> lock(Fake->Lock);
        View.Expect({Rgb(Fake->Top), Rgb(Fake->Top, Fake->RightLift), Rgb(Fake->Bottom),
                     Rgb(Fake->Bottom, Fake->RightLift)},
                    Tolerance);
    }
    // Stops the camera and waits for the device to be closed and unmapped.
    void StopAndExpectReleased()
    {
        Cam.Abort();
        // Closed() locks the state itself, so the guard below may only be taken after this wait. A
        // failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(Until([&] { return Fake->Closed(); }, 2000));
        std::lock_guard<std::mutex> lock(Fake->Lock);
        // The counters run on through all streams of a test, so they are compared with each other
        // and not with fixed numbers.
        EXPECT_EQ(Fake->Mapped, Fake->Unmapped);
        EXPECT_EQ(Fake->StreamOns, Fake->StreamOffs);
        EXPECT_TRUE(Fake->Fds.empty());
    }
    // Returns a copy made under the lock, which stays valid while the worker goes on. Two calls
    // lock separately and may see different moments. Never call it with the fake's lock held.
    template <typename T> T Read(T TFakeV4L2State::*Field)
    {
        std::lock_guard<std::mutex> lock(Fake->Lock);
        return (*Fake).*Field;
    }

    std::shared_ptr<TFakeV4L2State> Fake = std::make_shared<TFakeV4L2State>();
    TLxCamera Cam;
    TColourViewer View;
    std::vector<int32_t> Ends;

  private:
    TLxWebCamera::TDeviceFactory FPrevious;
};

constexpr uint32_t YUYV = V4L2_PIX_FMT_YUYV;
constexpr uint32_t MJPG = V4L2_PIX_FMT_MJPEG;

TEST_F(WebCamera, NegotiatesTheNearestSizeInAnOfferedFormatAndConvertsItsPictures)
{
    struct Case
    {
        const char* Name;
        std::vector<TFakeV4L2Format> Formats;
        TLxVideoResolution Wanted;
        uint32_t LinePadding;
        uint32_t Format;
        int Width, Height;
    };
    // In the stepwise case, 1024x768 is first limited to 800x600. Heights run 48, 64, 80 and so
    // on, and (600 - 48) / 16 is 34 whole steps, so the height is 48 + 34 * 16 = 592; the width
    // 800 is exactly 46 steps above 64. Each line then takes 800 * 2 + 96 = 1696 bytes, and a
    // converter that assumed 1600 would read the junk as picture. In the tie, Motion-JPEG is
    // listed first, so list order cannot explain YUYV winning.
    const Case cases[] = {
        {"YUYV, nearest of three",
         {{YUYV, {{160, 120}, {640, 480}, {1280, 720}}}},
         TLxVideoResolution::lx640_480,
         0,
         YUYV,
         640,
         480},
        {"YUYV, stepwise, padded lines",
         {{YUYV, {{64, 48}, {800, 600}}, true, 16}},
         TLxVideoResolution::lx1024_768,
         96,
         YUYV,
         800,
         592},
        {"Motion-JPEG only",
         {{MJPG, {{320, 240}, {1280, 720}}}},
         TLxVideoResolution::lx1024_768,
         0,
         MJPG,
         1280,
         720},
        {"Motion-JPEG nearer than YUYV",
         {{YUYV, {{640, 480}}}, {MJPG, {{640, 480}, {1280, 720}}}},
         TLxVideoResolution::lx1280_720,
         0,
         MJPG,
         1280,
         720},
        {"a tie goes to YUYV",
         {{MJPG, {{320, 240}}}, {YUYV, {{320, 240}}}},
         TLxVideoResolution::lx320_240,
         0,
         YUYV,
         320,
         240},
        {"no wish: 640x480",
         {{YUYV, {{320, 240}, {640, 480}}}},
         TLxVideoResolution::lxDefault,
         0,
         YUYV,
         640,
         480},
    };
    // Called once, before any formats are set: the cases below change them afterwards, so the
    // camera has to ask for formats at each start instead of remembering them.
    Use();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            std::lock_guard<std::mutex> lock(Fake->Lock);
            Fake->Formats = c.Formats;
            Fake->LinePadding = c.LinePadding;
        }
        // YUYV must match exactly, as the expected colours come from YUVPixelToRGB. Motion-JPEG is
        // lossy, so each channel may be off by up to 6.
        ExpectColours(c.Format == YUYV ? 0 : 6);
        View.Reset();
        Cam.SetVideoResolution(c.Wanted);
        Cam.PlayVideoStream();
        EXPECT_TRUE(Cam.IsVideoPlaying());
        ASSERT_TRUE(Until([&] { return View.Pictures() >= 3; }));
        EXPECT_EQ(Read(&TFakeV4L2State::SetPixelFormat), c.Format);
        EXPECT_EQ(View.Size(), std::make_pair(c.Width, c.Height));
        EXPECT_EQ(View.Wrong(), 0) << std::hex << View.LastWrong();
        EXPECT_EQ(View.Begins, 1);
        StopAndExpectReleased();
        EXPECT_EQ(View.Done, std::vector<int32_t>{0});
        EXPECT_FALSE(Cam.IsVideoPlaying());
    }
}

TEST_F(WebCamera, AsksForTheFrameRateAndDropsWhatADeviceSendsSooner)
{
    // No lock is needed yet: no device exists until Use() and no worker runs.
    Fake->Formats = {{YUYV, {{160, 120}}}};
    Use();
    Cam.SetFramePerSec(20);
    Cam.PlayVideoStream();
    ASSERT_TRUE(Until([&] { return View.Pictures() >= 2; }));
    EXPECT_EQ(Read(&TFakeV4L2State::IntervalNumerator), 1u);
    EXPECT_EQ(Read(&TFakeV4L2State::IntervalDenominator), 20u);
    // A new rate while playing reopens the device without ending the stream.
    Cam.SetFramePerSec(12.5);
    // The worker reopens the device in its own time, hence the wait. The interval 1 / 12.5 s has
    // to be given in whole numbers, 2/25 s or 80 ms.
    ASSERT_TRUE(Until([&] { return Read(&TFakeV4L2State::IntervalDenominator) == 25u; }));
    EXPECT_EQ(Read(&TFakeV4L2State::IntervalNumerator), 2u);
    EXPECT_TRUE(View.Done.empty());
    EXPECT_TRUE(Cam.IsVideoPlaying());
    StopAndExpectReleased();

    // A device that keeps its own 200 pictures a second: at 10 per second the
    // rest are dropped (the upper bound holds on any machine; the lower one
    // only tells that pictures keep coming).
    {
        std::lock_guard<std::mutex> lock(Fake->Lock);
        Fake->HonoursInterval = false;
        Fake->NativeIntervalMs = 5;
    }
    Cam.SetFramePerSec(10);
    View.Reset();
    Cam.PlayVideoStream();
    ASSERT_TRUE(Until([&] { return View.Pictures() >= 1; }));
    const auto start = Clock::now();
    const int before = View.Pictures();
    // A predicate that is never true makes this a timed wait of one second with the main loop
    // running; its result is of no interest.
    Until([] { return false; }, 1000);
    const int64_t elapsed = MsSince(start);
    const int got = View.Pictures() - before;
    // At 10 pictures a second one is due every 100 ms, so 1000 ms allow 10, plus 2 for pictures at
    // the edges of the measured time: at most 12, where the device offers about 200.
    EXPECT_LE(got, elapsed / 100 + 2);
    EXPECT_GE(got, 2);
    EXPECT_GT(Read(&TFakeV4L2State::Filled), 5 * got);
    StopAndExpectReleased();
}

TEST_F(WebCamera, EveryTakenBufferIsQueuedAgainAndDamagedOnesAreNotShown)
{
    Fake->Formats = {{YUYV, {{320, 240}}}};
    Fake->Buffers = 2;
    // Of every 20 pictures 5 are flagged, 4 are overlong and one is both, which leaves 12 good
    // ones. The 30 pictures awaited below therefore take about 50 fills of just two buffers.
    Fake->FlagErrorEvery = 4;
    Fake->OverlongEvery = 5;
    Cam.SetFramePerSec(100);
    Use();
    ExpectColours(0);
    Cam.PlayVideoStream();
    // Two buffers carry many pictures only if each comes back.
    ASSERT_TRUE(Until([&] { return View.Pictures() >= 30; }));
    StopAndExpectReleased();
    // Taken only after StopAndExpectReleased(), which locks the same mutex. The device is closed
    // by then, so the counters are final.
    std::lock_guard<std::mutex> lock(Fake->Lock);
    EXPECT_EQ(Fake->Mapped, 2);
    EXPECT_EQ(Fake->HeldAtStreamOff, 0);
    EXPECT_EQ(Fake->Requeued, Fake->Dequeued);
    EXPECT_GT(Fake->Damaged, 5);
    EXPECT_EQ(View.Wrong(), 0);
    // Damage is counted when the fake fills a buffer: the ones filled but not
    // yet taken at the stop (at most Buffers) count as damaged, not dequeued.
    EXPECT_LE(View.Pictures(), Fake->Dequeued - Fake->Damaged + Fake->Buffers);
}

TEST_F(WebCamera, AnUnpluggedDeviceEndsTheStreamWithStatusOne)
{
    for (TFakeUnplug mode : {TFakeUnplug::PollError, TFakeUnplug::NoDevice}) {
        SCOPED_TRACE(mode == TFakeUnplug::PollError ? "poll error" : "no device");
        // Each mode needs a new state, because the old one stays unplugged and keeps its counts.
        // The factory from SetUp still holds the old state, so it is replaced as well; its return
        // value is dropped here so that FPrevious keeps the factory TearDown must restore.
        Fake = std::make_shared<TFakeV4L2State>();
        Fake->Formats = {{MJPG, {{320, 240}}}};
        TLxWebCamera::SetDeviceFactory([s = Fake] { return std::make_unique<TFakeV4L2Device>(s); });
        View.Reset();
        Ends.clear();
        Cam.OnEndVideoStream = [&](TObject*, int32_t s) { Ends.push_back(s); };
        Use();
        Cam.PlayVideoStream();
        ASSERT_TRUE(Until([&] { return View.Pictures() >= 2; }));
        Fake->Unplug(mode);
        ASSERT_TRUE(Until([&] { return !Ends.empty(); }, 2000));
        EXPECT_EQ(Ends, std::vector<int32_t>{1});
        EXPECT_EQ(View.Done, std::vector<int32_t>{1});
        EXPECT_FALSE(Cam.IsVideoPlaying());
        // Both ways of vanishing, an error from poll and ENODEV on taking a picture, must lead to
        // the same message and status.
        EXPECT_NE(Cam.LastError().find("went away"), std::string::npos) << Cam.LastError();
        ASSERT_TRUE(Until([&] { return Fake->Closed(); }, 2000));
        EXPECT_EQ(Read(&TFakeV4L2State::Mapped), Read(&TFakeV4L2State::Unmapped));
        Cam.OnEndVideoStream = nullptr;
    }
}

TEST_F(WebCamera, AbortEndsAWaitForPicturesAtOnce)
{
    // A device that never delivers: the worker sits in poll.
    Fake->Formats = {{YUYV, {{160, 120}}}};
    Fake->HonoursInterval = false;
    // A picture every 1000000 ms, about 17 minutes, means none during the test, so only Abort can
    // end the wait in time.
    Fake->NativeIntervalMs = 1000000;
    Use();
    Cam.PlayVideoStream();
    // STREAMON is the last step the fake can report before the wait for pictures; aborting earlier
    // would test the opening of the device instead.
    ASSERT_TRUE(Until([&] { return Read(&TFakeV4L2State::StreamOns) == 1; }));
    auto start = Clock::now();
    Cam.Abort();
    ASSERT_TRUE(Until([&] { return Fake->Closed(); }, 2000));
    EXPECT_LT(MsSince(start), 200);
    EXPECT_EQ(View.Done, std::vector<int32_t>{0});
    EXPECT_FALSE(Cam.IsVideoPlaying());

    // Switching the device type frees the object while it waits.
    Cam.PlayVideoStream();
    ASSERT_TRUE(Until([&] { return Read(&TFakeV4L2State::StreamOns) == 2; }));
    start = Clock::now();
    Cam.SetDeviceType(TLxDeviceType::lxdtIPCamera);
    // Checked directly, without Until(): the device must already be closed when SetDeviceType
    // returns, since the source that used it is gone.
    EXPECT_TRUE(Fake->Closed());
    EXPECT_LT(MsSince(start), 200);
}

TEST_F(WebCamera, SizesPastTheirBoundsEndTheStreamBeforeUse)
{
    struct Case
    {
        const char* Name;
        uint32_t MaxPixels;
        std::vector<std::pair<int, int>> Sizes;
        uint32_t Buffers;
        uint32_t BufferLength;
        const char* Error; // nullptr: plays at the size below
        int Width, Height;
    };
    // The bound counts pixels: 640 * 480 = 307200 is past 10000, and in the second case also past
    // 76800, while 160 * 120 = 19200 fits. A YUYV picture of 160x120 needs 160 * 120 * 2 = 38400
    // bytes, so a buffer of 1000 is too short; 1u << 30 fails at the other end although it would
    // hold the picture.
    const Case cases[] = {
        {"the only size is past the camera's bound", 100 * 100, {{640, 480}}, 4, 0, "past the bound", 0, 0},
        {"a smaller size within the bound is taken",
         320 * 240,
         {{160, 120}, {640, 480}},
         4,
         0,
         nullptr,
         160,
         120},
        {"too many buffers", 0, {{160, 120}}, 64, 0, "buffers", 0, 0},
        {"a buffer of a gigabyte", 0, {{160, 120}}, 4, 1u << 30, "buffer length", 0, 0},
        {"a buffer too short for the picture", 0, {{160, 120}}, 4, 1000, "buffer length", 0, 0},
    };
    Cam.OnEndVideoStream = [&](TObject*, int32_t s) { Ends.push_back(s); };
    // The wish is 640x480, so in the second case the nearest size is the forbidden one and the
    // bound has to override it.
    Cam.SetVideoResolution(TLxVideoResolution::lx640_480);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            std::lock_guard<std::mutex> lock(Fake->Lock);
            Fake->Formats = {{YUYV, c.Sizes}};
            Fake->Buffers = c.Buffers;
            Fake->BufferLength = c.BufferLength;
        }
        Cam.SetMaxPicturePixels(c.MaxPixels);
        View.Reset();
        Ends.clear();
        Use();
        Cam.PlayVideoStream();
        if (c.Error) {
            ASSERT_TRUE(Until([&] { return !Ends.empty(); }, 2000));
            EXPECT_EQ(Ends, std::vector<int32_t>{1});
            EXPECT_NE(Cam.LastError().find(c.Error), std::string::npos) << Cam.LastError();
            EXPECT_EQ(View.Pictures(), 0);
            EXPECT_FALSE(Cam.IsVideoPlaying());
            // A refused start must close the device as well, even though no picture was ever
            // shown.
            ASSERT_TRUE(Until([&] { return Fake->Closed(); }, 2000));
        } else {
            ASSERT_TRUE(Until([&] { return View.Pictures() >= 1; }));
            EXPECT_EQ(View.Size(), std::make_pair(c.Width, c.Height));
            StopAndExpectReleased();
        }
    }
    Cam.OnEndVideoStream = nullptr;
}

TEST_F(WebCamera, ChoosesTheDeviceByPathOrByIndexAmongCaptureDevices)
{
    Fake->Paths = {"/dev/video0", "/dev/video1", "/dev/video2"};
    // This node answers but captures no video, so it gets no index: number 1 is /dev/video2, not
    // /dev/video1.
    Fake->NotCapture = {"/dev/video1"};
    Fake->Formats = {{YUYV, {{160, 120}}}};
    TLxWebCamera& w = Use();
    ASSERT_EQ(w.GetVideoDeviceCount(), 2);
    EXPECT_EQ(w.GetVideoDeviceName(0), "/dev/video0");
    EXPECT_EQ(w.GetVideoDeviceName(1), "/dev/video2");
    EXPECT_EQ(w.GetVideoDeviceCard(1), "Fake /dev/video2");
    EXPECT_EQ(w.GetVideoDeviceName(2), "");

    Cam.OnEndVideoStream = [&](TObject*, int32_t s) { Ends.push_back(s); };
    struct Case
    {
        int Index;
        const char* Name;
        const char* Opened; // nullptr: fails with Error
        const char* Error;
    };
    // A name that is not empty wins over the index: the second case asks for index 1 and still
    // opens /dev/video0. Index 5 is past the two capture devices, and /dev/video9 is not among the
    // fake's paths.
    const Case cases[] = {
        {1, "", "/dev/video2", nullptr},
        {1, "/dev/video0", "/dev/video0", nullptr},
        {5, "", nullptr, "no video capture device number 5"},
        {0, "/dev/video9", nullptr, "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Index) + " " + c.Name);
        Cam.SetVideoDeviceIndex(c.Index);
        Cam.SetVideoDeviceName(c.Name);
        {
            std::lock_guard<std::mutex> lock(Fake->Lock);
            // Cleared so that the last path seen below comes from this case and not from an
            // earlier one.
            Fake->OpenedPaths.clear();
        }
        View.Reset();
        Ends.clear();
        Cam.PlayVideoStream();
        if (c.Opened) {
            ASSERT_TRUE(Until([&] { return View.Pictures() >= 1; }));
            // Listing opens every node; the session opens the chosen one last.
            EXPECT_EQ(Read(&TFakeV4L2State::OpenedPaths).back(), c.Opened);
            StopAndExpectReleased();
        } else {
            ASSERT_TRUE(Until([&] { return !Ends.empty(); }, 2000));
            EXPECT_EQ(Ends, std::vector<int32_t>{1});
            EXPECT_NE(Cam.LastError().find(c.Error), std::string::npos) << Cam.LastError();
        }
    }
    Cam.OnEndVideoStream = nullptr;
}

// The kernel's devices, where the machine has a camera.
TEST(WebCameraDevice, PlaysARealCaptureDevice)
{
    TLxCamera cam;
    TColourViewer view;
    cam.RegisterCamView(&view);
    cam.SetDeviceType(TLxDeviceType::lxdtWebCamera);
    auto* w = dynamic_cast<TLxWebCamera*>(cam.LocalSource());
    ASSERT_NE(w, nullptr);
    if (w->GetVideoDeviceCount() == 0) {
        // The view is destroyed before the camera, so it has to be detached on this early way out
        // too.
        cam.UnRegisterCamView(&view);
        GTEST_SKIP() << "no Video4Linux2 capture device on this machine";
    }
    cam.SetVideoResolution(TLxVideoResolution::lx320_240);
    cam.PlayVideoStream();
    // EXPECT and not ASSERT, so the clean-up at the end still runs when no picture comes. No
    // colours were set for this view, so only its picture count and size mean anything here.
    EXPECT_TRUE(RunMainLoopUntil([&] { return view.Pictures() >= 3; }, 10000)) << cam.LastError();
    EXPECT_GT(view.Size().first, 0);
    EXPECT_GT(w->Negotiated().Width, 0);
    cam.Abort();
    // Frees the source, so w must not be used after this.
    cam.SetDeviceType(TLxDeviceType::lxdtIPCamera);
    cam.UnRegisterCamView(&view);
}

} // namespace
