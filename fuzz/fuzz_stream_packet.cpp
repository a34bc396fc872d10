// libFuzzer target: the receiver's packet parser.
// First byte: bit 0 chooses UDP datagrams (the rest is cut into datagrams by
// one-byte lengths), bit 1 encodes the rest as a piece with every compression and
// both transports and checks that it comes back; the other bits give the size of
// the pieces a TCP stream arrives in. A stream read whole and read in pieces gives
// the same pieces; no piece and no held buffer passes the bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "lx/stream/LxPacketParser.h"

namespace {

constexpr int64_t cMax = 1 << 20;

struct TOut
{
    std::vector<std::vector<uint8_t>> Pieces;
    std::vector<uint16_t> Bits;
    TLxParserStats Stats;
};

TOut Parse(const uint8_t* data, size_t size, size_t piece, bool udp)
{
    TOut out;
    TLxPacketParser p(udp);
    p.SetMaxPieceBytes(cMax);
    p.OnPiece = [&](TLxReceivedPiece& r) {
        LX_FUZZ_CHECK(static_cast<int64_t>(r.Data.size()) <= cMax);
        out.Pieces.push_back(r.Data);
        out.Bits.push_back(r.MediaBit);
    };
    size_t at = 0;
    while (at < size) {
        if (udp) {
            const size_t n = std::min<size_t>(data[at], size - at - 1);
            p.FeedDatagram(data + at + 1, n);
            at += 1 + n;
        } else {
            const size_t n = std::min(piece, size - at);
            p.Feed(data + at, n);
            at += n;
            LX_FUZZ_CHECK(p.Buffered() <= static_cast<size_t>(cMax) + 65536);
        }
    }
    out.Stats = p.Stats();
    return out;
}

void RoundTrip(const uint8_t* data, size_t size)
{
    for (bool udp : {false, true})
        for (auto comp :
             {TLxCompressionType::lxtcNone, TLxCompressionType::lxtcParts, TLxCompressionType::lxtcFully}) {
            TLxMediaPiece piece;
            piece.MediaBit = cLxMediaBitUserData;
            piece.Data.assign(data, data + size);
            std::vector<std::vector<uint8_t>> bufs;
            uint16_t part = static_cast<uint16_t>(size * 7919);
            LX_FUZZ_CHECK(
                BuildSend(piece, {comp, true, 256 + static_cast<int>(size % 700), udp}, 1, part, bufs));
            TLxPacketParser p(udp);
            std::vector<std::vector<uint8_t>> got;
            p.OnPiece = [&](TLxReceivedPiece& r) { got.push_back(r.Data); };
            for (const auto& b : bufs)
                udp ? p.FeedDatagram(b.data(), b.size()) : p.Feed(b.data(), b.size());
            LX_FUZZ_CHECK(got.size() == 1 && got[0] == piece.Data);
            LX_FUZZ_CHECK(p.Buffered() == 0);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode & 2) {
        RoundTrip(data, size);
        return 0;
    }
    const bool udp = mode & 1;
    const TOut whole = Parse(data, size, size + 1, udp);
    if (!udp) {
        const TOut split = Parse(data, size, 1 + (mode >> 2), false);
        LX_FUZZ_CHECK(split.Pieces == whole.Pieces && split.Bits == whole.Bits);
        LX_FUZZ_CHECK(split.Stats.BadPieces == whole.Stats.BadPieces);
    }
    return 0;
}
