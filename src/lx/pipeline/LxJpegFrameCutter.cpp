/*
 * Cuts pictures out of an appended byte stream and checks the marker structure of a single JPEG.
 * Append stores the bytes in one vector and runs Scan, which records complete pictures as index
 * ranges in FReady; Front and PopFront hand these out oldest first, and consuming one only moves
 * FHead. Positions are indexes into FData, so Compact, which removes the consumed front, must
 * shift them all together. An unfinished picture starts exactly where the last waiting one ends,
 * or at FHead when none waits.
 */
#include "lx/pipeline/LxJpegFrameCutter.h"

#include <algorithm>
#include <cstring>

bool CheckJpegIntegrity(const uint8_t* Data, std::size_t Size, TLxJpegIntegrity Level)
{
    if (Level == TLxJpegIntegrity::lxjiNone) return true;
    std::size_t pos = 0;
    for (;;) {
        if (pos + 1 >= Size) return false;
        if (Data[pos] == 0xFF && Data[pos + 1] == 0xD8) break;
        ++pos;
    }
    pos += 2;
    bool scan = false;
    const bool full = Level == TLxJpegIntegrity::lxjiFull;
    for (;;) {
        if (pos >= Size) return false;
        if (Data[pos] != 0xFF || pos + 1 >= Size) return false;
        const uint8_t code = Data[pos + 1];
        pos += 2;
        // In one picture the frame header comes before its scans, so $C0 to $C2 after a scan has
        // begun fails the check.
        if ((code == 0xC0 || code == 0xC1 || code == 0xC2) && scan) return false;
        if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (code == 0xDD) {
            // Two bytes of length and two of restart interval are skipped; the <= also demands a
            // byte behind them, since an end marker must still follow.
            if (Size - pos <= 4) return false;
            pos += 4;
            continue;
        }
        if (code == 0xD9) return true;
        if (code == 0xDA) {
            scan = true;
            // The scan header is not skipped by its length but read along with the coded data. The
            // loop stops with pos on the $FF of the next real marker, so the outer loop handles
            // that marker; stuffed $FF $00 and restart markers are passed over.
            for (;;) {
                if (Size - pos < 2) return false;
                if (Data[pos] == 0xFF) {
                    const uint8_t next = Data[pos + 1];
                    if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
                        if (next == 0xC0 || next == 0xC1 || next == 0xC2) return false;
                        break;
                    }
                }
                ++pos;
            }
            continue;
        }
        if (Size - pos < 2) return false;
        const std::size_t len = (static_cast<std::size_t>(Data[pos]) << 8) | Data[pos + 1];
        if (len < 2) return false;
        const std::size_t end = pos + len; // behind the payload
        // A segment ending exactly at Size fails too, as no end marker could follow it. This also
        // keeps Data[i + 1] below inside the buffer.
        if (end >= Size) return false;
        if (full) {
            for (std::size_t i = pos + 2; i < end; ++i) {
                const uint8_t b = Data[i];
                if (b == 0xFF && Data[i + 1] != 0x00) return false;
                if (scan && (b == 0xC0 || b == 0xC1 || b == 0xC2)) return false;
            }
        }
        pos = end;
    }
}

std::size_t LxJpegBodyStart(const uint8_t* Data, std::size_t Size, std::size_t Start)
{
    const std::size_t damaged = Start + 2;
    std::size_t pos = Start + 2;
    for (int segments = 0; segments < 1024;) {
        if (pos + 1 >= Size) return cLxJpegNeedMore;
        if (Data[pos] != 0xFF) return damaged;
        const uint8_t code = Data[pos + 1];
        if (code == 0xFF) { // fill byte before a marker
            ++pos;
            continue;
        }
        // Markers that stand alone have no place in a header.
        if (code == 0x00 || code == 0x01 || code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7))
            return damaged;
        if (pos + 3 >= Size) return cLxJpegNeedMore;
        const std::size_t len = (static_cast<std::size_t>(Data[pos + 2]) << 8) | Data[pos + 3];
        if (len < 2) return damaged;
        // The length counts its own two bytes but not the marker: from pos 2 with length 16 the
        // next marker is at 2 + 2 + 16 = 20. The sum may lie beyond Size, so after $DA the caller
        // can get a position whose bytes have not arrived yet.
        pos += 2 + len;
        if (code == 0xDA) return pos; // entropy-coded data from here: $FF is stuffed there
        ++segments;
    }
    return damaged;
}

std::size_t TLxJpegFrameCutter::Find(uint8_t marker, std::size_t from) const
{
    return Find(marker, marker, from);
}

