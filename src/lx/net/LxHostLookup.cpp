#include "lx/net/LxHostLookup.h"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>

#include "lx/core/LxType.h"
#include "lx/net/LxSocket.h"

namespace {

// The host-name cache. Names are resolved outside the lock, so that a name
// whose resolver hangs holds up no other camera; a name asked again while its
// first resolution runs waits for that one.
struct TLookupEntry
{
    TLookupInfo Info;
    uint32_t ResolvedAt = 0; // tick of the last resolution
    bool HasResult = false;  // resolved at least once
    bool LastFailed = false; // the last resolution found nothing
    bool Resolving = false;  // a thread resolves it now
    bool Stale = false;      // a connect to its address failed: ask again
};
std::mutex GLookupLock;
std::condition_variable GLookupDone; // a resolution ended
std::list<TLookupEntry> GLookupList; // guarded by GLookupLock; stable addresses
std::atomic<uint64_t> GResolutions{0};

bool HasAddress(const TLookupInfo& e)
{
    return e.InAddr != 0 || e.In6.sin6_family == AF_INET6;
}

// An address's host part as the resolver reads it: brackets off, "%25" of a
// zone back to "%" (RFC 6874).
std::string ResolverName(const std::string& name)
{
    if (name.size() < 2 || name.front() != '[' || name.back() != ']') return name;
    std::string inner = name.substr(1, name.size() - 2);
    const size_t zone = inner.find("%25");
    if (zone != std::string::npos) inner.erase(zone + 1, 2);
    return inner;
}

// The IPv6 address of a name that has no IPv4 one.
sockaddr_in6 ResolveHost6(const std::string& name)
{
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

TLookupInfo ResolveEntry(const std::string& name)
{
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
TLookupInfo LookupEntry(const std::string& name)
{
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

} // namespace

uint32_t LookupHost(const std::string& name)
{
    return LookupEntry(name).InAddr;
}

bool LookupHostAddress(const std::string& name, uint16_t port, TLxSockAddress& out)
{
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

std::string TLxSockAddress::Key() const
{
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

void ForgetHostAddress(const std::string& name)
{
    std::lock_guard lock(GLookupLock);
    for (TLookupEntry& e : GLookupList)
        if (e.Info.Host == name) e.Stale = true;
}

uint64_t LookupResolutions()
{
    return GResolutions.load();
}

size_t LookupCacheSize()
{
    std::lock_guard lock(GLookupLock);
    return GLookupList.size();
}
