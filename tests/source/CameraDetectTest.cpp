// Camera detection over HTTP against lxcamsim: the found make and row, the
// bound on probes at once, credentials, the end report, abort and the search
// animation's ticks.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include "lx/source/LxCamera.h"
#include "lx/source/LxIPCamList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace lxsrc;

namespace {

using M = TLxCameraType;

// A view that records the search calls.
class TSearchViewer : public TTestViewer
{
  public:
    void ViewerSearchCamera(TObject*) override { ++Begun; }
    void ViewerDoneSearchCamera(TObject*, int32_t Status) override { Done.push_back(Status); }
    void ViewerSearchTimer(const std::string& Ico, const std::string& Frame2) override
    {
        Ticks.emplace_back(Ico, Frame2);
    }
    int Begun = 0;
    std::vector<int32_t> Done;
    std::vector<std::pair<std::string, std::string>> Ticks;
};

struct TLogLine
{
    long long Ms;
    int InFlight;
    std::string Target;
};

std::vector<TLogLine> ReadLog(const std::string& File)
{
    std::ifstream in(File);
    std::vector<TLogLine> out;
    TLogLine l;
    std::string method;
    while (in >> l.Ms >> l.InFlight >> method >> l.Target)
        if (l.Target != "/stats") out.push_back(l);
    return out;
}

class CameraDetect : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        log = ::testing::TempDir() + "detect_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        std::remove(log.c_str());
        cam.RegisterCamView(&view);
        cam.OnCommandStart = [this](TObject*, int32_t s) { ends.push_back(s); };
    }
    void TearDown() override
    {
        cam.Abort();
        cam.WaitForSearch();
        cam.UnRegisterCamView(&view);
        std::remove(log.c_str());
    }
    bool StartSim(std::vector<std::string> Options)
    {
        Options.insert(Options.begin(), {"--quiet", "--size=160x120", "--request-log=" + log});
        if (!sim.Start(Options)) return false;
        cam.SetCameraHost(sim.Host());
        cam.SetCameraPort(sim.Port());
        return true;
    }
    // The most requests that came within one answer's delay of each other:
    // with at most N probes at once, the (N+1)th can only come after one of
    // the N before it was answered. Read from the arrival times, not from
    // lxcamsim's in-flight count, which lags behind a busy machine.
    int MostWithin(long long DelayMs) const
    {
        std::vector<long long> at;
        for (const TLogLine& l : ReadLog(log))
            at.push_back(l.Ms);
        std::sort(at.begin(), at.end());
        int most = 0;
        for (size_t i = 0, j = 0; j < at.size(); ++j) {
            while (at[j] - at[i] >= DelayMs)
                ++i;
            most = std::max(most, static_cast<int>(j - i + 1));
        }
        return most;
    }

    TLxCamSimProcess sim;
    TLxCamera cam;
    TSearchViewer view;
    std::string log;
    std::vector<int32_t> ends;
};

struct TFindCase
{
    const char* Name;
    const char* StreamPath;
    TLxCameraTypes Wanted;
    size_t Row; // in CamFormatsMJPEG
};

const TFindCase cFind[] = {
    {"axis", "/axis-cgi/mjpg/video.cgi", {M::lxctAxis}, 13},
    {"vivotek_shares_axis_row", "/axis-cgi/mjpg/video.cgi", {M::lxctVivotek}, 47},
    {"planet", "/mjpg/video.mjpg", {M::lxctPlanet, M::lxctUnknown}, 21},
};

