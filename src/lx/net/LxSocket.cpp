#include "lx/net/LxSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>

#include <thread>

#include "lx/core/LxType.h"
#include "lx/platform/LxMainThread.h"

namespace {

// The host-name cache. Names are resolved outside the lock, so that a name
// whose resolver hangs holds up no other camera; a name asked again while its
// first resolution runs waits for that one.
struct TLookupEntry {
  TLookupInfo Info;
  uint32_t ResolvedAt = 0;  // tick of the last resolution
  bool HasResult = false;   // resolved at least once
  bool LastFailed = false;  // the last resolution found nothing
  bool Resolving = false;   // a thread resolves it now
  bool Stale = false;       // a connect to its address failed: ask again
};
std::mutex GLookupLock;
std::condition_variable GLookupDone;   // a resolution ended
std::list<TLookupEntry> GLookupList;   // guarded by GLookupLock; stable addresses
std::atomic<uint64_t> GResolutions{0};

bool HasAddress(const TLookupInfo& e) { return e.InAddr != 0 || e.In6.sin6_family == AF_INET6; }

// An address's host part as the resolver reads it: brackets off, "%25" of a
// zone back to "%" (RFC 6874).
std::string ResolverName(const std::string& name) {
  if (name.size() < 2 || name.front() != '[' || name.back() != ']') return name;
  std::string inner = name.substr(1, name.size() - 2);
  const size_t zone = inner.find("%25");
  if (zone != std::string::npos) inner.erase(zone + 1, 2);
  return inner;
}

// The IPv6 address of a name that has no IPv4 one.
sockaddr_in6 ResolveHost6(const std::string& name) {
  sockaddr_in6 none{};
  none.sin6_family = AF_UNSPEC;
  if (name.empty()) return none;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return none;
  sockaddr_in6 a = none;
  if (res->ai_addrlen == sizeof a) std::memcpy(&a, res->ai_addr, sizeof a);
  ::freeaddrinfo(res);
  return a;
}

TLookupInfo ResolveEntry(const std::string& name) {
  TLookupInfo e;
  e.Host = name;
  const std::string resolverName = ResolverName(name);
  // A bracketed host is an IPv6 literal: never looked up as a name.
  const bool bracketed = resolverName.size() != name.size();
  e.InAddr = bracketed ? 0 : ResolveHost(resolverName);
  e.In6.sin6_family = AF_UNSPEC;
  if (e.InAddr == 0) e.In6 = ResolveHost6(resolverName);
  GResolutions.fetch_add(1);
  return e;
}

// Entries are asked again: a camera that was off when its name was first asked
// (a display started before the network), or that came back from a reboot with
// a new address, would otherwise never be reached until the program restarts.
TLookupInfo LookupEntry(const std::string& name) {
  std::unique_lock lock(GLookupLock);
  auto it = std::find_if(GLookupList.begin(), GLookupList.end(),
                         [&](const TLookupEntry& e) { return e.Info.Host == name; });
  if (it == GLookupList.end()) {
    GLookupList.emplace_back();
    it = std::prev(GLookupList.end());
    it->Info.Host = name;
  }
  for (;;) {
    if (it->Resolving) {
      // A refresh under way: the last answer serves meanwhile.
      if (it->HasResult) return it->Info;
      GLookupDone.wait(lock);
      continue;
    }
    const uint32_t life = it->LastFailed ? cLxLookupRetryMs : cLxLookupKeepMs;
    if (it->HasResult && !it->Stale && GetTick() - it->ResolvedAt < life) return it->Info;
    break;
  }
  it->Resolving = true;
  lock.unlock();
  const TLookupInfo fresh = ResolveEntry(name);
  lock.lock();
  // A name that stops resolving keeps its last address: the camera may still
  // be there while the name server is not.
  if (HasAddress(fresh) || !it->HasResult) it->Info = fresh;
  it->LastFailed = !HasAddress(fresh);
  it->ResolvedAt = GetTick();
  it->HasResult = true;
  it->Stale = false;
  it->Resolving = false;
  GLookupDone.notify_all();
  return it->Info;
}

bool IsSoftError(int err) { return err == EWOULDBLOCK || err == EAGAIN || err == ETIMEDOUT; }

// Waits up to ms for the socket to become readable; returns early on data,
// on the peer's close or on an error condition.
void WaitReadable(TSocket s, int ms) {
  if (ms <= 0) return;
  pollfd p{s, POLLIN, 0};
  ::poll(&p, 1, ms);
}

}  // namespace

