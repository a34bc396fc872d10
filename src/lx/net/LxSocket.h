// Socket layer: thin wrappers over POSIX stream sockets, polling receives, a
// timed connect and host-name resolution with a process-wide cache.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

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

struct TLxSocketSet {
  int Count = 0;
  TSocket Sockets[cLxSocketSetSize] = {};
};
void SockSetClear(TLxSocketSet& set);
void SockSetAdd(TLxSocketSet& set, TSocket s);

struct TLxTimeVal {
  int32_t tv_sec = 0;
  int32_t tv_usec = 0;
};
TLxTimeVal MsToTimeVal(int ms);

// One host-name cache answer: the name exactly as asked and its IPv4 address
// in network byte order (0 when it did not resolve). A name with no IPv4
// address (an IPv6 literal in brackets, a host with only AAAA records) keeps
// its IPv6 address in In6 (family AF_UNSPEC when it has none either).
struct TLookupInfo {
  std::string Host;
  uint32_t InAddr = 0;
  sockaddr_in6 In6{};
};

// A resolved IPv4 or IPv6 socket address; Length 0 when none.
struct TLxSockAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;

  bool Valid() const { return Length != 0; }
  int Family() const { return Storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
  // Address and port as bytes: equal for the same peer, whatever its family.
  std::string Key() const;
};

// Owns one socket; closes it when it goes out of scope.
class TLxSocketOwner {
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
  TSocket Release() {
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
int SockSendTo(TSocket s, const void* data, int len, const sockaddr* addr, socklen_t addrLen,
               int flags);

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

// How long the host-name cache trusts an answer: a found address, and a name
// that did not resolve. A stale entry is asked again by the next lookup, which
// meanwhile gives the last answer to other threads.
inline constexpr uint32_t cLxLookupKeepMs = 60000;
inline constexpr uint32_t cLxLookupRetryMs = 2000;

uint32_t ResolveHost(const std::string& name);
uint32_t LookupHost(const std::string& name);
// A connect to the name's cached address failed: the next lookup asks the
// resolver again (the camera may have come back with another address).
void ForgetHostAddress(const std::string& name);
// Resolutions the cache has made (for diagnostics and tests).
uint64_t LookupResolutions();
// The cached address of a host as an address's host part writes it ("cam",
// "10.0.0.5", "[fe80::1%25eth0]"; an IPv6 literal without brackets is read too)
// with the port set. IPv4 comes first, as LookupHost gives it; IPv6 only when
// the name has no IPv4 address. False when the name does not resolve.
bool LookupHostAddress(const std::string& name, uint16_t port, TLxSockAddress& out);
// Number of entries in the host-name cache (for diagnostics and tests).
size_t LookupCacheSize();
void GetLocalIP(std::string& ip);
bool ConnectWithTimeOut(TSocket s, const sockaddr_in& addr, int timeoutMs);
