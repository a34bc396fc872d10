// Camera command requests against lxcamsim: commands in wait and no-wait mode,
// the text request and the download, the command lock.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/source/LxCamCommandThread.h"
#include "lx/source/LxCamera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace lxsrc;

namespace {

const char* const cUser = "admin";
const char* const cPassword = "p@ss:w/rd#1";

// Paths of the simulated camera's command pages.
std::vector<std::string> ReplyOptions()
{
    return {"--quiet",
            "--reply=/cmd/ok=200:done",
            "--reply=/cmd/forbidden=403:forbidden",
            "--reply=/cmd/broken=500:broken",
            "--reply=/cmd/drop=drop",
            "--reply=/param.cgi=200:<CGI_Result><streamType>1</streamType></CGI_Result>"};
}

struct TCommandCase
{
    const char* Name;
    bool Digest;      // the camera asks for Digest credentials first
    const char* Path; // on the simulator
    bool Succeeds;    // command result
    const char* Text; // ExecuteStr's answer
};

const TCommandCase cCases[] = {
    {"ok", false, "/cmd/ok", true, "done"},
    {"ok_after_401", true, "/cmd/ok", true, "done"},
    {"forbidden", false, "/cmd/forbidden", false, ""},
    {"missing", false, "/cmd/missing", false, ""},
    {"server_error", false, "/cmd/broken", false, ""},
    {"dropped", false, "/cmd/drop", false, ""},
    {"refused_credentials", true, "/cmd/forbidden?wrong", false, ""},
};

class CameraCommands : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        plain = new TLxCamSimProcess;
        digest = new TLxCamSimProcess;
        ASSERT_TRUE(plain->Start(ReplyOptions()));
        std::vector<std::string> d = ReplyOptions();
        d.insert(d.end(),
                 {"--auth=digest", std::string("--user=") + cUser, std::string("--password=") + cPassword});
        ASSERT_TRUE(digest->Start(d));
    }
    static void TearDownTestSuite()
    {
        delete plain;
        delete digest;
    }
    void SetUp() override
    {
        cam = std::make_unique<TLxCamera>();
        cam->SetUserName(cUser);
        cam->SetUserPassword(cPassword);
        cam->OnMoved = [this](TObject*, int32_t s) { moved.push_back(s); };
    }
    std::string Url(const TCommandCase& c) const { return (c.Digest ? digest : plain)->Url(c.Path); }

    static TLxCamSimProcess* plain;
    static TLxCamSimProcess* digest;
    std::unique_ptr<TLxCamera> cam;
    std::vector<int32_t> moved;
};
TLxCamSimProcess* CameraCommands::plain = nullptr;
TLxCamSimProcess* CameraCommands::digest = nullptr;

TEST_F(CameraCommands, Slow_CommandResultsInWaitAndNoWaitMode)
{
    for (const TCommandCase& c : cCases) {
        SCOPED_TRACE(c.Name);
        if (std::string(c.Name) == "refused_credentials") cam->SetUserPassword("wrong");
        const std::string url = Url(c);

        moved.clear();
        cam->SetCommandMode(TLxSendMode::lxsmWait);
        EXPECT_EQ(
            cam->StartCommand(url, TLxCamCommand::lxcmdMoveLeft, [this](TObject* t) { cam->ControlDone(t); }),
            c.Succeeds);
        EXPECT_EQ(moved, std::vector<int32_t>{c.Succeeds ? 0 : 1});
        EXPECT_EQ(cam->ThreadExecute(), nullptr);
        EXPECT_EQ(cam->CommandsLocked(), 0);

        moved.clear();
        cam->SetCommandMode(TLxSendMode::lxsmNoWait);
        EXPECT_TRUE(cam->StartCommand(url, TLxCamCommand::lxcmdMoveLeft,
                                      [this](TObject* t) { cam->ControlDone(t); }));
        ASSERT_TRUE(RunUntil([&] { return !moved.empty(); }, 20000));
        EXPECT_EQ(moved, std::vector<int32_t>{c.Succeeds ? 0 : 1});
        EXPECT_EQ(cam->ThreadExecute(), nullptr);
        EXPECT_EQ(cam->CommandsLocked(), 0);
        EXPECT_EQ(cam->Result(), c.Succeeds);

        cam->SetCommandMode(TLxSendMode::lxsmWait);
        EXPECT_EQ(cam->ExecuteStr(url), c.Text);
        cam->SetUserPassword(cPassword);
    }
}

TEST_F(CameraCommands, SecondAddressOnlyAfterTheFirstSucceeded)
{
    const auto before = plain->Stats()["requests"];
    EXPECT_FALSE(
        cam->StartCommand(plain->Url("/cmd/forbidden"), TLxCamCommand::lxcmdNone, {}, plain->Url("/cmd/ok")));
    EXPECT_EQ(plain->Stats()["requests"] - before, 1 + 1); // the command, and this page
    EXPECT_TRUE(
        cam->StartCommand(plain->Url("/cmd/ok"), TLxCamCommand::lxcmdNone, {}, plain->Url("/cmd/ok")));
    EXPECT_EQ(plain->Stats()["requests"] - before, 2 + 2 + 1);
}

TEST_F(CameraCommands, Slow_LiveStreamIsAcceptedAsCommandButIsNoTextAnswer)
{
    const std::string url = plain->Url("/mjpg/video.mjpg");
    EXPECT_TRUE(cam->StartCommand(url, TLxCamCommand::lxcmdNone));
    const uint32_t t0 = GetTick();
    EXPECT_EQ(cam->ExecuteStr(url), "");
    // Bounded by the text size or the time-out, never by the stream's end.
    EXPECT_LT(GetTick() - t0, 15000u);
}

