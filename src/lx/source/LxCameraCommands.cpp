// The camera's command requests: the text request, the download, the command
// thread starter and its end handlers.
#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamCommandThread.h"
#include "lx/source/LxCamDetect.h"
#include "lx/source/LxCamera.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// A text answer past this is not a parameter page (a stream, say): no answer.
constexpr size_t cMaxTextAnswer = 1u << 20;

// The whole answer of a text request must arrive within this.
uint32_t TextDeadlineMs(TLxTimeOut TimeOut)
{
    const TLxTimeOutValues& v = TimeOutValues(TimeOut);
    return static_cast<uint32_t>(v.cLXINET_CONNECT_TIMEOUT + 4 * v.cLXINET_WAIT_RECV);
}

// Runs Work on a helper thread; the main thread meanwhile serves queued calls
// (readers must never stall behind a command) and ends the request when the
// camera is aborted. Elsewhere Work runs on the calling thread.
template <typename F> void RunServingMainThread(const TLxCamera& Camera, TLxCamRequest& Request, F Work)
{
    if (!IsMainThread()) {
        Work();
        return;
    }
    std::atomic<bool> done{false};
    std::thread helper([&] {
        Work();
        done.store(true);
        WakeMainThread();
    });
    ServeUntil(
        [&] {
            if (Camera.IsAbort()) Request.Abort();
            return done.load();
        },
        LxInfinite);
    helper.join();
}

bool HasHost(const std::string& URL)
{
    std::string host;
    std::string path;
    uint16_t port = 0;
    SplitURL(URL, &host, &path, 80, port);
    return !host.empty();
}

// Text of a block up to its first zero byte.
std::string BlockText(const char* Block, uint32_t N)
{
    size_t len = 0;
    while (len < N && Block[len] != '\0')
        ++len;
    return std::string(Block, len);
}

// A download's temporary file beside its target, made afresh (never an
// existing name or a link planted there), renamed over the target only once
// the whole body is on disk; removed otherwise.
class TLxDownloadFile
{
  public:
    TLxDownloadFile() = default;
    TLxDownloadFile(const TLxDownloadFile&) = delete;
    TLxDownloadFile& operator=(const TLxDownloadFile&) = delete;
    ~TLxDownloadFile()
    {
        if (FFd >= 0) ::close(FFd);
        if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
    }

    bool Create(const std::string& Target)
    {
        FTarget = Target;
        const std::filesystem::path target(Target);
        const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
        std::string name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        // mkostemp: O_CREAT | O_EXCL, mode 0600; a name that exists (a link
        // included) is never opened.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        FFd = fd;
        FTemporary = name;
        // The mode a newly written file of the user gets.
        ::fchmod(FFd, 0644 & ~ProcessUmask());
        return true;
    }

    bool Write(const char* Data, size_t Count)
    {
        while (Count > 0) {
            const ssize_t n = ::write(FFd, Data, Count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            Data += n;
            Count -= static_cast<size_t>(n);
        }
        return true;
    }

    // On disk, then renamed over the target: a link at the target's name is
    // replaced, never written through.
    bool Commit()
    {
        if (::fsync(FFd) != 0) return false;
        const int fd = FFd;
        FFd = -1;
        if (::close(fd) != 0) return false;
        if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) return false;
        FTemporary.clear();
        const std::filesystem::path target(FTarget);
        const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return true;
    }

