/*
 * Wraps the POSIX socket calls and builds timed operations on them from non-blocking mode, poll
 * and GetTick. SelectLists copies its vectors into fixed-size sets, SockSelect turns these into
 * one poll array and cuts the sets down to the ready sockets, and the vectors are refilled from
 * them. RecvWithTimeOut and ConnectWithTimeOut make the socket non-blocking, retry in short steps
 * and set blocking mode again before they return from their loops.
 */
#include "lx/net/LxSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <thread>

#include "lx/core/LxType.h"
#include "lx/platform/LxMainThread.h"

namespace {

// Codes that RecvWithTimeOut takes as "nothing yet" and retries until its deadline; any other code
// ends the receive with SOCKET_ERROR.
bool IsSoftError(int err)
{
    return err == EWOULDBLOCK || err == EAGAIN || err == ETIMEDOUT;
}

// Waits up to ms for the socket to become readable; returns early on data,
// on the peer's close or on an error condition.
void WaitReadable(TSocket s, int ms)
{
    // poll reads a negative time as no limit, so such a value must not reach it.
    if (ms <= 0) return;
    pollfd p{s, POLLIN, 0};
    ::poll(&p, 1, ms);
}

} // namespace

TLxSocketOwner::~TLxSocketOwner()
{
    Reset();
}

TLxSocketOwner& TLxSocketOwner::operator=(TLxSocketOwner&& o) noexcept
{
    // Reset closes the socket held so far before it stores the one o gives up; o is left invalid,
    // so its destructor closes nothing.
    if (this != &o) Reset(o.Release());
    return *this;
}

void TLxSocketOwner::Reset(TSocket s)
{
    // Must not be given the socket already held: it would be closed here and its dead number
    // stored again.
    if (FSocket != INVALID_SOCKET) SockClose(FSocket);
    FSocket = s;
}

void SockSetClear(TLxSocketSet& set)
{
    set.Count = 0;
}

void SockSetAdd(TLxSocketSet& set, TSocket s)
{
    if (set.Count >= cLxSocketSetSize) return;
    // Duplicates are skipped, so a socket counts at most once per set in SockSelect's result.
    for (int i = 0; i < set.Count; ++i)
        if (set.Sockets[i] == s) return;
    set.Sockets[set.Count++] = s;
}

