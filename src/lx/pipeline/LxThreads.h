// The frame pipeline that every camera owns: three worker threads, each owning the next.
//
//   get stage (TLxGetData)      raw Motion-JPEG bytes from a reader, relayed as they come
//   decode stage (TLxDecodeImage) cuts pictures by their markers, paces, decodes
//   draw stage (TLxDrawImage)   shows live pictures evenly at the camera's rate (files
//                               with their spacing) within Latency, smooths, rotates,
//                               detects motion, records and hands them to the owner's
//                               views, senders and recorders
//
// Ready pictures (FFmpeg, RTSP) go straight to TLxDrawImage::Draw.
//
// Lock order (a thread may take a later lock while holding an earlier one, never the
// reverse): get AccessSection -> get Section; decode AccessSection -> decode Section ->
// draw Section and the image lists; draw AccessSection -> draw Section -> draw
// DisplaySection -> FileSection and the consumers' own locks. Writers (CopyFromBuffer,
// CopyFrom, Decode, Draw) take only the target stage's Section and never wait for
// processing. Clear and StopThread may run on the main thread while a stage is busy:
// they interrupt the stage's pacing waits and take AccessSection with SafeEnter, which
// serves main-thread calls (the decode stage's start notification) while it waits.
//
// Live bounds count time, not pictures: the decode stage decodes the complete pictures
// that wait one after another with its pacing and drops one (DroppedFrames) only when
// it could no longer be shown within Latency, or when the backlog has not emptied for
// longer than that (the input outruns the decoder: then two wait at most, as a camera
// faster than FramePerSec is held to it). A burst within the bound is kept whole, and
// the draw stage spreads it out at the camera's rate. File playback instead sets
// SetFilePlayback(true), which drops nothing, and feeds with WaitForRoom (below), so
// every picture is shown in order at FramePerSec.
//
// Typical use by a camera:
//   getdata = new TLxGetData(this, &FCamViews, &FCamSenders, &FCamRecorders, zeroGuid, 8912);
//   getdata->Decode->SetFramePerSec(25); getdata->Decode->paint->SetLatency(1000); ...
//   getdata->Run();                                   // first play
//   getdata->CopyFromBuffer(buf, n);                  // reader thread, per piece
//   getdata->Decode->paint->Draw(frame);              // FFmpeg path
//   { TLxDisplayLock lock(*getdata->Decode->paint); FCamViews.push_back(view); }
//   getdata->StopThread();                            // end of a stream: flush all stages
//   FreeThread(getdata);                              // destructor: ends all three threads
#pragma once

#include "lx/codec/LxImg.h"
#include "lx/core/LxBaseThread.h"
#include "lx/core/LxType.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/pipeline/LxConsumer.h"
#include "lx/pipeline/LxJpegFrameCutter.h"
#include "lx/pipeline/LxMotionDetector.h"
#include "lx/pipeline/LxPlayoutPacer.h"
#include "lx/pipeline/LxTypesThreads.h"
#include "lx/platform/LxToolkitBitmap.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Largest amount of raw bytes a stage's input buffer holds. A stage that cannot keep
// up (its thread stalled) discards its waiting input when more would arrive: the
// cutter resynchronises at the next start marker.
inline constexpr std::size_t cLxMaxStageInput = 2 * TLxJpegFrameCutter::cMaxPictureSize;
// A live decode stage holds at most this many of its stream's pictures as raw input:
// the cutter keeps only the newest two complete ones anyway, and a thread starved of
// the processor (many cameras on few cores) would otherwise gather seconds of
// stream and grow its buffers with every longer stall.
// Never less than cLxLiveInputFloor, so that a camera whose pictures grow a lot at
// once loses no picture to the bound.
inline constexpr std::size_t cLxLiveInputPictures = TLxJpegFrameCutter::cMaxWaiting + 2;
inline constexpr std::size_t cLxLiveInputFloor = 512u * 1024u;
// Complete pictures of a live stream wait in up to this many input bounds of bytes:
// a quarter second of a large 720p stream arriving at once is kept whole.
inline constexpr std::size_t cLxWaitingInputs = 2;
// How long a stage handing bytes on waits for the next one to take what it holds
// before it gives the backlog up.
inline constexpr uint32_t cLxRoomWaitMs = 100;

