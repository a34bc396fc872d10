// The built-in Motion-JPEG road against cameras that misbehave: credentials
// kept from other servers, paced retries, patience with slow cameras, causes
// named in plain words, the host's connection limit, reboots.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/net/LxInetPool.h"
#include "lx/source/LxCamHTTPGetThread.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace lxsrc;

namespace {

class CameraResilience : public ::testing::Test
{
  protected:
    void SetUp() override { cam = MakeCamera(view, ends); }
    void TearDown() override
    {
        for (auto* c : {cam.get(), second.get()}) {
            if (!c) continue;
            c->Abort();
            c->WaitForVideo();
        }
        cam->UnRegisterCamView(&view);
        if (second) second->UnRegisterCamView(&secondView);
    }
    static std::unique_ptr<TLxCamera> MakeCamera(TTestViewer& v, std::vector<int32_t>& e)
    {
        auto c = std::make_unique<TLxCamera>();
        c->OnEndVideoStream = [&e](TObject*, int32_t s) { e.push_back(s); };
        c->RegisterCamView(&v);
        return c;
    }
    static bool Start(TLxCamSimProcess& sim, std::vector<std::string> options)
    {
        options.insert(options.begin(), {"--quiet", "--size=160x120"});
        return sim.Start(options);
    }
    // Connections the simulator accepted while the camera played for Ms.
    long ConnectionsWhilePlaying(TLxCamSimProcess& sim, uint32_t Ms)
    {
        const long before = sim.Stats()["connections"];
        ProcessMainLoop(Ms);
        return sim.Stats()["connections"] - before - 1; // the second /stats request
    }

    TNoFFMpeg noFFMpeg;
    TLxCamSimProcess sim, sim2;
    TTestViewer view{true}, secondView;
    std::unique_ptr<TLxCamera> cam, second;
    std::vector<int32_t> ends, secondEnds;
};

// A camera that asks for Basic and redirects to another port: the password
// never reaches the second server, on the first request or on reconnects, and
// reconnects ask for the path the redirect gave.
TEST_F(CameraResilience, CredentialsNeverFollowARedirectToAnotherServer)
{
    ASSERT_TRUE(Start(sim2, {"--stream-path=/elsewhere.mjpg", "--frames=15", "--chunked"}));
    ASSERT_TRUE(Start(sim, {"--auth=basic", "--user=admin", "--password=s3cret",
                            "--redirect-to=" + sim2.Url("/elsewhere.mjpg")}));
    cam->SetURL(sim.Url());
    cam->SetUserName("admin");
    cam->SetUserPassword("s3cret");
    cam->PlayVideoStream();
    // Each finite stream ends after 15 pictures: the reader reconnects several times.
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 40; }, 15000)) << view.Pictures();
    auto stats2 = sim2.Stats();
    EXPECT_EQ(stats2["auth_headers"], 0);
    EXPECT_GE(sim.Stats()["auth_basic"], 1);
    EXPECT_TRUE(ends.empty());

    // A second start of the same origin goes straight to the redirect target, still
    // without credentials.
    cam->Abort();
    cam->WaitForVideo();
    const int shown = view.Pictures();
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= shown + 10; }, 10000));
    EXPECT_EQ(sim2.Stats()["auth_headers"], 0);
}

// The second server asks too: nothing is sent unless the user trusts redirects,
// and the reader says why it stopped.
TEST_F(CameraResilience, ChallengeFromARedirectTargetIsNotAnsweredWithTheOriginsPassword)
{
    ASSERT_TRUE(Start(sim2, {"--auth=basic", "--user=admin", "--password=s3cret"}));
    ASSERT_TRUE(Start(sim, {"--redirect-to=" + sim2.Url()}));
    cam->SetURL(sim.Url());
    cam->SetUserName("admin");
    cam->SetUserPassword("s3cret");
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 10000));
    EXPECT_EQ(ends, std::vector<int32_t>{1});
    EXPECT_EQ(sim2.Stats()["auth_headers"], 0);
    EXPECT_NE(cam->LastError().find("redirected"), std::string::npos) << cam->LastError();
    EXPECT_EQ(view.Pictures(), 0);
}

// Failing cameras are never hammered: at most four new connections per second,
// and the cause is named.
TEST_F(CameraResilience, Slow_FailingCamerasGetPacedRetries)
{
    struct TCase
    {
        std::vector<std::string> Options;
        std::string Cause;
    };
    const std::vector<TCase> cases = {
        {{"--busy-first=100000"}, "503"},
        {{"--redirects=5"}, "redirect"},
        {{"--redirects=2", "--redirect-back"}, "redirect"},
        {{"--bad-chunk=nothex"}, "chunked"},
        {{"--bad-chunk=negative"}, "chunked"},
        {{"--bad-chunk=max"}, "chunked"},
        {{"--bad-chunk=long"}, "chunked"},
        {{"--bad-chunk=ext"}, "chunked"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options[0]);
        view.Reset();
        TLxCamSimProcess s;
        ASSERT_TRUE(Start(s, c.Options));
        cam->SetURL(s.Url());
        cam->PlayVideoStream();
        ProcessMainLoop(300);
        const long opened = ConnectionsWhilePlaying(s, 3000);
        EXPECT_LE(opened, 13) << "connections in 3 s";
        EXPECT_NE(cam->LastError().find(c.Cause), std::string::npos) << cam->LastError();
        EXPECT_EQ(view.Pictures(), 0);
        cam->Abort();
        cam->WaitForVideo();
    }
}

