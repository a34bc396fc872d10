#include "lx/source/LxCamRTSPGetThread.h"

#include "lx/net/LxAddress.h"
#include "lx/net/LxInetRtsp.h"
#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamera.h"

TLxCamRTSPGetThread::TLxCamRTSPGetThread(TLxCamera* ALxCamera, bool aCycleVideoImages, double FramePerSec,
                                         TLxCamProgressEvent aProgress, uint16_t aPort,
                                         const std::string& aPassword, const std::string& aUserName,
                                         const std::string& aURL, const std::string& aAgent)
    : TLxCamStreamThread(ALxCamera, aCycleVideoImages, FramePerSec, std::move(aProgress), aPort, aPassword,
                         aUserName, aURL, aAgent)
{
}

TLxCamRTSPGetThread::~TLxCamRTSPGetThread() = default;

void TLxCamRTSPGetThread::Abort()
{
    // Woken first: the base Abort may serve main-thread calls, after which the
    // thread may have ended and freed itself.
    FTAbort.store(true);
    FPlayEvent.SetEvent();
    TLxCamStreamThread::Abort();
}

void TLxCamRTSPGetThread::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    PrepareStream();
    if (ffMPEG) {
        // The built-in client is tried only when FFmpeg failed and FFallbackToBuiltIn is still
        // set; otherwise FFmpeg's failure is final.
        if (!PlayFFMpeg() && FFallbackToBuiltIn) PlayRTSP();
    } else {
        PlayRTSP();
    }
    IsState.store(TLxThreadState::lxtsFinish);
    Synchronize([] {});
}

void TLxCamRTSPGetThread::ReportFirstError(const std::string& Text)
{
    // When the built-in path follows a failed FFmpeg path, FFmpeg's cause stays shown.
    if (!FErrorShown && !Stopped()) ReportError(Text);
}

void TLxCamRTSPGetThread::PlayRTSP()
{
    std::string path;
    // The configured port goes in and SplitURL may replace it; the result is stored back so that
    // the connect and the error text name the same port.
    uint16_t port = FTPort;
    SplitURL(FTURL, &HostName, &path, 554, port);
    FTPort = port;
    std::string problem = AddressAuthorityProblem(FTURL);
    if (problem.empty() && (FTURL.empty() || HostName.empty())) problem = "the address names no host";
    if (!problem.empty()) {
        ReportFirstError(problem);
        StopIfNothingDecoded();
        return;
    }

    PInet hSession = InetOpen(FTAgent, 0, FProxyText);
    if (hSession) {
        AttachInet(hSession);
        // A stop that arrived before the session was attached is caught here, before a connection
        // is made.
        if (!Stopped()) {
            InetSetTimeOut(hSession, FRTSPTimeOut);
            PInet hConnect = RtspConnect(hSession, HostName, FTPort, FTPassword, FTUserName, path);
            CurFileName.clear();
            if (hConnect) {
                // One negotiation per played session; an exchange that plays nothing
                // ends the reader instead of being repeated against the camera.
                while (!Stopped()) {
                    if (!PlayChannels(hConnect)) break;
                }
                InetCloseHandle(hConnect);
            } else {
                ReportFirstError(hSession->ErrorText);
            }
        }
        DetachInet();
        InetCloseHandle(hSession);
    }
    StopIfNothingDecoded();
}

