/*
 * Turns one piece of media into the byte buffers a sender writes, with the zlib and UTF-8/UTF-16
 * helpers this needs. BuildSend is the outer step: it has BuildPacketBuffers cut the piece, then
 * puts a session-begin pack and a header pack in front and a session-end pack behind.
 * BuildPacketBuffers settles flags and compression first, because the header size follows from
 * them, and then fills buffer after buffer. MediaInfoSize predicts the bytes PutInfo will write,
 * so the two have to change together. No state is shared; the running part number belongs to the
 * caller.
 */
#include "lx/stream/LxStreamPacket.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

// Data must not point into Out, because the insert may move Out's storage while it is still
// reading.
void AppendBytes(std::vector<uint8_t>& Out, const void* Data, size_t Size)
{
    const auto* p = static_cast<const uint8_t*>(Data);
    Out.insert(Out.end(), p, p + Size);
}

namespace {

// Copies the value's bytes as they lie in memory, so numbers reach the wire in the machine's own
// byte order. The type named at the call fixes the width of the field.
template <typename T> void Put(std::vector<uint8_t>& Out, T v)
{
    AppendBytes(Out, &v, sizeof v);
}

void PutMarker(std::vector<uint8_t>& Out, std::string_view m)
{
    AppendBytes(Out, m.data(), m.size());
}

// An empty GUID gets no bit. PutPacketHeader and GUIDCount both go by these bits, so the GUIDs
// written and the header length computed from them agree.
uint16_t PacketFlags(const TLxMediaPiece& Piece, bool UseGUIDs)
{
    uint16_t flags = Piece.MediaBit;
    if (UseGUIDs) {
        if (!IsEmptyGUID(Piece.GUIDFrom)) flags |= cLxFlagGUIDFrom;
        if (!IsEmptyGUID(Piece.GUIDTo)) flags |= cLxFlagGUIDTo;
        if (!IsEmptyGUID(Piece.GUIDGroup)) flags |= cLxFlagGUIDGroup;
    }
    return flags;
}

int GUIDCount(uint16_t flags)
{
    return ((flags & cLxFlagGUIDFrom) ? 1 : 0) + ((flags & cLxFlagGUIDTo) ? 1 : 0) +
           ((flags & cLxFlagGUIDGroup) ? 1 : 0);
}

void PutInfo(std::vector<uint8_t>& Out, const TLxMediaPiece& Piece)
{
    switch (Piece.MediaBit) {
    case cLxMediaBitVideo:
        Put<uint8_t>(Out, static_cast<uint8_t>(Piece.Info.VideoInfo.Encoding));
        break;
    case cLxMediaBitAudio:
        Put<uint8_t>(Out, static_cast<uint8_t>(Piece.Info.AudioInfo.SamplesPerSec));
        Put<uint8_t>(Out, static_cast<uint8_t>(Piece.Info.AudioInfo.BitsPerSample));
        Put<uint8_t>(Out, static_cast<uint8_t>(Piece.Info.AudioInfo.Channels));
        break;
    case cLxMediaBitFileData: {
        const TLxFileInfo& f = Piece.Info.FileInfo;
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is
        // kept whole. "dir/a.txt" becomes "a.txt"; the folder is not sent.
        const std::string name = f.FileName.substr(f.FileName.find_last_of("/\\") + 1);
        const std::vector<uint8_t> wide = Utf8ToUtf16LE(name);
        // The length byte counts UTF-16 bytes, not characters: "a.txt" gives 10.
        // BuildPacketBuffers has refused names above 255 bytes before this runs, so the cast loses
        // nothing.
        Put<uint8_t>(Out, static_cast<uint8_t>(wide.size()));
        AppendBytes(Out, wide.data(), wide.size());
        AppendBytes(Out, &f.FileGUID, sizeof f.FileGUID);
        Put<int64_t>(Out, f.FileOffs);
        Put<int64_t>(Out, f.TotalFileSize);
        break;
    }
    default:
        break;
    }
}

// The packet header at the start of Out; DataLen is filled in by the caller later
// when it is not known yet (its offset is returned).
size_t PutPacketHeader(std::vector<uint8_t>& Out, const TLxMediaPiece& Piece, uint16_t Flags,
                       uint16_t PartIndex, int64_t DataLen)
{
    PutMarker(Out, cLxMarkData);
    Put<uint16_t>(Out, Flags);
    // The GUIDs have no tags of their own: a reader needs the flags word in front and this fixed
    // order of from, to, group to tell them apart.
    if (Flags & cLxFlagGUIDFrom) AppendBytes(Out, &Piece.GUIDFrom, 16);
    if (Flags & cLxFlagGUIDTo) AppendBytes(Out, &Piece.GUIDTo, 16);
    if (Flags & cLxFlagGUIDGroup) AppendBytes(Out, &Piece.GUIDGroup, 16);
    Put<uint16_t>(Out, Piece.Info.MediaIndex);
    Put<uint16_t>(Out, PartIndex);
    const size_t lenAt = Out.size();
    Put<int64_t>(Out, DataLen);
    PutInfo(Out, Piece);
    return lenAt;
}

// One part: "mcBD", signed 16-bit length, bytes, "mcED". Chunk is below 32768 bytes.
bool PutPart(std::vector<uint8_t>& Out, const uint8_t* Chunk, size_t Size)
{
    std::vector<uint8_t> z;
    // Compressing comes before the first marker, so a zlib failure leaves Out as it was.
    if (!LxCompress(Chunk, Size, z)) return false;
    PutMarker(Out, cLxMarkPartBegin);
    // The sign of the length tells the reader what follows. 1000 bytes that shrink to 300 are
    // written with length 300; if they come out at 1000 or more, the raw bytes go with length
    // -1000. A part therefore takes at most Size + 10 bytes.
    if (z.size() < Size) {
        Put<int16_t>(Out, static_cast<int16_t>(z.size()));
        AppendBytes(Out, z.data(), z.size());
    } else {
        Put<int16_t>(Out, static_cast<int16_t>(-static_cast<int>(Size)));
        AppendBytes(Out, Chunk, Size);
    }
    PutMarker(Out, cLxMarkPartEnd);
    return true;
}

} // namespace

