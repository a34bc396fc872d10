#include "lx/pipeline/LxThreads.h"

#include "lx/graphics/LxGraphicFuncs.h"
#include "lx/platform/LxMainThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <istream>

namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds left until deadline, at least 0.
uint32_t MsLeft(TClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(left);
}

// Ceiling so that a wait never ends a millisecond early.
TClock::time_point DeadlineIn(uint32_t ms)
{
    return TClock::now() + std::chrono::milliseconds(ms);
}

} // namespace

// ---------------------------------------------------------------------------
// Draw stage

TLxDrawImage::TLxDrawImage(TObject* AOwner, const TLxCamViewList* ACamViews, const TLxCamSenderList* ACamSenders,
                           const TLxCamRecorderList* ACamRecorders, const TGUID& AGUID)
    : Owner(AOwner), CamViews(ACamViews), CamSenders(ACamSenders), CamRecorders(ACamRecorders), FGUID(AGUID),
      DrawStartTime(GetTick())
{
    Event = std::make_unique<TLxEvent>();
    TLxSectionGuard display(DisplaySection);
    UpdateHasConsumers();
}

TLxDrawImage::~TLxDrawImage()
{
    // The body uses the members below: the thread must have ended before they go
    // (WaitFinish returns once the body is done; the thread still runs its epilogue).
    WaitFinish(1000, true);
    WaitFor(LxInfinite);
    TLxSectionGuard file(FileSection);
    wcF.reset();
}

void TLxDrawImage::Run()
{
    StartThread(this);
}

uint16_t TLxDrawImage::GetDiffTime()
{
    const uint32_t now = GetTick();
    uint32_t diff = now - LastTickCount;
    if (FFirstDraw || diff > 1000)
        diff = 0;
    else if (diff == 0)
        diff = 1; // 0 marks a gap: a picture in the same millisecond must not drop the ones before it

    FFirstDraw = false;
    LastTickCount = now;
    return static_cast<uint16_t>(diff);
}

uint32_t TLxDrawImage::GetStartTime() const
{
    return GetTick() - DrawStartTime;
}

void TLxDrawImage::Draw(const TLxMBitmap& AImg, TLxFullPicture AFull)
{
    if (AImg.IsEmpty()) return;
    std::shared_ptr<TLxMBitmap> copy = FPool.Acquire();
    copy->AssignLxMBitmap(AImg);
    Queue(std::move(copy), std::move(AFull));
}

void TLxDrawImage::DrawShared(std::shared_ptr<const TLxMBitmap> AImg,
                              std::shared_ptr<const std::vector<uint8_t>> AFullJpeg)
{
    TLxFullPicture full;
    if (AFullJpeg)
        full = [jpeg = std::move(AFullJpeg)](TLxMBitmap& Out) {
            TLxImageWrapper decoder;
            return decoder.LoadFromMemory(jpeg->data(), jpeg->size(), &Out);
        };
    Queue(std::move(AImg), std::move(full));
}

void TLxDrawImage::Queue(std::shared_ptr<const TLxMBitmap> AImg, TLxFullPicture AFull)
{
    if (!AImg || AImg->IsEmpty()) return;
    {
        TLxSectionGuard section(Section);
        TmpImg = AImg;
        TmpFull = std::move(AFull);
        TLxHeaderPack header{};
        header.GUIDFrom = FGUID;
        const uint16_t diff = GetDiffTime();
        std::size_t dropped = tmp.AddImageGUID(header, 0, std::move(AImg), 0, GetStartTime(), diff);
        // Pictures the next pass would drop anyway do not wait for it.
        dropped += tmp.TrimToLatency(Latency());
        if (dropped) FLatencyDropped.fetch_add(dropped);
    }
    Event->SetEvent();
}

std::unique_ptr<TLxMBitmap> TLxDrawImage::GetCurrentFrame()
{
    std::shared_ptr<const TLxMBitmap> current;
    TLxFullPicture full;
    {
        TLxSafeSectionGuard section(Section);
        current = TmpImg;
        full = TmpFull;
    }
    // The queued picture never changes, so it is copied outside the lock. One that
    // was made smaller for the views comes again from its source at full size.
    auto out = std::make_unique<TLxMBitmap>();
    if (current) {
        if (!full || !full(*out)) out->AssignLxMBitmap(*current);
        RotateBitmap(*out, Rotation());
    }
    return out;
}

std::unique_ptr<TBitmap> TLxDrawImage::GetCurrentImage()
{
    auto frame = GetCurrentFrame();
    auto out = std::make_unique<TBitmap>();
    if (!frame->IsEmpty()) frame->AssignTo(*out);
    return out;
}

