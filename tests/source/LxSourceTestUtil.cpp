/*
 * Lets tests see what a stream delivered: each picture's size is stored, the numbers drawn into it
 * are decoded if wanted, and then the picture count goes up. The decoder samples a fixed grid of
 * character cells, turns each into a 5 x 7 bit pattern and takes the nearest digit. Arrival time
 * and drawn send time are both realtime milliseconds, so one can be subtracted from the other. The
 * lists share one lock, while the counters are atomics.
 */
#include "LxSourceTestUtil.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/platform/LxMainThread.h"

#include <array>
#include <ctime>

namespace lxsrc {

uint64_t RealtimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {

// lxcamsim's 5 x 7 digit glyphs, one row per byte, bit 4 = left column.
constexpr std::array<std::array<uint8_t, 7>, 10> cDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

bool Lit(const TLxMBitmap& bmp, int x, int y)
{
    // Points outside the picture count as dark, so a cell beyond the edge reads as blank.
    if (x < 0 || y < 0 || x >= bmp.Width() || y >= bmp.Height()) return false;
    const uint32_t p = bmp.Pixel(x, y);
    const int sum = static_cast<int>(p & 0xFF) + static_cast<int>((p >> 8) & 0xFF) + static_cast<int>((p >> 16) & 0xFF);
    // The three low bytes must average above 128, so a sum of exactly 384 is still dark; the top
    // byte is ignored.
    return sum > 3 * 128;
}

} // namespace

int64_t ReadCamSimNumber(const TLxMBitmap& bmp, int Line, int PrefixChars)
{
    if (bmp.IsEmpty()) return -1;
    const int s = std::max(1, bmp.Height() / 120);
    const int y0 = (Line == 0 ? 2 : 12) * s;
    int64_t value = 0;
    int digits = 0;
    for (int ch = PrefixChars; ch < 40; ++ch) {
        const int cx = 2 * s + ch * 6 * s;
        // Each glyph pixel is an s x s block: the majority of its inner pixels decides,
        // so a few damaged pixels do not flip it.
        std::array<uint8_t, 7> cell{};
        // From s = 3 on, the outer ring of each block is left out. With s = 4 that leaves 2 x 2
        // pixels, of which three must be lit, as a tie counts as dark.
        const int inset = s >= 3 ? 1 : 0;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col) {
                int lit = 0;
                int total = 0;
                for (int dy = inset; dy < s - inset; ++dy)
                    for (int dx = inset; dx < s - inset; ++dx) {
                        ++total;
                        if (Lit(bmp, cx + col * s + dx, y0 + row * s + dy)) ++lit;
                    }
                if (2 * lit > total) cell[static_cast<size_t>(row)] |= static_cast<uint8_t>(0x10 >> col);
            }
        // A blank cell is 10 bits away from the 1, its nearest digit, which is over the limit of 5
        // and so ends the number. A best of 3 with a second of 4 ends it too.
        int best = -1;
        int bestDist = 99;
        int secondDist = 99;
        for (int d = 0; d < 10; ++d) {
            int dist = 0;
            for (int row = 0; row < 7; ++row)
                dist += __builtin_popcount(static_cast<unsigned>(cell[static_cast<size_t>(row)] ^
                                                                 cDigits[static_cast<size_t>(d)][static_cast<size_t>(row)]));
            if (dist < bestDist) {
                secondDist = bestDist;
                bestDist = dist;
                best = d;
            } else if (dist < secondDist) {
                secondDist = dist;
            }
        }
        // Past the text box the picture's background matches no digit; a damaged
        // digit is taken only when no other digit comes close.
        if (bestDist > 5 || secondDist - bestDist < 2) break;
        value = value * 10 + best;
        ++digits;
    }
    return digits > 0 ? value : -1;
}

void TTestViewer::ViewerGetImageBMP(TObject*, const TLxMBitmap& bmp, const TGUID&, uint16_t, bool)
{
    FWidth.store(bmp.Width());
    FHeight.store(bmp.Height());
    if (FReadNumbers) {
        TShown s{RealtimeMs(), ReadFrameNumber(bmp), ReadSendTime(bmp)};
        std::lock_guard<std::mutex> lock(FLock);
        FShown.push_back(s);
    }
    // Raised last, so a test that has seen the count finds the size and the FShown entry already
    // in place.
    FPictures.fetch_add(1);
}

void TTestViewer::ViewerDoneVideoStream(TObject*, int32_t Status)
{
    std::lock_guard<std::mutex> lock(FLock);
    FDone.push_back(Status);
}

std::vector<int32_t> TTestViewer::DoneStatuses() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FDone;
}

std::vector<TTestViewer::TShown> TTestViewer::Shown() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FShown;
}

void TTestViewer::Reset()
{
    // Width and height are not reset and keep the values of the last picture.
    std::lock_guard<std::mutex> lock(FLock);
    FDone.clear();
    FShown.clear();
    FPictures.store(0);
    Begins.store(0);
    Clears.store(0);
}

TNoFFMpeg::TNoFFMpeg()
{
    LoadFFMpegLibraries("/nonexistent-ffmpeg-folder/");
}

TNoFFMpeg::~TNoFFMpeg()
{
    LoadFFMpegLibraries("");
}

bool RunUntil(const std::function<bool()>& Pred, uint32_t TimeoutMs)
{
    return RunMainLoopUntil(Pred, TimeoutMs);
}

} // namespace lxsrc
