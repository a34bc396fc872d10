/*
 * Opens the sockets and runs the two threads of a link. Producers put command batches and the
 * newest picture under FQueueMutex; the writer thread takes one item at a time and writes it under
 * FWriteMutex, which direct sends share. The reader thread polls, feeds the parser and passes its
 * pieces either to the secret check or to OnPiece. A failure on either side ends in MarkClosed,
 * which shuts the socket down but leaves the descriptor open; only the destructor closes it, after
 * Close has joined the threads.
 */
#include "lx/stream/LxStreamLink.h"

#include "lx/net/LxSocket.h"
#include "lx/platform/LxPlatformThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A numeric address, including the any-addresses 0.0.0.0 and :: that a name
// lookup does not give.
bool Literal(const std::string& Host, uint16_t Port, TLxSockAddress& a)
{
    std::string h = Host;
    // "[::1]" becomes "::1", the form inet_pton reads; a bare "[]" is left as it is and fails both
    // parses.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    sockaddr_in a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4.sin_addr) == 1) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(Port);
        std::memcpy(&a.Storage, &a4, sizeof a4);
        a.Length = sizeof a4;
        return true;
    }
    sockaddr_in6 a6{};
    if (inet_pton(AF_INET6, h.c_str(), &a6.sin6_addr) == 1) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(Port);
        std::memcpy(&a.Storage, &a6, sizeof a6);
        a.Length = sizeof a6;
        return true;
    }
    return false;
}

// Host as an address writes it: a name, IPv4, or IPv6 (in brackets or bare).
bool Resolve(const std::string& Host, uint16_t Port, TLxSockAddress& a, std::string& Error)
{
    const std::string h = Host.empty() ? "127.0.0.1" : Host;
    if (Literal(h, Port, a) || LookupHostAddress(h, Port, a)) return true;
    Error = "cannot resolve " + h;
    return false;
}

void NonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The name of a command payload's first record, without reading the record whole.
std::string_view FirstCmdName(const std::vector<uint8_t>& Data)
{
    // The second byte is the name's length and the name follows it: an 18-character name needs at
    // least 20 bytes here. Anything shorter gives an empty view, which matches no proof record.
    // The view points into Data and must not outlive it.
    if (Data.size() < 2 || Data[0] == 0 || Data.size() < 2u + Data[1]) return {};
    return {reinterpret_cast<const char*>(Data.data() + 2), Data[1]};
}

} // namespace

int LxStreamConnect(const std::string& Host, uint16_t Port, int TimeOutMs, std::string& Error)
{
    TLxSockAddress a;
    if (!Resolve(Host, Port, a, Error)) return -1;
    const int fd = ::socket(a.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Error = std::strerror(errno);
        return -1;
    }
    NonBlocking(fd);
    if (!ConnectWithTimeOut(fd, a.Get(), a.Length, TimeOutMs)) {
        Error = "cannot connect to " + (Host.empty() ? std::string("127.0.0.1") : Host) + ":" +
                std::to_string(Port);
        ::close(fd);
        return -1;
    }
    // The timed connect leaves the socket blocking: every later send must wait at
    // most the link's time-out.
    NonBlocking(fd);
    // Without this, small writes could be held back until earlier data is acknowledged.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, 1 /*TCP_NODELAY*/, &one, sizeof one);
    return fd;
}

