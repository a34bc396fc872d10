/*
 * Rebuilds pieces of media or command data from received bytes, either a stream cut at arbitrary
 * points (Feed) or whole datagrams (FeedDatagram). Feed appends to FBuf and runs Step until more
 * bytes are needed; Step scans for a unit marker, then collects the body in the state that the
 * compression flags choose. Session and header units leave FSessionKey and FHeaderPack behind for
 * the piece that follows. Both paths fill the same FPiece through StartPiece and end in Deliver,
 * which hands it to OnPiece unless FDiscard is set.
 */
#include "lx/stream/LxPacketParser.h"

#include <algorithm>
#include <cstring>

namespace {

bool At(const uint8_t* p, size_t n, std::string_view m)
{
    return n >= m.size() && std::memcmp(p, m.data(), m.size()) == 0;
}

// True when the n bytes at p could still become marker m once more bytes come.
bool PrefixOf(const uint8_t* p, size_t n, std::string_view m)
{
    return n < m.size() && std::memcmp(p, m.data(), n) == 0;
}

// Copied because p may have any alignment; the caller has already checked that enough bytes are
// there.
template <typename T> T Get(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Scan waits when the buffer ends inside one of these. Its skip loop stops only at 'm', 'h' and
// 'C', so a marker with another first letter would be passed over there.
constexpr std::string_view cUnitMarkers[] = {cLxMarkData,        cLxMarkHeader,       cLxMarkHeaderRecv,
                                             cLxMarkSessionNone, cLxMarkSessionBegin, cLxMarkSessionEnd,
                                             cLxMarkSessionData, cLxMarkConNull};

} // namespace

// Returns the header's length, 0 when more bytes are needed, or -1 for an unknown media type. The
// length varies with the flags: audio with From and To takes 6 + 32 + 12 + 3 = 53 bytes.
long TLxPacketParser::ParseHeader(const uint8_t* p, size_t n, THeader& h)
{
    if (n < 6) return 0;
    h = THeader{};
    h.Flags = Get<uint16_t>(p + 4);
    const uint16_t bit = h.Flags & cLxMediaBitsMask;
    TLxMediaType type;
    if (!MediaBitToType(bit, type)) return -1;
    size_t at = 6;
    auto guid = [&](uint16_t flag, TGUID& g) {
        if (!(h.Flags & flag)) return true;
        if (n < at + 16) return false;
        std::memcpy(&g, p + at, 16);
        at += 16;
        return true;
    };
    // The calls follow the order on the wire, since each GUID present moves at on by 16.
    if (!guid(cLxFlagGUIDFrom, h.From) || !guid(cLxFlagGUIDTo, h.To) || !guid(cLxFlagGUIDGroup, h.Group))
        return 0;
    if (n < at + 12) return 0;
    h.MediaIndex = Get<uint16_t>(p + at);
    h.PartIndex = Get<uint16_t>(p + at + 2);
    h.DataLen = Get<int64_t>(p + at + 4);
    at += 12;
    h.Info.MediaIndex = h.MediaIndex;
    switch (bit) {
    case cLxMediaBitVideo:
        if (n < at + 1) return 0;
        h.Info.VideoInfo.Encoding = static_cast<TLxEncodingType>(p[at]);
        at += 1;
        break;
    case cLxMediaBitAudio:
        if (n < at + 3) return 0;
        h.Info.AudioInfo.SamplesPerSec = static_cast<TLxSamplesPerSec>(p[at]);
        h.Info.AudioInfo.BitsPerSample = static_cast<TLxBitsPerSample>(p[at + 1]);
        h.Info.AudioInfo.Channels = p[at + 2];
        at += 3;
        break;
    case cLxMediaBitFileData: {
        if (n < at + 1) return 0;
        // The length byte counts bytes of UTF-16, not characters. With l = 20 the file fields take
        // 1 + 20 + 32 = 53 bytes: length, name, then GUID (16), offset (8) and total size (8).
        const size_t l = p[at];
        if (n < at + 1 + l + 32) return 0;
        h.Info.FileInfo.FileName = Utf16LEToUtf8(p + at + 1, l);
        std::memcpy(&h.Info.FileInfo.FileGUID, p + at + 1 + l, 16);
        h.Info.FileInfo.FileOffs = Get<int64_t>(p + at + 1 + l + 16);
        h.Info.FileInfo.TotalFileSize = Get<int64_t>(p + at + 1 + l + 24);
        at += 1 + l + 32;
        break;
    }
    default:
        break;
    }
    return static_cast<long>(at);
}

// Reads one part: begin marker, signed 16-bit length, body, end marker. Returns the bytes used, 0
// when more are needed, or -1 when no part starts here. A length of -100 means 100 bytes stored as
// they are and returns 110; a positive length means a compressed body.
long TLxPacketParser::ParsePart(const uint8_t* p, size_t n, size_t MaxOut, std::vector<uint8_t>& Out,
                                bool& BadPart)
{
    BadPart = false;
    if (n < 4) return PrefixOf(p, n, cLxMarkPartBegin) ? 0 : -1;
    if (!At(p, n, cLxMarkPartBegin)) return -1;
    if (n < 6) return 0;
    // 32 bits: -32768 has no positive 16-bit counterpart.
    const int32_t l = Get<int16_t>(p + 4);
    const size_t len = static_cast<size_t>(l < 0 ? -l : l);
    if (n < 6 + len + 4) return 0;
    if (!At(p + 6 + len, 4, cLxMarkPartEnd)) {
        BadPart = true;
        return 6; // the end marker is not where the length says: skip the part's head
    }
    if (l < 1) {
        if (len > MaxOut) {
            BadPart = true;
        } else {
            Out.insert(Out.end(), p + 6, p + 6 + len);
        }
    } else {
        // Inflated into its own buffer, so a failed part adds nothing to Out.
        std::vector<uint8_t> z;
        if (LxInflate(p + 6, len, MaxOut, z))
            Out.insert(Out.end(), z.begin(), z.end());
        else
            BadPart = true;
    }
    return static_cast<long>(6 + len + 4);
}

// Begins a piece from its data header and decides whether it is wanted. A header pack received
// before it takes precedence over one built from the header's own GUIDs.
void TLxPacketParser::StartPiece(const THeader& h)
{
    FPiece = TLxReceivedPiece{};
    FPiece.Flags = h.Flags;
    FPiece.MediaBit = h.Flags & cLxMediaBitsMask;
    FPiece.PartIndex = h.PartIndex;
    FPiece.Info = h.Info;
    FPiece.SessionKey = FSessionKey;
    if (FHaveHeaderPack) {
        FPiece.HeaderPack = FHeaderPack;
    } else {
        std::memcpy(FPiece.HeaderPack.MARKER, cLxMarkHeader.data(), 4);
        FPiece.HeaderPack.GUIDFrom = h.From;
        FPiece.HeaderPack.GUIDTo = h.To;
        FPiece.HeaderPack.GUIDGroup = h.Group;
    }
    // A pack serves one piece only; kept longer, it would label the next piece with the wrong
    // sender.
    FHaveHeaderPack = false;
    // An empty To is meant for everyone; otherwise it must match FOwnGUID. The media type must be
    // among the accepted bits too.
    FDiscard = (!IsEmptyGUID(h.To) && !SameGUID(h.To, FOwnGUID)) || !(FPiece.MediaBit & FAccepted);
    FSkipped = 0;
    if (FDiscard) ++FStats.ForOthers;
}

// With FTarget 1000 and 600 bytes at hand it takes 600 and returns false; if 700 come next it
// takes 400 and leaves 300 for Scan.
bool TLxPacketParser::ReadPastDiscarded(size_t n)
{
    // A piece not wanted here is read past without keeping a byte.
    const size_t take = static_cast<size_t>(std::min<int64_t>(FTarget - FSkipped, static_cast<int64_t>(n)));
    FSkipped += static_cast<int64_t>(take);
    FPos += take;
    if (FSkipped < FTarget) return false;
    FState = TState::Scan;
    Deliver();
    return true;
}

void TLxPacketParser::Deliver()
{
    if (FDiscard) {
        FPiece = TLxReceivedPiece{};
        return;
    }
    ++FStats.Pieces;
    // FPiece is cleared right after the call, so the handler must move or copy out what it wants
    // to keep.
    if (OnPiece) OnPiece(FPiece);
    FPiece = TLxReceivedPiece{};
}

void TLxPacketParser::DropPiece()
{
    // A discarded piece was already counted when FDiscard was set, in ForOthers or as bad after a
    // damaged part.
    if (!FDiscard) ++FStats.BadPieces;
    FPiece = TLxReceivedPiece{};
    FState = TState::Scan;
}

// Forgets buffered bytes and any half-read piece, which counts as bad if it was wanted.
// FSessionKey and the counters stay.
void TLxPacketParser::Reset()
{
    if (FState != TState::Scan) DropPiece();
    FBuf.clear();
    FPos = 0;
    FState = TState::Scan;
    FHaveHeaderPack = false;
    FUdpOpen = false;
}

void TLxPacketParser::Compact()
{
    if (FPos == FBuf.size()) {
        FBuf.clear();
        FPos = 0;
    } else if (FPos > 65536 && FPos * 2 > FBuf.size()) {
        FBuf.erase(FBuf.begin(), FBuf.begin() + static_cast<long>(FPos));
        FPos = 0;
    }
}

void TLxPacketParser::Feed(const uint8_t* Data, size_t Size)
{
    FBuf.insert(FBuf.end(), Data, Data + Size);
    while (Step()) {
    }
    Compact();
}

// True means progress was made and Step should run again; false means it needs more bytes. Except
// for a body that is taken as it comes, FPos stays at the start of an incomplete unit, which is
// then parsed again from there.
bool TLxPacketParser::Step()
{
    const uint8_t* p = FBuf.data() + FPos;
    const size_t n = FBuf.size() - FPos;
    switch (FState) {
    case TState::Scan: {
        if (n == 0) return false;
        if (At(p, n, cLxMarkConNull)) {
            ++FStats.ConNull;
            FPos += 8;
            return true;
        }
        if (At(p, n, cLxMarkSessionBegin) || At(p, n, cLxMarkSessionEnd) || At(p, n, cLxMarkSessionNone) ||
            At(p, n, cLxMarkSessionData)) {
            if (n < 16) return false;
            // Only a begin unit sets the key; the other session units are just stepped over.
            if (At(p, n, cLxMarkSessionBegin)) FSessionKey = Get<uint32_t>(p + 4);
            FPos += 16;
            return true;
        }
        if (At(p, n, cLxMarkHeader) || At(p, n, cLxMarkHeaderRecv)) {
            if (n < 60) return false;
            std::memcpy(&FHeaderPack, p, 60);
            FHaveHeaderPack = true;
            FPos += 60;
            return true;
        }
        if (At(p, n, cLxMarkData)) {
            THeader h;
            const long used = ParseHeader(p, n, h);
            if (used == 0) return false;
            if (used < 0 || h.DataLen < 0 || h.DataLen > FMaxPiece) {
                ++FStats.BadPieces;
                FHaveHeaderPack = false;
                // Only the marker is skipped, so a real unit that lies within the rejected
                // header's bytes can still be found.
                FPos += 4;
                return true;
            }
            FPos += static_cast<size_t>(used);
            StartPiece(h);
            // What FTarget counts depends on the state: output bytes after decompression in Parts,
            // compressed bytes on the wire in Fully, and plain body bytes in Raw. If both flags
            // are set, Parts wins.
            FTarget = h.DataLen;
            if (h.Flags & cLxFlagCompressParts) {
                FState = TState::Parts;
            } else if (h.Flags & cLxFlagCompressFully) {
                FState = TState::Fully;
            } else {
                FState = TState::Raw;
            }
            // The reserve stops at 1 MiB, so a large announced length does not claim memory before
            // data arrives. Fully replaces Data as a whole and needs none.
            if (FState != TState::Fully && !FDiscard)
                FPiece.Data.reserve(static_cast<size_t>(std::min<int64_t>(FTarget, 1 << 20)));
            return true;
        }
        // Not a unit: a marker that is still arriving waits; anything else is junk.
        for (std::string_view m : cUnitMarkers)
            if (PrefixOf(p, n, m)) return false;
        // At least one byte goes, even an 'm', or Step would return true without moving on and
        // Feed would never end.
        size_t skip = 1;
        while (skip < n && p[skip] != 'm' && p[skip] != 'h' && p[skip] != 'C')
            ++skip;
        FStats.SkippedBytes += skip;
        FPos += skip;
        return true;
    }
    case TState::Raw: {
        if (FDiscard) return ReadPastDiscarded(n);
        const size_t need = static_cast<size_t>(FTarget) - FPiece.Data.size();
        const size_t take = std::min(need, n);
        FPiece.Data.insert(FPiece.Data.end(), p, p + take);
        FPos += take;
        // A piece of length 0 is complete here without another byte and is delivered empty.
        if (FPiece.Data.size() == static_cast<size_t>(FTarget)) {
            FState = TState::Scan;
            Deliver();
            return true;
        }
        return false;
    }
    case TState::Fully: {
        if (FDiscard) return ReadPastDiscarded(n);
        if (n < static_cast<size_t>(FTarget)) return false;
        std::vector<uint8_t> out;
        const bool ok = LxInflate(p, static_cast<size_t>(FTarget), static_cast<size_t>(FMaxPiece), out);
        // Moved past the body before the result is tested, so after a failed inflate Scan goes on
        // at the next unit.
        FPos += static_cast<size_t>(FTarget);
        if (!ok) {
            DropPiece();
            return true;
        }
        FPiece.Data = std::move(out);
        FState = TState::Scan;
        Deliver();
        return true;
    }
    case TState::Parts: {
        // Unwanted pieces also go through ParsePart here, because only the decompressed total
        // tells where the piece ends.
        if (FPiece.Data.size() == static_cast<size_t>(FTarget)) {
            FState = TState::Scan;
            Deliver();
            return true;
        }
        bool bad = false;
        // Bounds each part by what is still missing: with FTarget 1000 and 900 bytes decoded, a
        // stored part of 200 is bad.
        const size_t room = static_cast<size_t>(FTarget) - FPiece.Data.size();
        const long used = ParsePart(p, n, room, FPiece.Data, bad);
        if (used == 0) return false;
        if (used < 0) {
            // The piece ended before its length: damaged; the unit here is read anew.
            DropPiece();
            return true;
        }
        FPos += static_cast<size_t>(used);
        if (bad) {
            ++FStats.BadParts;
            if (!FDiscard) {
                ++FStats.BadPieces;
                // Setting FDiscard also keeps DropPiece from counting this piece a second time.
                FDiscard = true; // read on to the piece's end, deliver nothing
            }
        }
        return true;
    }
    }
    return false;
}

// Takes one whole datagram and never touches FBuf. A piece is a begin datagram, data packets with
// rising part indexes and an end datagram; FUdpOpen, FUdpHaveFirst and FUdpBroken track how far it
// has come.
void TLxPacketParser::FeedDatagram(const uint8_t* Data, size_t Size)
{
    const uint8_t* p = Data;
    size_t n = Size;
    if (n == 8 && At(p, n, cLxMarkConNull)) {
        ++FStats.ConNull;
        return;
    }
    if (At(p, n, cLxMarkSessionBegin) && n >= 16) {
        if (FUdpOpen) DropPiece();
        FSessionKey = Get<uint32_t>(p + 4);
        FUdpOpen = true;
        FUdpBroken = false;
        FUdpHaveFirst = false;
        FHaveHeaderPack = false;
        FPiece = TLxReceivedPiece{};
        // 76 is the 16-byte begin unit plus a 60-byte header pack in the same datagram; StartPiece
        // uses the pack at the first data packet.
        if (n >= 76 && (At(p + 16, 4, cLxMarkHeader) || At(p + 16, 4, cLxMarkHeaderRecv))) {
            std::memcpy(&FHeaderPack, p + 16, 60);
            FHaveHeaderPack = true;
        }
        return;
    }
    if (At(p, n, cLxMarkSessionEnd)) {
        if (!FUdpOpen) return;
        FUdpOpen = false;
        if (FUdpBroken || !FUdpHaveFirst) {
            if (!FUdpBroken) ++FStats.BadPieces; // a begin and an end, no packet
            FPiece = TLxReceivedPiece{};
            return;
        }
        Deliver();
        return;
    }
    if (!At(p, n, cLxMarkData)) {
        ++FStats.SkippedBytes;
        return;
    }
    THeader h;
    const long used = ParseHeader(p, n, h);
    // Once a piece is broken, its remaining packets are ignored until a begin or an end arrives.
    if (!FUdpOpen || FUdpBroken) {
        if (!FUdpOpen) FStats.SkippedBytes += n;
        return;
    }
    auto broken = [&] {
        FUdpBroken = true;
        if (!FDiscard) ++FStats.BadPieces;
    };
    // Unlike in Step, 0 is an error here: a datagram cut short gets no more bytes.
    if (used <= 0 || h.DataLen < 0 || h.DataLen > cLxMaxSendBuffer) return broken();
    if (!FUdpHaveFirst) {
        StartPiece(h);
        FUdpHaveFirst = true;
    } else if (h.PartIndex != FUdpNextPart) {
        return broken(); // a datagram was lost or came out of order
    }
    // The cast wraps 65535 to 0, matching the 16-bit index on the wire.
    FUdpNextPart = static_cast<uint16_t>(h.PartIndex + 1);
    p += used;
    n -= static_cast<size_t>(used);
    const size_t room = static_cast<size_t>(FMaxPiece) - FPiece.Data.size();
    // Either flag means parts here, whereas a fully compressed stream body has no part markers.
    // Parts may not span datagrams, so an incomplete one breaks the piece.
    if (h.Flags & (cLxFlagCompressParts | cLxFlagCompressFully)) {
        while (n > 0) {
            bool bad = false;
            const long u =
                ParsePart(p, n, static_cast<size_t>(FMaxPiece) - FPiece.Data.size(), FPiece.Data, bad);
            if (u <= 0 || bad) {
                ++FStats.BadParts;
                return broken();
            }
            p += u;
            n -= static_cast<size_t>(u);
        }
    } else {
        // The limit applies to the sum of all packets so far, not to this one alone.
        if (n > room) return broken();
        FPiece.Data.insert(FPiece.Data.end(), p, p + n);
    }
}