std::unique_ptr<TLxImageWrapper> TLxDrawImage::GetSnapShot()
{
    try {
        auto frame = GetCurrentFrame();
        auto wrapper = std::make_unique<TLxImageWrapper>();
        wrapper->Bitmap().AssignLxMBitmap(*frame);
        return wrapper;
    } catch (...) {
        return nullptr;
    }
}

bool TLxDrawImage::SetFileInfo(const std::string& AFileName, bool AToFile)
{
    TLxSafeSectionGuard file(FileSection);
    FileName = AFileName;
    ToFile = AToFile;
    if (!AToFile) {
        wcF.reset();
        return true;
    }
    if (!wcF) wcF.reset(std::fopen(AFileName.c_str(), "wb"));
    return wcF != nullptr;
}

bool TLxDrawImage::IsRecording()
{
    TLxSafeSectionGuard file(FileSection);
    return wcF != nullptr;
}

void TLxDrawImage::Clear()
{
    // The next stream starts at full size until its consumers have seen a picture.
    FWantedSize.store(0);
    {
        TLxSafeSectionGuard section(Section);
        tmp.Clear();
    }
    // Ends a pacing sleep of the running pass before waiting for the pass.
    FClearGen.fetch_add(1);
    Event->SetEvent();
    TLxSafeSectionGuard access(AccessSection);
    Images.clear();
}

void TLxDrawImage::StopThread()
{
    Clear();
    Abort();
}

void TLxDrawImage::Abort()
{
    Terminate();
    Event->SetEvent();
}

void TLxDrawImage::LockDisplay()
{
    DisplaySection.SafeEnter();
}

void TLxDrawImage::UnlockDisplay()
{
    UpdateHasConsumers();
    DisplaySection.Release();
}

void TLxDrawImage::UpdateHasConsumers()
{
    const bool any = (CamViews && !CamViews->empty()) || (CamSenders && !CamSenders->empty()) ||
                     (CamRecorders && !CamRecorders->empty()) || FHasOnGetImage.load();
    FHasConsumers.store(any);
}

void TLxDrawImage::UpdateWantedSize(const TLxMBitmap& P, bool NeedFull)
{
    int W = 0, H = 0;
    bool reduce = !NeedFull && CamViews != nullptr;
    if (reduce)
        for (const TLxCamViewer* view : *CamViews) {
            if (!view || view->IsFullScreen()) continue;
            int w = 0, h = 0;
            if (!view->WantedPictureSize(P.Width(), P.Height(), w, h) || w <= 0 || h <= 0) {
                reduce = false;
                break;
            }
            W = std::max(W, w);
            H = std::max(H, h);
        }
    // No view that draws at all: the full size, as for a consumer that needs it.
    if (W == 0 || H == 0) reduce = false;
    FWantedSize.store(reduce ? static_cast<uint64_t>(W) << 32 | static_cast<uint32_t>(H) : 0);
}

bool TLxDrawImage::WantedPictureSize(int& W, int& H) const
{
    const uint64_t v = FWantedSize.load();
    W = static_cast<int>(v >> 32);
    H = static_cast<int>(v & 0xFFFFFFFFu);
    return v != 0;
}

void TLxDrawImage::SetOnGetImage(TLxCamGetImageEvent Value)
{
    TLxSafeSectionGuard display(DisplaySection);
    OnGetImage = std::move(Value);
    FHasOnGetImage.store(static_cast<bool>(OnGetImage));
    UpdateHasConsumers();
}

void TLxDrawImage::SetOnGetRegions(TLxGetRegionsEvent Value)
{
    TLxSafeSectionGuard display(DisplaySection);
    OnGetRegions = std::move(Value);
}

bool TLxDrawImage::SearchRegion()
{
    TLxSafeSectionGuard section(Section);
    return FMotion.SearchRegion;
}

void TLxDrawImage::SetSearchRegion(bool Value)
{
    TLxSafeSectionGuard section(Section);
    if (FMotion.SearchRegion == Value) return;
    FMotion.SearchRegion = Value;
    // A new detector starts from fresh buffers.
    if (Value) FMotion.NeedResizeArea = true;
}

void TLxDrawImage::SetMinChangeAreaSize(int Value)
{
    TLxSafeSectionGuard section(Section);
    FMotion.MinChangeAreaSize = Value;
}

void TLxDrawImage::SetMaxChangeAreaCount(int Value)
{
    TLxSafeSectionGuard section(Section);
    FMotion.MaxChangeAreaCount = Value;
}

void TLxDrawImage::SetChangedAreaProcessingMode(TLxChangedAreaProcessingMode Value)
{
    TLxSafeSectionGuard section(Section);
    if (FMotion.Mode == Value) return;
    FMotion.Mode = Value;
    FMotion.NeedResizeArea = true;
}

