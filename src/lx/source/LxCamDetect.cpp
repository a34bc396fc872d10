/*
 * Searches for a camera's stream address by trying the rows of a format table. IsCamDevices starts
 * a TIsCamDevicesThread, whose Execute keeps up to Slots probe threads running; a probe expands
 * its row's template and tests the address over HTTP or RTSP. Collect keeps the successful probe
 * with the lowest row index, and FSlotsLock guards the probe list against Abort from other
 * threads. SearchDone then takes the result over into the camera on the main thread, stops the
 * animation and tells the viewers.
 */
#include "lx/source/LxCamDetect.h"

#include "lx/net/LxInetPool.h"
#include "lx/net/LxInetRtsp.h"
#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamText.h"
#include "lx/source/LxCamera.h"
#include "lx/source/LxIPCamList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr size_t cNone = static_cast<size_t>(-1);

// The first block of an answer shows a picture stream or a picture.
bool LooksLikePictures(const uint8_t* Block, uint32_t N)
{
    if (N == 0) return false;
    size_t len = 0;
    while (len < N && Block[len] != 0)
        ++len;
    // The text ends at the first zero byte; the marker scan further down covers the whole block.
    const std::string text = LowerCase(std::string_view(reinterpret_cast<const char*>(Block), len));
    // Tested first, since a server may send a not-found page with a success status.
    if (text.find("404 not found") != std::string::npos ||
        text.find("404 file not found") != std::string::npos)
        return false;
    if (text.find("image/jpeg") != std::string::npos) return true;
    // FF D8 opens a JPEG and FF D9 closes one, so a block that starts in the middle of a picture
    // can still match.
    for (uint32_t i = 0; i + 1 < N; ++i)
        if (Block[i] == 0xFF && (Block[i + 1] == 0xD8 || Block[i + 1] == 0xD9)) return true;
    return false;
}

bool WantsRTSP(const std::string& Address)
{
    return LowerCase(Address).find("rtsp://") != std::string::npos;
}

bool WantsHTTP(const std::string& Address)
{
    return LowerCase(Address).find("http://") != std::string::npos;
}

} // namespace

// Copies what the probes need, so that they work from the settings and not from the camera. The
// credentials are percent-encoded for use inside an address. Slots is held between 1 and
// DefaultMaxConnect(): a setting of 8 with a maximum of 6 gives 6.
TLxCamSearchSettings CamSearchSettings(const TLxCamera& Camera)
{
    TLxCamSearchSettings s;
    s.Template = Camera.TemplateSettings();
    s.Template.UserName = PercentEncode(Camera.UserName());
    s.Template.UserPassword = PercentEncode(Camera.UserPassword());
    s.Http = CamRequestParams(Camera);
    s.Http.TimeOut = Camera.MJPEGTimeOut();
    s.RTSPTimeOut = Camera.SearchRTSPTimeOut();
    s.RTSPPort = Camera.RTSPPort();
    // 0 means one probe at a time, not a search that never places one.
    s.Slots = std::clamp<int>(Camera.MaxCameraSearchThreadCount(), 1, std::max(1, DefaultMaxConnect()));
    return s;
}

// Judges the address by a single read of at most 4096 bytes. Status is handed back on failure too,
// because the probe's Execute looks for 504 in it.
bool ProbeHTTPStream(const TLxCamSearchSettings& Settings, const std::string& Address,
                     const std::shared_ptr<std::atomic<bool>>& AbortFlag, uint32_t& Status)
{
    Status = 0;
    TLxCamRequest request(Settings.Http, AbortFlag);
    // 402, 429, 5xx and an unfollowed 3xx are no camera, whatever their body.
    if (!request.Send(Address, Status) || !IsSuccessStatus(Status)) return false;
    uint8_t block[4096];
    uint32_t n = 0;
    const bool found =
        request.Read(block, sizeof(block), n) && LooksLikePictures(block, n) && !request.Aborted();
    return found;
}

bool ProbeRTSPStream(const TLxCamSearchSettings& Settings, const std::string& Address,
                     const std::shared_ptr<std::atomic<bool>>& AbortFlag)
{
    std::string host;
    std::string path;
    uint16_t port = Settings.RTSPPort != 0 ? Settings.RTSPPort : 554;
    SplitURL(Address, &host, &path, 554, port);
    if (host.empty() || AbortFlag->load()) return false;
    PInet s = InetOpen(Settings.Http.Agent);
    if (!s) return false;
    s->Abort = AbortFlag;
    InetSetTimeOut(s, Settings.RTSPTimeOut);
    bool found = false;
    PInet c = RtspConnect(s, host, port, Settings.Http.Password, Settings.Http.User, path);
    if (c) {
        // RtspRequest answers a challenge with the credentials itself.
        if (RtspRequest(c, "OPTIONS") && RtspRequest(c, "DESCRIBE"))
            found = c->LastStatus == 200 && !AbortFlag->load();
        InetCloseHandle(c);
    }
    InetCloseHandle(s);
    return found;
}

// --- One probe ---------------------------------------------------------------

