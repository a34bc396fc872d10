#include "lx/pipeline/LxPlayoutPacer.h"

#include <algorithm>
#include <cmath>

int64_t TLxPlayoutPacer::Arrive(int64_t At, bool Gap)
{
    if (Gap || !FStarted) {
        FWindow.clear();
        FFit.clear();
        FExpected = At;
        FDelay = 0;
        FStarted = true;
    } else {
        const double interval = Interval();
        const auto step = static_cast<int64_t>(std::llround(interval * 1.02));
        FExpected = interval > 0 ? std::min(At, FExpected + step) : At;
    }
    int64_t lateness = At - FExpected;
    FWindow.push_back({At, lateness});
    while (!FWindow.empty() && FWindow.front().At < At - cWindowMs)
        FWindow.pop_front();
    // The clock follows the earliest picture of the window: an interval estimated a
    // little short must not let the lateness of every picture grow without end.
    int64_t least = lateness;
    for (const TArrival& a : FWindow)
        least = std::min(least, a.Lateness);
    if (least > 0) {
        for (TArrival& a : FWindow)
            a.Lateness -= least;
        FExpected += least;
        lateness -= least;
    }
    FFit.push_back(At);
    if (FFit.size() > cFitPictures) FFit.pop_front();
    return At - lateness;
}

double TLxPlayoutPacer::Interval() const
{
    const std::size_t n = FFit.size();
    if (n < cMinFit) return FNominal;
    // Least squares of arrival time over the picture's index: bursts average out.
    const double meanI = static_cast<double>(n - 1) / 2.0;
    double meanT = 0;
    for (int64_t t : FFit)
        meanT += static_cast<double>(t - FFit.front());
    meanT /= static_cast<double>(n);
    double num = 0, den = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double di = static_cast<double>(i) - meanI;
        num += di * (static_cast<double>(FFit[i] - FFit.front()) - meanT);
        den += di * di;
    }
    double slope = den > 0 ? num / den : 0;
    if (slope <= 0) return FNominal;
    if (FNominal > 0) slope = std::clamp(slope, FNominal / 2, FNominal * 4);
    return slope;
}

int64_t TLxPlayoutPacer::RecurringLateness() const
{
    int64_t first = 0, second = 0;
    for (const TArrival& a : FWindow) {
        if (a.Lateness > first) {
            second = first;
            first = a.Lateness;
        } else if (a.Lateness > second)
            second = a.Lateness;
    }
    return second;
}

int64_t TLxPlayoutPacer::ShowTime(int64_t At, int64_t Expected, int64_t Bound)
{
    const auto tolerance = static_cast<int64_t>(Interval() / 4);
    // Lateness within a quarter interval is not worth a delay: an even network adds
    // nothing to the camera-to-screen time.
    const int64_t wanted = std::max<int64_t>(0, RecurringLateness() - tolerance);
    FDelay = FShown ? std::max(wanted, FDelay - std::max<int64_t>(tolerance, 1)) : wanted;
    FDelay = std::clamp<int64_t>(FDelay, 0, std::max<int64_t>(Bound, 0));
    FShown = true;
    const int64_t show = std::min(Expected + FDelay, At + std::max<int64_t>(Bound, 0));
    return show;
}

void TLxPlayoutPacer::Reset()
{
    FStarted = false;
    FWindow.clear();
    FFit.clear();
    FDelay = 0;
    FShown = false;
}