void TLxDrawImage::SetPixelColorThreshold(int Value)
{
    TLxSafeSectionGuard section(Section);
    FMotion.PixelColorThreshold = Value;
}

void TLxDrawImage::SetTestMode(TLxBoundsTestMode Value)
{
    TLxSafeSectionGuard section(Section);
    FMotion.TestMode = Value;
}

void TLxDrawImage::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    while (!Terminated()) {
        if (tmp.Count() == 0) {
            if (Event->WaitFor(LxInfinite) != TWaitResult::wrSignaled) break;
            if (Terminated()) break;
        }
        DisplayPass();
    }
    IsState.store(TLxThreadState::lxtsFinish);
}

void TLxDrawImage::DisplayPass()
{
    TLxSectionGuard access(AccessSection);
    const uint64_t gen = FClearGen.load();
    {
        TLxSectionGuard section(Section);
        Images = tmp.TakeAll();
    }
    if (!Images.empty()) {
        const uint32_t latency = Latency();
        const std::size_t first = LxFirstItemWithinLatency(Images, latency);
        if (first) FLatencyDropped.fetch_add(first);
        const bool live = !FilePlayback();
        if (live) {
            // A new stream starts a new rhythm. The pacer learns every arrival, also
            // of pictures dropped above.
            if (FPacerGen != gen) {
                FPacer.Reset();
                FPacerGen = gen;
            }
            FPacer.SetNominalInterval(FNominalInterval.load());
            FExpected.resize(Images.size());
            for (std::size_t i = 0; i < Images.size(); ++i)
                FExpected[i] = FPacer.Arrive(Images[i].StartTime, Images[i].DiffTime == 0);
        }
        try {
            for (std::size_t i = first; i < Images.size(); ++i) {
                int64_t showAt = -1;
                if (live) {
                    const TLxImageItem& item = Images[i];
                    showAt = FPacer.ShowTime(item.StartTime, FExpected[i], latency);
                    // Past the bound already, with a newer picture to show: it could
                    // not be shown within the bound.
                    if (i + 1 < Images.size() && NowMs() > static_cast<int64_t>(item.StartTime) + latency) {
                        FLatencyDropped.fetch_add(1);
                        continue;
                    }
                }
                if (!HandOut(Images[i], showAt, gen)) break;
            }
        } catch (...) {
            // A failing consumer or callback ends the pass; its pictures are dropped.
        }
    }
    Images.clear();
}

int64_t TLxDrawImage::NowMs() const
{
    return static_cast<int64_t>(GetStartTime());
}

bool TLxDrawImage::PacingSleep(uint32_t ms, uint64_t gen)
{
    const auto deadline = DeadlineIn(ms);
    for (;;) {
        if (Terminated() || FClearGen.load() != gen) return false;
        const uint32_t left = MsLeft(deadline);
        if (left == 0) return true;
        // New pictures also signal the event; they are taken after this pass.
        Event->WaitFor(left);
    }
}