bool LxCompress(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Out)
{
    // compressBound is zlib's worst case, so the output fits even when the data grows. The call
    // below then sets n to the real size, and Out is cut to it.
    uLongf n = compressBound(static_cast<uLong>(Size));
    Out.resize(n);
    if (compress2(Out.data(), &n, Data, static_cast<uLong>(Size), Z_BEST_COMPRESSION) != Z_OK) {
        Out.clear();
        return false;
    }
    Out.resize(n);
    return true;
}

bool LxInflate(const uint8_t* Data, size_t Size, size_t MaxOut, std::vector<uint8_t>& Out)
{
    Out.clear();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(Data);
    zs.avail_in = static_cast<uInt>(Size);
    uint8_t buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        // Inflates in steps of at most 16384 bytes, so memory stays bounded by MaxOut plus this
        // one buffer even if a small input expands enormously.
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const size_t got = sizeof buf - zs.avail_out;
        // A bomb stops here, before its output is kept.
        if (Out.size() + got > MaxOut) {
            rc = Z_DATA_ERROR;
            break;
        }
        Out.insert(Out.end(), buf, buf + got);
        // Z_OK with no output and no input left means the stream stopped before its end; the error
        // code ends the loop.
        if (rc == Z_OK && got == 0 && zs.avail_in == 0) rc = Z_BUF_ERROR; // truncated
    }
    inflateEnd(&zs);
    // Output gathered before a failure is discarded, so the caller gets the whole result or an
    // empty vector.
    if (rc != Z_STREAM_END) Out.clear();
    return rc == Z_STREAM_END;
}

int MediaInfoSize(const TLxMediaPiece& Piece)
{
    switch (Piece.MediaBit) {
    case cLxMediaBitVideo:
        return 1;
    case cLxMediaBitAudio:
        return 3;
    case cLxMediaBitFileData: {
        const std::string& n = Piece.Info.FileInfo.FileName;
        const size_t wide = Utf8ToUtf16LE(n.substr(n.find_last_of("/\\") + 1)).size();
        // The 32 is a 16-byte GUID plus two 8-byte numbers, and the 1 is the length byte. "a.txt"
        // gives 1 + 10 + 32 = 43. UTF-16 takes two bytes a unit, so the longest name that passes
        // has 127 units.
        return wide > 255 ? -1 : static_cast<int>(1 + wide + 32);
    }
    default:
        return 0;
    }
}