class TLxDrawImage : public TLxBaseThread
{
public:
    // Lists may be null (nobody registers). They stay the owner's; see LockDisplay.
    TLxDrawImage(TObject* AOwner, const TLxCamViewList* ACamViews, const TLxCamSenderList* ACamSenders,
                 const TLxCamRecorderList* ACamRecorders, const TGUID& AGUID);
    ~TLxDrawImage() override;

    void Run();

    // Queues a copy of AImg (the producer may reuse its bitmap at once). Any thread.
    // Does nothing for an empty picture. AFull: how to make AImg again at its
    // source's size when it was converted smaller (WantedPictureSize); the
    // current-picture getters then use it.
    void Draw(const TLxMBitmap& AImg, TLxFullPicture AFull = nullptr);
    // Queues a picture without copying; the caller no longer changes it. AFullJpeg:
    // the JPEG it was decoded from when that decode was smaller than the JPEG
    // (WantedPictureSize); the current-picture getters then decode it at full size.
    void DrawShared(std::shared_ptr<const TLxMBitmap> AImg,
                    std::shared_ptr<const std::vector<uint8_t>> AFullJpeg = nullptr);
    // A bitmap from the stage's pool to fill and pass to DrawShared.
    std::shared_ptr<TLxMBitmap> NewFrameBitmap() { return FPool.Acquire(); }

    // ms since the previous Draw, 0 when that exceeds 1000 ms (and at the first call),
    // at least 1 otherwise. Caller holds Section (Draw does).
    uint16_t GetDiffTime();
    uint32_t GetStartTime() const;

    // The latest picture handed to Draw, rotated by Rotation (a copy; the queued
    // picture is not changed): as a toolkit bitmap (empty when nothing was drawn), as
    // a frame bitmap, and in a JPEG wrapper (null on failure). Any thread.
    std::unique_ptr<TBitmap> GetCurrentImage();
    std::unique_ptr<TLxMBitmap> GetCurrentFrame();
    std::unique_ptr<TLxImageWrapper> GetSnapShot();

    // Recording: with AToFile, opens (truncating) AFileName unless a file is open;
    // without, closes it. False when the file cannot be created. Any thread.
    bool SetFileInfo(const std::string& AFileName, bool AToFile);
    bool IsRecording();

    // Empties the queue and the current pass (ending any pacing sleep); the thread
    // keeps running. Any thread.
    void Clear();
    void StopThread() override;
    void Abort() override;

    // The owner changes its consumer lists only between these two (main thread: the
    // lock is entered with SafeEnter). UnlockDisplay also notes whether anyone
    // consumes pictures, which the decode stage reads before decoding.
    void LockDisplay();
    void UnlockDisplay();
    // Someone consumes pictures: a view, sender or recorder, or OnGetImage.
    bool HasConsumers() const { return FHasConsumers.load(); }
    // The smallest picture that serves every consumer of the picture being handed
    // out: true with its size when every consumer is a view that draws it smaller;
    // false (full size) when any consumer needs the whole picture (a sender,
    // recorder, OnGetImage, motion detection, the recording, a quarter turn, a view
    // at full size) and after Clear. Any thread.
    bool WantedPictureSize(int& W, int& H) const;

    // Settings, any thread; a running pass sees a change at its next picture.
    uint32_t Latency() const { return FLatency.load(); }
    void SetLatency(uint32_t Value) { FLatency.store(Value); }
    TLxRotation Rotation() const { return FRotation.load(); }
    void SetRotation(TLxRotation Value) { FRotation.store(Value); }
    bool SmoothImage() const { return FSmoothImage.load(); }
    void SetSmoothImage(bool Value) { FSmoothImage.store(Value); }
    // The interval the camera is set to (ms; 0: unknown): the rhythm of a live stream
    // until its own is known.
    void SetNominalInterval(double Ms) { FNominalInterval.store(Ms); }
    // Recorded files are replayed with the spacing they were handed in at (their
    // timestamps are the rhythm); live pictures are shown evenly (TLxPlayoutPacer).
    void SetFilePlayback(bool Value) { FFilePlayback.store(Value); }
    bool FilePlayback() const { return FFilePlayback.load(); }