bool TLxDrawImage::HandOut(const TLxImageItem& item, int64_t ShowAt, uint64_t gen)
{
    if (Terminated() || FClearGen.load() != gen) return false;
    const TLxMBitmap* P = item.Image.get();
    if (!P || P->IsEmpty()) return true;
    // The queued picture is shared (snapshot, queue) and never changed; operations that
    // change the picture work on FWork.
    TLxMBitmap* M = nullptr;
    auto changeable = [&]() -> TLxMBitmap& {
        if (M != &FWork) {
            FWork.AssignLxMBitmap(*P);
            M = &FWork;
            P = M;
        }
        return *M;
    };

    if (SmoothImage()) {
        if (!SmoothImg) {
            SmoothImg = std::make_unique<TLxImageWrapper>();
            SmoothImg->Bitmap().SetSmoothImage(true);
        }
        SmoothImg->Bitmap().AssignLxMBitmap(*P);
        P = &SmoothImg->Bitmap();
    }
    const TLxRotation rotation = Rotation();
    if (rotation != TLxRotation::lxrNone) RotateBitmap(changeable(), rotation);

    TMotionSettings motion;
    {
        TLxSectionGuard section(Section);
        motion = FMotion;
        FMotion.NeedResizeArea = false;
    }
    // Kept until a detection runs (it needs OnGetRegions, known under the display lock).
    if (motion.NeedResizeArea) FNeedResizePending = true;
    {
        TLxSectionGuard display(DisplaySection);
        if (motion.SearchRegion && OnGetRegions) {
            TLxMBitmap& frame = changeable();
            DetectMotion(frame, motion);
            OnGetRegions(Owner, &frame, MotionDetector.get());
        }
        if (!motion.SearchRegion) MotionDetector.reset();
        if (OnGetImage) OnGetImage(Owner, &changeable());
    }
    bool recording = false;
    {
        TLxSectionGuard file(FileSection);
        recording = wcF != nullptr;
        if (wcF) WriteMJPEGFrame(*P);
    }

    const uint32_t now = GetTick();
    if (ShowAt >= 0) {
        // Live: at the time the pacer gave it (the camera's rhythm).
        const int64_t wait = ShowAt - NowMs();
        if (wait > 1 && !PacingSleep(static_cast<uint32_t>(wait), gen)) return false;
    } else {
        // A file: replayed with the arrival spacing. The next interval counts from
        // before the sleep, so a queue left by a stall plays up to twice as fast and
        // the delay shrinks back.
        const int64_t elapsed = static_cast<uint32_t>(now - LastTickDraw);
        if (static_cast<int64_t>(item.DiffTime) > elapsed + 10 &&
            !PacingSleep(static_cast<uint32_t>(item.DiffTime - elapsed), gen))
            return false;
    }
    LastTickDraw = now;

    {
        TLxSectionGuard display(DisplaySection);
        // Before the hand-out, so that whoever waits for this picture finds the size
        // of the next one settled.
        const bool needFull = motion.SearchRegion || recording || OnGetImage ||
                              (CamSenders && !CamSenders->empty()) || (CamRecorders && !CamRecorders->empty()) ||
                              rotation == TLxRotation::lxr90 || rotation == TLxRotation::lxr270;
        UpdateWantedSize(*P, needFull);
        const TGUID& guid = item.HeaderPack.GUIDFrom;
        if (CamViews)
            for (TLxCamViewer* view : *CamViews)
                if (view && !view->IsFullScreen()) view->ViewerGetImageBMP(Owner, *P, guid, item.VideoIndex, true);
        if (CamSenders && !CamSenders->empty()) {
            TLxImageWrapper* wrapper;
            if (SmoothImg && P == &SmoothImg->Bitmap())
                wrapper = SmoothImg.get();
            else {
                if (!SenderImg) SenderImg = std::make_unique<TLxImageWrapper>();
                SenderImg->Bitmap().AssignLxMBitmap(*P);
                wrapper = SenderImg.get();
            }
            for (TLxCamSender* sender : *CamSenders)
                if (sender) sender->SenderGetImage(Owner, *wrapper, guid, 0);
        }
        if (CamRecorders)
            for (TLxCamRecorder* recorder : *CamRecorders)
                if (recorder) recorder->RecorderGetImageBMP(Owner, *P, 0, guid);
        UpdateHasConsumers();
    }
    FHandedOut.fetch_add(1);
    return true;
}

void TLxDrawImage::DetectMotion(TLxMBitmap& P, const TMotionSettings& motion)
{
    bool needResize = FNeedResizePending;
    FNeedResizePending = false;
    if (!MotionDetector) {
        MotionDetector = std::make_unique<TLxMotionDetector>();
        needResize = true;
    }
    TLxMotionDetector& det = *MotionDetector;
    det.SetPixelColorThreshold(motion.PixelColorThreshold);
    det.MinChangeAreaSize = motion.MinChangeAreaSize;
    det.MaxChangeAreaCount = motion.MaxChangeAreaCount;
    if (det.ChangedAreaProcessingMode() != motion.Mode) det.SetChangedAreaProcessingMode(motion.Mode);
    if (det.TestMode() != motion.TestMode) det.SetTestMode(motion.TestMode);
    if (needResize) det.NeedResizeArea = true;

    // The reference starts as a copy of the first frame (and of the first frame of a
    // new size): comparing with an empty picture would report the whole frame.
    if (det.oImg.Width() != P.Width() || det.oImg.Height() != P.Height()) det.oImg.AssignLxMBitmap(P);

    std::unique_ptr<TLxMBitmap> mask;
    const int count = det.DetectChanges(P, det.oImg, mask);
    if (motion.TestMode == TLxBoundsTestMode::lxstmChangedFragments)
        det.oImg.AssignLxMBitmap(P);
    else
        for (int i = 0; i < count; ++i)
            if (det.IsRectValid(i)) {
                const TRect r = det.GetRect(i);
                det.oImg.CopyRect(r, P, r);
            }
}

void TLxDrawImage::WriteMJPEGFrame(const TLxMBitmap& P)
{
    if (!FEncoder) FEncoder = std::make_unique<TLxImageWrapper>();
    std::vector<uint8_t> jpeg;
    if (!FEncoder->SaveToMemory(jpeg, &P, 95) || jpeg.empty()) return;
    const std::string head = "--myboundary\r\nContent-length: " + std::to_string(jpeg.size()) +
                             "\r\nContent-type: image/jpeg\r\n\r\n";
    std::fwrite(head.data(), 1, head.size(), wcF.get());
    std::fwrite(jpeg.data(), 1, jpeg.size(), wcF.get());
}