TEST_F(CameraDetect, Slow_FindsTheFirstMatchingRowOfTheWantedMakes)
{
    for (const TFindCase& c : cFind) {
        SCOPED_TRACE(c.Name);
        sim.Stop();
        std::remove(log.c_str());
        ASSERT_TRUE(StartSim({std::string("--stream-path=") + c.StreamPath}));
        const std::string port = std::to_string(sim.Port());
        const TLxCamFormat& row = CamFormatsMJPEG()[c.Row];
        const std::string expected = ExpandURLTemplate(cam, row.URL);
        // The paths of the rows of the wanted makes.
        std::set<std::string> wantedPaths;
        for (const TLxCamFormat& f : CamFormatsMJPEG())
            if (!(f.Device * c.Wanted).Empty()) {
                const std::string u = ExpandURLTemplate(cam, f.URL);
                const size_t at = u.find('/', std::string("http://").size());
                wantedPaths.insert(u.substr(at, u.find('?') - at));
            }
        TLxCameraTypes devices;
        std::string url, models;
        ASSERT_TRUE(cam.IsCamDevices(c.Wanted, devices, url, models));
        EXPECT_EQ(url, expected);
        EXPECT_NE(url.find("http://127.0.0.1:" + port + c.StreamPath), std::string::npos);
        EXPECT_EQ(devices, row.Device);
        EXPECT_EQ(models, row.Model);
        // The end handler made the found address the camera's own.
        EXPECT_EQ(cam.URL(), url);
        EXPECT_EQ(cam.IPCameraTypes(), row.Device);
        EXPECT_EQ(cam.Alias(), row.Model);
        EXPECT_EQ(cam.CameraHost(), "");
        EXPECT_EQ(cam.CameraPort(), 0);
        EXPECT_EQ(ends.back(), 0);
        EXPECT_EQ(view.Done.back(), 0);
        EXPECT_FALSE(cam.Searching());
        // Only rows of the wanted makes were asked for.
        for (const TLogLine& l : ReadLog(log))
            EXPECT_EQ(wantedPaths.count(l.Target.substr(0, l.Target.find('?'))), 1u) << l.Target;
        cam.SetCameraHost(sim.Host());
        // The next case composes its rows from host and port again.
        cam.SetURL("");
        ends.clear();
    }
}

TEST_F(CameraDetect, Slow_ProbesAtOnceStayWithinTheConfiguredCount)
{
    // Slow answers keep every probe busy for a while.
    ASSERT_TRUE(StartSim({"--delay=300", "--stream-path=/none"}));
    const TLxCameraTypes axis{M::lxctAxis};
    for (int limit : {2, 0, 8}) {
        SCOPED_TRACE(limit);
        std::remove(log.c_str());
        sim.Stop();
        ASSERT_TRUE(StartSim({"--delay=300", "--stream-path=/none"}));
        cam.SetMaxCameraSearchThreadCount(static_cast<uint16_t>(limit));
        TLxCameraTypes devices;
        std::string url, models;
        const uint32_t t0 = GetTick();
        EXPECT_FALSE(cam.IsCamDevices(axis, devices, url, models));
        EXPECT_LT(GetTick() - t0, 20000u);
        // Every Axis row was probed once: 12, 13, 14, 15, 16, 17 and 47.
        std::set<std::string> targets;
        for (const TLogLine& l : ReadLog(log))
            targets.insert(l.Target);
        EXPECT_EQ(targets.size(), 7u);
        // Less than the 300 ms delay: the log's times are whole milliseconds.
        if (limit == 8)
            EXPECT_GT(MostWithin(290), 2); // the log does see probes in parallel
        else
            EXPECT_LE(MostWithin(290), std::max(limit, 1));
    }
}

TEST_F(CameraDetect, DigestCameraIsFoundOnlyWithCredentials)
{
    ASSERT_TRUE(StartSim({"--stream-path=/axis-cgi/mjpg/video.cgi", "--auth=digest", "--user=viewer",
                          "--password=s3:cr@t/#"}));
    cam.SetCommandMode(TLxSendMode::lxsmNoWait);
    const TLxCameraTypes axis{M::lxctAxis};
    TLxCameraTypes devices;
    std::string url, models;

    const uint32_t t0 = GetTick();
    ASSERT_TRUE(cam.IsCamDevices(axis, devices, url, models));
    EXPECT_TRUE(cam.Searching());
    // One search at a time.
    EXPECT_FALSE(cam.IsCamDevices(axis, devices, url, models));
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 20000));
    EXPECT_LT(GetTick() - t0, 20000u);
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_FALSE(cam.Searching());
    EXPECT_EQ(cam.URL(), "");
    EXPECT_EQ(view.Done, std::vector<int32_t>{1});

    ends.clear();
    cam.SetUserName("viewer");
    cam.SetUserPassword("s3:cr@t/#");
    ASSERT_TRUE(cam.IsCamDevices(axis, devices, url, models));
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 20000));
    EXPECT_EQ(ends, std::vector<int32_t>{0});
    EXPECT_NE(cam.URL().find("/axis-cgi/mjpg/video.cgi"), std::string::npos);
    EXPECT_GT(sim.Stats()["auth_digest"], 0);
}

