// The receiver's reader of packets: it takes the bytes of a TCP stream as they
// arrive (Feed) or whole UDP datagrams (FeedDatagram) and hands every complete piece
// of media to OnPiece. Junk between units is skipped up to the next marker,
// "CON_NULL" is dropped, bad lengths and compression bombs cost only their piece.
// Memory is bounded by the largest piece (cLxMaxPieceBytes) plus one part.
//
// Not thread-safe: one parser per connection, used by its reading thread.
#pragma once

#include "lx/stream/LxStreamPacket.h"

#include <functional>

struct TLxReceivedPiece
{
    TLxHeaderPack HeaderPack{};   // the last header pack, or one made of the packet's GUIDs
    TLxSessionKey SessionKey = 0; // of the last session pack
    uint16_t Flags = 0;
    uint16_t MediaBit = 0;
    uint16_t PartIndex = 0; // of the piece's first packet
    TLxInfo Info;
    std::vector<uint8_t> Data;
};

struct TLxParserStats
{
    uint64_t Pieces = 0;       // delivered
    uint64_t BadPieces = 0;    // unknown type, bad length, broken parts, bombs, gaps
    uint64_t BadParts = 0;     // parts skipped (end marker misplaced, not inflating)
    uint64_t ForOthers = 0;    // pieces addressed to another receiver
    uint64_t ConNull = 0;      // connection tests dropped
    uint64_t SkippedBytes = 0; // junk skipped while looking for a marker
};

class TLxPacketParser
{
  public:
    using TPieceHandler = std::function<void(TLxReceivedPiece& Piece)>;

    explicit TLxPacketParser(bool Udp = false) : FUdp(Udp) {}

    // Packets whose GUIDTo is set and differs from this are dropped.
    void SetOwnGUID(const TGUID& g) { FOwnGUID = g; }
    // Largest piece accepted, before and after inflation (default cLxMaxPieceBytes).
    void SetMaxPieceBytes(int64_t n) { FMaxPiece = n; }
    int64_t MaxPieceBytes() const { return FMaxPiece; }
    // Media type bits whose pieces are delivered (default all). Others are read past
    // and dropped without their bytes being kept (ForOthers).
    void SetAcceptedMedia(uint16_t Bits) { FAccepted = Bits; }

    TPieceHandler OnPiece;

    void Feed(const uint8_t* Data, size_t Size);
    void FeedDatagram(const uint8_t* Data, size_t Size);
    // Forgets a torn unit (a connection ended in the middle of one).
    void Reset();

    const TLxParserStats& Stats() const { return FStats; }
    // Made for datagrams (FeedDatagram) rather than a byte stream (Feed).
    bool IsUdp() const { return FUdp; }
    // Bytes held while waiting for the rest of a unit.
    size_t Buffered() const { return FBuf.size() - FPos; }
    // In the middle of a unit: a piece or a marker has begun and not ended.
    bool InUnit() const { return FState != TState::Scan || Buffered() > 0; }

  private:
    enum class TState
    {
        Scan,
        Raw,
        Fully,
        Parts
    };
    struct THeader
    {
        uint16_t Flags = 0;
        TGUID From{}, To{}, Group{};
        uint16_t MediaIndex = 0;
        uint16_t PartIndex = 0;
        int64_t DataLen = 0;
        TLxInfo Info;
    };
    // Reads a packet header at p (n bytes there). 0: more bytes needed; -1: not a
    // valid header; else its size.
    static long ParseHeader(const uint8_t* p, size_t n, THeader& h);
    // Appends one part at p; 0: more bytes needed; -1: not a part; else its size.
    // A part that does not inflate or whose end marker is misplaced is skipped
    // (BadPart set).
    long ParsePart(const uint8_t* p, size_t n, size_t MaxOut, std::vector<uint8_t>& Out, bool& BadPart);
    void StartPiece(const THeader& h);
    void Deliver();
    // Past FTarget bytes of a discarded piece; true when the piece has ended.
    bool ReadPastDiscarded(size_t n);
    void DropPiece();
    bool Step();
    void Compact();

    bool FUdp;
    TGUID FOwnGUID{};
    int64_t FMaxPiece = cLxMaxPieceBytes;
    uint16_t FAccepted = cLxMediaBitsMask;
    TLxParserStats FStats;

    std::vector<uint8_t> FBuf;
    size_t FPos = 0;
    TState FState = TState::Scan;
    TLxHeaderPack FHeaderPack{};
    bool FHaveHeaderPack = false;
    TLxSessionKey FSessionKey = 0;
    TLxReceivedPiece FPiece;
    int64_t FTarget = 0;   // bytes the piece (Raw, Parts) or its zlib stream (Fully) needs
    bool FDiscard = false; // piece for another receiver or damaged: read, not delivered
    int64_t FSkipped = 0;  // bytes of a discarded piece read past (Raw, Fully)

    // UDP: the piece being assembled from datagrams.
    bool FUdpOpen = false;
    bool FUdpBroken = false;
    bool FUdpHaveFirst = false;
    uint16_t FUdpNextPart = 0;
};
