/*
 * Spaces out connection attempts with a pause that doubles up to a cap set by the failure reason,
 * and derives from the learnt picture spacing how long a stream may stay silent before it counts
 * as stalled.
 */
#include "lx/net/LxRetryPacer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "lx/core/LxType.h"

uint32_t TLxRetryPacer::Failed(TLxRetryReason Reason)
{
    const uint32_t cap = Reason == TLxRetryReason::Refused ? cMaxRefusedPauseMs : cMaxPauseMs;
    const uint32_t next = FLastPauseMs == 0 ? cFirstPauseMs : FLastPauseMs * 2;
    // The capped value is what gets stored: refusals give 250, 500, 700, 700, and a BadAnswer
    // after that continues with 1400.
    FLastPauseMs = std::min(next, cap);
    return FLastPauseMs;
}

bool TLxRetryPacer::Wait(uint32_t Ms, const std::function<bool()>& Stop)
{
    const uint32_t start = GetTick();
    while (!Stop()) {
        // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
        const uint32_t gone = GetTick() - start;
        if (gone >= Ms) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(Ms - gone, 20)));
    }
    return false;
}

TLxStreamWatch::TLxStreamWatch(uint32_t FirstPictureMs, uint32_t MinStallMs)
    : FFirstPictureMs(FirstPictureMs), FMinStallMs(MinStallMs)
{
}

void TLxStreamWatch::Start(uint32_t Now)
{
    FLast = Now;
    FPictures = 0;
}

void TLxStreamWatch::Picture(uint32_t Now)
{
    if (FPictures > 0) {
        const double gap = static_cast<double>(Now - FLast);
        // A moving mean that follows a camera changing its rate within a few pictures.
        FIntervalMs = FIntervalMs == 0 ? gap : FIntervalMs * 0.75 + gap * 0.25;
    }
    FLast = Now;
    ++FPictures;
}

uint32_t TLxStreamWatch::Allowed() const
{
    if (FPictures == 0) return FFirstPictureMs;
    const double three = FIntervalMs * 3;
    // Converting a double beyond the uint32_t range is undefined, so the limit is tested before
    // the cast.
    return std::max<uint32_t>(FMinStallMs, three > 4e9 ? UINT32_MAX : static_cast<uint32_t>(three));
}