    // Events, raised on the draw thread with the display lock held (they must not wait
    // for the main thread). Setting one takes the display lock, so once the setter
    // returns the old handler is no longer called.
    void SetOnGetImage(TLxCamGetImageEvent Value);
    void SetOnGetRegions(TLxGetRegionsEvent Value);

    // Motion detection settings, any thread. The detector exists on the draw thread
    // while SearchRegion is on; OnGetRegions receives it.
    bool SearchRegion();
    void SetSearchRegion(bool Value);
    void SetMinChangeAreaSize(int Value);
    void SetMaxChangeAreaCount(int Value);
    void SetChangedAreaProcessingMode(TLxChangedAreaProcessingMode Value);
    void SetPixelColorThreshold(int Value);
    void SetTestMode(TLxBoundsTestMode Value);

    // Pictures handed to Draw that are still queued (not yet taken by a pass).
    // Filled by Draw; tests may queue with explicit times before Run.
    TLxImageList tmp;

    // Pictures handed out to consumers since construction; pictures dropped because
    // they were older than Latency (or than a gap), or beyond the queue's limit.
    uint64_t HandedOut() const { return FHandedOut.load(); }
    uint64_t LatencyDropped() const { return FLatencyDropped.load(); }

protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-draw"; }

private:
    struct TMotionSettings
    {
        bool SearchRegion = false;
        int MinChangeAreaSize = 10;
        int MaxChangeAreaCount = 30;
        TLxChangedAreaProcessingMode Mode = TLxChangedAreaProcessingMode::lxcapmAuto;
        int PixelColorThreshold = 15;
        TLxBoundsTestMode TestMode = TLxBoundsTestMode::lxstmNone;
        bool NeedResizeArea = true;
    };

    // Queues AImg as the newest picture, AFull as its way back to full size.
    void Queue(std::shared_ptr<const TLxMBitmap> AImg, TLxFullPicture AFull);
    void DisplayPass();
    // One picture, at ShowAt (ms since construction) when live, else with the
    // arrival spacing; false when the pass must end (cleared or terminated).
    bool HandOut(const TLxImageItem& item, int64_t ShowAt, uint64_t gen);
    // ms since construction, on the clock of the items' StartTime.
    int64_t NowMs() const;
    // Sleeps ms unless cleared or terminated meanwhile; false then.
    bool PacingSleep(uint32_t ms, uint64_t gen);
    void DetectMotion(TLxMBitmap& P, const TMotionSettings& ms);
    void WriteMJPEGFrame(const TLxMBitmap& P);
    void UpdateHasConsumers();
    // Notes WantedPictureSize for pictures like P; display lock held.
    void UpdateWantedSize(const TLxMBitmap& P, bool NeedFull);

    TObject* const Owner;
    const TLxCamViewList* const CamViews;
    const TLxCamSenderList* const CamSenders;
    const TLxCamRecorderList* const CamRecorders;
    const TGUID FGUID;
    const uint32_t DrawStartTime;

    // Section guards: LastTickCount, TmpImg, TmpFull, FMotion (and tmp through its own lock).
    TLxCriticalSection Section;
    uint32_t LastTickCount = 0;
    bool FFirstDraw = true;
    std::shared_ptr<const TLxMBitmap> TmpImg;
    TLxFullPicture TmpFull; // makes TmpImg again at full size when it is reduced
    TMotionSettings FMotion;

    // AccessSection is held for a whole display pass; the draw thread owns the rest.
    TLxCriticalSection AccessSection;
    std::vector<TLxImageItem> Images;
    uint32_t LastTickDraw = 0; // tick of the previous hand-out (before its pacing sleep)
    TLxPlayoutPacer FPacer;    // live: when each picture is shown
    uint64_t FPacerGen = 0;    // the Clear generation the pacer's rhythm belongs to
    std::vector<int64_t> FExpected; // the pacer's expected times of Images
    std::unique_ptr<TLxImageWrapper> SmoothImg; // holder of the smoothed picture
    std::unique_ptr<TLxImageWrapper> SenderImg; // copy handed to senders
    TLxMBitmap FWork;                            // private copy when a picture is changed
    std::unique_ptr<TLxMotionDetector> MotionDetector;
    bool FNeedResizePending = true;
    std::unique_ptr<TLxImageWrapper> FEncoder; // JPEG coder of the recording