// Until its first picture a start is bounded: a camera that never plays ends
// with status 1 and its cause.
TEST_F(CameraResilience, StartThatNeverPlaysEndsWithItsCause)
{
    TLxCamSimProcess closed;
    ASSERT_TRUE(Start(closed, {}));
    const uint16_t closedPort = closed.Port();
    closed.Stop();
    ASSERT_TRUE(Start(sim, {"--auth=digest", "--user=admin", "--password=s3cret"}));
    struct TCase
    {
        std::string Url, User, Cause;
    };
    const std::vector<TCase> cases = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/mjpg/video.mjpg", "", "connection refused"},
        {"http://no-such-host.invalid/mjpg/video.mjpg", "", "host not found"},
        {"http://127.0.0.1:99999/mjpg/video.mjpg", "", "is not a number from 1 to 65535"},
        {sim.Url("/nothing/here"), "admin", "HTTP 404 Not Found"},
        {sim.Url(), "admin", "credentials refused"},
        {sim.Url(), "", "user name and password"},
        {sim.Url("/stats"), "", "not a video stream"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url);
        ends.clear();
        cam->SetFirstPictureTimeOut(1500);
        cam->SetURL(c.Url);
        cam->SetUserName(c.User);
        cam->SetUserPassword("wrong");
        cam->PlayVideoStream();
        ASSERT_TRUE(RunUntil([&] { return !ends.empty(); }, 10000));
        EXPECT_EQ(ends, std::vector<int32_t>{1});
        EXPECT_NE(cam->LastError().find(c.Cause), std::string::npos) << cam->LastError();
    }
}

// Slow cameras play on one request: a pause of 3 s after the head, and one
// picture every 2 s.
TEST_F(CameraResilience, Slow_CamerasSlowerThanTheWaitsPlayOnOneRequest)
{
    for (const std::string option : {"--first-delay=3000", "--interval=2000"}) {
        SCOPED_TRACE(option);
        TLxCamSimProcess s;
        view.Reset();
        ASSERT_TRUE(Start(s, {option}));
        cam->SetURL(s.Url());
        cam->PlayVideoStream();
        ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 3; }, 12000)) << view.Pictures();
        EXPECT_EQ(cam->ThreadHTTP()->RequestCount(), 1);
        EXPECT_EQ(s.Stats()["requests"], 2); // the stream and this /stats request
        cam->Abort();
        cam->WaitForVideo();
    }
}

// A camera that drops its connection halfway through a picture: the half picture
// is never shown. Joined to the next connection's bytes it was shown cut short,
// grey from where its bytes ended (a uniform bottom row; the simulator's pictures
// have colour bars across every row).
TEST_F(CameraResilience, HalfPictureOfADroppedConnectionIsNotShown)
{
    class TBottomRowViewer : public TTestViewer
    {
      public:
        void ViewerGetImageBMP(TObject* Sender, const TLxMBitmap& bmp, const TGUID& AGUID,
                               uint16_t AVideoIndex, bool IsCamera) override
        {
            TTestViewer::ViewerGetImageBMP(Sender, bmp, AGUID, AVideoIndex, IsCamera);
            const uint32_t* row = bmp.ScanLine(bmp.Height() - 1);
            if (std::all_of(row, row + bmp.Width(), [&](uint32_t p) { return p == row[0]; }))
                Grey.fetch_add(1);
        }
        std::atomic<int> Grey{0};
    } rows;
    ASSERT_TRUE(Start(sim, {"--disconnect-after=2"}));
    cam->RegisterCamView(&rows);
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    const bool played = RunUntil([&] { return rows.Pictures() >= 10; }, 20000);
    cam->Abort();
    cam->WaitForVideo();
    cam->UnRegisterCamView(&rows);
    ASSERT_TRUE(played) << rows.Pictures() << " pictures";
    EXPECT_GE(sim.Stats()["connections"], 5); // the stream's four or more, and this request
    EXPECT_EQ(rows.Grey.load(), 0) << "of " << rows.Pictures() << " pictures";
}

// A camera that stops answering and comes back on the same port is played again
// without anyone pressing anything.
TEST_F(CameraResilience, RebootedCameraIsPickedUpAgain)
{
    ASSERT_TRUE(Start(sim, {}));
    const uint16_t port = sim.Port();
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 5; }, 5000)) << cam->LastError();
    sim.Stop();
    ProcessMainLoop(2000);
    ASSERT_TRUE(Start(sim, {"--port=" + std::to_string(port)}));
    const int before = view.Pictures();
    EXPECT_TRUE(RunUntil([&] { return view.Pictures() >= before + 3; }, 8000)) << view.Pictures();
    EXPECT_TRUE(ends.empty());
}

// A host's connection limit that is reached is said, not waited on in silence.
TEST_F(CameraResilience, ConnectionLimitOfTheHostIsReported)
{
    const int saved = DefaultMaxConnect();
    struct TRestore
    {
        int v;
        ~TRestore() { SetDefaultMaxConnect(v); }
    } restore{saved};
    SetDefaultMaxConnect(1);
    ASSERT_TRUE(Start(sim, {}));
    cam->SetURL(sim.Url());
    cam->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return view.Pictures() >= 2; }, 5000));
    second = MakeCamera(secondView, secondEnds);
    second->SetFirstPictureTimeOut(1500);
    second->SetURL(sim.Url());
    second->PlayVideoStream();
    ASSERT_TRUE(RunUntil([&] { return !secondEnds.empty(); }, 10000));
    EXPECT_EQ(secondEnds, std::vector<int32_t>{1});
    EXPECT_NE(second->LastError().find("connection limit"), std::string::npos) << second->LastError();
    EXPECT_EQ(secondView.Pictures(), 0);
}

} // namespace
