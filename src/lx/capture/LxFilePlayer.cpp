#include "lx/capture/LxFilePlayer.h"

#include "lx/codec/LxFFMPEGObject.h"
#include "lx/codec/LxFFMpeg.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

TLxFilePlayer::TLxFilePlayer(TLxCamera* ALxCamera) : TLxCustomBase(true, {}, ALxCamera), FCamera(ALxCamera) {}

TLxFilePlayer::~TLxFilePlayer()
{
    // The run uses FPlayer and FFileName: it ends before they go.
    FStopRun.store(true);
    if (FPlayer) FPlayer->Aborting.store(true);
    if (!Suspended() && !Ended()) {
        Terminate();
        Event->SetEvent();
        WaitFor(LxInfinite);
    }
}

void TLxFilePlayer::PlayVideoStream()
{
    if (!LxCamera || isStartVideo.load() || FAborting) {
        TLxCustomBase::PlayVideoStream();
        return;
    }
    FFileName = FCamera->SourceFileName();
    FMaxPictureArea = FCamera->MaxPicturePixels();
    if (!FPlayer && IsFFMpegAvailable()) FPlayer = std::make_unique<TLxMFFMPEG>(FCamera);
    FCamera->SetLastError({});
    TLxCustomBase::PlayVideoStream();
}

void TLxFilePlayer::RunVideo()
{
    FStopRun.store(false);
    FFirstPicture.store(true);
    isStartVideo.store(true);
    // Published last: the worker reads the settings above once it sees it.
    FWanted.fetch_add(1);
    TLxCustomBase::RunVideo();
}

void TLxFilePlayer::StopVideo()
{
    // vPlay goes first, so an end the worker has queued meanwhile is dropped.
    TLxCustomBase::StopVideo();
    StopRun();
}

void TLxFilePlayer::Abort()
{
    // The base reports the end to the camera's views once the run is stopped.
    if (!FAborting) StopRun();
    TLxCustomBase::Abort();
}

void TLxFilePlayer::SetFramePerSec(double) {}

void TLxFilePlayer::StopRun()
{
    FStopRun.store(true);
    if (FPlayer) FPlayer->Aborting.store(true);
    if (Event) Event->SetEvent();
    // A run returns within one blocking FFmpeg call (interrupted by Aborting) or
    // one pacing pause; the main thread serves queued calls meanwhile.
    if (FInRun.load()) ServeUntil([this] { return !FInRun.load(); }, LxInfinite);
}

void TLxFilePlayer::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    for (;;) {
        const TWaitResult r = Event->WaitFor(LxInfinite);
        if (Terminated() || (r != TWaitResult::wrSignaled && r != TWaitResult::wrTimeout)) break;
        const uint64_t wanted = FWanted.load();
        if (wanted == FStarted.load() || !vPlay.load() || vStop.load()) continue;
        FStarted.store(wanted);
        FInRun.store(true);
        int32_t status = 0;
        if (!Stopping()) {
            try {
                status = PlayFile(FFileName);
            } catch (...) {
                status = 1;
            }
        }
        const bool stopped = Stopping();
        FInRun.store(false);
        WakeMainThread();
        if (!stopped) EndVideo(status);
    }
    IsState.store(TLxThreadState::lxtsFinish);
}

int32_t TLxFilePlayer::PlayFile(const std::string& FileName)
{
    auto fail = [&](const std::string& Cause) {
        FCamera->SetLastError("cannot play the media file " + FileName + ": " + Cause);
        return 1;
    };
    if (FileName.empty()) return fail("no file name (SourceFileName is empty)");
    if (!FPlayer || !IsFFMpegAvailable()) return fail("FFmpeg is not available");

    TLxMFFMPEG& p = *FPlayer;
    p.Aborting.store(false);
    if (Stopping()) return 0;
    // A stop that came before the player started interrupts its open.
    p.OnChangeState = [this, &p](TObject*, TLxFFMState State) {
        if (State == TLxFFMState::lxffmsStarting && Stopping()) p.Aborting.store(true);
    };
    p.OnNewImage = [this](TObject*, TLxMBitmap* img) { return NewImage(img); };
    p.MaxPictureArea = FMaxPictureArea;
    // FFmpeg's file protocol by name: a path with a colon is no protocol.
    p.filename = FileName.find("://") == std::string::npos ? "file:" + FileName : FileName;
    p.PlayVideoStream();

    const TLxFFMEnd& end = p.LastEnd();
    if (Stopping()) return 0;
    if (end.Failure == TLxFFMFailure::lxfffEnded && end.Pictures > 0) return 0;
    if (end.Failure == TLxFFMFailure::lxfffNone) return fail("FFmpeg ended without a cause");
    std::string cause = end.Text;
    // FFmpeg's wording is about streams; this is a file.
    const std::string noPicture = "the stream ended before its first picture";
    if (const size_t at = cause.find(noPicture); at != std::string::npos)
        cause.replace(at, noPicture.size(), "no picture could be decoded");
    return fail(cause);
}

bool TLxFilePlayer::NewImage(TLxMBitmap* Img)
{
    if (Stopping() || !Img) return false;
    if (FFirstPicture.exchange(false)) {
        // Raised on the main thread while this run is still the one playing.
        std::weak_ptr<TLxFilePlayer*> self = FAlive;
        const uint64_t run = FStarted.load();
        Queue([self, run] {
            auto alive = self.lock();
            if (!alive) return;
            TLxFilePlayer* s = *alive;
            if (!s->isStartVideo.load() || s->FWanted.load() != run) return;
            if (s->OnStartVideoFile && s->LxCamera) s->OnStartVideoFile(s->LxCamera);
        });
    }
    FCamera->CamDrawImage(*Img);
    FPictures.fetch_add(1);
    return true;
}
