// Socket layer: thin wrappers over POSIX stream sockets, polling receives, a
// timed connect and host-name resolution (its process-wide cache is
// LxHostLookup.h, included here for the clients).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "lx/net/LxHostLookup.h"

using TSocket = int;
inline constexpr TSocket INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Error codes as SockLastError reports them (errno values).
inline constexpr int cLxErrWouldBlock = EWOULDBLOCK;
inline constexpr int cLxErrTimedOut = ETIMEDOUT;
inline constexpr int cLxErrNotSock = ENOTSOCK;
inline constexpr int cLxErrIsConn = EISCONN;

// A socket set holds at most this many sockets; further ones are ignored.
inline constexpr int cLxSocketSetSize = 64;

struct TLxSocketSet
{
    int Count = 0;
    TSocket Sockets[cLxSocketSetSize] = {};
};
void SockSetClear(TLxSocketSet& set);
void SockSetAdd(TLxSocketSet& set, TSocket s);

struct TLxTimeVal
{
    int32_t tv_sec = 0;
    int32_t tv_usec = 0;
};
TLxTimeVal MsToTimeVal(int ms);

// Owns one socket; closes it when it goes out of scope.
class TLxSocketOwner
{
  public:
    TLxSocketOwner() = default;
    explicit TLxSocketOwner(TSocket s) : FSocket(s) {}
    ~TLxSocketOwner();
    TLxSocketOwner(const TLxSocketOwner&) = delete;
    TLxSocketOwner& operator=(const TLxSocketOwner&) = delete;
    TLxSocketOwner(TLxSocketOwner&& o) noexcept : FSocket(o.Release()) {}
    TLxSocketOwner& operator=(TLxSocketOwner&& o) noexcept;

    TSocket Get() const { return FSocket; }
    bool Valid() const { return FSocket != INVALID_SOCKET; }
    TSocket Release()
    {
        TSocket s = FSocket;
        FSocket = INVALID_SOCKET;
        return s;
    }
    void Reset(TSocket s = INVALID_SOCKET);

  private:
    TSocket FSocket = INVALID_SOCKET;
};

// Thin wrappers: arguments and results pass through unchanged (-1 on error,
// the code then comes from SockLastError).
TSocket SockCreate(int family, int type, int protocol);
int SockBind(TSocket s, const sockaddr* addr, socklen_t len);
int SockListen(TSocket s, int backlog);
TSocket SockAccept(TSocket s, sockaddr* addr, socklen_t* len);
int SockConnect(TSocket s, const sockaddr* addr, socklen_t len);
// Readiness of up to 64 sockets per set; implemented with poll() so that
// descriptors above FD_SETSIZE work. Sets keep only the ready sockets.
int SockSelect(int nfds, TLxSocketSet* readSet, TLxSocketSet* writeSet, TLxSocketSet* errorSet,
               const TLxTimeVal* timeout);
bool SockIsSet(TSocket s, const TLxSocketSet& set);
int SockSetOption(TSocket s, int level, int option, const void* value, socklen_t len);
int SockLastError();
int SockRecv(TSocket s, void* buf, int size, int flags);
int SockRecvFrom(TSocket s, void* buf, int size, sockaddr* addr, socklen_t* len, int flags);
// Sends never raise SIGPIPE.
int SockSend(TSocket s, const void* data, int len, int flags);
int SockSendTo(TSocket s, const void* data, int len, const sockaddr* addr, socklen_t addrLen, int flags);

// Sets mode to 1, switches to non-blocking, then sets mode to 0 so the same
// variable restores blocking mode later.
int SetNonBlocking(TSocket s, uint32_t& mode);
int SetBlockingMode(TSocket s, uint32_t mode);
// Shuts down and closes a valid socket and sets the variable invalid.
void SockClose(TSocket& s);

// Leaves in each present list only the ready sockets; -1 waits without limit.
int SelectLists(std::vector<TSocket>* readList, std::vector<TSocket>* writeList,
                std::vector<TSocket>* errorList, int timeoutMs);

// Polling receive. With fill false it returns after the first data; with fill
// true when size bytes have arrived or the time-out passed. The optional abort
// flag ends the wait early (checked at least every 10 ms).
int RecvWithTimeOut(TSocket& s, void* buf, int size, bool fill, int timeoutMs,
                    const std::atomic<bool>* abort = nullptr);

// The platform's resolver: a dotted IPv4 address, else the name's first IPv4
// address; 0 when it does not resolve. Uncached (see LxHostLookup.h).
uint32_t ResolveHost(const std::string& name);
void GetLocalIP(std::string& ip);
bool ConnectWithTimeOut(TSocket s, const sockaddr_in& addr, int timeoutMs);
// The same for an address of either family.
bool ConnectWithTimeOut(TSocket s, const sockaddr* addr, socklen_t len, int timeoutMs);
