// Camera command requests against lxcamsim: commands in wait and no-wait mode,
// the text request and the download, the command lock.
#include "LxSourceTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/source/LxCamCommandThread.h"
#include "lx/source/LxCamDetect.h"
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

// Final statuses of the status table: /status/CODE answers CODE with a body
// that looks like pictures (none for 204).
const int cStatuses[] = {200, 202, 204, 301, 402, 403, 404, 429, 500, 502, 503, 504};

// Bytes of the large download (/big).
constexpr uint64_t cBigBytes = 200ull << 20;

// Paths of the simulated camera's command pages.
std::vector<std::string> ReplyOptions()
{
    std::vector<std::string> o = {
        "--quiet",
        "--reply=/cmd/ok=200:done",
        "--reply=/cmd/forbidden=403:forbidden",
        "--reply=/cmd/broken=500:broken",
        "--reply=/cmd/drop=drop",
        "--reply=/param.cgi=200:<CGI_Result><streamType>1</streamType></CGI_Result>",
        "--reply-bytes=/big=" + std::to_string(cBigBytes),
        "--reply-bytes=/mid=" + std::to_string(cBigBytes / 8)};
    for (int code : cStatuses)
        o.push_back("--reply=/status/" + std::to_string(code) + "=" + std::to_string(code) +
                    (code == 204 ? "" : ":Content-Type: image/jpeg"));
    return o;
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

TEST_F(CameraDownload, LinksAtTheTargetOrAnOldTemporaryNameAreNeverWrittenThrough)
{
    // Files of someone else that links in a shared folder point at.
    const std::filesystem::path victims = dir / "victims";
    std::filesystem::create_directories(victims);
    const std::string victimText = "not yours";
    const std::vector<std::filesystem::path> links = {target, target + ".part" + std::to_string(::getpid()),
                                                      target + ".tmp", target + ".part"};
    std::filesystem::remove(target);
    for (size_t i = 0; i < links.size(); ++i) {
        const std::filesystem::path victim = victims / ("v" + std::to_string(i));
        std::ofstream(victim, std::ios::binary) << victimText;
        std::filesystem::create_symlink(victim, links[i]);
    }
    auto victimsUntouched = [&] {
        for (size_t i = 0; i < links.size(); ++i) {
            std::ifstream in(victims / ("v" + std::to_string(i)), std::ios::binary);
            if (std::string(std::istreambuf_iterator<char>(in), {}) != victimText) return false;
        }
        return true;
    };

    // A failed download leaves the link at the target as it was.
    EXPECT_FALSE(cam->GetFileHTTP(plain->Url("/cmd/broken"), "", "", nullptr, target, true));
    EXPECT_TRUE(victimsUntouched());
    EXPECT_TRUE(std::filesystem::is_symlink(target));

    // A complete one replaces the link itself with the file.
    ASSERT_TRUE(cam->GetFileHTTP(plain->Url("/cmd/ok"), "", "", nullptr, target, true));
    EXPECT_TRUE(victimsUntouched());
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(FileText(), "done");
    // The links and the victims' folder: no temporary file is left behind.
    EXPECT_EQ(FilesInDir(), links.size() + 1);
    // A file the user could have written: the umask applies, nothing more.
    const auto perms = std::filesystem::status(target).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::owner_all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(perms & (std::filesystem::perms::others_write | std::filesystem::perms::group_write),
              std::filesystem::perms::none);
}

// VmHWM and VmRSS of this process, in kB.
long StatusKb(const char* Field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string name = std::string(Field) + ":";
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    return -1;
}

// How far the peak resident size of this process grows while Work runs, in kB.
// The peak is reset to the present size first (Linux 4.0 on).
template <typename F> long PeakGrowthKb(F Work)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS");
    if (before <= 0 || StatusKb("VmHWM") > before + 1024) return -1; // the peak could not be reset
    Work();
    return StatusKb("VmHWM") - before;
}