TLxTimeVal MsToTimeVal(int ms)
{
    TLxTimeVal tv;
    // For example, 1500 ms becomes 1 s and 500000 us.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

TSocket SockCreate(int family, int type, int protocol)
{
    // SOCK_CLOEXEC keeps the descriptor from leaking into a program started by exec.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int SockBind(TSocket s, const sockaddr* addr, socklen_t len)
{
    return ::bind(s, addr, len);
}

int SockListen(TSocket s, int backlog)
{
    return ::listen(s, backlog);
}

TSocket SockAccept(TSocket s, sockaddr* addr, socklen_t* len)
{
    return ::accept4(s, addr, len, SOCK_CLOEXEC);
}

int SockConnect(TSocket s, const sockaddr* addr, socklen_t len)
{
    return ::connect(s, addr, len);
}

int SockSelect(int /*nfds*/, TLxSocketSet* readSet, TLxSocketSet* writeSet, TLxSocketSet* errorSet,
               const TLxTimeVal* timeout)
{
    std::vector<pollfd> fds;
    auto add = [&fds](TLxSocketSet* set, short ev) {
        if (!set) return;
        for (int i = 0; i < set->Count; ++i) {
            // A socket present in several sets gets a single poll entry with the events joined,
            // such as POLLIN and POLLOUT.
            auto it = std::find_if(fds.begin(), fds.end(),
                                   [&](const pollfd& p) { return p.fd == set->Sockets[i]; });
            if (it == fds.end())
                fds.push_back(pollfd{set->Sockets[i], ev, 0});
            else
                it->events = static_cast<short>(it->events | ev);
        }
    };
    add(readSet, POLLIN);
    add(writeSet, POLLOUT);
    add(errorSet, POLLPRI);
    int ms = -1;
    // Microseconds are cut to whole milliseconds: 1 s and 500000 us give 1500, while 999 us give
    // 0, which only polls. Without a timeout the -1 waits for an event.
    if (timeout) ms = timeout->tv_sec * 1000 + timeout->tv_usec / 1000;
    int r = ::poll(fds.data(), fds.size(), ms);
    // On failure the sets still hold all their sockets, so check the result before taking
    // membership as readiness.
    if (r < 0) return SOCKET_ERROR;
    auto keep = [&fds](TLxSocketSet* set, short mask) -> int {
        if (!set) return 0;
        TLxSocketSet out;
        for (int i = 0; i < set->Count; ++i) {
            auto it = std::find_if(fds.begin(), fds.end(),
                                   [&](const pollfd& p) { return p.fd == set->Sockets[i]; });
            if (it != fds.end() && (it->revents & mask)) out.Sockets[out.Count++] = set->Sockets[i];
        }
        *set = out;
        return out.Count;
    };
    // A hang-up or error makes a socket readable and writable, as select reports it.
    int n = keep(readSet, POLLIN | POLLHUP | POLLERR);
    // A socket ready for both reading and writing adds two to the result.
    n += keep(writeSet, POLLOUT | POLLHUP | POLLERR);
    n += keep(errorSet, POLLPRI | POLLERR);
    return n;
}

bool SockIsSet(TSocket s, const TLxSocketSet& set)
{
    for (int i = 0; i < set.Count; ++i)
        if (set.Sockets[i] == s) return true;
    return false;
}

int SockSetOption(TSocket s, int level, int option, const void* value, socklen_t len)
{
    return ::setsockopt(s, level, option, value, len);
}

int SockLastError()
{
    return errno;
}

int SockRecv(TSocket s, void* buf, int size, int flags)
{
    // A negative size would turn into a huge size_t, so it is raised to 0 first.
    return static_cast<int>(::recv(s, buf, static_cast<size_t>(std::max(size, 0)), flags));
}

int SockRecvFrom(TSocket s, void* buf, int size, sockaddr* addr, socklen_t* len, int flags)
{
    return static_cast<int>(::recvfrom(s, buf, static_cast<size_t>(std::max(size, 0)), flags, addr, len));
}

int SockSend(TSocket s, const void* data, int len, int flags)
{
    return static_cast<int>(::send(s, data, static_cast<size_t>(std::max(len, 0)), flags | MSG_NOSIGNAL));
}

int SockSendTo(TSocket s, const void* data, int len, const sockaddr* addr, socklen_t addrLen, int flags)
{
    return static_cast<int>(
        ::sendto(s, data, static_cast<size_t>(std::max(len, 0)), flags | MSG_NOSIGNAL, addr, addrLen));
}

int SetNonBlocking(TSocket s, uint32_t& mode)
{
    mode = 1;
    int on = static_cast<int>(mode);
    // mode ends up 0 even when the ioctl fails; only the result tells.
    int r = ::ioctl(s, FIONBIO, &on);
    mode = 0;
    return r;
}

int SetBlockingMode(TSocket s, uint32_t mode)
{
    int on = static_cast<int>(mode);
    ::ioctl(s, FIONBIO, &on);
    return 0;
}

void SockClose(TSocket& s)
{
    if (s == INVALID_SOCKET) return;
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
    // Marking the variable makes a second close do nothing, where the old number might by then
    // belong to another open descriptor.
    s = INVALID_SOCKET;
}

int SelectLists(std::vector<TSocket>* readList, std::vector<TSocket>* writeList,
                std::vector<TSocket>* errorList, int timeoutMs)
{
    auto toSet = [](const std::vector<TSocket>* list, TLxSocketSet& set) {
        SockSetClear(set);
        // A list of more than 64 sockets is not cut short: its set stays empty, and the list comes
        // back empty.
        if (!list || list->size() > static_cast<size_t>(cLxSocketSetSize)) return;
        for (TSocket s : *list)
            SockSetAdd(set, s);
    };
    TLxSocketSet r, w, e;
    toSet(readList, r);
    toSet(writeList, w);
    toSet(errorList, e);
    TLxTimeVal tv = MsToTimeVal(timeoutMs);
    int res = SockSelect(0, readList ? &r : nullptr, writeList ? &w : nullptr, errorList ? &e : nullptr,
                         timeoutMs == -1 ? nullptr : &tv);
    auto back = [](std::vector<TSocket>* list, const TLxSocketSet& set) {
        if (!list) return;
        list->assign(set.Sockets, set.Sockets + set.Count);
    };
    back(readList, r);
    back(writeList, w);
    back(errorList, e);
    return res;
}

// Alternates a non-blocking receive with a wait of about 10 ms. Time-out, abort, application end
// or a closed peer return the bytes received so far, possibly 0; a hard error returns SOCKET_ERROR
// even if bytes had arrived before it.
int RecvWithTimeOut(TSocket& s, void* buf, int size, bool fill, int timeoutMs, const std::atomic<bool>* abort)
{
    uint32_t mode = 0;
    if (SetNonBlocking(s, mode) == SOCKET_ERROR) return SOCKET_ERROR;
    const uint32_t start = GetTick();
    int total = 0;
    auto* bytes = static_cast<uint8_t*>(buf);
    while (!ApplicationTerminated() && !(abort && abort->load())) {
        int n = SockRecv(s, bytes + total, size - total, 0);
        if (n > 0) {
            total += n;
            if (!fill || total >= size) break;
            // This skips the deadline test, which runs only after a round without data.
            continue; // more may be waiting already
        }
        if (n < 0) {
            if (!IsSoftError(SockLastError())) {
                total = SOCKET_ERROR;
                break;
            }
            WaitReadable(s, 10); // returns as soon as data arrives
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // peer closed: poll would not wait
        }
        // The cast turns -1 into 4294967295, which the elapsed time cannot exceed, so -1 sets no
        // deadline.
        if (GetTick() - start > static_cast<uint32_t>(timeoutMs)) break;
    }
    SetBlockingMode(s, mode);
    return total;
}

uint32_t ResolveHost(const std::string& name)
{
    in_addr a{};
    // Literal addresses skip the resolver. Both routes return the address in network byte order,
    // ready for sin_addr.
    if (::inet_pton(AF_INET, name.c_str(), &a) == 1) return a.s_addr;
    if (name.empty()) return 0;
    addrinfo hints{};
    // Asking for AF_INET only is what makes the cast of ai_addr to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
    uint32_t addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return addr;
}

// Resolves the machine's own host name, so the result may be a loopback address. ip is left
// unchanged when the name cannot be read, and cleared when it does not resolve.
void GetLocalIP(std::string& ip)
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return;
    uint32_t a = ResolveHost(name);
    if (a == 0) {
        ip.clear();
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    in_addr ia{};
    ia.s_addr = a;
    ::inet_ntop(AF_INET, &ia, text, sizeof(text));
    ip = text;
}

bool ConnectWithTimeOut(TSocket s, const sockaddr_in& addr, int timeoutMs)
{
    return ConnectWithTimeOut(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), timeoutMs);
}

bool ConnectWithTimeOut(TSocket s, const sockaddr* sa, socklen_t len, int timeoutMs)
{
    // Zero means one plain connect in the socket's present mode, with no deadline of its own.
    if (timeoutMs == 0) return SockConnect(s, sa, len) == 0;
    timeval rcv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // The receive time-out stays on the socket after the connect and also limits later blocking
    // receives.
    if (SockSetOption(s, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv)) != 0) return false;
    uint32_t mode = 0;
    SetNonBlocking(s, mode);
    const uint32_t start = GetTick();
    bool connected = false;
    while (true) {
        // Calling connect again on the same socket asks for progress: EINPROGRESS at first,
        // EALREADY while pending, then success or EISCONN. Other codes, except EINTR and
        // EWOULDBLOCK, end the attempt.
        if (SockConnect(s, sa, len) == 0) {
            connected = true;
            break;
        }
        int err = SockLastError();
        if (err == EISCONN) {
            connected = true;
            break;
        }
        if (err != EWOULDBLOCK && err != EINPROGRESS && err != EALREADY && err != EINTR) break;
        // Wake as soon as the connect completes, but serve queued main-thread
        // calls between steps as a synchronising sleep does.
        pollfd p{s, POLLOUT, 0};
        ::poll(&p, 1, 300);
        CheckSynchronize(0);
        // Tested after each wait of up to 300 ms, so an unanswered connect with 500 ms gives up at
        // about 600 ms.
        if (GetTick() - start >= static_cast<uint32_t>(timeoutMs)) break;
    }
    SetBlockingMode(s, mode);
    return connected;
}