TEST_F(CameraCommands, LockRefusesWorkUntilTheEndHandlerRan)
{
    TLxCamSimProcess slow;
    std::vector<std::string> o = ReplyOptions();
    o.push_back("--delay=600");
    ASSERT_TRUE(slow.Start(o));
    cam->SetCommandMode(TLxSendMode::lxsmNoWait);
    ASSERT_TRUE(cam->StartCommand(slow.Url("/cmd/ok"), TLxCamCommand::lxcmdMoveUp,
                                  [this](TObject* t) { cam->ControlDone(t); }));
    EXPECT_EQ(cam->ExecuteStr(plain->Url("/cmd/ok")), "");
    EXPECT_FALSE(cam->StartCommand(plain->Url("/cmd/ok"), TLxCamCommand::lxcmdMoveUp));
    cam->WaitForExecuteCmd();
    EXPECT_EQ(moved, std::vector<int32_t>{0});
    EXPECT_EQ(cam->ExecuteStr(plain->Url("/cmd/ok")), "done");

    // An end handler that forgets to unlock leaves nothing locked.
    ASSERT_TRUE(cam->StartCommand(plain->Url("/cmd/ok"), TLxCamCommand::lxcmdMoveUp, [](TObject*) {}));
    cam->WaitForExecuteCmd();
    EXPECT_EQ(cam->CommandsLocked(), 0);
    EXPECT_EQ(cam->ExecuteStr(plain->Url("/cmd/ok")), "done");
}

TEST_F(CameraCommands, AbortAndDestructionStopARunningCommand)
{
    TLxCamSimProcess slow;
    std::vector<std::string> o = ReplyOptions();
    o.push_back("--delay=5000");
    ASSERT_TRUE(slow.Start(o));
    cam->SetCommandMode(TLxSendMode::lxsmNoWait);
    ASSERT_TRUE(cam->StartCommand(slow.Url("/cmd/ok"), TLxCamCommand::lxcmdMoveUp,
                                  [this](TObject* t) { cam->ControlDone(t); }));
    uint32_t t0 = GetTick();
    cam->Abort();
    cam->WaitForExecuteCmd();
    EXPECT_LT(GetTick() - t0, 2000u);
    EXPECT_EQ(moved, std::vector<int32_t>{1});

    cam->ResetAbort();
    ASSERT_TRUE(cam->StartCommand(slow.Url("/cmd/ok"), TLxCamCommand::lxcmdMoveUp));
    t0 = GetTick();
    cam.reset();
    EXPECT_LT(GetTick() - t0, 2000u);
}

TEST_F(CameraCommands, TextRequestServesTheMainThreadMeanwhile)
{
    TLxCamSimProcess slow;
    std::vector<std::string> o = ReplyOptions();
    o.push_back("--delay=500"); // within the time-out class's answer wait
    ASSERT_TRUE(slow.Start(o));
    std::atomic<uint32_t> servedAt{0};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Synchronize([&] { servedAt.store(GetTick()); });
    });
    EXPECT_EQ(cam->ExecuteStr(slow.Url("/param.cgi")), "<CGI_Result><streamType>1</streamType></CGI_Result>");
    const uint32_t returnedAt = GetTick();
    worker.join();
    ASSERT_NE(servedAt.load(), 0u);
    EXPECT_GT(static_cast<int32_t>(returnedAt - servedAt.load()), 200);
}

class CameraDownload : public CameraCommands
{
  protected:
    void SetUp() override
    {
        CameraCommands::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("lxdownload" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        target = (dir / "backup.bin").string();
        std::ofstream(target, std::ios::binary) << oldContents;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string FileText() const
    {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t FilesInDir() const
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
    }

    const std::string oldContents = std::string("old backup\0with a zero", 22);
    std::filesystem::path dir;
    std::string target;
};

TEST_F(CameraDownload, FailureLeavesTheExistingFileByteForByte)
{
    for (const char* path : {"/cmd/broken", "/cmd/drop", "/cmd/missing", "/cmd/forbidden"}) {
        SCOPED_TRACE(path);
        std::string received = "x";
        EXPECT_FALSE(cam->GetFileHTTP(plain->Url(path), "", "", &received, target, true));
        EXPECT_EQ(received, "x");
        EXPECT_EQ(FileText(), oldContents);
        EXPECT_EQ(FilesInDir(), 1u);
    }
    EXPECT_FALSE(cam->GetFileHTTP(digest->Url("/cmd/ok"), cUser, "wrong", nullptr, target, true));
    EXPECT_EQ(FileText(), oldContents);
}

TEST_F(CameraDownload, CompleteAnswerReplacesTheFile)
{
    std::string received;
    ASSERT_TRUE(cam->GetFileHTTP(digest->Url("/snapshot.jpg"), cUser, cPassword, &received, target, true));
    const std::string file = FileText();
    EXPECT_EQ(file, received);
    ASSERT_GT(file.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(file[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(file[1]), 0xD8);
    EXPECT_EQ(FilesInDir(), 1u);
    // Nothing to keep: the body is still read whole.
    EXPECT_TRUE(cam->GetFileHTTP(plain->Url("/cmd/ok"), "", "", nullptr, "", false));
}

} // namespace