TIsCamDeviceThread::TIsCamDeviceThread(const TLxCamSearchSettings& Settings, const TLxCamFormat& Entry,
                                       size_t AIndex)
    : URL(Entry.URL), Models(Entry.Model), Devices(Entry.Device), Index(AIndex), FSettings(Settings)
{
}

// Execute uses members of this class, which are gone by the time the base destructor runs, so the
// thread has to end here.
TIsCamDeviceThread::~TIsCamDeviceThread()
{
    Abort();
    WaitFor(LxInfinite);
}

void TIsCamDeviceThread::Abort()
{
    // Execute tests FTAbort, while FAbortFlag is shared with the request or session, so that the
    // network side can see the abort too.
    FTAbort.store(true);
    FAbortFlag->store(true);
}

void TIsCamDeviceThread::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    URL = ExpandURLTemplate(FSettings.Template, URL);
    bool found = false;
    // An address with neither scheme counts as not found. After a 504 the probe sleeps up to 50 x
    // 20 ms = 1 s and keeps its slot meanwhile.
    if (WantsHTTP(URL)) {
        uint32_t status = 0;
        found = ProbeHTTPStream(FSettings, URL, FAbortFlag, status);
        // A gateway that timed out is given a moment before the next probe.
        if (status == 504)
            for (int i = 0; i < 50 && !FTAbort.load() && !Terminated(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (WantsRTSP(URL)) {
        found = ProbeRTSPStream(FSettings, URL, FAbortFlag);
    }
    FTResult.store(found && !FTAbort.load() && !Terminated());
    IsState.store(TLxThreadState::lxtsFinish);
}

// --- The search ----------------------------------------------------------------

TIsCamDevicesThread::TIsCamDevicesThread(TLxCamera* AOwner, TLxVideoFormat AVideoFormat,
                                         TLxCameraTypes ACameraTypes)
    : FOwner(AOwner), CameraTypes(ACameraTypes), VideoFormat(AVideoFormat),
      FSettings(CamSearchSettings(*AOwner))
{
}

TIsCamDevicesThread::~TIsCamDevicesThread()
{
    Abort();
    WaitFor(LxInfinite);
}

void TIsCamDevicesThread::Abort()
{
    // The flag goes up first; a probe listed after this pass is aborted by Execute itself once it
    // sees Stopped().
    FTAbort.store(true);
    std::lock_guard<std::mutex> lock(FSlotsLock);
    for (auto& probe : IsCamDeviceThread)
        if (probe) probe->Abort();
}

void TIsCamDevicesThread::Collect(TIsCamDeviceThread& Probe, size_t& Best)
{
    // Probes end in any order and the lower row wins: with row 7 held, row 3 replaces it and row 9
    // is dropped.
    if (!Probe.FTResult.load() || (Best != cNone && Probe.Index >= Best)) return;
    Best = Probe.Index;
    URL = Probe.URL;
    Models = Probe.Models;
    Devices = Probe.Devices;
}

void TIsCamDevicesThread::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    const std::vector<TLxCamFormat>& table = CamFormatsFor(VideoFormat);
    const size_t slots = static_cast<size_t>(FSettings.Slots);
    size_t best = cNone;

    // Ends finished probes, taking their results; true when one ended.
    auto reap = [&] {
        // Ended probes are moved out under the lock but collected and destroyed outside it, so
        // their destructors do not hold up Abort.
        std::vector<std::unique_ptr<TIsCamDeviceThread>> ended;
        {
            std::lock_guard<std::mutex> lock(FSlotsLock);
            for (auto& probe : IsCamDeviceThread)
                if (probe->Ended()) ended.push_back(std::move(probe));
            std::erase(IsCamDeviceThread, nullptr);
        }
        for (auto& probe : ended)
            Collect(*probe, best);
        return !ended.empty();
    };

    for (size_t i = 0; i < table.size() && best == cNone && !Stopped(); ++i) {
        if ((table[i].Device * CameraTypes).Empty()) continue;
        // Wait for a free slot, visiting the running probes in turn.
        while (!Stopped() && best == cNone) {
            reap();
            TIsCamDeviceThread* oldest = nullptr;
            {
                std::lock_guard<std::mutex> lock(FSlotsLock);
                if (IsCamDeviceThread.size() < slots) break;
                // The pointer stays valid after the lock is released, because probes leave the
                // list only through reap, on this same thread.
                oldest = IsCamDeviceThread.front().get();
            }
            oldest->WaitFor(100);
        }
        if (Stopped() || best != cNone) break;
        auto probe = std::make_unique<TIsCamDeviceThread>(FSettings, table[i], i);
        TIsCamDeviceThread* started = probe.get();
        {
            std::lock_guard<std::mutex> lock(FSlotsLock);
            // Listed before it starts, so that Abort can reach it from its first moment.
            IsCamDeviceThread.push_back(std::move(probe));
        }
        StartThread(started);
    }

    // A later row cannot win over a found one; earlier rows still may.
    {
        std::lock_guard<std::mutex> lock(FSlotsLock);
        // With rows 3 to 6 running and 5 successful, 6 is aborted while 3 and 4 run on.
        for (auto& probe : IsCamDeviceThread)
            if (Stopped() || (best != cNone && probe->Index > best)) probe->Abort();
    }
    // Drains the list front first until the last probe is reaped. The stop is tested again in each
    // round, as it may come after the pass above.
    for (;;) {
        TIsCamDeviceThread* first = nullptr;
        {
            std::lock_guard<std::mutex> lock(FSlotsLock);
            if (IsCamDeviceThread.empty()) break;
            first = IsCamDeviceThread.front().get();
            if (Stopped())
                for (auto& probe : IsCamDeviceThread)
                    probe->Abort();
        }
        first->WaitFor(100);
        reap();
    }
    FTResult.store(best != cNone && !Stopped());
    IsState.store(TLxThreadState::lxtsFinish);
}

// --- The camera's side -------------------------------------------------------

bool TLxCamera::IsCamDevices(TLxCameraTypes CameraTypes, TLxCameraTypes& Devices, std::string& AURL,
                             std::string& Models)
{
    AURL.clear();
    Models.clear();
    // One search at a time.
    if (CountLockCommands != 0 || FDeviceType != TLxDeviceType::lxdtIPCamera || FThreadSearch) return false;
    ResetAbort();
    auto* thread = new TIsCamDevicesThread(this, FVideoFormat, CameraTypes);
    // The handler and FThreadSearch are both set before the start, because SearchDone ignores a
    // thread that is not FThreadSearch.
    thread->OnTerminate = [this](TObject* Sender) { SearchDone(Sender); };
    FThreadSearch = thread;
    StartSearchAnimation();
    if (FCommandMode == TLxSendMode::lxsmNoWait) {
        // The thread will delete itself, so the pointer must not be used after the start. The true
        // returned here means started, not found.
        thread->SetFreeOnTerminate(true);
        StartThread(thread);
        return true;
    }
    StartThread(thread);
    // Waiting for Ended rather than Finished lets SearchDone, which needs this thread, run before
    // the results are read.
    while (!thread->Ended())
        ServeUntil([thread] { return thread->Ended(); }, 1000);
    const bool found = thread->FTResult.load();
    if (found) {
        AURL = thread->URL;
        Models = thread->Models;
        Devices = thread->Devices;
    }
    if (FThreadSearch == thread) FThreadSearch = nullptr;
    delete thread;
    return found;
}

void TLxCamera::SearchDone(TObject* Thread)
{
    auto* thread = dynamic_cast<TIsCamDevicesThread*>(Thread);
    if (!thread || thread != FThreadSearch) return;
    if (FDestroying) {
        // During destruction just the pointer is dropped; neither viewers nor OnCommandStart are
        // called.
        FThreadSearch = nullptr;
        return;
    }
    ResetAbort();
    FResult = thread->FTResult.load();
    if (FResult) {
        FIPCameraTypes = thread->Devices;
        FURL = thread->URL;
        FAlias = thread->Models;
        // The address already holds host and port.
        FCameraHost.clear();
        FCameraPort = 0;
    }
    // A self-freeing thread is deleted after this handler returns. In the waiting mode
    // IsCamDevices still owns the thread and clears the pointer itself.
    if (thread->FreeOnTerminate()) FThreadSearch = nullptr;
    const int32_t status = FResult ? 0 : 1;
    StopSearchAnimation();
    for (TLxCamViewer* v : FCamViews)
        v->ViewerDoneSearchCamera(this, status);
    if (OnCommandStart) OnCommandStart(this, status);
}

void TLxCamera::StartSearchAnimation()
{
    FSearchFrameIco = 0;
    FSearchFrame2 = 0;
    for (TLxCamViewer* v : FCamViews)
        v->ViewerSearchCamera(this);
    if (!FWindowHandle) return;
    FWindowHandle->SetMsgTimer(cLxSearchTimerId);
    FWindowHandle->SetTimerInterval(cLxSearchTimerInterval);
    FWindowHandle->SetTimerEnabled(true);
}

void TLxCamera::StopSearchAnimation()
{
    // The timer is turned off only while it carries the search id, which leaves another use of it
    // alone.
    if (FWindowHandle && FWindowHandle->MsgTimer() == cLxSearchTimerId) FWindowHandle->SetTimerEnabled(false);
}

void TLxCamera::SearchTimer()
{
    if (FDestroying || !FThreadSearch) return;
    // The counters start at 0 and then cycle through 1 to 16 and 1 to 11, so the names run from
    // LXACAMANI_00 to LXACAMANI_15 and from LXACAMANI_201 to LXACAMANI_211.
    FSearchFrameIco = FSearchFrameIco % 16 + 1;
    FSearchFrame2 = FSearchFrame2 % 11 + 1;
    char ico[32];
    std::snprintf(ico, sizeof(ico), "LXACAMANI_%02d", FSearchFrameIco - 1);
    const std::string frame2 = "LXACAMANI_" + std::to_string(200 + FSearchFrame2);
    for (TLxCamViewer* v : FCamViews)
        v->ViewerSearchTimer(ico, frame2);
}
