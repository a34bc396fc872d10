#include "lx/source/LxCamStreamThread.h"

#include "lx/net/LxAddress.h"
#include "lx/net/LxInetUtils.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/core/LxMessages.h"
#include "lx/source/LxCamera.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>

int LxPauseMSec(double FramePerSec)
{
    if (!(FramePerSec > 0) || !std::isfinite(FramePerSec)) return 0;
    const double r = std::nearbyint(1000.0 / FramePerSec);
    return r > 1e9 ? 1000000000 : static_cast<int>(r);
}

TLxCamStreamThread::TLxCamStreamThread(TLxCamera* ALxCamera, bool aCycleVideoImages, double FramePerSec,
                                       TLxCamProgressEvent aProgress, uint16_t aPort,
                                       const std::string& aPassword, const std::string& aUserName,
                                       const std::string& aURL, const std::string& aAgent)
    : FLive(ALxCamera->LiveReaderCounter()), LxCamera(ALxCamera), FTAgent(aAgent), FTURL(aURL),
      FTUserName(aUserName), FTPassword(aPassword), FCycleVideoImages(aCycleVideoImages),
      FTProgress(std::move(aProgress)), FTPort(aPort)
{
    SetFreeOnTerminate(true);
    FSleepMSec.store(LxPauseMSec(FramePerSec));
    FTemplate = LxCamera->TemplateSettings();
    FProxyText = LxCamera->ProxyProperty().ProxyText();
    FProxyUser = LxCamera->ProxyProperty().Username();
    FProxyPassword = LxCamera->ProxyProperty().Password();
    FMJPEGTimeOut = LxCamera->MJPEGTimeOut();
    FRTSPTimeOut = LxCamera->SearchRTSPTimeOut();
    FFallbackToBuiltIn = LxCamera->VideoFormat() == TLxVideoFormat::lxvfMJPEG;
    FFirstPictureTimeOut = LxCamera->FirstPictureTimeOut();
    FStallTimeOut = LxCamera->StallTimeOut();
    FDebugHandle = LxCamera->WindowHandle();

    const TLxFFMpegProperty& ff = LxCamera->FFMpegProperty();
    if (!aCycleVideoImages && IsFFMpegAvailable() && ff.UseFFMpeg()) {
        ffMPEG = std::make_unique<TLxMFFMPEG>(LxCamera);
        ff.ApplyTo(*ffMPEG);
        ffMPEG->UserName = LxCamera->UserName();
        ffMPEG->UserPassword = LxCamera->UserPassword();
        ffMPEG->HTTPPort = LxCamera->CameraPort();
        ffMPEG->RTSPPort = LxCamera->RTSPPort();
        ffMPEG->MaxPictureArea = LxCamera->MaxPicturePixels();
        // Installed before the start: the player's Abort raises state events on the
        // main thread while this thread plays.
        ffMPEG->OnChangeState = [this](TObject*, TLxFFMState State) { PlayerStateChanged(State); };
        ffMPEG->OnError = [](TObject*, int32_t, const std::string&) {};
        ffMPEG->OnNewImage = [this](TObject*, TLxMBitmap* img) { return NewImage(img); };
        ffMPEG->OnNewJpeg = [this](TObject*, const uint8_t* p, std::size_t n) { return NewJpeg(p, n); };
        // Converted at once to the size the views draw, as the JPEG road decodes.
        ffMPEG->WantedSize = [this](int& W, int& H) {
            const TLxGetData* data = LxCamera->GetData();
            return data != nullptr && data->Decode->paint->WantedPictureSize(W, H);
        };
    }
}

void TLxCamStreamThread::PlayerStateChanged(TLxFFMState State)
{
    if (State == TLxFFMState::lxffmsStarting) {
        // An abort that came before the player started: interrupt the open.
        if (FTAbort.load()) ffMPEG->Aborting.store(true);
    } else if (State == TLxFFMState::lxffmsPlaying) {
        if (!IsMainThread()) Synchronize([this] { DoStartVideoStream(); });
    } else if (State == TLxFFMState::lxffmsStopping || State == TLxFFMState::lxffmsError) {
        Synchronize([this] { DoStopped(); });
    }
}