TLxSocketOwner::~TLxSocketOwner() { Reset(); }

TLxSocketOwner& TLxSocketOwner::operator=(TLxSocketOwner&& o) noexcept {
  if (this != &o) Reset(o.Release());
  return *this;
}

void TLxSocketOwner::Reset(TSocket s) {
  if (FSocket != INVALID_SOCKET) SockClose(FSocket);
  FSocket = s;
}

void SockSetClear(TLxSocketSet& set) { set.Count = 0; }

void SockSetAdd(TLxSocketSet& set, TSocket s) {
  if (set.Count >= cLxSocketSetSize) return;
  for (int i = 0; i < set.Count; ++i)
    if (set.Sockets[i] == s) return;
  set.Sockets[set.Count++] = s;
}

TLxTimeVal MsToTimeVal(int ms) {
  TLxTimeVal tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

TSocket SockCreate(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int SockBind(TSocket s, const sockaddr* addr, socklen_t len) { return ::bind(s, addr, len); }

int SockListen(TSocket s, int backlog) { return ::listen(s, backlog); }

TSocket SockAccept(TSocket s, sockaddr* addr, socklen_t* len) {
  return ::accept4(s, addr, len, SOCK_CLOEXEC);
}

int SockConnect(TSocket s, const sockaddr* addr, socklen_t len) { return ::connect(s, addr, len); }

int SockSelect(int /*nfds*/, TLxSocketSet* readSet, TLxSocketSet* writeSet,
               TLxSocketSet* errorSet, const TLxTimeVal* timeout) {
  std::vector<pollfd> fds;
  auto add = [&fds](TLxSocketSet* set, short ev) {
    if (!set) return;
    for (int i = 0; i < set->Count; ++i) {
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
  if (timeout) ms = timeout->tv_sec * 1000 + timeout->tv_usec / 1000;
  int r = ::poll(fds.data(), fds.size(), ms);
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
  n += keep(writeSet, POLLOUT | POLLHUP | POLLERR);
  n += keep(errorSet, POLLPRI | POLLERR);
  return n;
}

bool SockIsSet(TSocket s, const TLxSocketSet& set) {
  for (int i = 0; i < set.Count; ++i)
    if (set.Sockets[i] == s) return true;
  return false;
}

int SockSetOption(TSocket s, int level, int option, const void* value, socklen_t len) {
  return ::setsockopt(s, level, option, value, len);
}

int SockLastError() { return errno; }

int SockRecv(TSocket s, void* buf, int size, int flags) {
  return static_cast<int>(::recv(s, buf, static_cast<size_t>(std::max(size, 0)), flags));
}

int SockRecvFrom(TSocket s, void* buf, int size, sockaddr* addr, socklen_t* len, int flags) {
  return static_cast<int>(
      ::recvfrom(s, buf, static_cast<size_t>(std::max(size, 0)), flags, addr, len));
}

int SockSend(TSocket s, const void* data, int len, int flags) {
  return static_cast<int>(
      ::send(s, data, static_cast<size_t>(std::max(len, 0)), flags | MSG_NOSIGNAL));
}

int SockSendTo(TSocket s, const void* data, int len, const sockaddr* addr, socklen_t addrLen,
               int flags) {
  return static_cast<int>(::sendto(s, data, static_cast<size_t>(std::max(len, 0)),
                                   flags | MSG_NOSIGNAL, addr, addrLen));
}

int SetNonBlocking(TSocket s, uint32_t& mode) {
  mode = 1;
  int on = static_cast<int>(mode);
  int r = ::ioctl(s, FIONBIO, &on);
  mode = 0;
  return r;
}

int SetBlockingMode(TSocket s, uint32_t mode) {
  int on = static_cast<int>(mode);
  ::ioctl(s, FIONBIO, &on);
  return 0;
}

void SockClose(TSocket& s) {
  if (s == INVALID_SOCKET) return;
  ::shutdown(s, SHUT_RDWR);
  ::close(s);
  s = INVALID_SOCKET;
}

int SelectLists(std::vector<TSocket>* readList, std::vector<TSocket>* writeList,
                std::vector<TSocket>* errorList, int timeoutMs) {
  auto toSet = [](const std::vector<TSocket>* list, TLxSocketSet& set) {
    SockSetClear(set);
    if (!list || list->size() > static_cast<size_t>(cLxSocketSetSize)) return;
    for (TSocket s : *list) SockSetAdd(set, s);
  };
  TLxSocketSet r, w, e;
  toSet(readList, r);
  toSet(writeList, w);
  toSet(errorList, e);
  TLxTimeVal tv = MsToTimeVal(timeoutMs);
  int res = SockSelect(0, readList ? &r : nullptr, writeList ? &w : nullptr,
                       errorList ? &e : nullptr, timeoutMs == -1 ? nullptr : &tv);
  auto back = [](std::vector<TSocket>* list, const TLxSocketSet& set) {
    if (!list) return;
    list->assign(set.Sockets, set.Sockets + set.Count);
  };
  back(readList, r);
  back(writeList, w);
  back(errorList, e);
  return res;
}

int RecvWithTimeOut(TSocket& s, void* buf, int size, bool fill, int timeoutMs,
                    const std::atomic<bool>* abort) {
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
      continue;  // more may be waiting already
    }
    if (n < 0) {
      if (!IsSoftError(SockLastError())) {
        total = SOCKET_ERROR;
        break;
      }
      WaitReadable(s, 10);  // returns as soon as data arrives
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // peer closed: poll would not wait
    }
    if (GetTick() - start > static_cast<uint32_t>(timeoutMs)) break;
  }
  SetBlockingMode(s, mode);
  return total;
}

uint32_t ResolveHost(const std::string& name) {
  in_addr a{};
  if (::inet_pton(AF_INET, name.c_str(), &a) == 1) return a.s_addr;
  if (name.empty()) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
  uint32_t addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return addr;
}

uint32_t LookupHost(const std::string& name) { return LookupEntry(name).InAddr; }

bool LookupHostAddress(const std::string& name, uint16_t port, TLxSockAddress& out) {
  out = TLxSockAddress{};
  const TLookupInfo e = LookupEntry(name);
  if (e.InAddr != 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = e.InAddr;
    a.sin_port = htons(port);
    std::memcpy(&out.Storage, &a, sizeof a);
    out.Length = sizeof a;
    return true;
  }
  if (e.In6.sin6_family != AF_INET6) return false;
  sockaddr_in6 a = e.In6;
  a.sin6_port = htons(port);
  std::memcpy(&out.Storage, &a, sizeof a);
  out.Length = sizeof a;
  return true;
}

std::string TLxSockAddress::Key() const {
  std::string key(1, static_cast<char>(Family()));
  if (Family() == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(Storage);
    key.append(reinterpret_cast<const char*>(&a.sin_addr), sizeof a.sin_addr);
    key.append(reinterpret_cast<const char*>(&a.sin_port), sizeof a.sin_port);
  } else if (Family() == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(Storage);
    key.append(reinterpret_cast<const char*>(&a.sin6_addr), sizeof a.sin6_addr);
    key.append(reinterpret_cast<const char*>(&a.sin6_scope_id), sizeof a.sin6_scope_id);
    key.append(reinterpret_cast<const char*>(&a.sin6_port), sizeof a.sin6_port);
  }
  return key;
}

void ForgetHostAddress(const std::string& name) {
  std::lock_guard lock(GLookupLock);
  for (TLookupEntry& e : GLookupList)
    if (e.Info.Host == name) e.Stale = true;
}

uint64_t LookupResolutions() { return GResolutions.load(); }

size_t LookupCacheSize() {
  std::lock_guard lock(GLookupLock);
  return GLookupList.size();
}

void GetLocalIP(std::string& ip) {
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

bool ConnectWithTimeOut(TSocket s, const sockaddr_in& addr, int timeoutMs) {
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  if (timeoutMs == 0) return SockConnect(s, sa, sizeof(addr)) == 0;
  timeval rcv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (SockSetOption(s, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv)) != 0) return false;
  uint32_t mode = 0;
  SetNonBlocking(s, mode);
  const uint32_t start = GetTick();
  bool connected = false;
  while (true) {
    if (SockConnect(s, sa, sizeof(addr)) == 0) {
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
    if (GetTick() - start >= static_cast<uint32_t>(timeoutMs)) break;
  }
  SetBlockingMode(s, mode);
  return connected;
}