// ---------------------------------------------------------------------------
// Decode stage

TLxDecodeImage::TLxDecodeImage(TObject* AOwner, const TLxCamViewList* ACamViews,
                               const TLxCamSenderList* ACamSenders, const TLxCamRecorderList* ACamRecorders,
                               const TGUID& AGUID, std::size_t /*StreamSize*/)
    : Owner(AOwner)
{
    Event = std::make_unique<TLxEvent>();
    paint = new TLxDrawImage(AOwner, ACamViews, ACamSenders, ACamRecorders, AGUID);
    SetFramePerSec(25.0);
    img.SetAbortFlag(&FAbortDecode);
}

TLxDecodeImage::~TLxDecodeImage()
{
    Terminate();
    FAbortDecode.store(true);
    WaitFinish(1000, true);
    WaitFor(LxInfinite);
    FreeThread(paint);
}

void TLxDecodeImage::Run()
{
    StartThread(this);
    paint->Run();
}

void TLxDecodeImage::SetFramePerSec(double Value)
{
    FFramePerSec.store(Value);
    paint->SetNominalInterval(Value > 0 ? 1000.0 / Value : 0);
    uint32_t ms = 0;
    if (Value > 0) {
        const double v = std::nearbyint(1000.0 / Value);
        ms = v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    }
    FSleepMSec.store(ms);
}

void TLxDecodeImage::SetOnStartVideo(TNotifyEvent Value)
{
    std::lock_guard lock(FEventsLock);
    OnStartVideo = std::move(Value);
}

void TLxDecodeImage::SetOnFPS(TNotifyEvent Value)
{
    std::lock_guard lock(FEventsLock);
    OnFPS = std::move(Value);
}

std::size_t TLxDecodeImage::InputBound() const
{
    const std::size_t picture = FPictureBytes.load();
    return FKeepAll.load() || picture == 0
               ? cLxMaxStageInput
               : std::clamp(cLxLiveInputPictures * picture, cLxLiveInputFloor, cLxMaxStageInput);
}

void TLxDecodeImage::Decode(const uint8_t* SourceData, std::size_t SourceSize, bool Gap)
{
    if (SourceSize == 0 && !Gap) return;
    const std::size_t bound = InputBound();
    // A burst that outruns this thread for a moment (it was decoding) waits for it
    // to take what it has; only input it does not take within that is given up.
    if (!Gap && SourceSize > 0)
        WaitProgress([&] { return Terminated() || FPendingIn.load() + SourceSize <= bound; }, cLxRoomWaitMs);
    {
        TLxSectionGuard section(Section);
        if (!tmp.empty() && tmp.size() + SourceSize > bound) {
            // The thread is not keeping up: start over at the next picture.
            FPendingIn.fetch_sub(tmp.size());
            tmp.clear();
            FDiscarded.fetch_add(1);
            Gap = true;
        }
        if (Gap) {
            // The gap flag stands in front of tmp: bytes still waiting here came
            // before the gap, and their unfinished picture must not meet what follows.
            // A live stream loses at most a picture that was late already.
            FPendingIn.fetch_sub(tmp.size());
            tmp.clear();
            FGap = true;
        }
        tmp.insert(tmp.end(), SourceData, SourceData + SourceSize);
        FPendingIn.fetch_add(SourceSize);
    }
    Event->SetEvent();
}

void TLxDecodeImage::Clear()
{
    {
        TLxSafeSectionGuard section(Section);
        FPendingIn.fetch_sub(tmp.size());
        tmp.clear();
        FGap = false;
    }
    FPictureBytes.store(0);
    FClearGen.fetch_add(1);
    FAbortDecode.store(true);
    Event->SetEvent();
    {
        TLxSafeSectionGuard access(AccessSection);
        Data.Clear();
        FBusy = false;
        FOverrun = false;
        FBudget = 0;
        FWaiting.store(0);
        img.Bitmap().FillRect(img.Bitmap().ClientRect(), 0);
        paint->Clear();
    }
    NotifyProgress();
}

void TLxDecodeImage::StopThread()
{
    Clear();
    Abort();
}

void TLxDecodeImage::Abort()
{
    Terminate();
    FAbortDecode.store(true);
    Event->SetEvent();
}

bool TLxDecodeImage::HasConsumers() const
{
    return paint->HasConsumers();
}

void TLxDecodeImage::NotifyProgress()
{
    {
        std::lock_guard lock(FProgressLock);
    }
    FProgress.notify_all();
}

