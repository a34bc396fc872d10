// One connection between a sender and a receiver: a non-blocking socket (TCP, or UDP
// aimed at one peer), a writer thread that sends queued command bytes first and then
// the newest picture, and a reader thread that feeds what arrives to a packet parser.
//
// Threads and locks:
//  - the writer thread owns the socket's send side; FQueueMutex guards FCmdQueue,
//    FCmdBytes, FVideo and FClosing. A slow peer makes the pending picture be
//    replaced by the next one (counted in DroppedPictures), never queued; command
//    bytes queue up to cLxMaxLinkCmdBytes, past which the link is closed;
//  - the reader thread owns the parser and calls OnPiece for each piece;
//  - a send that fails or finds no room within the time-out closes the link, so a
//    live stream never carries half a packet. OnClosed runs once, on the thread
//    that noticed; CloseReason says why when the peer was at fault;
//  - with a shared secret (SetSecret) the link proves it and checks the peer's proof
//    first (LxStreamAuth.h): until the peer has proved it, no queued command or
//    picture is written, SendNow refuses, only the two proof records are read (a
//    piece of at most cLxMaxAuthPieceBytes) and anything else closes the link;
//  - the reader closes a link whose proof does not come within the idle time-out,
//    or whose peer leaves a unit unfinished that long.
#pragma once

#include "lx/stream/LxPacketParser.h"
#include "lx/stream/LxStreamAuth.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using TLxBufferList = std::vector<std::vector<uint8_t>>;

inline constexpr size_t cLxMaxLinkCmdBytes = 64u << 20;
// Largest piece read before the peer has proved the secret: the proof records.
inline constexpr int64_t cLxMaxAuthPieceBytes = 4096;

// Opens sockets. Host may be a name, an IPv4 or an IPv6 address (bracketed or bare;
// 0.0.0.0 and :: listen on every interface); empty means 127.0.0.1. The socket
// stays non-blocking. -1 on failure with Error set.
int LxStreamConnect(const std::string& Host, uint16_t Port, int TimeOutMs, std::string& Error);
int LxStreamListen(const std::string& Host, uint16_t Port, bool Udp, std::string& Error);
int LxStreamUdpTo(const std::string& Host, uint16_t Port, std::string& Error);
uint16_t LxSocketPort(int Fd);
std::string LxPeerText(int Fd);

class TLxStreamLink
{
  public:
    // Takes the socket. Udp: datagrams (each queued buffer is one datagram).
    TLxStreamLink(int Fd, bool Udp, int SendTimeOutMs);
    ~TLxStreamLink();
    TLxStreamLink(const TLxStreamLink&) = delete;
    TLxStreamLink& operator=(const TLxStreamLink&) = delete;

    // Set before Start. OnPiece: reader thread. OnClosed: any thread, once.
    std::function<void(TLxStreamLink& Link, TLxReceivedPiece& Piece)> OnPiece;
    std::function<void(TLxStreamLink& Link)> OnClosed;
    TLxPacketParser& Parser() { return FParser; }
    // Set before Start. A non-empty Secret must be proved both ways before anything
    // passes. MaxPiece: the parser's bound once the peer is trusted.
    void SetSecret(const std::string& Secret, bool IsSender, int64_t MaxPiece);
    // Set before Start: the time a proof or an unfinished unit may take (0: none).
    void SetIdleTimeOut(int Ms) { FIdleTimeOut = Ms; }

    void Start(bool WithReader = true);
    // Queues command bytes (kept in order); false when the link is closed or over its bound.
    bool QueueCmd(TLxBufferList Buffers);
    // Replaces the pending picture.
    void QueueVideo(std::shared_ptr<const TLxBufferList> Buffers);
    // Sends at once on the calling thread, serialised with the writer (receivers'
    // replies). False when the link is closed or the send failed.
    bool SendNow(const TLxBufferList& Buffers);
    // True while nothing waits to be written.
    bool Idle() const;
    // Closes and joins the threads. Not from OnPiece or OnClosed.
    void Close();

    bool Closed() const { return FClosed.load(); }
    int Fd() const { return FFd; }
    const std::string& PeerText() const { return FPeer; }
    uint64_t DroppedPictures() const { return FDropped.load(); }
    uint64_t SentPictures() const { return FSentPictures.load(); }
    // The parser's bad pieces so far, readable from any thread.
    uint64_t BadPieces() const { return FBadPieces.load(); }
    // The peer proved the secret (always true without one).
    bool Trusted() const { return FTrusted.load(); }
    // Why the link was closed by this side, empty when it was not the peer's fault.
    std::string CloseReason() const;

  private:
    void WriterLoop();
    void ReaderLoop();
    bool WriteAll(const TLxBufferList& Buffers);
    bool WriteOne(const uint8_t* Data, size_t Size);
    void MarkClosed();
    void Fail(const std::string& Reason);
    // Reader thread: a piece the owner may not see yet. False when the link closed.
    bool TakeAuthPiece(TLxReceivedPiece& Piece);

    const int FFd;
    const bool FUdp;
    const int FSendTimeOut;
    std::string FPeer;
    TLxPacketParser FParser;              // reader thread
    std::unique_ptr<TLxStreamAuth> FAuth; // reader thread after Start
    int64_t FTrustedMaxPiece = cLxMaxPieceBytes;
    int FIdleTimeOut = 0;
    std::atomic<bool> FTrusted{true};
    mutable std::mutex FReasonMutex;
    std::string FReason; // FReasonMutex

    mutable std::mutex FQueueMutex;
    std::condition_variable FQueueCv;
    std::deque<TLxBufferList> FCmdQueue;         // FQueueMutex
    size_t FCmdBytes = 0;                        // FQueueMutex
    std::shared_ptr<const TLxBufferList> FVideo; // FQueueMutex
    bool FWriting = false;                       // FQueueMutex
    bool FStop = false;                          // FQueueMutex

    std::mutex FWriteMutex; // one writer on the socket at a time
    std::atomic<bool> FClosed{false};
    std::atomic<bool> FClosedReported{false};
    std::atomic<uint64_t> FDropped{0};
    std::atomic<uint64_t> FSentPictures{0};
    std::atomic<uint64_t> FBadPieces{0};
    std::thread FWriter;
    std::thread FReader;
};
