// Helpers of the source tests: a view that records what reaches it, reading the
// frame number and send time that lxcamsim draws into its pictures, and running
// without FFmpeg for a while.
#pragma once

#include "lx/graphics/LxBitmap.h"
#include "lx/pipeline/LxConsumer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lxsrc {

// Realtime clock in ms (the clock lxcamsim writes into its pictures).
uint64_t RealtimeMs();

// The number after Prefix in lxcamsim's text lines ("FRAME n" at line 0, "T ms" at
// line 1); -1 when it cannot be read.
int64_t ReadCamSimNumber(const TLxMBitmap& bmp, int Line, int PrefixChars);
inline int64_t ReadFrameNumber(const TLxMBitmap& bmp)
{
    return ReadCamSimNumber(bmp, 0, 6);
}
inline int64_t ReadSendTime(const TLxMBitmap& bmp)
{
    return ReadCamSimNumber(bmp, 1, 2);
}

// A view that counts what reaches it. Pictures arrive on the draw thread, the
// stream notifications on the main thread.
class TTestViewer : public TLxHeadlessViewer
{
public:
    // With ReadNumbers, each picture's frame number and send time are read.
    explicit TTestViewer(bool ReadNumbers = false) : FReadNumbers(ReadNumbers) {}

    struct TShown
    {
        uint64_t ArrivalMs; // realtime
        int64_t Frame;
        int64_t SendMs;
    };

    void ViewerGetImageBMP(TObject* Sender, const TLxMBitmap& bmp, const TGUID& AGUID, uint16_t AVideoIndex,
                           bool IsCamera) override;
    void ViewerBeginVideoStream(TObject*) override { Begins.fetch_add(1); }
    void ViewerDoneVideoStream(TObject*, int32_t Status) override;
    void ClearLastFrame(bool) override { Clears.fetch_add(1); }

    int Pictures() const { return FPictures.load(); }
    int Width() const { return FWidth.load(); }
    int Height() const { return FHeight.load(); }
    std::vector<int32_t> DoneStatuses() const;
    std::vector<TShown> Shown() const;
    void Reset();

    std::atomic<int> Begins{0};
    std::atomic<int> Clears{0};

private:
    const bool FReadNumbers;
    std::atomic<int> FPictures{0};
    std::atomic<int> FWidth{0};
    std::atomic<int> FHeight{0};
    mutable std::mutex FLock; // guards FDone and FShown
    std::vector<int32_t> FDone;
    std::vector<TShown> FShown;
};

// Makes FFmpeg unavailable while it exists (loads from a folder without FFmpeg),
// then loads it again from the system's library path.
class TNoFFMpeg
{
public:
    TNoFFMpeg();
    ~TNoFFMpeg();
    TNoFFMpeg(const TNoFFMpeg&) = delete;
    TNoFFMpeg& operator=(const TNoFFMpeg&) = delete;
};

// Serves the main thread's queue and timers until Pred() holds or TimeoutMs passed.
bool RunUntil(const std::function<bool()>& Pred, uint32_t TimeoutMs);

} // namespace lxsrc