TEST_F(CameraDetect, RefusedAnswerIsNoCameraWhateverItsBody)
{
    // Every Axis stream path answers 403 with a body that looks like pictures.
    ASSERT_TRUE(StartSim({"--reply=/axis-cgi/mjpg/video.cgi=403:Content-Type: image/jpeg"}));
    TLxCameraTypes devices;
    std::string url, models;
    EXPECT_FALSE(cam.IsCamDevices({M::lxctAxis}, devices, url, models));
    EXPECT_EQ(url, "");
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    int refused = 0;
    for (const TLogLine& l : ReadLog(log))
        refused += l.Target.starts_with("/axis-cgi/mjpg/video.cgi");
    EXPECT_EQ(refused, 3); // rows 13, 17 and 47
}

TEST_F(CameraDetect, AbortEndsTheSearchWithinASecondAndStopsTheAnimation)
{
    // Answers that take longer than the search lasts here.
    ASSERT_TRUE(StartSim({"--delay=650", "--stream-path=/none"}));
    cam.SetCommandMode(TLxSendMode::lxsmNoWait);
    TLxCameraTypes devices;
    std::string url, models;
    ASSERT_TRUE(cam.IsCamDevices({M::lxctAxis, M::lxctSamsung, M::lxctFoscam}, devices, url, models));
    EXPECT_EQ(view.Begun, 1);
    // The animation runs on the camera's 250 ms timer.
    ASSERT_TRUE(RunUntil([&] { return view.Ticks.size() >= 2; }, 3000));
    EXPECT_EQ(view.Ticks[0], std::make_pair(std::string("LXACAMANI_00"), std::string("LXACAMANI_201")));
    EXPECT_EQ(view.Ticks[1], std::make_pair(std::string("LXACAMANI_01"), std::string("LXACAMANI_202")));
    ASSERT_TRUE(cam.Searching());

    const uint32_t t0 = GetTick();
    cam.Abort();
    EXPECT_TRUE(RunUntil([&] { return !cam.Searching(); }, 5000));
    EXPECT_LT(GetTick() - t0, 1000u);
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_EQ(view.Done, std::vector<int32_t>{1});
    const size_t ticks = view.Ticks.size();
    ProcessMainLoop(600);
    EXPECT_EQ(view.Ticks.size(), ticks);
}

TEST_F(CameraDetect, Slow_RtspCameraIsFoundAndItsComposedAddressPlays)
{
    // An RTSP server at the path of one Axis row of the stream table.
    lxtest::TLxRtspServer rtsp({lxtest::cLxRtspLaunchMjpeg, "/onvif-media/media.amp", {}});
    ASSERT_TRUE(rtsp.Start()) << rtsp.Log();
    cam.SetVideoFormat(TLxVideoFormat::lxvfH264);
    cam.SetCameraHost("127.0.0.1");
    cam.SetRTSPPort(static_cast<uint16_t>(rtsp.Port()));
    TLxCameraTypes devices;
    std::string url, models;
    ASSERT_TRUE(cam.IsCamDevices({M::lxctAxis}, devices, url, models));
    const TLxCamFormat& row = CamFormatsStream()[48];
    EXPECT_EQ(url, "rtsp://127.0.0.1:" + std::to_string(rtsp.Port()) + "/onvif-media/media.amp");
    EXPECT_EQ(models, row.Model);
    EXPECT_EQ(devices, TLxCameraTypes{M::lxctAxis});

    // The Axis address composed from host and port plays through FFmpeg.
    TLxCamera player;
    TTestViewer pictures;
    player.RegisterCamView(&pictures);
    player.SetVideoFormat(TLxVideoFormat::lxvfH264);
    player.SetIPCameraTypes({M::lxctAxis});
    player.SetCameraHost("127.0.0.1");
    player.SetRTSPPort(static_cast<uint16_t>(rtsp.Port()));
    ASSERT_TRUE(TLxCamera::IsSupportedFFMPEG());
    EXPECT_EQ(player.GetRTSPStreamURL(),
              "rtsp://127.0.0.1:" + std::to_string(rtsp.Port()) + "//onvif-media/media.amp");
    player.PlayVideoStream();
    EXPECT_TRUE(RunUntil([&] { return pictures.Pictures() >= 3; }, 20000)) << player.LastError();
    EXPECT_EQ(pictures.Width(), 640);
    player.Abort();
    player.WaitForVideo();
    player.UnRegisterCamView(&pictures);
}

} // namespace
