// The camera on the built-in Motion-JPEG path (FFmpeg made unavailable) against
// lxcamsim: start, abort, statuses, authentication, cycling, errors.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/source/LxCamHTTPGetThread.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace lxsrc;

namespace {

class CameraBuiltIn : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        cam = std::make_unique<TLxCamera>();
        cam->OnVideoStart = [this](TObject*) { ++videoStarts; };
        cam->OnEndVideoStream = [this](TObject*, int32_t s) { ends.push_back(s); };
        cam->RegisterCamView(&view);
    }
    void TearDown() override
    {
        cam->Abort();
        cam->WaitForVideo();
        cam->UnRegisterCamView(&view);
        cam.reset();
    }
    bool StartSim(std::vector<std::string> options)
    {
        options.insert(options.begin(), {"--quiet", "--size=320x240"});
        return sim.Start(options);
    }
    // Ends the stream and waits until the camera has reported; the time it took.
    uint32_t AbortAndWait()
    {
        const uint32_t t0 = GetTick();
        cam->Abort();
        RunUntil([&] { return !cam->IsVideoPlaying(); }, 5000);
        return GetTick() - t0;
    }

    TNoFFMpeg noFFMpeg;
    TLxCamSimProcess sim;
    TTestViewer view{true};
    std::unique_ptr<TLxCamera> cam;
    int videoStarts = 0;
    std::vector<int32_t> ends;
};

TEST_F(CameraBuiltIn, PlaysPicturesAndAbortReportsSuccessQuickly)
{
    ASSERT_TRUE(StartSim({}));
    ASSERT_FALSE(TLxCamera::IsSupportedFFMPEG());
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    EXPECT_EQ(videoStarts, 1);
    ASSERT_NE(cam->ThreadHTTP(), nullptr);
    EXPECT_FALSE(cam->ThreadHTTP()->HasFFMpeg());
    EXPECT_EQ(view.Begins.load(), 1);
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 10; }, 5000)) << view.Pictures();
    EXPECT_EQ(view.Width(), 320);
    EXPECT_EQ(view.Height(), 240);
    // The pictures are lxcamsim's, in order.
    auto shown = view.Shown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_GE(shown.back().Frame, 0);
    EXPECT_GT(shown.back().Frame, shown.front().Frame);
    // The reader and the stages run under their names (ps, top -H, profilers).
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    for (const char* stage : {"lx-http", "lx-get", "lx-decode", "lx-draw"})
        EXPECT_TRUE(names.count(stage)) << stage;

    EXPECT_LT(AbortAndWait(), 1500u);
    EXPECT_TRUE(cam->IsAbort() || ends.size() == 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], 0);
    EXPECT_EQ(view.DoneStatuses(), std::vector<int32_t>{0});
    EXPECT_EQ(cam->ThreadHTTP(), nullptr);
}

TEST_F(CameraBuiltIn, PlayWhileAReaderRunsStartsNothing)
{
    ASSERT_TRUE(StartSim({}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    TLxCamHTTPGetThread* first = cam->ThreadHTTP();
    ASSERT_NE(first, nullptr);
    EXPECT_NO_THROW(cam->PlayVideoStream());
    EXPECT_EQ(cam->ThreadHTTP(), first);
    EXPECT_EQ(videoStarts, 1);
    EXPECT_EQ(view.Begins.load(), 1);
    EXPECT_EQ(cam->ThreadRTSP(), nullptr);
}

TEST_F(CameraBuiltIn, AbortWithNothingPlayingClearsViewsOnly)
{
    const int clears = view.Clears.load();
    cam->Abort();
    EXPECT_FALSE(cam->IsAbort());
    EXPECT_FALSE(cam->Aborting());
    EXPECT_GT(view.Clears.load(), clears);
    EXPECT_TRUE(ends.empty());
}

TEST_F(CameraBuiltIn, EmptyUrlWithoutKnownMakePlaysNothing)
{
    cam->PlayVideoStream();
    EXPECT_EQ(videoStarts, 0);
    EXPECT_FALSE(cam->IsVideoPlaying());
}

// Statuses of a reader that ends by itself.
TEST_F(CameraBuiltIn, NotFoundEndsWithStatusOne)
{
    ASSERT_TRUE(StartSim({}));
    cam->SetURL(sim.Url("/no/such/path"));
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 5000));
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_EQ(view.Pictures(), 0);
}

// Only a 2xx answer carries a stream, whatever the body of another looks like: a
// client error ends the reader, a busy or failing server is asked again, paced.
TEST_F(CameraBuiltIn, AnswersAreJudgedByTheirClass)
{
    // A body that the cutter would take for a picture.
    const std::string jpegLike = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, 'x') + "\xFF\xD9";
    ASSERT_TRUE(StartSim({"--reply=/s402=402:" + jpegLike, "--reply=/s410=410:" + jpegLike,
                          "--reply=/s429=429:" + jpegLike, "--reply=/s502=502:" + jpegLike}));
    const std::pair<const char*, bool> cases[] = {
        {"/s402", true}, {"/s410", true}, {"/s429", false}, {"/s502", false}};
    for (const auto& [path, ends_reader] : cases) {
        SCOPED_TRACE(path);
        ends.clear();
        const long before = sim.Stats()["requests"];
        cam->SetURL(sim.Url(path));
        cam->PlayVideoStream();
        RunUntil([&] { return !ends.empty(); }, 2000);
        EXPECT_EQ(view.Pictures(), 0);
        EXPECT_NE(cam->LastError().find(std::string("HTTP ") + (path + 2)), std::string::npos)
            << cam->LastError();
        if (ends_reader) {
            EXPECT_EQ(ends, std::vector<int32_t>{1});
            // The request itself, perhaps once more on a fresh connection.
            EXPECT_LE(sim.Stats()["requests"] - before, 2);
        } else {
            EXPECT_TRUE(ends.empty());
            EXPECT_GE(sim.Stats()["requests"] - before, 3);
        }
        AbortAndWait();
    }
}