    // DisplaySection guards the owner's lists (with the owner) and the two events.
    TLxCriticalSection DisplaySection;
    TLxCamGetImageEvent OnGetImage;
    TLxGetRegionsEvent OnGetRegions;

    // FileSection guards the recording.
    TLxCriticalSection FileSection;
    std::string FileName;
    bool ToFile = false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> wcF{nullptr, &std::fclose};

    std::atomic<uint32_t> FLatency{1000};
    std::atomic<TLxRotation> FRotation{TLxRotation::lxrNone};
    std::atomic<bool> FSmoothImage{false};
    std::atomic<double> FNominalInterval{0};
    std::atomic<bool> FFilePlayback{false};
    std::atomic<bool> FHasConsumers{false};
    std::atomic<bool> FHasOnGetImage{false};
    // WantedPictureSize: width << 32 | height; 0: the full size.
    std::atomic<uint64_t> FWantedSize{0};
    std::atomic<uint64_t> FClearGen{0}; // raised by Clear: ends the current pass
    std::atomic<uint64_t> FHandedOut{0};
    std::atomic<uint64_t> FLatencyDropped{0};
    TLxBitmapPool FPool;
};

// RAII form of TLxDrawImage::LockDisplay / UnlockDisplay.
class TLxDisplayLock
{
public:
    explicit TLxDisplayLock(TLxDrawImage& ADraw) : FDraw(ADraw) { FDraw.LockDisplay(); }
    ~TLxDisplayLock() { FDraw.UnlockDisplay(); }
    TLxDisplayLock(const TLxDisplayLock&) = delete;
    TLxDisplayLock& operator=(const TLxDisplayLock&) = delete;

private:
    TLxDrawImage& FDraw;
};

class TLxDecodeImage : public TLxBaseThread
{
public:
    TLxDecodeImage(TObject* AOwner, const TLxCamViewList* ACamViews, const TLxCamSenderList* ACamSenders,
                   const TLxCamRecorderList* ACamRecorders, const TGUID& AGUID, std::size_t StreamSize);
    ~TLxDecodeImage() override;

    // Starts this thread and the draw stage.
    void Run();

    // Appends SourceSize bytes to the input and wakes the thread. Any thread. Gap:
    // bytes of the stream were lost before these.
    void Decode(const uint8_t* SourceData, std::size_t SourceSize, bool Gap = false);

    double FramePerSec() const { return FFramePerSec.load(); }
    // Target decode rate; zero or negative: no pacing.
    void SetFramePerSec(double Value);
    uint32_t SleepMSec() const { return FSleepMSec.load(); }
    TLxJpegIntegrity JpegIntegrity() const { return FJpegIntegrity.load(); }
    void SetJpegIntegrity(TLxJpegIntegrity Value) { FJpegIntegrity.store(Value); }
    // Largest picture area in pixels that is decoded; 0: LxMaxPictureArea(). A
    // picture past it is refused before anything of its size is allocated and
    // counts as a decode error. Any thread; applies from the next picture.
    uint64_t MaxPictureArea() const { return FMaxPictureArea.load(); }
    void SetMaxPictureArea(uint64_t Pixels) { FMaxPictureArea.store(Pixels); }

    // File playback: no complete picture is dropped (the feeder limits its pace with
    // TLxGetData::WaitForRoom). StopThread of the get stage returns to live mode.
    void SetFilePlayback(bool Value)
    {
        FKeepAll.store(Value);
        paint->SetFilePlayback(Value);
    }
    bool FilePlayback() const { return FKeepAll.load(); }