bool TLxDecodeImage::WaitProgress(const std::function<bool()>& Pred, uint32_t TimeoutMs)
{
    const auto deadline = DeadlineIn(TimeoutMs);
    std::unique_lock lock(FProgressLock);
    for (;;) {
        if (Pred()) return true;
        const uint32_t left = MsLeft(deadline);
        if (left == 0) return false;
        // Progress of the get stage is not announced here: re-check now and then.
        FProgress.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(left, 20)));
    }
}

void TLxDecodeImage::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    for (;;) {
        const TWaitResult r = Event->WaitFor(LxInfinite);
        if (Terminated() || r != TWaitResult::wrSignaled) break;
        TLxSectionGuard access(AccessSection);
        const uint64_t gen = FClearGen.load();
        MoveIn();
        ProcessPictures(gen);
    }
    IsState.store(TLxThreadState::lxtsFinish);
}

void TLxDecodeImage::MoveIn()
{
    bool gap = false;
    std::size_t held = 0;
    {
        TLxSectionGuard section(Section);
        FIn.swap(tmp);
        std::swap(gap, FGap);
        held = tmp.capacity();
    }
    if (gap) Data.Break();
    const std::size_t moved = FIn.size();
    if (moved > 0) {
        Data.KeepAll = FKeepAll.load();
        // Live: the bytes of waiting pictures stay within the stage's input bound;
        // how many may wait is a matter of time (ProcessPictures).
        Data.MaxWaiting = FOverrun ? TLxJpegFrameCutter::cMaxWaiting : SIZE_MAX;
        Data.MaxWaitingBytes = FPictureBytes.load() > 0 ? cLxWaitingInputs * InputBound() : 0;
        Data.Append(FIn.data(), moved, GetTick());
        if (Data.LastPictureSize() > 0) FPictureBytes.store(Data.LastPictureSize());
        FIn.clear();
        // A live stream's buffers get what its bound needs at once (in 64 KiB steps):
        // bytes never pass the bound, so they never grow after that.
        if (!FKeepAll.load() && FPictureBytes.load() > 0) {
            const std::size_t budget = (InputBound() + 0xFFFFu) & ~std::size_t{0xFFFFu};
            if (budget > FBudget) {
                FBudget = budget;
                LxReserveStageBuffer(FIn, budget);
                {
                    TLxSectionGuard section(Section);
                    LxReserveStageBuffer(tmp, budget);
                    held = tmp.capacity();
                }
                // Waiting pictures (at most cLxWaitingInputs bounds), the input just
                // taken (at most the bound) and the picture in the making.
                Data.Reserve((cLxWaitingInputs + 1) * budget + FPictureBytes.load());
            }
        }
        LxReleaseSpareCapacity(FIn, moved, FBudget);
        FDropped.store(Data.Dropped());
        FWaiting.store(Data.Waiting());
        FBufferBytes.store(held + FIn.capacity() + Data.Capacity());
        // Last: who sees the input taken sees the figures above of this round.
        FPendingIn.fetch_sub(moved);
        NotifyProgress();
    }
}

bool TLxDecodeImage::PacingWait(uint32_t ms, uint64_t gen)
{
    const auto deadline = DeadlineIn(ms);
    for (;;) {
        if (Terminated() || FClearGen.load() != gen) return false;
        const uint32_t left = MsLeft(deadline);
        if (left == 0) return true;
        // Bytes arriving meanwhile are cut at once, so the backlog rule holds while
        // the next picture waits for its turn.
        Event->WaitFor(left);
        MoveIn();
    }
}

void TLxDecodeImage::DropLate(uint32_t now, uint32_t sleepMs)
{
    if (FKeepAll.load() || Data.Waiting() == 0) return;
    const uint32_t bound = paint->Latency();
    if (!FBusy) {
        FBusy = true;
        FBusySince = Data.FrontArrival();
    }
    // A picture that could no longer be shown within the bound goes, and so do the
    // oldest of a backlog that the pacing could not show within it; the newest stays.
    while (Data.Waiting() > 1 && (static_cast<uint32_t>(now - Data.FrontArrival()) > bound ||
                                  static_cast<uint64_t>(Data.Waiting()) * sleepMs > bound))
        Data.DropFront();
    // A backlog that has not emptied for longer than the bound is no burst: the
    // input is faster than the decoder. Only the newest few wait then, until it empties.
    if (!FOverrun && static_cast<uint32_t>(now - FBusySince) > bound) {
        FOverrun = true;
        Data.MaxWaiting = TLxJpegFrameCutter::cMaxWaiting;
        Data.Trim();
    }
    FDropped.store(Data.Dropped());
}

