// The bytes of one piece of media on the wire: session packs, the header pack and
// the data packets with their optional zlib compression, cut into send buffers for
// TCP (one packet header, then the data) or UDP (a packet header in every buffer).
#pragma once

#include "lx/stream/LxStreamTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One piece of media as a sender hands it out.
struct TLxMediaPiece
{
    uint16_t MediaBit = cLxMediaBitVideo; // one of the five media type bits
    TGUID GUIDFrom{};
    TGUID GUIDTo{};
    TGUID GUIDGroup{};
    TLxInfo Info; // MediaIndex and the info of the media type
    std::vector<uint8_t> Data;
};

struct TLxPacketOptions
{
    TLxCompressionType Compression = TLxCompressionType::lxtcNone;
    bool UseGUIDs = true;
    int BufferSize = cLxDefaultSendBuffer; // clamped to [64, cLxMaxSendBuffer]
    bool Udp = false;
};

// zlib at the highest level; false when zlib fails.
bool LxCompress(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Out);
// Inflates one zlib stream into Out (replaced); false when the data is not a whole
// zlib stream or would inflate past MaxOut bytes.
bool LxInflate(const uint8_t* Data, size_t Size, size_t MaxOut, std::vector<uint8_t>& Out);

// Info bytes of a media type (video 1, audio 3, file 1 + L + 32, others 0); -1 when a
// file name is too long for its one-byte length.
int MediaInfoSize(const TLxMediaPiece& Piece);
// The header pack of a piece: LenPack = data bytes + 16 per GUID carried + info bytes.
TLxHeaderPack MakeHeaderPack(const TLxMediaPiece& Piece, bool UseGUIDs);
TLxSessionPack MakeSessionPack(std::string_view Marker, TLxSessionKey Key, int64_t DataLen);
void AppendBytes(std::vector<uint8_t>& Out, const void* Data, size_t Size);

// The data packets of a piece, one entry per send buffer; PartIndex numbers the
// buffers and is advanced (wrapping). False, with nothing produced, when the piece
// cannot be written (unknown media bit, file name too long, zlib failure).
bool BuildPacketBuffers(const TLxMediaPiece& Piece, const TLxPacketOptions& Options, uint16_t& PartIndex,
                        std::vector<std::vector<uint8_t>>& Buffers);

// A whole send as the sender writes it: "hmSB", "hmHT", the data packets, "hmSE".
// Over TCP the units are returned in order as separate buffers; over UDP the two
// packs in front share the first datagram.
bool BuildSend(const TLxMediaPiece& Piece, const TLxPacketOptions& Options, TLxSessionKey Key,
               uint16_t& PartIndex, std::vector<std::vector<uint8_t>>& Buffers);

// UTF-8 to UTF-16LE bytes and back (file names in file data info).
std::vector<uint8_t> Utf8ToUtf16LE(std::string_view Text);
std::string Utf16LEToUtf8(const uint8_t* Data, size_t Size);