TLxHeaderPack MakeHeaderPack(const TLxMediaPiece& Piece, bool UseGUIDs)
{
    TLxHeaderPack h{};
    std::memcpy(h.MARKER, cLxMarkHeader.data(), 4);
    const uint16_t flags = PacketFlags(Piece, UseGUIDs);
    // Counts the data before compression. A 1000-byte picture carrying one GUID gives 1000 + 16 +
    // 1 = 1017, however it is packed later. The max keeps the -1 of an overlong file name out of
    // the sum.
    h.LenPack =
        static_cast<int64_t>(Piece.Data.size()) + 16 * GUIDCount(flags) + std::max(0, MediaInfoSize(Piece));
    h.GUIDTo = Piece.GUIDTo;
    h.GUIDFrom = Piece.GUIDFrom;
    h.GUIDGroup = Piece.GUIDGroup;
    return h;
}

TLxSessionPack MakeSessionPack(std::string_view Marker, TLxSessionKey Key, int64_t DataLen)
{
    TLxSessionPack s{};
    // Marker must hold at least four characters; its length is not looked at.
    std::memcpy(s.MARKER, Marker.data(), 4);
    s.SessionKey = Key;
    s.DataLen = DataLen;
    return s;
}

// PartIndex may already have moved when this fails halfway, which is why BuildSend passes a copy.
bool BuildPacketBuffers(const TLxMediaPiece& Piece, const TLxPacketOptions& Options, uint16_t& PartIndex,
                        std::vector<std::vector<uint8_t>>& Buffers)
{
    Buffers.clear();
    TLxMediaType type;
    if (!MediaBitToType(Piece.MediaBit, type) || MediaInfoSize(Piece) < 0) return false;
    const size_t bufSize = static_cast<size_t>(std::clamp(Options.BufferSize, 64, cLxMaxSendBuffer));
    uint16_t flags = PacketFlags(Piece, Options.UseGUIDs);
    TLxCompressionType comp = Options.Compression;
    // One zlib stream spread over datagrams could not be inflated with one of them missing,
    // whereas a part is a stream of its own and fits inside its datagram.
    if (Options.Udp && comp == TLxCompressionType::lxtcFully) comp = TLxCompressionType::lxtcParts;

    const uint8_t* data = Piece.Data.data();
    size_t size = Piece.Data.size();
    std::vector<uint8_t> full;
    if (comp == TLxCompressionType::lxtcFully) {
        if (!LxCompress(data, size, full)) return false;
        // Data that does not shrink goes out raw and without the flag. This also covers an empty
        // piece, whose zlib stream is longer than zero bytes.
        if (full.size() < size) {
            data = full.data();
            size = full.size();
            flags |= cLxFlagCompressFully;
        } else {
            comp = TLxCompressionType::lxtcNone;
        }
    } else if (comp == TLxCompressionType::lxtcParts) {
        flags |= cLxFlagCompressParts;
    }
    const bool parts = comp == TLxCompressionType::lxtcParts;
    // The 10 is marker 4, flags 2, media index 2 and part index 2. The 8 added below is the length
    // field.
    const size_t headerUpToLen = 10 + 16 * static_cast<size_t>(GUIDCount(flags));
    const size_t headerSize = headerUpToLen + 8 + static_cast<size_t>(MediaInfoSize(Piece));
    // A part needs 10 bytes of framing and at least one byte of data. The check keeps room - 10
    // below from wrapping around and makes sure the loop advances. A video piece with three GUIDs
    // has a header of 58 + 8 + 1 = 67 bytes and is refused with a 64-byte buffer.
    if (headerSize + (parts ? 11 : 1) > bufSize) return false;

    size_t sent = 0;
    bool first = true;
    // An empty piece still goes as one packet header.
    while (first || sent < size) {
        std::vector<uint8_t> buf;
        buf.reserve(bufSize);
        size_t room = bufSize;
        // With 64-byte buffers, no GUIDs and no compression, a 100-byte picture has a 19-byte
        // header. TCP sends 45 + 55 bytes in two buffers; UDP repeats the header and sends 45 + 45
        // + 10 in three.
        if (first || Options.Udp) {
            const int64_t len =
                Options.Udp ? static_cast<int64_t>(std::min(bufSize, headerUpToLen + 8 + (size - sent)))
                            : static_cast<int64_t>(parts ? Piece.Data.size() : size);
            PutPacketHeader(buf, Piece, flags, PartIndex, len);
            room -= buf.size();
        }
        first = false;
        if (parts) {
            // Parts are cut below 32768 bytes whatever the buffer size: the length
            // field is a signed 16-bit number.
            const size_t chunk = std::min({room - 10, size - sent, static_cast<size_t>(cLxMaxPartBytes)});
            if (chunk > 0 && !PutPart(buf, data + sent, chunk)) {
                Buffers.clear();
                return false;
            }
            sent += chunk;
        } else {
            const size_t chunk = std::min(room, size - sent);
            AppendBytes(buf, data + sent, chunk);
            sent += chunk;
        }
        Buffers.push_back(std::move(buf));
        ++PartIndex;
    }
    return true;
}