void TLxDecodeImage::ProcessPictures(uint64_t gen)
{
    while (!Terminated() && FClearGen.load() == gen && Data.Waiting() > 0) {
        // An hour at most: the tick arithmetic below stays in range.
        const uint32_t sleepMs = std::min<uint32_t>(FSleepMSec.load(), 3600000u);
        uint32_t now = GetTick();
        DropLate(now, sleepMs);
        if (sleepMs > 0) {
            if (!FPaceStarted) {
                UpdateTimeOld = now - sleepMs;
                FPaceStarted = true;
            }
            const uint32_t due = UpdateTimeOld + sleepMs;
            const int64_t remaining = std::min<int64_t>(static_cast<int32_t>(due - now), sleepMs);
            if (remaining > 10) {
                if (!PacingWait(static_cast<uint32_t>(remaining), gen)) return;
                now = GetTick();
                DropLate(now, sleepMs);
            }
            // The next interval counts from this decode's start, or from when it was
            // due if it started late (the picture came late, or the thread ran late):
            // the next picture is then not held back for that lateness. Counted from
            // the start alone, one late picture delayed every later one for good, and
            // a third arrival dropped a picture that could have been shown. Counted
            // from before the sleep, every paced decode was followed by an unpaced one.
            // Lateness is made up for only up to the pictures that may wait.
            const uint32_t credit = sleepMs * static_cast<uint32_t>(TLxJpegFrameCutter::cMaxWaiting);
            const uint32_t late = static_cast<int32_t>(now - due) > 0 ? std::min(now - due, credit) : 0;
            UpdateTimeNew = now - late;
        } else {
            UpdateTimeNew = now;
        }
        const uint8_t* p = nullptr;
        std::size_t n = 0;
        if (!Data.Front(p, n)) return;
        // Lowered first, then the requests looked at: one that comes later raises
        // the flag again and ends this decode.
        FAbortDecode.store(false);
        if (Terminated() || FClearGen.load() != gen) return;
        DecodeFrame(p, n);
        Data.PopFront();
        if (Data.Waiting() == 0) {
            // Caught up: what comes next is judged afresh.
            FBusy = false;
            FOverrun = false;
        }
        FWaiting.store(Data.Waiting());
        UpdateTimeOld = UpdateTimeNew;
        NotifyProgress();
    }
}

void TLxDecodeImage::DecodeFrame(const uint8_t* p, std::size_t n)
{
    if (Terminated()) return;
    const TLxJpegIntegrity level = FJpegIntegrity.load();
    if (level != TLxJpegIntegrity::lxjiNone && !CheckJpegIntegrity(p, n, level)) return;
    if (Terminated()) return;
    if (!isStartVideo.load()) {
        TNotifyEvent started;
        {
            std::lock_guard lock(FEventsLock);
            started = OnStartVideo;
        }
        try {
            Synchronize([this, &started] {
                isStartVideo.store(true);
                if (started) started(Owner);
            });
        } catch (...) {
            // A failing handler costs only its own notification.
        }
    }
    // Nobody would see it: the picture is not decoded.
    if (!HasConsumers()) return;
    try {
        std::shared_ptr<TLxMBitmap> bmp = paint->NewFrameBitmap();
        img.SetMaxPictureArea(FMaxPictureArea.load());
        int wantW = 0, wantH = 0;
        if (!paint->WantedPictureSize(wantW, wantH)) wantW = wantH = 0;
        img.SetMinPictureSize(wantW, wantH);
        const bool decoded = img.LoadFromMemory(p, n, bmp.get());
        if (!decoded && img.LastStatus() != TLxDecodeStatus::lxdsAborted) FDecodeErrors.fetch_add(1);
        if (decoded) {
            FDecoded.fetch_add(1);
            TNotifyEvent fps;
            {
                std::lock_guard lock(FEventsLock);
                fps = OnFPS;
            }
            if (fps) fps(this);
            // A reduced picture keeps its JPEG for the full-size getters (snapshots).
            std::shared_ptr<const std::vector<uint8_t>> jpeg;
            if (img.LastScaleDenom() > 1) jpeg = std::make_shared<const std::vector<uint8_t>>(p, p + n);
            paint->DrawShared(std::move(bmp), std::move(jpeg));
        }
        if (img.IsImgError) {
            IsImgError.store(true);
            img.IsImgError = false;
        }
    } catch (...) {
        // A picture the decoder chokes on is lost; the stream goes on.
    }
}

// ---------------------------------------------------------------------------
// Get stage

TLxGetData::TLxGetData(TObject* AOwner, const TLxCamViewList* ACamViews, const TLxCamSenderList* ACamSenders,
                       const TLxCamRecorderList* ACamRecorders, const TGUID& AGUID, std::size_t StreamSize)
    : Owner(AOwner)
{
    Event = std::make_unique<TLxEvent>();
    Data.reserve(StreamSize);
    Decode = new TLxDecodeImage(AOwner, ACamViews, ACamSenders, ACamRecorders, AGUID, StreamSize);
}

