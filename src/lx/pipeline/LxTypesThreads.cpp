/*
 * Keeps a mutex-guarded queue of pictures and a pool that recycles bitmaps through shared_ptr
 * deleters. Both AddImageGUID overloads and AddGUID build their item first, then take the lock for
 * AddLocked, which appends at the back, so index 0 is the earliest queued. TakeAll empties the
 * queue, while TrimToLatency cuts from the front. In the pool, Acquire and the deleter it attaches
 * work on one shared TState, so a bitmap finds its way back without the pool object.
 */
#include "lx/pipeline/LxTypesThreads.h"

#include <cstring>
#include <iterator>

namespace {
bool SameKey(const TLxImageItem& item, const TGUID& guid, uint16_t videoIndex)
{
    return item.VideoIndex == videoIndex && SameGUID(item.HeaderPack.GUIDFrom, guid);
}
} // namespace

std::size_t LxFirstItemWithinLatency(const std::vector<TLxImageItem>& Items, uint32_t Latency)
{
    uint64_t sum = 0;
    for (std::size_t i = Items.size(); i-- > 0;) {
        // The item that crosses the limit is still included: DiffTimes 0, 40, 40, 40 with Latency
        // 100 sum to 40, 80, 120 from the back, so index 1 is returned. The 64-bit sum cannot wrap
        // as a 32-bit one could.
        sum += Items[i].DiffTime;
        if (Items[i].DiffTime == 0 || sum > Latency) return i;
    }
    return 0;
}

// The caller must hold FCriticalSection, since the mutex is not recursive and is not taken here.
std::size_t TLxImageList::AddLocked(TLxImageItem&& item, bool limit)
{
    std::size_t evicted = 0;
    if (limit) {
        int count = 0;
        auto first = FItems.end();
        for (auto it = FItems.begin(); it != FItems.end(); ++it)
            if (SameKey(*it, item.HeaderPack.GUIDFrom, item.VideoIndex)) {
                if (count == 0) first = it;
                ++count;
            }
        // The count excludes the new item: with 50 queued nothing goes, with 51 the oldest goes
        // and the append makes it 51 again. At most one is evicted per call, even if AddGUID has
        // queued many more.
        if (count > cMaxPerSource) {
            FItems.erase(first);
            evicted = 1;
        }
    }
    FItems.push_back(std::move(item));
    return evicted;
}

std::size_t TLxImageList::AddImageGUID(const TLxHeaderPack& AHeaderPack, uint16_t AVideoIndex,
                                       const TLxMBitmap& AImg, uint32_t hClient, uint32_t AStartTime,
                                       uint32_t ADiffTime)
{
    // The pixels are copied before the lock is taken, so other threads don't wait for it.
    auto copy = std::make_shared<TLxMBitmap>();
    copy->AssignLxMBitmap(AImg);
    return AddImageGUID(AHeaderPack, AVideoIndex, std::shared_ptr<const TLxMBitmap>(std::move(copy)), hClient, AStartTime,
                 ADiffTime);
}

std::size_t TLxImageList::AddImageGUID(const TLxHeaderPack& AHeaderPack, uint16_t AVideoIndex,
                                       std::shared_ptr<const TLxMBitmap> AImg, uint32_t hClient,
                                       uint32_t AStartTime, uint32_t ADiffTime)
{
    TLxImageItem item{AHeaderPack, std::move(AImg), hClient, AStartTime, ADiffTime, AVideoIndex};
    std::lock_guard lock(FCriticalSection);
    return AddLocked(std::move(item), true);
}

void TLxImageList::AddGUID(const TLxHeaderPack& AHeaderPack, uint16_t AVideoIndex,
                           std::shared_ptr<const TLxMBitmap> AImg, uint32_t hClient, uint32_t AStartTime,
                           uint32_t ADiffTime)
{
    TLxImageItem item{AHeaderPack, std::move(AImg), hClient, AStartTime, ADiffTime, AVideoIndex};
    std::lock_guard lock(FCriticalSection);
    AddLocked(std::move(item), false);
}

