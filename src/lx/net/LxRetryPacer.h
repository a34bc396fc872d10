// Pacing of a reader's attempts toward one camera, and the watch that tells a
// live stream that has gone silent from one that is merely slow.
//
// Both belong to one reader thread; nothing here is shared.
#pragma once

#include <cstdint>
#include <functional>

// Why an attempt failed. A refused or unreachable camera costs it nothing to
// answer, and a rebooting one must be picked up soon after it listens again,
// so those pauses stay short; a camera that answered badly (503, a redirect
// failure, a broken body, an error status) is given more room.
enum class TLxRetryReason
{
    Refused,
    BadAnswer
};

class TLxRetryPacer
{
  public:
    static constexpr uint32_t cFirstPauseMs = 250;
    static constexpr uint32_t cMaxPauseMs = 5000;
    static constexpr uint32_t cMaxRefusedPauseMs = 700;

    // The pause before the next attempt: 250 ms after the first failure, twice
    // the last one after each further failure, at most 5 s (0.7 s when refused,
    // so a camera that listens again is played within a second).
    uint32_t Failed(TLxRetryReason Reason);
    // A picture arrived: the next failure starts from the first pause again.
    void Succeeded() { FLastPauseMs = 0; }
    uint32_t LastPauseMs() const { return FLastPauseMs; }

    // Sleeps Ms in short slices, returning false as soon as Stop() holds.
    static bool Wait(uint32_t Ms, const std::function<bool()>& Stop);

  private:
    uint32_t FLastPauseMs = 0;
};

// A live stream is stalled when no picture came for FirstPictureMs before its
// first picture, then for the longer of MinStallMs and three of the observed
// picture intervals. Ticks are GetTick values.
class TLxStreamWatch
{
  public:
    TLxStreamWatch(uint32_t FirstPictureMs, uint32_t MinStallMs);

    // A new connection or open: the first-picture wait starts again, the
    // picture interval learnt so far is kept.
    void Start(uint32_t Now);
    void Picture(uint32_t Now);
    bool HasPicture() const { return FPictures > 0; }
    // Milliseconds of silence allowed at this point.
    uint32_t Allowed() const;
    bool Stalled(uint32_t Now) const { return Now - FLast >= Allowed(); }
    uint32_t SilentFor(uint32_t Now) const { return Now - FLast; }
    // Mean spacing of recent pictures (0 until two arrived).
    uint32_t IntervalMs() const { return static_cast<uint32_t>(FIntervalMs); }

  private:
    uint32_t FFirstPictureMs;
    uint32_t FMinStallMs;
    uint32_t FLast = 0;
    uint64_t FPictures = 0;
    double FIntervalMs = 0;
};