TEST_F(CameraBuiltIn, ReaderThatNeverReadAByteEndsWithStatusOne)
{
    // Nothing listens on this port: no connection, no byte.
    ASSERT_TRUE(StartSim({}));
    const uint16_t port = sim.Port();
    sim.Stop();
    cam->SetURL("http://127.0.0.1:" + std::to_string(port) + "/mjpg/video.mjpg");
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 15000));
    EXPECT_EQ(ends, std::vector<int32_t>{1});
}

TEST_F(CameraBuiltIn, BasicAuthenticationAnsweredThenBodyRead)
{
    ASSERT_TRUE(StartSim({"--auth=basic", "--user=admin", "--password=s3cret"}));
    cam->SetURL(sim.Url());
    cam->SetUserName("admin");
    cam->SetUserPassword("s3cret");
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 3; }, 5000)) << view.Pictures();
    EXPECT_GE(sim.Stats()["auth_basic"], 1);
}

TEST_F(CameraBuiltIn, CyclesThroughImageAddressesAndIndexFollows)
{
    ASSERT_TRUE(StartSim({"--close"}));
    cam->SetURL(sim.Url("/"));
    cam->SetCycleVideoImages(true);
    cam->SetVideoImagesURLs({"snapshot.jpg", "snapshot.jpg?n=1", "snapshot.jpg?n=2"});
    std::vector<int> indexes;
    cam->PlayVideoStream();
    ASSERT_NE(cam->ThreadHTTP(), nullptr);
    ASSERT_TRUE(RunUntil(
        [&] {
            if (indexes.empty() || indexes.back() != cam->VideoImageIndex())
                indexes.push_back(cam->VideoImageIndex());
            return indexes.size() >= 5;
        },
        10000))
        << ::testing::PrintToString(indexes);
    EXPECT_GE(view.Pictures(), 1);
    // Index after requests of entries 0, 1, 2, 0: 1, 2, 0, 1.
    for (size_t i = 1; i < indexes.size(); ++i)
        EXPECT_EQ(indexes[i], (indexes[i - 1] + 1) % 3) << i;
}

TEST_F(CameraBuiltIn, FramePerSecReachesTheRunningReader)
{
    ASSERT_TRUE(StartSim({}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_NE(cam->ThreadHTTP(), nullptr);
    EXPECT_EQ(cam->ThreadHTTP()->SleepMSec(), 40);
    cam->SetFramePerSec(10);
    EXPECT_EQ(cam->ThreadHTTP()->SleepMSec(), 100);
    EXPECT_DOUBLE_EQ(cam->GetData()->Decode->FramePerSec(), 10.0);
}

TEST_F(CameraBuiltIn, MotionJpegPlaysBuiltInWhateverVideoFormatSays)
{
    ASSERT_TRUE(StartSim({}));
    cam->SetVideoFormat(TLxVideoFormat::lxvfH264);
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 3; }, 5000)) << view.Pictures();
    EXPECT_FALSE(cam->ThreadHTTP()->HasFFMpeg());
}

TEST_F(CameraBuiltIn, DebugRecordsAndProgressReachTheMainThread)
{
    ASSERT_TRUE(StartSim({}));
    int64_t debugBytes = 0;
    std::string debugHost;
    std::vector<int32_t> progress;
    // The handlers write to this test's locals: they go before the locals do, since
    // TearDown's wait still delivers queued records.
    struct TClearHandlers
    {
        TLxCamera* c;
        ~TClearHandlers()
        {
            c->Set_DebugDataRead(nullptr);
            c->OnProgress = nullptr;
        }
    } clearHandlers{cam.get()};
    cam->Set_DebugDataRead([&](TObject* Sender, int64_t Size, const std::string& Text) {
        EXPECT_EQ(Sender, cam.get());
        debugBytes += Size;
        debugHost = Text;
    });
    cam->OnProgress = [&](TObject*, int32_t Bytes) { progress.push_back(Bytes); };
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return debugBytes > 20000 && progress.size() > 5; }, 5000));
    EXPECT_EQ(debugHost, "127.0.0.1");
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.back(), 0);
    // The handlers use this test's locals: stop the reader (which holds its own copy
    // of OnProgress) and drop the handlers before they go.
    cam->Abort();
    cam->WaitForVideo();
    cam->Set_DebugDataRead(nullptr);
    cam->OnProgress = nullptr;
}

// Every wait of the reader ends on Abort: connecting, waiting for the answer head,
// waiting for data of a stalled stream.
TEST_F(CameraBuiltIn, AbortEndsEveryWaitWithinTheLimit)
{
    const std::vector<std::vector<std::string>> servers = {{"--delay=8000"}, {"--stall-after=3"}};
    for (const auto& options : servers) {
        SCOPED_TRACE(options[0]);
        ends.clear();
        ASSERT_TRUE(StartSim(options));
        cam->SetMJPEGTimeOut(TLxTimeOut::lxtHugo);
        cam->SetURL(sim.Url());
        cam->PlayVideoStream();
        ProcessMainLoop(options[0] == "--delay=8000" ? 500 : 1500);
        ASSERT_TRUE(cam->IsStreamPlaying());
        EXPECT_LT(AbortAndWait(), 1500u);
        EXPECT_EQ(ends, std::vector<int32_t>{0});
        sim.Stop();
    }
}

} // namespace