TLxGetData::~TLxGetData()
{
    WaitFinish(1000, true);
    WaitFor(LxInfinite);
    FreeThread(Decode);
}

void TLxGetData::Run()
{
    StartThread(this);
    Decode->Run();
}

void TLxGetData::CopyFromBuffer(const void* Buf, std::size_t BufSize, bool Wake)
{
    // As in the decode stage: a burst that outruns the relay for a moment waits for
    // it (the socket keeps the rest) before anything is given up.
    if (BufSize > 0 && FPending.load() + BufSize > Decode->InputBound()) {
        Event->SetEvent();
        Decode->WaitProgress(
            [&] { return Terminated() || FPending.load() + BufSize <= Decode->InputBound(); }, cLxRoomWaitMs);
    }
    {
        TLxSectionGuard section(Section);
        if (Terminated()) return;
        if (BufSize > 0) {
            if (!tmp.empty() && tmp.size() + BufSize > Decode->InputBound()) {
                FPending.fetch_sub(tmp.size());
                tmp.clear();
                FGap = true;
            }
            const auto* bytes = static_cast<const uint8_t*>(Buf);
            LxReserveStageBuffer(tmp);
            tmp.insert(tmp.end(), bytes, bytes + BufSize);
            FPending.fetch_add(BufSize);
        }
    }
    if (Wake) Event->SetEvent();
}

void TLxGetData::WakeUp()
{
    Event->SetEvent();
}

void TLxGetData::MarkGap()
{
    {
        TLxSectionGuard section(Section);
        // As in the decode stage: the flag stands in front of tmp.
        FPending.fetch_sub(tmp.size());
        tmp.clear();
        FGap = true;
    }
    Event->SetEvent();
}

void TLxGetData::CopyFrom(std::istream& SourceData, std::size_t SourceSize)
{
    if (Terminated()) return;
    std::vector<char> bytes;
    if (SourceSize == 0) {
        SourceData.clear();
        SourceData.seekg(0, std::ios::end);
        const std::streamoff size = SourceData.tellg();
        SourceData.seekg(0, std::ios::beg);
        if (size > 0) {
            bytes.resize(static_cast<std::size_t>(size));
            SourceData.read(bytes.data(), size);
            bytes.resize(static_cast<std::size_t>(SourceData.gcount()));
        }
    } else {
        bytes.resize(SourceSize);
        SourceData.read(bytes.data(), static_cast<std::streamsize>(SourceSize));
        bytes.resize(static_cast<std::size_t>(SourceData.gcount()));
    }
    CopyFromBuffer(bytes.data(), bytes.size());
}

bool TLxGetData::HasRoom(std::size_t MaxWaiting) const
{
    // Read in the order the bytes travel, so that bytes between two stages are seen.
    return FPending.load() == 0 && FRelaying.load() == 0 && Decode->PendingInput() == 0 &&
           Decode->WaitingPictures() < MaxWaiting;
}

bool TLxGetData::WaitForRoom(std::size_t MaxWaiting, uint32_t TimeoutMs)
{
    return Decode->WaitProgress([this, MaxWaiting] { return HasRoom(MaxWaiting); }, TimeoutMs);
}

void TLxGetData::Clear()
{
    {
        TLxSafeSectionGuard section(Section);
        FPending.fetch_sub(tmp.size());
        tmp.clear();
        FGap = false;
    }
    TLxSafeSectionGuard access(AccessSection);
    Data.clear();
    Decode->Clear();
}

void TLxGetData::StopThread()
{
    Clear();
    Decode->SetFilePlayback(false);
    Abort();
}

void TLxGetData::Abort()
{
    Event->SetEvent();
}

void TLxGetData::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    for (;;) {
        const TWaitResult r = Event->WaitFor(LxInfinite);
        if (Terminated() || r != TWaitResult::wrSignaled) break;
        TLxSectionGuard access(AccessSection);
        bool gap = false;
        std::size_t held = 0;
        {
            TLxSectionGuard section(Section);
            Data.swap(tmp);
            std::swap(gap, FGap);
            held = tmp.capacity();
            FRelaying.store(Data.size());
            FPending.fetch_sub(Data.size());
        }
        const std::size_t relayed = Data.size();
        if (relayed > 0 || gap) Decode->Decode(Data.data(), relayed, gap);
        Data.clear();
        LxReleaseSpareCapacity(Data, relayed);
        FBufferBytes.store(held + Data.capacity());
        FRelaying.store(0);
    }
    IsState.store(TLxThreadState::lxtsFinish);
}