// Returns false when an exchange fails or nothing plays, which ends PlayRTSP's loop; true comes
// only after a played session was stopped. An abort during OPTIONS or DESCRIBE returns before any
// error is reported.
bool TLxCamRTSPGetThread::PlayChannels(PInet h)
{
    FExchanges.fetch_add(1);
    // The client answered a challenge already: a 401 now means the login is refused.
    for (const char* method : {"OPTIONS", "DESCRIBE"}) {
        const bool ok = RtspRequest(h, method) && h->LastStatus != 401;
        if (Stopped()) return false;
        if (!ok) {
            ReportFirstError(h->ErrorText);
            return false;
        }
    }

    int videoCount = 0;
    int audioCount = 0;
    for (int i = 0; i < h->ChannelCount && i < static_cast<int>(h->ChannelRTSP.size()); ++i) {
        TLxMChannelRTSP& c = h->ChannelRTSP[static_cast<size_t>(i)];
        h->CurChannel = i;
        if (c.TypeMedia == "video") {
            c.ClientPort = VideoClientPort;
            // Index counts within one media type: for video, audio, video the values are 0, 0, 1,
            // so VideoChannel = 1 selects the third entry.
            c.Index = videoCount++;
        } else if (c.TypeMedia == "audio") {
            c.ClientPort = AudioClientPort;
            c.Index = audioCount++;
        } else {
            c.ClientPort = 0;
            c.Index = -1;
        }
        c.IsPlay = false;
        // Port 0 leaves a channel out of SETUP here and out of the play loop below.
        if (c.ClientPort != 0) RtspRequest(h, "SETUP");
    }

    bool played = false;
    for (int i = 0; i < h->ChannelCount && i < static_cast<int>(h->ChannelRTSP.size()); ++i) {
        TLxMChannelRTSP& c = h->ChannelRTSP[static_cast<size_t>(i)];
        if (c.ClientPort == 0) continue;
        bool playSent = false;
        if (c.TypeMedia == "video" && c.Index == VideoChannel) {
            h->CurChannel = i;
            playSent = true;
            if (RtspRequest(h, "PLAY") && !VideoThread) {
                VideoThread = new TLxCamRTSPChannelThread(LxCamera, c);
                StartThread(VideoThread);
                c.IsPlay = true;
                played = true;
            }
        } else if (c.TypeMedia == "audio" && c.Index == AudioChannel) {
            h->CurChannel = i;
            playSent = true;
            RtspRequest(h, "PLAY");
        }
        // A video channel whose PLAY failed is torn down at once. So is the chosen audio channel,
        // since no branch sets IsPlay for audio.
        if (playSent && !c.IsPlay) {
            h->CurChannel = i;
            RtspRequest(h, "TEARDOWN");
        }
    }
    if (!played) {
        ReportFirstError("the camera at " + HostName + ":" + std::to_string(FTPort) +
                         " answered; its RTSP video plays through FFmpeg, which is not available here");
        return false;
    }

    // Played until the reader is aborted.
    while (!Stopped())
        FPlayEvent.WaitFor(1000);
    for (int i = 0; i < h->ChannelCount && i < static_cast<int>(h->ChannelRTSP.size()); ++i) {
        TLxMChannelRTSP& c = h->ChannelRTSP[static_cast<size_t>(i)];
        if (!c.IsPlay) continue;
        h->CurChannel = i;
        RtspRequest(h, "TEARDOWN");
        c.IsPlay = false;
    }
    FreeThread(VideoThread);
    return true;
}

// ---------------------------------------------------------------------------

TLxCamRTSPChannelThread::TLxCamRTSPChannelThread(TLxCamera* ALxCamera, const TLxMChannelRTSP& AChannel)
    : LxCamera(ALxCamera), Channel(AChannel)
{
    Event = std::make_unique<TLxEvent>(false);
}

TLxCamRTSPChannelThread::~TLxCamRTSPChannelThread()
{
    // A worker that never started or has already ended needs no stop. Otherwise the destructor
    // waits until Execute has returned, because Execute still uses this object.
    if (!Suspended() && !Ended()) {
        Terminate();
        Event->SetEvent();
        WaitFor(LxInfinite);
    }
}

void TLxCamRTSPChannelThread::Abort()
{
    // Terminate must precede SetEvent: Execute waits without a time limit, so a wake that found
    // Terminated() still false would send it back to sleep.
    Terminate();
    Event->SetEvent();
}

void TLxCamRTSPChannelThread::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    while (!Terminated())
        Event->WaitFor(LxInfinite);
    IsState.store(TLxThreadState::lxtsFinish);
}