bool BuildSend(const TLxMediaPiece& Piece, const TLxPacketOptions& Options, TLxSessionKey Key,
               uint16_t& PartIndex, std::vector<std::vector<uint8_t>>& Buffers)
{
    std::vector<std::vector<uint8_t>> packets;
    uint16_t part = PartIndex;
    if (!BuildPacketBuffers(Piece, Options, part, packets)) return false;
    const TLxHeaderPack h = MakeHeaderPack(Piece, Options.UseGUIDs);
    // The added 60 is the header pack itself, so LenPack 1017 gives 1077. Begin and end pack carry
    // the same key and length.
    const TLxSessionPack sb = MakeSessionPack(cLxMarkSessionBegin, Key, h.LenPack + 60);
    const TLxSessionPack se = MakeSessionPack(cLxMarkSessionEnd, Key, h.LenPack + 60);
    Buffers.clear();
    std::vector<uint8_t> front;
    AppendBytes(front, &sb, sizeof sb);
    if (Options.Udp) {
        AppendBytes(front, &h, sizeof h);
        Buffers.push_back(std::move(front));
    } else {
        Buffers.push_back(std::move(front));
        Buffers.emplace_back(reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + 60);
    }
    for (auto& p : packets)
        Buffers.push_back(std::move(p));
    Buffers.emplace_back(reinterpret_cast<const uint8_t*>(&se), reinterpret_cast<const uint8_t*>(&se) + 16);
    // The caller's number moves on only after success, so a failed send leaves no gap in the
    // numbering.
    PartIndex = part;
    return true;
}

std::vector<uint8_t> Utf8ToUtf16LE(std::string_view Text)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    // Expects a value of at most 16 bits; the branches below split or replace larger ones first.
    auto put = [&](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    while (i < Text.size()) {
        const auto c = static_cast<uint8_t>(Text[i]);
        // A byte that starts no sequence, or one whose sequence runs past the end of the text,
        // becomes U+FFFD and uses up one byte, so the loop moves on.
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < Text.size()) {
            cp = ((c & 0x1Fu) << 6) | (Text[i + 1] & 0x3Fu);
            n = 2;
        } else if ((c >> 4) == 14 && i + 2 < Text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((Text[i + 1] & 0x3Fu) << 6) | (Text[i + 2] & 0x3Fu);
            n = 3;
        } else if ((c >> 3) == 30 && i + 3 < Text.size()) {
            cp = ((c & 0x07u) << 18) | ((Text[i + 1] & 0x3Fu) << 12) | ((Text[i + 2] & 0x3Fu) << 6) |
                 (Text[i + 3] & 0x3Fu);
            n = 4;
        }
        i += n;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // Code points above U+FFFF need two units. U+1F600 leaves 0xF600, which gives 0xD83D
            // and 0xDE00, stored as 3D D8 00 DE.
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp > 0xFFFF ? 0xFFFD : cp);
        }
    }
    return out;
}

std::string Utf16LEToUtf8(const uint8_t* Data, size_t Size)
{
    std::string out;
    // Takes two bytes at a time; an odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < Size; i += 2) {
        uint32_t u = Data[i] | (Data[i + 1] << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < Size) {
            const uint32_t lo = Data[i + 2] | (Data[i + 3] << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x1F600, written below as F0 9F
                // 98 80. The extra step of 2 skips the second unit.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}
