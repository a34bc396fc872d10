// Cutting JPEG pictures out of a Motion-JPEG byte stream by their start ($FF $D8) and
// end ($FF $D9) markers, with a bounded backlog, and the JPEG integrity check.
//
// The cutter keeps the bytes it was given until the pictures in them are taken or
// dropped. A picture is the bytes from the first start marker up to and including
// the first end marker after its header segments (LxJpegBodyStart): a segment's
// length carries it over whatever it holds, such as the whole JPEG of an Exif
// thumbnail, end marker included. A start marker behind the header ends a picture
// that was cut short (its end marker never came) and begins the next one; such a
// picture is handed on as it is, as decoders finish a short picture, and counted
// (CutShort()). Bytes before a start marker are discarded unseen,
// and an end marker repeated right after a picture ($FF $D9 $FF $D9) is consumed
// with it. Bounds, so that nothing a source sends can grow memory or delay:
//  - live mode (default): at most MaxWaiting complete pictures wait (cMaxWaiting
//    unless the owner sets it), and with MaxWaitingBytes set at most that many bytes
//    of them (the newest always stays); when one more completes, the oldest waiting
//    one is dropped and counted (Dropped()). The owner bounds by time with the
//    arrival tick of each picture (FrontArrival, DropFront);
//  - an unfinished picture longer than cMaxPictureSize is bad input: it is discarded
//    up to the next start marker and counted (Discarded()).
// With KeepAll set (file playback) no complete picture is dropped; the feeder must
// then limit what it hands in (see TLxGetData::WaitForRoom).
//
// Not thread-safe: owned and used by the decode thread.
#pragma once

#include "lx/core/LxType.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// True only when a walk from the first start marker, marker by marker, meets an end
// of image marker. lxjiFast skips segment payloads; lxjiFull reads them and stops at
// a marker inside. lxjiNone answers true without looking.
bool CheckJpegIntegrity(const uint8_t* Data, std::size_t Size, TLxJpegIntegrity Level);

// Where the search for the end marker of the picture whose start marker is at
// Data[Start] begins: behind the header of its first scan, found by walking the
// header segments by their lengths. Start + 2 when the bytes are no header that
// can be walked (the first end marker then ends the picture, as it always did for
// a damaged one); cLxJpegNeedMore when the bytes end before the walk does.
constexpr std::size_t cLxJpegNeedMore = static_cast<std::size_t>(-1);
std::size_t LxJpegBodyStart(const uint8_t* Data, std::size_t Size, std::size_t Start);

// Gives back a byte buffer's spare capacity after a burst: Used is what this round
// needed (the bytes it holds, or the batch just handed on from an emptied buffer).
// A stalled thread makes a burst that grows a buffer far past the stream's steady
// input; kept for the rest of the stream, that capacity is memory no picture uses,
// and with many cameras the high-water marks add up. A buffer beyond four times
// Used and beyond Keep goes back to the larger of Used and Keep.
constexpr std::size_t cLxStageBufferKeep = 256u * 1024u;
void LxReleaseSpareCapacity(std::vector<uint8_t>& Buffer, std::size_t Used,
                            std::size_t Keep = cLxStageBufferKeep);
// Gives a stage buffer at least Bytes of capacity and touches it, once: a buffer
// grown by bursts as they come, and its pages met by the largest of them, made a
// many-camera process's memory climb for minutes. The bytes held stay.
void LxReserveStageBuffer(std::vector<uint8_t>& Buffer, std::size_t Bytes = cLxStageBufferKeep);

class TLxJpegFrameCutter
{
public:
    // Pictures that wait by default, and when a stream outruns its decoder.
    static constexpr std::size_t cMaxWaiting = 2;
    static constexpr std::size_t cMaxPictureSize = 16u * 1024u * 1024u;

    // Appends bytes and finds the pictures they complete; Now: the tick they arrived at.
    void Append(const uint8_t* Data, std::size_t Size, uint32_t Now = 0);
    // Complete pictures that wait.
    std::size_t Waiting() const { return FReady.size(); }
    // The oldest waiting picture (start marker to end marker); false when none.
    bool Front(const uint8_t*& Data, std::size_t& Size) const;
    // Consumes the oldest waiting picture.
    void PopFront();
    // The tick at which the oldest waiting picture completed (0 when none waits).
    uint32_t FrontArrival() const { return FReady.empty() ? 0 : FReady.front().Arrival; }
    // Drops the oldest waiting picture, counted in Dropped().
    void DropFront();
    // Drops the oldest waiting pictures that the bounds no longer allow (after the
    // owner lowered MaxWaiting or MaxWaitingBytes).
    void Trim() { DropOverflow(); }
    // Bytes of the complete pictures that wait.
    std::size_t WaitingBytes() const { return FReady.empty() ? 0 : FReady.back().Next - FReady.front().Start; }
    // Forgets every byte.
    void Clear();
    // Bytes were lost before the next Append: the unfinished picture can never be
    // whole, and joined to what comes next it would decode as a mix of two pictures.
    // Waiting complete pictures stay.
    void Break();
    // Holds Bytes without growing, and keeps them after bursts (live streams).
    void Reserve(std::size_t Bytes);

    // Bytes held (waiting pictures, an unfinished picture, a possible marker start).
    std::size_t BufferedBytes() const { return FData.size() - FHead; }
    // Memory held for the bytes; after a burst it comes back to what the pictures need.
    std::size_t Capacity() const { return FData.capacity(); }
    uint64_t Dropped() const { return FDropped; }
    uint64_t Discarded() const { return FDiscarded; }
    uint64_t CutShort() const { return FCutShort; }
    // Bytes of the newest complete picture; 0 before the first.
    std::size_t LastPictureSize() const { return FLastPicture; }

    bool KeepAll = false;
    std::size_t MaxWaiting = cMaxWaiting;
    std::size_t MaxWaitingBytes = 0; // 0: no bound in bytes

private:
    struct TFrame
    {
        std::size_t Start; // start marker
        std::size_t End;   // just behind the end marker
        std::size_t Next;  // consumed up to (a repeated end marker included)
        uint32_t Arrival;  // tick of the Append that completed it
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    void Scan();
    void Compact();
    // Removes [from, to) from the bytes behind every waiting picture.
    void EraseTail(std::size_t from, std::size_t to);
    // The first $FF followed by marker (or other) from from on.
    std::size_t Find(uint8_t marker, std::size_t from) const;
    std::size_t Find(uint8_t marker, uint8_t other, std::size_t from) const;
    // Live mode: the oldest waiting pictures go while more than the bounds wait.
    void DropOverflow();

    std::vector<uint8_t> FData;
    std::size_t FHead = 0;      // bytes before this are consumed
    std::size_t FScan = 0;      // next position to search from
    std::size_t FStart = npos;  // start marker of the unfinished picture
    std::size_t FBody = npos;   // where its end marker may be; npos: header not walked yet
    std::deque<TFrame> FReady;  // complete pictures, oldest first
    std::size_t FLastPicture = 0; // bytes of the newest complete picture
    std::size_t FKeep = cLxStageBufferKeep; // capacity kept after bursts
    uint32_t FNow = 0;                      // arrival tick of the bytes being scanned
    uint64_t FDropped = 0;
    uint64_t FDiscarded = 0;
    uint64_t FCutShort = 0;
};