  private:
    // The umask without changing it (umask(2) would, for every thread at once).
    static mode_t ProcessUmask()
    {
        std::FILE* f = std::fopen("/proc/self/status", "re");
        if (!f) return 022;
        char line[256];
        unsigned mask = 022;
        while (std::fgets(line, sizeof(line), f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(f);
        return static_cast<mode_t>(mask & 0777);
    }

    std::string FTarget;
    std::string FTemporary; // empty once renamed
    int FFd = -1;
};

} // namespace

std::string TLxCamera::ExecuteStr(const std::string& AURL, bool)
{
    if (CountLockCommands != 0 || FDeviceType != TLxDeviceType::lxdtIPCamera || AURL.empty() ||
        !HasHost(AURL))
        return {};
    TLxCamRequest request(CamRequestParams(*this));
    const uint32_t deadline = TextDeadlineMs(FSearchHTTPTimeOut);
    const TLxWndHandle debugHandle = HasDebugDataRead() ? FWindowHandleValue : 0;
    std::string result;
    bool ok = false;
    RunServingMainThread(*this, request, [&] {
        uint32_t status = 0;
        const uint32_t started = GetTick();
        // The body of a refusal, an error page or an unfollowed redirect is no answer.
        if (!request.Send(AURL, status) || !IsSuccessStatus(status)) return;
        const std::string host = request.Host();
        char block[4097];
        uint32_t n = 0;
        while (request.Read(block, sizeof(block), n) && n > 0) {
            result += BlockText(block, n);
            if (debugHandle != 0) PostTextMessage(debugHandle, host, n);
            if (result.size() > cMaxTextAnswer || GetTick() - started > deadline) return;
            if (FindNoCase(result, "404 not found") != std::string::npos) break;
        }
        ok = !request.Aborted();
    });
    return ok ? result : std::string();
}

bool TLxCamera::GetFileHTTP(const std::string& AURL, const std::string& User, const std::string& Pwd,
                            std::string* ReceiveStream, const std::string& ToFileName, bool ToFile)
{
    if (AURL.empty() || !HasHost(AURL) || ApplicationTerminated() || (ToFile && ToFileName.empty()))
        return false;
    TLxCamRequestParams params = CamRequestParams(*this);
    params.User = User;
    params.Password = Pwd;
    TLxCamRequest request(params);
    const TLxWndHandle debugHandle = HasDebugDataRead() ? FWindowHandleValue : 0;
    // Only the caller's stream keeps the body; a file gets it block by block.
    std::string body;
    bool ok = false;
    RunServingMainThread(*this, request, [&] {
        uint32_t status = 0;
        if (!request.Send(AURL, status) || !IsSuccessStatus(status)) return;
        const std::string host = request.Host();
        TLxDownloadFile file;
        if (ToFile && !file.Create(ToFileName)) return;
        bool written = true;
        uint64_t received = 0;
        char block[4096];
        uint32_t n = 0;
        bool ended = false;
        while (!ApplicationTerminated()) {
            if (!request.Read(block, sizeof(block), n)) break;
            if (n == 0) {
                ended = true;
                break;
            }
            received += n;
            if (debugHandle != 0) PostTextMessage(debugHandle, host, n);
            if (ReceiveStream) body.append(block, n);
            if (ToFile && !file.Write(block, n)) {
                written = false;
                break;
            }
        }
        ok = ended && written && request.BodyComplete() && received > 0 && !request.Aborted();
        // The user's file is replaced only by a complete answer.
        if (ToFile && ok) ok = file.Commit();
    });
    if (ok && ReceiveStream) ReceiveStream->append(body);
    return ok;
}

bool TLxCamera::StartCommand(const std::string& AURL, TLxCamCommand Cmd, TLxCommandEndHandler EndHandler,
                             const std::string& AURL2)
{
    if (CountLockCommands != 0 || FDeviceType != TLxDeviceType::lxdtIPCamera) return false;
    LockCommands();
    TLxCamCommandThread* thread = nullptr;
    try {
        thread = new TLxCamCommandThread(this, true, Cmd, FCameraPort, FUserPassword, FUserName, AURL, AURL2,
                                         FAgent);
    } catch (...) {
        UnlockCommands();
        throw;
    }
    FThreadExecute = thread;
    FCommandLockOwner = thread;
    // Whatever the end handler does, the lock of this command is given up.
    thread->OnTerminate = [this, EndHandler, thread](TObject* Sender) {
        const int before = CountLockCommands;
        if (EndHandler)
            EndHandler(Sender);
        else
            CommandDone(Sender);
        if (FCommandLockOwner == Sender) {
            FCommandLockOwner = nullptr;
            if (CountLockCommands == before && !FDestroying) UnlockCommands();
        }
        // A thread that frees itself is gone after this handler.
        if (thread->FreeOnTerminate() && FThreadExecute == thread) FThreadExecute = nullptr;
    };
    const bool wait = FCommandMode == TLxSendMode::lxsmWait;
    if (wait) thread->SetFreeOnTerminate(false);
    StartThread(thread);
    if (!wait) return true;

    while (!thread->Ended())
        ServeUntil([thread] { return thread->Ended(); }, 1000);
    const bool result = thread->FTResult.load();
    if (FThreadExecute == thread) FThreadExecute = nullptr;
    delete thread;
    return result;
}

void TLxCamera::ReleaseCommandLock(TObject* Thread)
{
    if (FCommandLockOwner != Thread) return;
    FCommandLockOwner = nullptr;
    UnlockCommands();
}

void TLxCamera::CommandDone(TObject* Thread)
{
    auto* thread = dynamic_cast<TLxCamCommandThread*>(Thread);
    if (FDestroying) {
        if (thread && thread == FThreadExecute) FThreadExecute = nullptr;
        return;
    }
    if (!thread || thread != FThreadExecute) return;
    FResult = thread->FTResult.load();
    if (FCommandMode == TLxSendMode::lxsmNoWait) FThreadExecute = nullptr;
    ReleaseCommandLock(Thread);
}

void TLxCamera::ControlDone(TObject* Thread)
{
    auto* thread = dynamic_cast<TLxCamCommandThread*>(Thread);
    if (FDestroying) {
        if (thread && thread == FThreadExecute) FThreadExecute = nullptr;
        return;
    }
    if (!thread) return;
    FResult = thread->FTResult.load();
    if (FCommandMode == TLxSendMode::lxsmNoWait && thread == FThreadExecute) FThreadExecute = nullptr;
    ReleaseCommandLock(Thread);
    // Refreshing a Foscam camera's picture settings after a successful picture
    // command belongs to camera administration.
    if (OnMoved) OnMoved(this, FResult ? 0 : 1);
}

void TLxCamera::StopCommandThreads()
{
    if (FThreadExecute) {
        FThreadExecute->Abort();
        // Its termination handler clears the reference (CommandDone while
        // destroying); a waited-for command is freed by its StartCommand.
        WaitThreadReference(FThreadExecute, 1000, true);
    }
    if (FThreadSearch) {
        FThreadSearch->Abort();
        WaitThreadReference(FThreadSearch, 1000, true);
    }
}
