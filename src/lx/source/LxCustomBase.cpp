/*
 * Runs a capture loop on a worker thread and lets the main thread steer it through atomic flags
 * and one event. PlayVideoStream tells the listeners and calls RunVideo, which sets vPlay and
 * wakes Execute; from then on the loop calls CaptureFrame about once per Interval. StopVideo only
 * pauses the loop, and Terminate ends it. A source that finishes by itself calls EndVideo, which
 * hands the stop and the notices over to the main thread, where Abort does the same work directly.
 */
#include "lx/source/LxCustomBase.h"

#include "lx/source/LxMediaSource.h"

#include "lx/platform/LxMainThread.h"

#include <cmath>

TLxCustomBase::TLxCustomBase(bool CreateSuspended, const std::string& AFromFileName,
                             TLxVideoSource* ALxCamera)
    : LxCamera(ALxCamera), FFromFileName(AFromFileName)
{
    Event = std::make_unique<TLxEvent>(false);
    if (!CreateSuspended) Start();
}

TLxCustomBase::~TLxCustomBase()
{
    // The loop uses the members of this object: it must have ended before they go.
    if (!Suspended() && !Ended() && !Finished()) {
        // Terminate comes before the event: the loop checks Terminated right after waking, so it
        // leaves at once instead of waiting out the interval or capturing again.
        Terminate();
        if (Event) Event->SetEvent();
        WaitFor(LxInfinite);
    }
    OnVideoStart = nullptr;
    OnStartVideoStream = nullptr;
    OnEndVideoStream = nullptr;
    OnStartVideoFile = nullptr;
    OnEndVideoFile = nullptr;
    FVideoDeviceIndex = -1;
}

void TLxCustomBase::SetFlipHorizontally(bool Value)
{
    // Bit 0 is the horizontal flip and bit 1 the vertical one. The atomic or/and changes one bit
    // and keeps the other: with the vertical flip on, 2 becomes 3 here and 2 again when cleared.
    if (Value)
        Flip.fetch_or(1);
    else
        Flip.fetch_and(~1);
}

void TLxCustomBase::SetFlipVertically(bool Value)
{
    if (Value)
        Flip.fetch_or(2);
    else
        Flip.fetch_and(~2);
}

bool TLxCustomBase::SetFlipHorizontallyFlipVertically(bool FlipHorizontally, bool FlipVertically)
{
    Flip.store((FlipHorizontally ? 1 : 0) | (FlipVertically ? 2 : 0));
    return true;
}

void TLxCustomBase::SetZoomPercent(int Value)
{
    if (Value >= 1 && Value <= 10000) FZoomPercent = Value;
}

void TLxCustomBase::SetFramePerSec(double Value)
{
    const bool wasPlaying = isStartVideo.load();
    if (wasPlaying) StopVideo();
    int ms = 1;
    if (Value > 0 && std::isfinite(Value)) {
        // 25 pictures a second give 40 ms and 30 give 33; 5000 would round to 0 and is raised to
        // 1. Zero, negative and non-finite values keep the 1 ms set above.
        const double r = std::nearbyint(1000.0 / Value);
        ms = r < 1 ? 1 : (r > 1e9 ? 1000000000 : static_cast<int>(r));
    }
    Interval.store(ms);
    if (wasPlaying) RunVideo();
}

void TLxCustomBase::PlayVideoStream()
{
    if (!LxCamera) return;
    if (isStartVideo.load() || FAborting) {
        for (TLxCamViewer* v : LxCamera->CamViews())
            v->ClearLastFrame(true);
        return;
    }
    if (OnVideoStart) OnVideoStart(LxCamera);
    if (OnStartVideoStream) OnStartVideoStream(LxCamera);
    for (TLxCamViewer* v : LxCamera->CamViews())
        v->ViewerBeginVideoStream(LxCamera);
    for (TLxCamSender* s : LxCamera->CamSenders())
        s->SenderBeginVideoStream(LxCamera);
    RunVideo();
}

void TLxCustomBase::RunVideo()
{
    // A stopped source can play again: the loop pauses while stopped and only
    // ends when the thread is terminated.
    vStop.store(false);
    vPlay.store(true);
    if (Event) Event->SetEvent();
}

void TLxCustomBase::StopVideo()
{
    vStop.store(true);
    vPlay.store(false);
    isStartVideo.store(false);
    if (Event) Event->SetEvent();
}

void TLxCustomBase::Abort()
{
    TLxBaseThread::Abort();
    // A handler raised below may call Abort again; the flag makes that inner call return before it
    // repeats the notices.
    if (FAborting) return;
    FAborting = true;
    if (isStartVideo.load()) {
        StopVideo();
        if (LxCamera) {
            if (OnEndVideoStream) OnEndVideoStream(LxCamera, 0);
            if (OnEndVideoFile) OnEndVideoFile(LxCamera);
            for (TLxCamViewer* v : LxCamera->CamViews())
                v->ViewerDoneVideoStream(LxCamera, 0);
            for (TLxCamSender* s : LxCamera->CamSenders())
                s->SenderDoneVideoStream(LxCamera, 0);
        }
    }
    vPlay.store(false);
    FAborting = false;
}

void TLxCustomBase::EndVideo(int32_t Status)
{
    std::weak_ptr<TLxCustomBase*> self = FSelf;
    Queue([self, Status] {
        auto alive = self.lock();
        if (!alive) return;
        TLxCustomBase* s = *alive;
        // An abort or a stop has already told everyone.
        if (!s->vPlay.load() || s->FAborting) return;
        // Clears vPlay, so a second end queued meanwhile finds it false and reports nothing.
        s->StopVideo();
        TLxVideoSource* cam = s->LxCamera;
        if (!cam) return;
        if (s->OnEndVideoStream) s->OnEndVideoStream(cam, Status);
        if (s->OnEndVideoFile) s->OnEndVideoFile(cam);
        for (TLxCamViewer* v : cam->CamViews())
            v->ViewerDoneVideoStream(cam, Status);
        for (TLxCamSender* snd : cam->CamSenders())
            snd->SenderDoneVideoStream(cam, Status);
    });
}

void TLxCustomBase::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    uint32_t wait = static_cast<uint32_t>(Interval.load());
    for (;;) {
        const TWaitResult r = Event->WaitFor(wait);
        if (Terminated()) break;
        const uint32_t start = GetTick();
        if (r == TWaitResult::wrSignaled || r == TWaitResult::wrTimeout) {
            if (vPlay.load() && !vStop.load()) {
                try {
                    CaptureFrame();
                } catch (...) {
                    // A failing capture costs only this picture.
                }
            }
        } else {
            break;
        }
        const int spent = static_cast<int>(GetTick() - start);
        // The capture time is taken off the pause: with Interval 40, a 15 ms capture is followed
        // by a 25 ms wait and a 60 ms one by 1 ms.
        const int next = Interval.load() - spent;
        wait = next < 1 ? 1u : static_cast<uint32_t>(next);
    }
    IsState.store(TLxThreadState::lxtsFinish);
}