    // Empties the input, the cut pictures and the draw stage, ending any pacing wait
    // and the decode in progress (between two bands of its rows).
    void Clear();
    // Clear, then Abort. Abort ends the thread (terminated flag and wake-up) and the
    // decode in progress.
    void StopThread() override;
    void Abort() override;

    // The start notification has been given for the current stream; a reader clears it
    // at the start of each stream.
    std::atomic<bool> isStartVideo{false};
    // Latched decoder error; the reader reads and clears it.
    std::atomic<bool> IsImgError{false};

    // Raised once per stream, on the main thread (blocking), with the owner as sender.
    void SetOnStartVideo(TNotifyEvent Value);
    // Raised after every successful decode, on the decode thread, with this stage.
    void SetOnFPS(TNotifyEvent Value);

    // Complete live pictures dropped because newer ones completed; unfinished pictures
    // discarded as too long or input discarded because the stage could not keep up.
    uint64_t DroppedFrames() const { return FDropped.load(); }
    uint64_t DiscardedInput() const { return FDiscarded.load(); }
    // Pictures decoded since construction; pictures that gave none (damaged, or
    // refused for their size), aborted decodes not counted.
    uint64_t DecodedFrames() const { return FDecoded.load(); }
    uint64_t DecodeErrors() const { return FDecodeErrors.load(); }

    // Backlog for the feeder: bytes not yet scanned and complete pictures waiting.
    std::size_t PendingInput() const { return FPendingIn.load(); }
    std::size_t WaitingPictures() const { return FWaiting.load(); }
    // Memory the stage's byte buffers hold (capacity), as of its last round.
    std::size_t BufferBytes() const { return FBufferBytes.load(); }
    // Most stream bytes a stage holds before it starts over at a later picture: a few
    // of the stream's pictures when live, cLxMaxStageInput for file playback.
    std::size_t InputBound() const;
    // Waits until Pred() holds or TimeoutMs passed; Pred is re-checked whenever this
    // stage makes progress. Not on the main thread.
    bool WaitProgress(const std::function<bool()>& Pred, uint32_t TimeoutMs);

    TLxDrawImage* paint = nullptr; // the draw stage, owned

protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-decode"; }

private:
    void MoveIn();
    void ProcessPictures(uint64_t gen);
    // Live: drops the waiting pictures that the latency bound no longer allows.
    void DropLate(uint32_t now, uint32_t sleepMs);
    bool PacingWait(uint32_t ms, uint64_t gen);
    void DecodeFrame(const uint8_t* p, std::size_t n);
    void NotifyProgress();
    bool HasConsumers() const;

    TObject* const Owner;

    // Section guards tmp, FGap and FPendingIn updates.
    TLxCriticalSection Section;
    std::vector<uint8_t> tmp;
    bool FGap = false; // bytes were lost between the cutter's input and tmp

    // AccessSection is held while the thread processes a batch; the decode thread owns
    // the rest.
    TLxCriticalSection AccessSection;
    std::vector<uint8_t> FIn;
    TLxJpegFrameCutter Data;
    std::size_t FBudget = 0; // live: what tmp and FIn were given at once
    TLxImageWrapper img;
    // Pacing marks, ticks: of the last decode and of the current one; a mark is the
    // decode's start, or when it was due if it started late.
    uint32_t UpdateTimeOld = 0;
    uint32_t UpdateTimeNew = 0;
    bool FPaceStarted = false;
    // The backlog has not emptied since FBusySince (a tick); FOverrun: for longer than
    // the latency bound, so the input outruns the decoder and few pictures may wait.
    bool FBusy = false;
    uint32_t FBusySince = 0;
    bool FOverrun = false;

    std::mutex FEventsLock; // guards the two events
    TNotifyEvent OnStartVideo;
    TNotifyEvent OnFPS;

    std::mutex FProgressLock; // with FProgress: wakes WaitProgress
    std::condition_variable FProgress;

