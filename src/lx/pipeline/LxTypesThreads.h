// The picture queue of the draw stage and the pool of frame bitmaps that travel
// between the pipeline's stages.
#pragma once

#include "lx/core/LxType.h"
#include "lx/graphics/LxBitmap.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// One queued picture. The picture is shared and never changed once queued, so a
// stage hands it on (and keeps it as its snapshot) without copying the pixels.
struct TLxImageItem
{
    TLxHeaderPack HeaderPack{}; // only GUIDFrom matters here
    std::shared_ptr<const TLxMBitmap> Image;
    uint32_t hClient = 0;
    uint32_t StartTime = 0; // ms since the draw stage was created
    uint32_t DiffTime = 0;  // ms since the previous picture, 0 after a gap
    uint16_t VideoIndex = 0;
};

// Index of the first item a display pass hands out: walking from the newest
// backwards and adding up DiffTime, the item whose DiffTime is 0 or whose DiffTime
// makes the sum exceed Latency; 0 when the walk reaches the oldest.
std::size_t LxFirstItemWithinLatency(const std::vector<TLxImageItem>& Items, uint32_t Latency);

// A list of queued pictures, keyed by (GUIDFrom, VideoIndex). Every operation takes
// the list's own lock (FCriticalSection); any thread.
class TLxImageList
{
public:
    // Pictures kept per key: one more evicts the oldest of that key first.
    static constexpr int cMaxPerSource = 50;

    // Appends a copy of AImg, after evicting the oldest picture of the same key when
    // more than cMaxPerSource of them are queued. Answers the number evicted.
    std::size_t AddImageGUID(const TLxHeaderPack& AHeaderPack, uint16_t AVideoIndex, const TLxMBitmap& AImg,
                      uint32_t hClient, uint32_t AStartTime, uint32_t ADiffTime);
    // The same without copying: the list shares the (no longer changed) picture.
    std::size_t AddImageGUID(const TLxHeaderPack& AHeaderPack, uint16_t AVideoIndex,
                      std::shared_ptr<const TLxMBitmap> AImg, uint32_t hClient, uint32_t AStartTime,
                      uint32_t ADiffTime);
    // Appends without the per-key limit.
    void AddGUID(const TLxHeaderPack& AHeaderPack, uint16_t AVideoIndex, std::shared_ptr<const TLxMBitmap> AImg,
                 uint32_t hClient, uint32_t AStartTime, uint32_t ADiffTime);

    void ClearAllData();
    void Clear() { ClearAllData(); }
    int Count() const;
    // A copy of item Index (sharing its picture).
    TLxImageItem Item(int Index) const;
    // Moves every item out, oldest first, and leaves the list empty.
    std::vector<TLxImageItem> TakeAll();
    // Drops the items that a display pass would drop anyway (LxFirstItemWithinLatency),
    // so that pictures nobody will see do not hold memory. Answers the number dropped.
    std::size_t TrimToLatency(uint32_t Latency);

private:
    std::size_t AddLocked(TLxImageItem&& item, bool limit);

    mutable std::mutex FCriticalSection; // guards FItems
    std::deque<TLxImageItem> FItems;
};

// Frame bitmaps for reuse: a 1080p picture is 8 MB, and allocating that afresh for
// every frame costs page faults on every pixel. A bitmap handed out returns to the
// pool when its last owner lets go; the pool keeps at most Keep of them. A burst (a
// consumer that held pictures for a while) leaves more bitmaps free than the stream
// needs: bitmaps that stayed free through a whole window of TrimWindow hand-outs are
// let go, so many cameras do not each keep their burst's high-water mark. Any thread.
class TLxBitmapPool
{
public:
    static constexpr unsigned cTrimWindow = 64;

    explicit TLxBitmapPool(std::size_t Keep = 6);
    std::shared_ptr<TLxMBitmap> Acquire();
    std::size_t FreeCount() const;

private:
    struct TState
    {
        std::mutex Lock; // guards the rest
        std::vector<std::unique_ptr<TLxMBitmap>> Free;
        std::size_t Keep;
        std::size_t LowWater = 0; // fewest free after a hand-out in this window
        unsigned Handed = 0;      // hand-outs in this window
    };
    std::shared_ptr<TState> FState; // shared with the deleters of the bitmaps in use
};
