// libFuzzer target: the JPEG frame cutter and the integrity check on a
// Motion-JPEG byte stream.
// Invariants: every picture runs from a start marker to an end marker, or was
// cut short by the next start marker and counted so; live mode
// keeps at most cMaxWaiting pictures; handing the bytes in one piece or in pieces
// cut where the input says gives the same pictures and counts (in file playback,
// with pictures taken between pieces too); the cutter never holds more bytes than
// it was given; a picture that passes the full check passes the fast one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "lx/pipeline/LxJpegFrameCutter.h"

namespace {

using TBytes = std::vector<uint8_t>;

void CheckPicture(const uint8_t* p, size_t n, uint64_t& unended)
{
    LX_FUZZ_CHECK(n >= 2 && p[0] == 0xFF && p[1] == 0xD8);
    if (n < 4 || p[n - 2] != 0xFF || p[n - 1] != 0xD9) ++unended;
    // Exact-size copies, so that a read past the picture is seen.
    const TBytes copy(p, p + n);
    const bool full = CheckJpegIntegrity(copy.data(), n, TLxJpegIntegrity::lxjiFull);
    const bool fast = CheckJpegIntegrity(copy.data(), n, TLxJpegIntegrity::lxjiFast);
    LX_FUZZ_CHECK(!full || fast);
    LX_FUZZ_CHECK(CheckJpegIntegrity(copy.data(), n, TLxJpegIntegrity::lxjiNone));
}

// Takes every waiting picture.
void Drain(TLxJpegFrameCutter& c, std::vector<TBytes>& out, uint64_t& unended)
{
    const uint8_t* p = nullptr;
    size_t n = 0;
    while (c.Front(p, n)) {
        CheckPicture(p, n, unended);
        out.emplace_back(p, p + n);
        c.PopFront();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<size_t> cuts;
    const size_t ncuts = in.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < ncuts; ++i)
        cuts.push_back(in.ConsumeIntegralInRange<size_t>(1, 4096));
    const TBytes stream = in.ConsumeRemainingBytes<uint8_t>();
    const size_t total = stream.size();

    // The integrity check on the raw bytes, read exactly.
    for (TLxJpegIntegrity level : {TLxJpegIntegrity::lxjiFast, TLxJpegIntegrity::lxjiFull})
        CheckJpegIntegrity(stream.data(), total, level);

    for (bool keepAll : {false, true}) {
        TLxJpegFrameCutter whole;
        whole.KeepAll = keepAll;
        whole.Append(stream.data(), total);
        LX_FUZZ_CHECK(whole.BufferedBytes() <= total);
        if (!keepAll) LX_FUZZ_CHECK(whole.Waiting() <= TLxJpegFrameCutter::cMaxWaiting);

        TLxJpegFrameCutter pieces;
        pieces.KeepAll = keepAll;
        std::vector<TBytes> taken;
        uint64_t unended = 0;
        size_t pos = 0;
        for (size_t i = 0; pos < total; ++i) {
            const size_t n = cuts.empty() ? total : std::min(cuts[i % cuts.size()], total - pos);
            pieces.Append(stream.data() + pos, n);
            pos += n;
            LX_FUZZ_CHECK(pieces.BufferedBytes() <= pos);
            if (!keepAll) LX_FUZZ_CHECK(pieces.Waiting() <= TLxJpegFrameCutter::cMaxWaiting);
            // File playback takes pictures as they come: the same pictures, none lost.
            if (keepAll && (i & 1)) Drain(pieces, taken, unended);
        }
        std::vector<TBytes> fromWhole;
        uint64_t unendedWhole = 0;
        Drain(whole, fromWhole, unendedWhole);
        Drain(pieces, taken, unended);
        LX_FUZZ_CHECK(taken == fromWhole);
        LX_FUZZ_CHECK(pieces.Dropped() == whole.Dropped() && pieces.Discarded() == whole.Discarded());
        LX_FUZZ_CHECK(pieces.CutShort() == whole.CutShort());
        // Pictures without their end marker are the counted short ones (dropped
        // ones are counted but never seen).
        LX_FUZZ_CHECK(unended == unendedWhole && unended <= whole.CutShort());
        if (keepAll) LX_FUZZ_CHECK(whole.Dropped() == 0);
    }
    return 0;
}
