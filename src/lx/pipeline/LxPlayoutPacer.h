// When a live picture is shown: at the camera's own rhythm, whatever rhythm the
// network gave its arrivals.
//
// A camera takes pictures at an even rate; a network (or a streaming server that
// sends in bursts) delivers them unevenly. The pacer keeps an even clock of expected
// arrivals: each picture is expected one mean interval after the one before, or at
// its arrival when it came earlier than that. A picture's lateness is how far it came
// behind that clock. Pictures are shown at their expected time plus the lateness that
// recurs in the last cWindowMs (the second largest there: one hiccup alone delays
// nothing after it), so a burst is spread out at the camera's rate and a single late
// picture is shown at once. The added delay never exceeds the latency bound; it falls
// back by at most a quarter interval per picture when the network is even again, so
// that falling back costs no flash of pictures.
//
// The mean interval is a least-squares fit of the last cFitPictures arrivals (the
// nominal interval, from FramePerSec, until enough arrived); the clock runs 2 % slower
// than that, as a clock that runs fast lets lateness build up within a burst while one
// that runs slow only meets the next burst's last picture a little early.
//
// Times are milliseconds on any clock that only moves forward. Not thread-safe: owned
// by the draw thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class TLxPlayoutPacer
{
  public:
    static constexpr int64_t cWindowMs = 2000;
    static constexpr std::size_t cFitPictures = 150;
    static constexpr std::size_t cMinFit = 12;

    // The interval the camera is set to (0: unknown).
    void SetNominalInterval(double Ms) { FNominal = Ms > 0 ? Ms : 0; }
    // A picture arrived at At; Gap: after a pause that ends the rhythm (first picture,
    // a stall). Answers the time it was expected at.
    int64_t Arrive(int64_t At, bool Gap);
    // When the picture that arrived at At and was expected at Expected is shown, on
    // the rhythm, at most Bound after its arrival; the caller shows it then, or at
    // once when that has passed. Call in showing order.
    int64_t ShowTime(int64_t At, int64_t Expected, int64_t Bound);
    // The estimated mean interval between pictures (0 while unknown).
    double Interval() const;
    // The delay added on top of the expected times, as of the last ShowTime.
    int64_t AddedDelay() const { return FDelay; }
    void Reset();

  private:
    struct TArrival
    {
        int64_t At;
        int64_t Lateness;
    };
    // The lateness that recurs in the window: its second largest.
    int64_t RecurringLateness() const;

    double FNominal = 0;
    bool FStarted = false;
    int64_t FExpected = 0;        // expected time of the newest arrival
    std::deque<TArrival> FWindow; // arrivals of the last cWindowMs
    std::deque<int64_t> FFit;     // arrival times for the interval fit
    int64_t FDelay = 0;           // delay added at the last ShowTime
    bool FShown = false;
};