int LxStreamListen(const std::string& Host, uint16_t Port, bool Udp, std::string& Error)
{
    TLxSockAddress a;
    if (!Resolve(Host, Port, a, Error)) return -1;
    const int fd = ::socket(a.Family(), (Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Error = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (Udp) {
        // Asks for 4 MiB (4194304 bytes) so that bursts of datagrams can wait for the reader. The
        // system may grant less, which is not treated as a failure.
        const int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (::bind(fd, a.Get(), a.Length) != 0 || (!Udp && ::listen(fd, 16) != 0)) {
        // The text is built before close, which could overwrite errno.
        Error = "cannot listen on " + (Host.empty() ? std::string("127.0.0.1") : Host) + " port " +
                std::to_string(Port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    NonBlocking(fd);
    return fd;
}

// Connecting a datagram socket sends nothing: it fixes the peer, so that plain send works and a
// refusal by the peer's host comes back as ECONNREFUSED, which WriteOne and ReaderLoop tolerate.
int LxStreamUdpTo(const std::string& Host, uint16_t Port, std::string& Error)
{
    TLxSockAddress a;
    if (!Resolve(Host, Port, a, Error)) return -1;
    const int fd = ::socket(a.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, a.Get(), a.Length) != 0) {
        Error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    NonBlocking(fd);
    return fd;
}

// Gives the port really bound, which matters when 0 was asked for and the system chose one; 0
// means the query failed.
uint16_t LxSocketPort(int Fd)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

std::string LxPeerText(int Fd)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getpeername(Fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "";
    char ip[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET6) {
        const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
        inet_ntop(AF_INET6, &a6.sin6_addr, ip, sizeof ip);
        return "[" + std::string(ip) + "]:" + std::to_string(ntohs(a6.sin6_port));
    }
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &a4.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a4.sin_port));
}

TLxStreamLink::TLxStreamLink(int Fd, bool Udp, int SendTimeOutMs)
    : FFd(Fd), FUdp(Udp), FSendTimeOut(SendTimeOutMs), FPeer(LxPeerText(Fd)), FParser(Udp)
{
}

TLxStreamLink::~TLxStreamLink()
{
    // The threads must be gone before the descriptor is closed, or they could go on using a number
    // the system has given to another file.
    Close();
    ::close(FFd);
}

// With a secret the parser's bound drops to cLxMaxAuthPieceBytes and FTrusted to false;
// TakeAuthPiece undoes both once the peer's proof is accepted. With an empty secret the link stays
// trusted from the start.
void TLxStreamLink::SetSecret(const std::string& Secret, bool IsSender, int64_t MaxPiece)
{
    FTrustedMaxPiece = MaxPiece;
    FParser.SetMaxPieceBytes(MaxPiece);
    if (Secret.empty()) return;
    FAuth = std::make_unique<TLxStreamAuth>(Secret, IsSender);
    FTrusted = false;
    FParser.SetMaxPieceBytes(cLxMaxAuthPieceBytes);
}

std::string TLxStreamLink::CloseReason() const
{
    std::lock_guard lock(FReasonMutex);
    return FReason;
}

// The first reason is kept, so a later consequence of the same failure does not hide it.
// FReasonMutex is released before MarkClosed because OnClosed may call CloseReason.
void TLxStreamLink::Fail(const std::string& Reason)
{
    {
        std::lock_guard lock(FReasonMutex);
        if (FReason.empty()) FReason = Reason;
    }
    MarkClosed();
}

void TLxStreamLink::Start(bool WithReader)
{
    if (FAuth) {
        // The challenge goes first, before the writer could send anything else.
        TLxMediaPiece piece;
        piece.MediaBit = cLxMediaBitCmdData;
        TLxBufferList buffers;
        uint16_t part = 0;
        bool ok = BuildCmdPayload(*FAuth->Challenge(), piece.Data) && BuildSend(piece, {}, 0, part, buffers);
        if (ok) {
            std::lock_guard w(FWriteMutex);
            ok = WriteAll(buffers);
        }
        if (!ok) Fail("cannot send the challenge");
    }
    // The threads start even when the challenge failed; they find FClosed set and end. With a
    // secret the reader is needed, since only it can take the proof that lets the writer begin.
    FWriter = std::thread([this] { WriterLoop(); });
    if (WithReader) FReader = std::thread([this] { ReaderLoop(); });
}

// Callable from any thread, the link's own included, because it joins nothing. The shutdown wakes
// a thread waiting on the socket.
void TLxStreamLink::MarkClosed()
{
    if (!FClosed.exchange(true)) ::shutdown(FFd, SHUT_RDWR);
    {
        // FClosed is set before this lock is taken, so a writer about to wait either sees it or is
        // already waiting when the notify comes.
        std::lock_guard lock(FQueueMutex);
        FCmdQueue.clear();
        FCmdBytes = 0;
        FVideo.reset();
    }
    FQueueCv.notify_all();
    // A flag of its own lets MarkClosed and Close race and still report once; no lock is held
    // during the callback.
    if (!FClosedReported.exchange(true) && OnClosed) OnClosed(*this);
}

void TLxStreamLink::Close()
{
    {
        std::lock_guard lock(FQueueMutex);
        FStop = true;
    }
    FQueueCv.notify_all();
    if (!FClosed.exchange(true)) ::shutdown(FFd, SHUT_RDWR);
    // A thread cannot join itself, so one of the link's own threads is passed over here.
    const auto self = std::this_thread::get_id();
    if (FWriter.joinable() && FWriter.get_id() != self) FWriter.join();
    if (FReader.joinable() && FReader.get_id() != self) FReader.join();
    if (!FClosedReported.exchange(true) && OnClosed) OnClosed(*this);
}

bool TLxStreamLink::QueueCmd(TLxBufferList Buffers)
{
    size_t n = 0;
    for (const auto& b : Buffers)
        n += b.size();
    // The overflow is only noted under the lock: MarkClosed takes FQueueMutex itself and would
    // deadlock inside this block.
    bool overflow = false;
    {
        std::lock_guard lock(FQueueMutex);
        if (FClosed.load() || FStop) return false;
        if (FCmdBytes + n > cLxMaxLinkCmdBytes) {
            overflow = true;
        } else {
            FCmdBytes += n;
            FCmdQueue.push_back(std::move(Buffers));
        }
    }
    if (overflow) {
        // A peer that reads no commands at all: give up on it rather than grow.
        MarkClosed();
        return false;
    }
    FQueueCv.notify_all();
    return true;
}

void TLxStreamLink::QueueVideo(std::shared_ptr<const TLxBufferList> Buffers)
{
    {
        std::lock_guard lock(FQueueMutex);
        // Before the proof pictures are discarded uncounted, while QueueCmd keeps commands until
        // the peer is trusted.
        if (FClosed.load() || FStop || !FTrusted.load()) return;
        if (FVideo) FDropped.fetch_add(1);
        FVideo = std::move(Buffers);
    }
    FQueueCv.notify_all();
}

bool TLxStreamLink::Idle() const
{
    std::lock_guard lock(FQueueMutex);
    // FWriting covers the item the writer has taken off the queue but not finished writing.
    return FCmdQueue.empty() && !FVideo && !FWriting;
}

bool TLxStreamLink::SendNow(const TLxBufferList& Buffers)
{
    if (FClosed.load() || !FTrusted.load()) return false;
    // Waits for the writer's current item to finish, so these bytes cannot land in the middle of
    // it.
    std::lock_guard lock(FWriteMutex);
    if (!WriteAll(Buffers)) {
        MarkClosed();
        return false;
    }
    return true;
}

// On TCP it loops until the whole buffer is out; on UDP one send is one datagram. The extra loop
// condition lets an empty datagram be sent once, while an empty TCP buffer returns true at once.
bool TLxStreamLink::WriteOne(const uint8_t* Data, size_t Size)
{
    size_t done = 0;
    // The time-out covers the whole buffer and is not restarted by progress, but it is tested only
    // when the socket has no room. Unsigned subtraction survives the tick wrapping: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    const uint32_t start = GetTick();
    while (done < Size || (FUdp && done == 0 && Size == 0)) {
        if (FClosed.load()) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that could end the process.
        const ssize_t n = ::send(FFd, Data + done, Size - done, MSG_NOSIGNAL);
        if (n >= 0) {
            if (FUdp) return true; // one datagram
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (FUdp && errno == ECONNREFUSED) return true; // nobody listens yet: the datagram is lost
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const uint32_t spent = GetTick() - start;
        if (spent >= static_cast<uint32_t>(FSendTimeOut)) return false;
        // Waits in slices of at most 100 ms so that a close is noticed: with a 120 ms time-out and
        // 50 spent it waits 70, with 5000 it waits 100.
        pollfd p{FFd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(FSendTimeOut - spent, 100)));
    }
    return true;
}

// The caller holds FWriteMutex. It stops at the first failure, perhaps with part of the list sent,
// so callers close the link.
bool TLxStreamLink::WriteAll(const TLxBufferList& Buffers)
{
    for (const auto& b : Buffers)
        if (!WriteOne(b.data(), b.size())) return false;
    return true;
}

void TLxStreamLink::WriterLoop()
{
    LxSetCurrentThreadName("lx-link-write");
    for (;;) {
        TLxBufferList cmd;
        std::shared_ptr<const TLxBufferList> video;
        {
            std::unique_lock lock(FQueueMutex);
            // Cleared under the same lock that looks at the queue, so Idle cannot see a gap
            // between two items.
            FWriting = false;
            FQueueCv.wait(lock, [&] {
                return FStop || FClosed.load() || (FTrusted.load() && (!FCmdQueue.empty() || FVideo));
            });
            if (FStop || FClosed.load()) return;
            // One batch per turn, and a picture only when no command waits.
            if (!FCmdQueue.empty()) {
                cmd = std::move(FCmdQueue.front());
                FCmdQueue.pop_front();
                for (const auto& b : cmd)
                    FCmdBytes -= b.size();
            } else {
                // The move leaves FVideo null, so a picture queued during the write is not counted
                // as replacing one.
                video = std::move(FVideo);
            }
            FWriting = true;
        }
        bool ok;
        {
            // FQueueMutex is free during the write, so a slow peer does not block the threads that
            // queue.
            std::lock_guard w(FWriteMutex);
            ok = WriteAll(video ? *video : cmd);
        }
        if (!ok) {
            MarkClosed();
            std::lock_guard lock(FQueueMutex);
            FWriting = false;
            return;
        }
        if (video) FSentPictures.fetch_add(1);
    }
}

bool TLxStreamLink::TakeAuthPiece(TLxReceivedPiece& Piece)
{
    // A piece of another media type, or one that yields no records, leaves the list empty and
    // closes the link.
    const auto cmds = Piece.MediaBit == cLxMediaBitCmdData
                          ? ReadCmdPayload(Piece.Data.data(), Piece.Data.size(), 0)
                          : std::vector<std::unique_ptr<TLxCmd>>{};
    if (cmds.empty()) {
        Fail("the peer sent data before proving the shared secret (has it none?)");
        return false;
    }
    for (const auto& c : cmds) {
        std::unique_ptr<TLxCmd> reply;
        std::string error;
        if (!FAuth->Take(*c, reply, error)) {
            Fail(error);
            return false;
        }
        if (reply) {
            TLxMediaPiece piece;
            piece.MediaBit = cLxMediaBitCmdData;
            TLxBufferList buffers;
            uint16_t part = 0;
            bool ok = BuildCmdPayload(*reply, piece.Data) && BuildSend(piece, {}, 0, part, buffers);
            if (ok) {
                // Written directly, because the writer holds everything back until FTrusted is
                // set.
                std::lock_guard w(FWriteMutex);
                ok = WriteAll(buffers);
            }
            if (!ok) {
                Fail("cannot send the proof of the shared secret");
                return false;
            }
        }
    }
    // Take refuses a proof that comes before the peer's challenge, so by now this side's own proof
    // has been written and queued data can only follow it. The parser's bound is raised first,
    // here on the thread that uses the parser.
    if (FAuth->Done()) {
        FParser.SetMaxPieceBytes(FTrustedMaxPiece);
        {
            // The lock keeps the writer from missing the change between testing its condition and
            // going to sleep.
            std::lock_guard lock(FQueueMutex);
            FTrusted = true;
        }
        FQueueCv.notify_all();
    }
    return true;
}

void TLxStreamLink::ReaderLoop()
{
    LxSetCurrentThreadName("lx-link-read");
    FParser.OnPiece = [this](TLxReceivedPiece& p) {
        // One read may hold several pieces; those after the one that closed the link are dropped.
        if (FClosed.load()) return;
        if (!FTrusted.load()) {
            TakeAuthPiece(p);
            return;
        }
        if (p.MediaBit == cLxMediaBitCmdData && TLxStreamAuth::IsAuthCmd(FirstCmdName(p.Data))) {
            // A proof record is never handed on; asked for one with no secret here,
            // the link cannot serve the peer.
            if (!FAuth) Fail("the peer asks for a shared secret and none is set here");
            return;
        }
        if (OnPiece) OnPiece(*this, p);
    };
    // 65536 bytes hold the largest UDP datagram, which would otherwise be cut short.
    std::vector<uint8_t> buf(FUdp ? 65536 : 256 * 1024);
    const uint32_t started = GetTick();
    // While the parser is inside a unit: since when no unit has ended.
    bool inUnit = false;
    uint32_t unitSince = 0;
    uint64_t unitsEnded = 0;
    for (;;) {
        {
            std::lock_guard lock(FQueueMutex);
            if (FStop) break;
        }
        if (FClosed.load() && !FUdp) break;
        if (FIdleTimeOut > 0 && !FUdp) {
            const uint32_t now = GetTick();
            // Counted from the thread's start, so traffic that proves nothing does not extend it.
            if (!FTrusted.load() && now - started >= static_cast<uint32_t>(FIdleTimeOut)) {
                Fail("no proof of the shared secret within " + std::to_string(FIdleTimeOut) + " ms");
                break;
            }
            if (inUnit && now - unitSince >= static_cast<uint32_t>(FIdleTimeOut)) {
                Fail("the peer left a packet unfinished for " + std::to_string(FIdleTimeOut) + " ms");
                break;
            }
        }
        pollfd p{FFd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        // A time-out or an interrupted poll goes back to the checks above, so they run about every
        // 100 ms even on a silent link.
        if (r <= 0) continue;
        const ssize_t n = ::recv(FFd, buf.data(), buf.size(), 0);
        if (n > 0) {
            if (FUdp)
                FParser.FeedDatagram(buf.data(), static_cast<size_t>(n));
            else
                FParser.Feed(buf.data(), static_cast<size_t>(n));
            // The parser's counters are plain fields of this thread; other threads read this
            // atomic copy.
            FBadPieces.store(FParser.Stats().BadPieces);
            const TLxParserStats& st = FParser.Stats();
            const uint64_t ended = st.Pieces + st.BadPieces + st.ForOthers + st.ConNull;
            // The clock restarts when a unit begins or when any has ended since the last read, not
            // on mere bytes. With a 5000 ms limit, a unit begun at 1000 and still trickling in at
            // 6000 closes the link.
            if (FParser.InUnit() && (!inUnit || ended != unitsEnded)) unitSince = GetTick();
            inUnit = FParser.InUnit();
            unitsEnded = ended;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (FUdp && n < 0 && errno == ECONNREFUSED) continue;
        // An empty datagram is legal; on TCP a result of 0 means the peer has ended the stream.
        if (FUdp && n == 0) continue;
        break; // the peer closed or a real error
    }
    bool stopped;
    {
        std::lock_guard lock(FQueueMutex);
        // Tells a Close by this side from a peer that hung up, so the peer is not blamed for the
        // former.
        stopped = FStop;
    }
    // The side that has a secret says why a peer without one got nothing.
    if (FAuth && !FTrusted.load() && !stopped)
        Fail("the peer closed the connection without proving the shared secret (has it none?)");
    // A unit torn by the disconnect is forgotten.
    FParser.Reset();
    FBadPieces.store(FParser.Stats().BadPieces);
    MarkClosed();
}