TEST_F(CameraDownload, Slow_LargeDownloadGoesToTheFileNotToMemory)
{
    // The measure sees a body that is kept: the caller's stream holds it.
    std::string kept;
    const long keptGrowth =
        PeakGrowthKb([&] { EXPECT_TRUE(cam->GetFileHTTP(plain->Url("/mid"), "", "", &kept, target, true)); });
    EXPECT_EQ(kept.size(), cBigBytes / 8);
    EXPECT_GE(keptGrowth, static_cast<long>(cBigBytes / 8 / 1024));
    kept = std::string();

    bool ok = false;
    const long grown =
        PeakGrowthKb([&] { ok = cam->GetFileHTTP(plain->Url("/big"), "", "", nullptr, target, true); });
    ASSERT_TRUE(ok);
    std::printf(
        "download of %llu MiB: peak resident size grew by %ld kB (%ld kB with a kept body of %llu MiB)\n",
        static_cast<unsigned long long>(cBigBytes >> 20), grown, keptGrowth,
        static_cast<unsigned long long>(cBigBytes >> 23));
    ASSERT_GE(grown, 0) << "the peak could not be reset";
    EXPECT_LT(grown, 50 * 1024);
    EXPECT_EQ(std::filesystem::file_size(target), cBigBytes);
    // Spot checks of the generated bytes (byte i is i mod 251).
    std::ifstream in(target, std::ios::binary);
    for (uint64_t at : {uint64_t{0}, uint64_t{65535}, cBigBytes / 2 + 7, cBigBytes - 1}) {
        in.seekg(static_cast<std::streamoff>(at));
        EXPECT_EQ(in.get(), static_cast<int>(at % 251)) << at;
    }
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(CameraCommands, DebugRecordsNameTheHostTheRequestWentTo)
{
    // The camera's own host setting names another machine.
    cam->SetCameraHost("cam.invalid");
    std::vector<std::pair<int64_t, std::string>> records;
    cam->Set_DebugDataRead(
        [&](TObject*, int64_t Size, const std::string& Text) { records.emplace_back(Size, Text); });
    EXPECT_EQ(cam->ExecuteStr(plain->Url("/cmd/ok")), "done");
    ASSERT_TRUE(RunUntil([&] { return !records.empty(); }, 5000));
    std::string received;
    ASSERT_TRUE(cam->GetFileHTTP(plain->Url("/param.cgi"), "", "", &received, "", false));
    ASSERT_TRUE(RunUntil([&] { return records.size() >= 2; }, 5000));
    cam->Set_DebugDataRead(nullptr);
    int64_t bytes = 0;
    for (const auto& [size, text] : records) {
        EXPECT_EQ(text, plain->Host());
        bytes += size;
    }
    EXPECT_EQ(bytes, static_cast<int64_t>(std::string("done").size() + received.size()));
}

// What each caller decides on each final status: the command (and OnMoved),
// the text request, a detection probe of the address and the download. Only
// 2xx succeeds; a 3xx that is not followed, 4xx and 5xx are failures whatever
// the body; a 504 holds the probe back a second before the search goes on.
struct TStatusCase
{
    int Code;         // /status/CODE
    bool Digest;      // 401 first, then CODE after the credentials
    bool Command;     // command result (OnMoved 0) or failure (OnMoved 1)
    const char* Text; // ExecuteStr's answer
    bool Found;       // a detection probe counts a camera there
    bool File;        // GetFileHTTP replaces the file
};

const TStatusCase cStatusCases[] = {
    {200, false, true, "Content-Type: image/jpeg", true, true},
    {202, false, true, "Content-Type: image/jpeg", true, true},
    {204, false, true, "", false, false},  // a command needs no body; a download does
    {301, false, false, "", false, false}, // no Location: not followed
    {200, true, true, "Content-Type: image/jpeg", true, true},
    {402, false, false, "", false, false},
    {403, false, false, "", false, false},
    {404, false, false, "", false, false},
    {429, false, false, "", false, false},
    {500, false, false, "", false, false},
    {502, false, false, "", false, false},
    {503, false, false, "", false, false},
    {504, false, false, "", false, false},
};

class CameraStatuses : public CameraDownload
{
};

TEST_F(CameraStatuses, Slow_EachCallerJudgesTheFinalStatusByItsClass)
{
    cam->SetCommandMode(TLxSendMode::lxsmWait);
    const TLxCamSearchSettings search = CamSearchSettings(*cam);
    for (const TStatusCase& c : cStatusCases) {
        SCOPED_TRACE(std::to_string(c.Code) + (c.Digest ? " after 401" : ""));
        const std::string url = (c.Digest ? digest : plain)->Url("/status/" + std::to_string(c.Code));

        moved.clear();
        EXPECT_EQ(
            cam->StartCommand(url, TLxCamCommand::lxcmdMoveLeft, [this](TObject* t) { cam->ControlDone(t); }),
            c.Command);
        EXPECT_EQ(moved, std::vector<int32_t>{c.Command ? 0 : 1});

        EXPECT_EQ(cam->ExecuteStr(url), c.Text);

        TIsCamDeviceThread probe(search, TLxCamFormat{{TLxCameraType::lxctAxis}, "model", "MJPEG", url}, 0);
        const uint32_t t0 = GetTick();
        StartThread(&probe);
        probe.WaitFor(LxInfinite);
        const uint32_t took = GetTick() - t0;
        EXPECT_EQ(probe.FTResult.load(), c.Found);
        if (c.Code == 504) {
            EXPECT_GE(took, 990u); // the pause after a gateway time-out
        }

        std::string received;
        EXPECT_EQ(cam->GetFileHTTP(url, cUser, cPassword, &received, target, true), c.File);
        EXPECT_EQ(FileText(), c.File ? std::string(c.Text) : oldContents);
        EXPECT_EQ(received, c.File ? std::string(c.Text) : std::string());
        EXPECT_EQ(FilesInDir(), 1u);
        std::ofstream(target, std::ios::binary) << oldContents;
    }
}

} // namespace