std::size_t TLxJpegFrameCutter::Find(uint8_t marker, uint8_t other, std::size_t from) const
{
    const std::size_t size = FData.size();
    const uint8_t* base = FData.data();
    while (from + 1 < size) {
        // The last byte is left out of the search so that base[i + 1] exists. A trailing $FF is
        // therefore not reported, and Scan sets FScan to size - 1 to meet it again once its second
        // byte has come.
        const void* hit = std::memchr(base + from, 0xFF, size - 1 - from);
        if (!hit) return npos;
        const std::size_t i = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - base);
        if (base[i + 1] == marker || base[i + 1] == other) return i;
        from = i + 1;
    }
    return npos;
}

void LxReleaseSpareCapacity(std::vector<uint8_t>& Buffer, std::size_t Used, std::size_t Keep)
{
    const std::size_t cKeep = std::max(Keep, cLxStageBufferKeep);
    // With 8 MiB of capacity and 1 MiB used, 8 / 4 = 2 is above 1 and the buffer shrinks; with 2
    // MiB used it stays.
    if (Buffer.capacity() <= cKeep || Buffer.capacity() / 4 <= Used) return;
    // Down to what steady input needs, not to the bytes held: an emptied buffer
    // shrunk to nothing grew again piece by piece in the next round, and that churn
    // of large blocks between threads fragments the heap.
    std::vector<uint8_t> kept;
    kept.reserve(std::max({Buffer.size(), Used, cKeep}));
    kept.assign(Buffer.begin(), Buffer.end());
    Buffer.swap(kept);
}

void LxReserveStageBuffer(std::vector<uint8_t>& Buffer, std::size_t Bytes)
{
    if (Buffer.capacity() >= Bytes) return;
    const std::size_t held = Buffer.size();
    Buffer.reserve(Bytes);
    // Growing the size writes zeros into the new bytes, which reserve alone would not do;
    // shrinking it again leaves the capacity in place.
    Buffer.resize(Bytes);
    Buffer.resize(held);
}

void TLxJpegFrameCutter::Reserve(std::size_t Bytes)
{
    FKeep = std::max(FKeep, Bytes);
    LxReserveStageBuffer(FData, Bytes);
}

void TLxJpegFrameCutter::Compact()
{
    if (FHead == 0) return;
    FData.erase(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(FHead));
    // What steady input needs: the waiting pictures and one in the making.
    LxReleaseSpareCapacity(FData, std::max(FData.size(), (cMaxWaiting + 1) * FLastPicture), FKeep);
    // Every stored position moves by the same FHead. One left out would point into the wrong
    // picture.
    for (TFrame& f : FReady) {
        f.Start -= FHead;
        f.End -= FHead;
        f.Next -= FHead;
    }
    FScan -= std::min(FScan, FHead);
    if (FStart != npos) FStart -= FHead;
    if (FBody != npos) FBody -= FHead;
    FHead = 0;
}

void TLxJpegFrameCutter::EraseTail(std::size_t from, std::size_t to)
{
    if (to <= from) return;
    // In this branch the bytes keep their positions, in the other those from to on slide down to
    // from. Callers choose the new FStart by the same FReady.empty() test.
    if (FReady.empty() && from <= FHead) {
        FHead = to; // nothing waits before: just move the head
        return;
    }
    FData.erase(FData.begin() + static_cast<std::ptrdiff_t>(from), FData.begin() + static_cast<std::ptrdiff_t>(to));
}

void TLxJpegFrameCutter::Append(const uint8_t* Data, std::size_t Size, uint32_t Now)
{
    if (Size == 0) return;
    FNow = Now;
    // Amortised: the consumed front is dropped once it is at least half of the buffer.
    if (FHead > 0 && FHead * 2 >= FData.size()) Compact();
    // The insert may move the buffer, so a pointer obtained from Front must not be used after
    // Append, nor be passed to it as Data.
    FData.insert(FData.end(), Data, Data + Size);
    Scan();
}