void TLxImageList::ClearAllData()
{
    std::deque<TLxImageItem> old;
    {
        std::lock_guard lock(FCriticalSection);
        old.swap(FItems);
    }
    // The pictures are released outside the lock.
}

int TLxImageList::Count() const
{
    std::lock_guard lock(FCriticalSection);
    return static_cast<int>(FItems.size());
}

TLxImageItem TLxImageList::Item(int Index) const
{
    std::lock_guard lock(FCriticalSection);
    // The index may be stale, as the list can shrink between Count and Item; the caller then gets
    // a default item with a null Image.
    if (Index < 0 || Index >= static_cast<int>(FItems.size())) return TLxImageItem{};
    return FItems[static_cast<std::size_t>(Index)];
}

std::vector<TLxImageItem> TLxImageList::TakeAll()
{
    std::lock_guard lock(FCriticalSection);
    std::vector<TLxImageItem> out(std::make_move_iterator(FItems.begin()), std::make_move_iterator(FItems.end()));
    FItems.clear();
    return out;
}

std::size_t TLxImageList::TrimToLatency(uint32_t Latency)
{
    std::lock_guard lock(FCriticalSection);
    uint64_t sum = 0;
    std::size_t first = 0;
    // Must stop at the same item as LxFirstItemWithinLatency, or pictures a display pass still
    // wants would be dropped.
    for (std::size_t i = FItems.size(); i-- > 0;) {
        sum += FItems[i].DiffTime;
        if (FItems[i].DiffTime == 0 || sum > Latency) {
            first = i;
            break;
        }
    }
    if (first > 0) FItems.erase(FItems.begin(), FItems.begin() + static_cast<std::ptrdiff_t>(first));
    return first;
}

TLxBitmapPool::TLxBitmapPool(std::size_t Keep) : FState(std::make_shared<TState>())
{
    FState->Keep = Keep;
}

std::shared_ptr<TLxMBitmap> TLxBitmapPool::Acquire()
{
    std::unique_ptr<TLxMBitmap> bmp;
    std::vector<std::unique_ptr<TLxMBitmap>> spare; // freed outside the lock
    {
        std::lock_guard lock(FState->Lock);
        TState& st = *FState;
        if (!st.Free.empty()) {
            bmp = std::move(st.Free.back());
            st.Free.pop_back();
        }
        // Measured after the pop, so it counts bitmaps this hand-out did not need. If the fewest
        // left over 64 hand-outs is 4, the four at the front are freed. LowWater never exceeds
        // Free.size() here, which keeps the range below valid.
        if (st.Handed == 0 || st.Free.size() < st.LowWater) st.LowWater = st.Free.size();
        if (++st.Handed == cTrimWindow) {
            // The oldest free ones go: the newest are the likeliest still in cache.
            const auto n = static_cast<std::ptrdiff_t>(st.LowWater);
            spare.assign(std::make_move_iterator(st.Free.begin()), std::make_move_iterator(st.Free.begin() + n));
            st.Free.erase(st.Free.begin(), st.Free.begin() + n);
            st.Handed = 0;
        }
    }
    if (!bmp) bmp = std::make_unique<TLxMBitmap>();
    // The deleter holds its own reference, so a bitmap released after the pool is destroyed still
    // finds a live lock and list.
    std::shared_ptr<TState> state = FState;
    return std::shared_ptr<TLxMBitmap>(bmp.release(), [state](TLxMBitmap* b) {
        // Declared before the lock so that, when the list is full, the bitmap is freed after the
        // lock is released.
        std::unique_ptr<TLxMBitmap> owned(b);
        std::lock_guard lock(state->Lock);
        if (state->Free.size() < state->Keep) state->Free.push_back(std::move(owned));
    });
}

std::size_t TLxBitmapPool::FreeCount() const
{
    std::lock_guard lock(FState->Lock);
    return FState->Free.size();
}
