// The camera's command requests: the text request, the download, the command
// thread starter and its end handlers.
#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamCommandThread.h"
#include "lx/source/LxCamDetect.h"
#include "lx/source/LxCamera.h"

#include <unistd.h>

#include <cstdio>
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

} // namespace

std::string TLxCamera::ExecuteStr(const std::string& AURL, bool)
{
    if (CountLockCommands != 0 || FDeviceType != TLxDeviceType::lxdtIPCamera || AURL.empty() ||
        !HasHost(AURL))
        return {};
    TLxCamRequest request(CamRequestParams(*this));
    const uint32_t deadline = TextDeadlineMs(FSearchHTTPTimeOut);
    const TLxWndHandle debugHandle = HasDebugDataRead() ? FWindowHandleValue : 0;
    const std::string host = ExtractCameraHost();
    std::string result;
    bool ok = false;
    RunServingMainThread(*this, request, [&] {
        uint32_t status = 0;
        const uint32_t started = GetTick();
        if (!request.Send(AURL, status) || status >= 400) return;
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
    const std::string host = ExtractCameraHost();
    // The user's file is replaced only by a complete answer.
    const std::string temporary = ToFileName + ".part" + std::to_string(getpid());
    std::string body;
    bool ok = false;
    RunServingMainThread(*this, request, [&] {
        uint32_t status = 0;
        if (!request.Send(AURL, status) || !IsSuccessStatus(status)) return;
        FILE* file = nullptr;
        if (ToFile && !(file = std::fopen(temporary.c_str(), "wb"))) return;
        bool written = true;
        char block[4096];
        uint32_t n = 0;
        bool ended = false;
        while (!ApplicationTerminated()) {
            if (!request.Read(block, sizeof(block), n)) break;
            if (n == 0) {
                ended = true;
                break;
            }
            if (debugHandle != 0) PostTextMessage(debugHandle, host, n);
            body.append(block, n);
            if (file && std::fwrite(block, 1, n, file) != n) written = false;
        }
        if (file && std::fclose(file) != 0) written = false;
        ok = ended && written && request.BodyComplete() && !body.empty() && !request.Aborted();
        if (file) {
            if (ok && std::rename(temporary.c_str(), ToFileName.c_str()) != 0) ok = false;
            if (!ok) std::remove(temporary.c_str());
        }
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