    std::atomic<double> FFramePerSec{25.0};
    std::atomic<uint32_t> FSleepMSec{40};
    std::atomic<TLxJpegIntegrity> FJpegIntegrity{TLxJpegIntegrity::lxjiNone};
    std::atomic<bool> FKeepAll{false};
    std::atomic<uint64_t> FClearGen{0};
    std::atomic<uint64_t> FDropped{0};
    std::atomic<uint64_t> FDiscarded{0};
    std::atomic<uint64_t> FDecoded{0};
    std::atomic<uint64_t> FDecodeErrors{0};
    std::atomic<uint64_t> FMaxPictureArea{0};
    // The coder's abort flag: Clear, Abort and the destructor set it after they
    // changed the generation or the terminated flag; the decode thread lowers it
    // before each picture and then looks at both again.
    std::atomic<bool> FAbortDecode{false};
    std::atomic<std::size_t> FPendingIn{0};
    // Bytes of the stream's newest complete picture: set by the decode thread, read
    // by the writer for the live bound (0: not known yet, or after Clear).
    std::atomic<std::size_t> FPictureBytes{0};
    std::atomic<std::size_t> FBufferBytes{0};
    std::atomic<std::size_t> FWaiting{0};
};

class TLxGetData : public TLxBaseThread
{
public:
    // A camera passes StreamSize 8912 and the zero GUID.
    TLxGetData(TObject* AOwner, const TLxCamViewList* ACamViews, const TLxCamSenderList* ACamSenders,
               const TLxCamRecorderList* ACamRecorders, const TGUID& AGUID, std::size_t StreamSize);
    ~TLxGetData() override;

    // Starts the three threads (below normal priority).
    void Run();

    // Appends bytes and wakes the thread; ignored once the thread is terminated. Any
    // thread; never waits for processing. A reader that knows no picture ended in
    // these bytes may pass Wake false: the bytes wait for the next wake (WakeUp or a
    // later CopyFromBuffer), which saves two thread switches per piece of a picture.
    void CopyFromBuffer(const void* Buf, std::size_t BufSize, bool Wake = true);
    void WakeUp();
    // What comes next does not continue what came before (a new connection): an
    // unfinished picture is dropped, not joined to the next bytes, and so are bytes
    // not yet relayed. Any thread.
    void MarkGap();
    // Bytes handed in and not yet taken by the thread.
    std::size_t PendingBytes() const { return FPending.load(); }
    // Memory the stage's byte buffers hold (capacity), as of its last round.
    std::size_t BufferBytes() const { return FBufferBytes.load(); }
    // Appends min(SourceSize, bytes left) bytes read from the stream's position, or,
    // with SourceSize 0, the whole stream from its start.
    void CopyFrom(std::istream& SourceData, std::size_t SourceSize);
    // Bytes being relayed right now (0 when idle).
    std::size_t GetDataSize() const { return FRelaying.load(); }

    // File playback: waits until every byte handed in has reached the decode stage's
    // cutter and fewer than MaxWaiting complete pictures wait there, or until
    // TimeoutMs passed (false then). A file player feeds a piece, calls this, and feeds
    // the next, with SetFilePlayback(true): the decode stage's pacing then shows every
    // picture at FramePerSec and the backlog stays at about MaxWaiting pictures plus
    // one piece. Not on the main thread.
    bool WaitForRoom(std::size_t MaxWaiting, uint32_t TimeoutMs);
    // The condition WaitForRoom waits for, without waiting (any thread).
    bool HasRoom(std::size_t MaxWaiting) const;
    void SetFilePlayback(bool Value) { Decode->SetFilePlayback(Value); }

    // Empties every stage; the threads keep running.
    void Clear();
    // Clear, leave file playback mode, wake the thread. Ends no thread.
    void StopThread() override;
    void Abort() override;

    TLxDecodeImage* Decode = nullptr; // the decode stage, owned

protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-get"; }

private:
    TObject* const Owner;

    // Section guards tmp and FGap.
    TLxCriticalSection Section;
    std::vector<uint8_t> tmp;
    bool FGap = false; // bytes were lost before tmp's

    // AccessSection is held while the thread relays a batch.
    TLxCriticalSection AccessSection;
    std::vector<uint8_t> Data;

    std::atomic<std::size_t> FPending{0};  // bytes in tmp
    std::atomic<std::size_t> FRelaying{0}; // bytes of the batch being relayed
    std::atomic<std::size_t> FBufferBytes{0};
};