void TLxCamStreamThread::AfterExecute()
{
    // The main thread may still be inside Abort, waiting for the player to stop
    // (and serving main-thread calls meanwhile): the object must outlive that.
    while (FAbortCalls.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TLxBaseThread::AfterExecute();
}

TLxCamStreamThread::~TLxCamStreamThread() = default;

TLxCamStreamThread::TLiveCount::TLiveCount(std::shared_ptr<std::atomic<int>> Counter) : N(std::move(Counter))
{
    N->fetch_add(1);
}

TLxCamStreamThread::TLiveCount::~TLiveCount()
{
    N->fetch_sub(1);
    WakeMainThread();
}

void TLxCamStreamThread::Abort()
{
    struct TBusy
    {
        std::atomic<int>& N;
        explicit TBusy(std::atomic<int>& n) : N(n) { N.fetch_add(1); }
        ~TBusy() { N.fetch_sub(1); }
    } busy(FAbortCalls);
    TLxBaseThread::Abort();
    FTAbort.store(true);
    FOnChangeIndexURL = nullptr;
    {
        std::lock_guard<std::mutex> lock(FInetLock);
        if (FInetAbort) FInetAbort->store(true);
    }
    if (ffMPEG) {
        FNewImageOn.store(false);
        ffMPEG->Abort();
    }
}

void TLxCamStreamThread::SetFramePerSec(double Value)
{
    FSleepMSec.store(LxPauseMSec(Value));
}

bool TLxCamStreamThread::PaceRetry(TLxRetryReason Reason)
{
    return TLxRetryPacer::Wait(FPacer.Failed(Reason), [this] { return Stopped(); });
}

void TLxCamStreamThread::ReportError(const std::string& Text)
{
    FErrorShown = !Text.empty();
    LxCamera->SetLastError(Text);
}

void TLxCamStreamThread::AttachInet(PInet h)
{
    std::lock_guard<std::mutex> lock(FInetLock);
    FInetAbort = h ? InetAbortFlag(h) : nullptr;
    if (FInetAbort && FTAbort.load()) FInetAbort->store(true);
}

void TLxCamStreamThread::DetachInet()
{
    std::lock_guard<std::mutex> lock(FInetLock);
    FInetAbort.reset();
}

void TLxCamStreamThread::PrepareStream()
{
    // The camera re-armed the pipeline before it started this thread (main
    // thread); only the result is reset here.
    FTResult.store(false);
}

namespace {

// Another attempt mends what a live source can recover from by itself (a reboot,
// a restart, a passing overload, a silent stream); a wrong address, refused
// credentials or a missing protocol stay as they are.
bool RetryReasonOf(const TLxFFMEnd& End, TLxRetryReason& Reason)
{
    switch (End.Failure) {
    case TLxFFMFailure::lxfffRefused:
        Reason = TLxRetryReason::Refused;
        return true;
    case TLxFFMFailure::lxfffTimedOut:
    case TLxFFMFailure::lxfffStalled:
    case TLxFFMFailure::lxfffEnded:
    case TLxFFMFailure::lxfffServerError:
    case TLxFFMFailure::lxfffIOError:
    // A live source may briefly describe itself without a decodable video stream
    // while it starts (no key picture yet).
    case TLxFFMFailure::lxfffNoVideo:
        Reason = TLxRetryReason::BadAnswer;
        return true;
    case TLxFFMFailure::lxfffNone:
    case TLxFFMFailure::lxfffRejected:
    case TLxFFMFailure::lxfffUnsupported:
        return false;
    }
    return false;
}

// A network stream, not a file (which ends for good).
bool IsNetworkAddress(const std::string& Address)
{
    const size_t colon = Address.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    std::string scheme = Address.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme != "file";
}

} // namespace

std::string AddressScheme(const std::string& url)
{
    const size_t mark = url.find("://");
    if (mark == std::string::npos || mark == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return {};
    for (size_t i = 0; i < mark; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return LowerCase(url.substr(0, mark));
}

bool TLxCamStreamThread::PlayFFMpeg()
{
    if (FTURL.empty() || !ffMPEG) return false;
    TLxMFFMPEG& p = *ffMPEG;
    const std::string address = ExpandURLTemplate(FTemplate, FTURL);
    p.UserName = FTemplate.UserName;
    p.UserPassword = FTemplate.UserPassword;
    p.HTTPPort = FTemplate.CameraPort;
    p.RTSPPort = FTemplate.RTSPPort;
    p.SetStreamTimeOuts(FFirstPictureTimeOut, FStallTimeOut);
    const bool network = IsNetworkAddress(address);
    // A port no road can reach is refused here, before FFmpeg parses it and logs
    // its own complaint beside this one.
    if (network) {
        if (const std::string problem = AddressAuthorityProblem(address); !problem.empty()) {
            ReportError(problem);
            return false;
        }
    }
    bool played = false;
    while (!Stopped()) {
        // The player completes the address in place.
        p.filename = address;
        FNewImageOn.store(true);
        FFMpegOpens.fetch_add(1);
        p.PlayVideoStream();
        const TLxFFMEnd& end = p.LastEnd();
        played = played || end.Pictures > 0;
        if (Stopped() || end.Failure == TLxFFMFailure::lxfffNone) break;
        // A snapshot address answers one picture per request. The built-in reader
        // asks for the next at the camera's rate on a kept connection, where FFmpeg
        // would open and probe a new input for each, a few per second at most.
        if (FSnapshotToBuiltIn && end.SingleJpeg && end.Failure == TLxFFMFailure::lxfffEnded && played) {
            FSnapshotAddress = true;
            return false;
        }
        ReportError(end.Text);
        if (!played && FFallbackToBuiltIn) return false;
        TLxRetryReason reason = TLxRetryReason::BadAnswer;
        if (!network || end.IsFile || !RetryReasonOf(end, reason)) {
            // A file that played to its end has done what it was asked.
            if (end.IsFile && end.Failure == TLxFFMFailure::lxfffEnded && played) FTResult.store(true);
            return played;
        }
        if (!PaceRetry(reason)) break;
    }
    return true;
}

bool TLxCamStreamThread::NewImage(TLxMBitmap* img)
{
    if (Stopped() || !FNewImageOn.load()) return false;
    if (!LxCamera->GetData()) return false;
    // The stream plays: the next failure is paced from the start again.
    FPacer.Succeeded();
    if (FErrorShown) ReportError({});
    if (!LxCamera->HasConsumers()) return true;
    try {
        if (img) LxCamera->CamDrawImage(*img, ffMPEG ? ffMPEG->FullPicture() : TLxFullPicture{});
        if (FTProgress) Synchronize([this] { DoProgress(); });
    } catch (...) {
        // A failing picture or handler costs only this picture.
    }
    return true;
}

bool TLxCamStreamThread::NewJpeg(const uint8_t* Data, std::size_t Size)
{
    if (Stopped() || !FNewImageOn.load()) return false;
    TLxGetData* data = LxCamera->GetData();
    if (!data) return false;
    FPacer.Succeeded();
    if (FErrorShown) ReportError({});
    // The player announced the start already: the decode stage must not do it again.
    data->Decode->isStartVideo.store(true);
    data->CopyFromBuffer(Data, Size);
    if (FTProgress) Synchronize([this] { DoProgress(); });
    return true;
}

void TLxCamStreamThread::DoStartVideoStream()
{
    LxCamera->DoStartVideoStream();
}

void TLxCamStreamThread::DoStopped()
{
    FNewImageOn.store(false);
}

void TLxCamStreamThread::DoProgress()
{
    if (FTProgress) FTProgress(this, BytesReaded.load());
}

void TLxCamStreamThread::DoChangeIndex()
{
    if (FOnChangeIndexURL) FOnChangeIndexURL(this);
}

void TLxCamStreamThread::StopIfNothingDecoded()
{
    TLxGetData* data = LxCamera->GetData();
    if (data && !data->Decode->isStartVideo.load()) {
        if (ffMPEG)
            Synchronize([this] { DoStopped(); });
        else
            data->StopThread();
    }
}

void TLxCamStreamThread::PostDebugData(int64_t Count)
{
    if (FDebugHandle == 0 || !LxCamera->HasDebugDataRead()) return;
    PostTextMessage(FDebugHandle, HostName, static_cast<uintptr_t>(Count));
}