void TLxJpegFrameCutter::Scan()
{
    for (;;) {
        const std::size_t size = FData.size();
        const std::size_t tailFrom = FReady.empty() ? FHead : FReady.back().Next;
        if (FStart == npos) {
            // FScan can lie before tailFrom, as when the data ends exactly behind the last waiting
            // picture; the max keeps the search out of that picture.
            const std::size_t s = Find(0xD8, std::max(FScan, tailFrom));
            if (s == npos) {
                // No start marker: nothing here can become a picture; keep a last $FF.
                if (size > tailFrom + 1) EraseTail(tailFrom, FData.size() - 1);
                FScan = FData.size() > 0 ? FData.size() - 1 : 0;
                if (FScan < FHead) FScan = FHead;
                return;
            }
            // Bytes before the start marker are never shown.
            if (s > tailFrom) {
                EraseTail(tailFrom, s);
                FStart = FReady.empty() ? s : tailFrom;
            } else
                FStart = s;
            FScan = FStart + 2;
            continue;
        }
        if (FBody == npos) {
            // Until the header is complete the walk starts over from FStart with each Append, and
            // FBody stays npos.
            const std::size_t body = LxJpegBodyStart(FData.data(), size, FStart);
            if (body != cLxJpegNeedMore) FBody = body;
        }
        // Behind a walked header a start marker cannot be data: a picture that
        // meets one before its end marker was cut short and ends there, so the
        // next picture is not swallowed with it.
        const bool walked = FBody != npos && FBody != FStart + 2;
        const std::size_t e = FBody == npos ? npos
                              : walked      ? Find(0xD9, 0xD8, std::max({FScan, FStart + 2, FBody}))
                                            : Find(0xD9, 0xD9, std::max({FScan, FStart + 2, FBody}));
        if (e == npos) {
            // Until the header is walked, nothing behind the start is searched yet.
            if (FBody != npos) FScan = std::max(FStart + 2, size > 0 ? size - 1 : 0);
            if (size - FStart <= cMaxPictureSize) return;
            // An unfinished picture this long is bad input: drop it up to the next start.
            ++FDiscarded;
            const std::size_t next = Find(0xD8, FStart + 2);
            const std::size_t start = FStart;
            FStart = npos;
            FBody = npos;
            if (next == npos) {
                EraseTail(start, size - 1);
                FScan = FData.size() - 1;
                return;
            }
            EraseTail(start, next);
            FStart = FReady.empty() ? next : start;
            FScan = FStart + 2;
            continue;
        }
        if (FData[e + 1] == 0xD8) {
            ++FCutShort;
            // The range stops before the new start marker, which stays in the buffer as the
            // beginning of the next picture. FBody is reset so that its header gets walked.
            FReady.push_back(TFrame{FStart, e, e, FNow});
            FLastPicture = e - FStart;
            FStart = e;
            FBody = npos;
            FScan = e + 2;
            DropOverflow();
            continue;
        }
        TFrame f{FStart, e + 2, e + 2, FNow};
        // With the end marker at 98, End is 100 and Next is 102. If the repeated marker arrives
        // only later, it is discarded as bytes before a start marker.
        if (e + 3 < size && FData[e + 2] == 0xFF && FData[e + 3] == 0xD9) f.Next = e + 4;
        FReady.push_back(f);
        FLastPicture = f.Next - f.Start;
        FStart = npos;
        FBody = npos;
        FScan = f.Next;
        DropOverflow();
    }
}

void TLxJpegFrameCutter::DropOverflow()
{
    if (KeepAll) return;
    // The newest picture survives both bounds, even with MaxWaiting at 0. With MaxWaiting at 2, a
    // third completed picture pushes out the oldest.
    while (FReady.size() > std::max<std::size_t>(MaxWaiting, 1) ||
           (MaxWaitingBytes > 0 && FReady.size() > 1 && WaitingBytes() > MaxWaitingBytes))
        DropFront();
}

void TLxJpegFrameCutter::DropFront()
{
    if (FReady.empty()) return;
    PopFront();
    ++FDropped;
}

// The pointer goes straight into FData and nothing is copied. PopFront leaves the bytes in place,
// but Append and Clear can invalidate it. With nothing waiting, Data and Size stay untouched.
bool TLxJpegFrameCutter::Front(const uint8_t*& Data, std::size_t& Size) const
{
    if (FReady.empty()) return false;
    const TFrame& f = FReady.front();
    Data = FData.data() + f.Start;
    Size = f.End - f.Start;
    return true;
}

void TLxJpegFrameCutter::PopFront()
{
    if (FReady.empty()) return;
    FHead = FReady.front().Next;
    FReady.pop_front();
    if (FReady.empty() && FStart == npos && FScan < FHead) FScan = FHead;
}

void TLxJpegFrameCutter::Break()
{
    // Cutting at the end of the last waiting picture also removes a lone trailing $FF, which could
    // otherwise pair with the first byte after the gap.
    const std::size_t tailFrom = FReady.empty() ? FHead : FReady.back().Next;
    if (FStart != npos) ++FDiscarded;
    if (FData.size() > tailFrom) FData.resize(tailFrom);
    FStart = npos;
    FBody = npos;
    FScan = FData.size();
}

void TLxJpegFrameCutter::Clear()
{
    FData.clear();
    // The limit works out to 4 MiB. Above it the memory is released and FKeep falls back to its
    // default, so an earlier Reserve no longer holds. The counters and FLastPicture survive Clear.
    if (FData.capacity() > 4 * cMaxPictureSize / 16) {
        std::vector<uint8_t>().swap(FData);
        FKeep = cLxStageBufferKeep;
    }
    FHead = 0;
    FScan = 0;
    FStart = npos;
    FBody = npos;
    FReady.clear();
}
