/*
 * Shares client connections between handles and remembers per origin what earlier requests learned
 * about it. OpenConnection takes an idle connection that fits the handle or opens several at once,
 * gives the handle the first that connects and keeps the others as idle spares; ReleaseConnection
 * makes a connection idle again, DropConnection closes it. Three lists, each with its own mutex,
 * are shared by all threads: connections, origin records and recent connect starts. Where two are
 * locked together, the connection list comes before the origin records. The origin's connect lock
 * is taken before any of them and held through the whole opening.
 */
#include "lx/net/LxInetPool.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "lx/core/LxBaseThread.h"
#include "lx/core/LxType.h"
#include "lx/net/LxInetUtils.h"
#include "lx/platform/LxMainThread.h"

namespace {

// What is known about one origin between requests. OriginHost and OriginPort are the key; Host and
// Port name the server that requests for it go to now, which differs from the origin after a
// redirect.
struct THostInfo
{
    std::string Host;
    uint16_t Port = 0;
    std::string OriginHost;
    uint16_t OriginPort = 0;
    std::string OriginFileName;
    bool isKeepAlive = false;
    bool IsProxy = false;
    bool isAuthorize = false;
    std::string AuthHost; // the server isAuthorize holds for
    uint16_t AuthPort = 0;
    std::string RedirectFrom, RedirectPath;
    bool IsCloseSocket = false;
    bool IsDigest = false;
    std::string VersionProtocol;
    uint32_t WaitConnect = 0;
    uint32_t WaitSend = 0;
    uint32_t WaitRecv = 0;
    // Limit of connections in use, which FreeConnectSlots prefers to the handle's own value.
    int MaxConnect = 8;
    std::unique_ptr<TLxCriticalSection> CriticalSection; // the origin's connect lock
};

// Every open client connection. Entries and all their fields are guarded by
// Lock; the sockets are closed when the process ends.
struct TConnectionPool
{
    std::mutex Lock;
    std::vector<std::unique_ptr<TInet>> Entries;
    ~TConnectionPool()
    {
        for (auto& e : Entries)
            SockClose(e->Socket);
    }
};

// One entry per origin, never removed. Guarded by Lock; an entry's lock
// object is never freed while the process runs, so handles may keep a pointer.
struct THostInfoList
{
    std::mutex Lock;
    // Held by pointer, so a record keeps its address when the vector grows.
    std::vector<std::unique_ptr<THostInfo>> Entries;
};

TConnectionPool& Pool()
{
    static TConnectionPool pool;
    return pool;
}

THostInfoList& Hosts()
{
    static THostInfoList hosts;
    return hosts;
}

// Caller holds Hosts().Lock.
THostInfo* FindHost(const std::string& host, uint16_t port)
{
    // The host is compared exactly, so names that differ in letter case have separate records.
    for (auto& e : Hosts().Entries)
        if (e->OriginPort == port && e->OriginHost == host) return e.get();
    return nullptr;
}

bool Aborted(PInet h)
{
    // A handle without a flag can still be stopped by the end of the application.
    return (h->Abort && h->Abort->load()) || ApplicationTerminated();
}

// Builds the pool's own record of a connection. It copies the fields that OpenConnection compares
// when it looks for an idle one, and LastUpdate starts the idle time of a spare that no handle has
// used yet.
std::unique_ptr<TInet> MakeEntry(PInet h, TSocket s, bool used)
{
    auto e = std::make_unique<TInet>();
    e->isStart = true;
    e->Agent = h->Agent;
    e->ProxyHost = h->ProxyHost;
    e->ProxyPort = h->ProxyPort;
    e->OriginHost = h->OriginHost;
    e->OriginPort = h->OriginPort;
    e->OriginFileName = h->FileName;
    e->ReceiverHost = h->ReceiverHost;
    e->ReceiverPort = h->ReceiverPort;
    e->VersionProtocol = h->VersionProtocol;
    e->isKeepAlive = h->isKeepAlive;
    e->IsProxy = h->IsProxy;
    e->isAuthorize = h->isAuthorize;
    e->IsCloseSocket = h->IsCloseSocket;
    e->ConnectTimeOut = h->ConnectTimeOut;
    e->WaitSend = h->WaitSend;
    e->WaitRecv = h->WaitRecv;
    e->Socket = s;
    e->IsUsed = used;
    e->LastUpdate = GetTick();
    return e;
}

// The connect outcome of a socket that poll reported: 0 or the error.
int ConnectError(TSocket s)
{
    // A non-blocking connect leaves its result in SO_ERROR, and poll reports the socket writable
    // after a failure too, so being reported does not yet mean being connected.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// State of one connect attempt. Pending sockets are polled, Connected ones go to the pool, Failed
// ones are closed.
enum class EConn
{
    Connected,
    Pending,
    Failed
};

std::atomic<int> gDefaultMaxConnect{8};

// Start times of the connects of the last second per destination, guarded by
// Lock. Taken alone, never with another lock held.
struct TConnectRate
{
    std::mutex Lock;
    // The key comes from the address really dialled, so all origins reached through one proxy
    // share the proxy's window.
    std::map<std::string, std::deque<uint32_t>> Starts; // by TLxSockAddress::Key
};

TConnectRate& ConnectRate()
{
    static TConnectRate rate;
    return rate;
}

// Takes one connect slot toward the address of key. With mayWait (nothing opened yet in
// this call) it waits for the oldest start to leave the window; without, it
// answers at once. False when no slot was taken (or the handle was aborted).
bool TakeConnectSlot(PInet h, const std::string& key, bool mayWait, uint32_t& tick)
{
    for (;;) {
        uint32_t waitMs = 0;
        {
            std::lock_guard lock(ConnectRate().Lock);
            auto& starts = ConnectRate().Starts[key];
            const uint32_t now = GetTick();
            // Unsigned subtraction stays right when the tick counter wraps: a start at 4294967000
            // seen at tick 200 is 496 ms old.
            while (!starts.empty() && now - starts.front() >= 1000)
                starts.pop_front();
            if (static_cast<int>(starts.size()) < cLxMaxNewConnectsPerSecond) {
                starts.push_back(now);
                tick = now;
                return true;
            }
            // With the oldest start 300 ms ago, its place is free in 700 ms.
            waitMs = 1000 - (now - starts.front());
        }
        if (!mayWait || Aborted(h)) return false;
        // Sleeps without the lock and for 50 ms at most, so other threads can give slots back
        // meanwhile and an abort is noticed soon. The loop then counts again, since another thread
        // may have taken the free place.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<uint32_t>(waitMs, 1, 50)));
    }
}

// Names the peer for error texts, with the same port fallbacks that OpenConnection uses for
// dialling.
std::string Destination(PInet h)
{
    if (!h->ProxyHost.empty())
        return "proxy " + h->ProxyHost + ":" + std::to_string(h->ProxyPort ? h->ProxyPort : 80);
    return h->ReceiverHost + ":" + std::to_string(h->ReceiverPort ? h->ReceiverPort : h->DefaultPort);
}

} // namespace

int DefaultMaxConnect()
{
    return gDefaultMaxConnect.load();
}

// Affects only origins recorded from now on, as StoreHostInfo copies the value into a new record.
// Values below 1 become 1.
void SetDefaultMaxConnect(int Value)
{
    gDefaultMaxConnect.store(std::max(1, Value));
}

bool OpenConnection(PInet h)
{
    LoadHostInfo(h);
    // An unknown origin gets its record here, because the record owns the lock that is entered
    // next.
    if (!h->CriticalSection) StoreHostInfo(h);
    TLxCriticalSection& origin = *h->CriticalSection;
    // Handles of one origin open their connections one after another, so a later one can find the
    // spares of an earlier one and counts its connections against the limit.
    origin.SafeEnter();
    // Releases the origin's lock on each of the returns below.
    struct TLeave
    {
        TLxCriticalSection& s;
        ~TLeave() { s.Release(); }
    } leave{origin};

    if (h->Buffer.Size() > 0) h->Buffer.Clear();
    if (h->Socket != INVALID_SOCKET) return true;

    {
        std::lock_guard lock(Pool().Lock);
        const uint32_t now = GetTick();
        for (auto& e : Pool().Entries) {
            // The receiver is compared too: after a redirect an idle connection of
            // the origin may still lead to the old server.
            if (!e->IsUsed && e->Socket != INVALID_SOCKET && now - e->LastUpdate < cLxPoolReuseMs &&
                e->Agent == h->Agent && e->ProxyHost == h->ProxyHost && e->ProxyPort == h->ProxyPort &&
                e->OriginHost == h->OriginHost && e->OriginPort == h->OriginPort &&
                e->ReceiverHost == h->ReceiverHost && e->ReceiverPort == h->ReceiverPort) {
                // Marked under the same lock as the search, so two handles cannot take one socket.
                e->IsUsed = true;
                h->Socket = e->Socket;
                // The tunnel belongs to the socket, so its state moves to the new handle along
                // with it.
                h->IsTunnel = e->IsTunnel;
                break;
            }
        }
    }
    if (h->Socket != INVALID_SOCKET) {
        LoadHostInfo(h);
        return true;
    }

    const int free = FreeConnectSlots(h);
    // Opens as many as the handle asks for, but no more than the origin has free: with 3 free and
    // a ConnectCount of 2 it tries 2.
    const int n = std::min(free, h->ConnectCount);
    if (n <= 0) {
        if (free <= 0)
            h->ErrorText = "connection limit reached: " + std::to_string(free + CountUsed(h)) +
                           " connections to " + Destination(h) + " are already open";
        return false;
    }

    // Host parts are resolved as written, IPv6 literals in brackets included.
    const bool viaProxy = !h->ProxyHost.empty();
    const uint16_t port =
        viaProxy ? (h->ProxyPort ? h->ProxyPort : 80) : (h->ReceiverPort ? h->ReceiverPort : h->DefaultPort);
    // Behind a proxy only the proxy's name is looked up here, and SockAddr is the proxy's address.
    if (!LookupHostAddress(viaProxy ? h->ProxyHost : h->ReceiverHost, port, h->SockAddr)) {
        h->ErrorText = "host not found: " + (viaProxy ? h->ProxyHost : h->ReceiverHost);
        return false;
    }

    std::vector<TLxSocketOwner> socks;
    std::vector<EConn> state;
    std::vector<uint32_t> ticks;
    int refused = 0;
    for (int i = 0; i < n; ++i) {
        if (Aborted(h)) break;
        uint32_t tick = 0;
        // Only while no socket is open does this wait for a slot. Further sockets are extras and
        // not worth a delay, so the loop ends when the window is full.
        if (!TakeConnectSlot(h, h->SockAddr.Key(), socks.empty(), tick)) break;
        TLxSocketOwner s(SockCreate(h->SockAddr.Family(), SOCK_STREAM, 0));
        if (!s.Valid()) break;
        uint32_t mode = 0;
        SetNonBlocking(s.Get(), mode);
        int r = SockConnect(s.Get(), h->SockAddr.Get(), h->SockAddr.Length);
        EConn st = EConn::Failed;
        if (r == 0)
            st = EConn::Connected;
        else if (SockLastError() == EINPROGRESS || SockLastError() == EWOULDBLOCK)
            st = EConn::Pending;
        if (st == EConn::Failed) {
            if (SockLastError() == ECONNREFUSED) ++refused;
            // A failed attempt uses up one of the n tries and its connect slot; the socket closes
            // as s goes out of scope.
            continue;
        }
        socks.push_back(std::move(s));
        state.push_back(st);
        ticks.push_back(tick);
    }

    // Further passes open no new sockets. They give those still pending another ConnectTimeOut, so
    // 2 tries of 3000 ms wait up to 6 s in all.
    for (uint32_t pass = 0; pass < h->ConnectTry && !Aborted(h); ++pass) {
        const uint32_t start = GetTick();
        bool pending = true;
        while (pending && !Aborted(h) && GetTick() - start < static_cast<uint32_t>(h->ConnectTimeOut)) {
            std::vector<pollfd> fds;
            // Maps a place in fds back to its socket: if sockets 0 and 2 are pending, idx is {0,
            // 2} and fds[1] belongs to socket 2.
            std::vector<size_t> idx;
            for (size_t i = 0; i < socks.size(); ++i)
                if (state[i] == EConn::Pending) {
                    fds.push_back(pollfd{socks[i].Get(), POLLOUT, 0});
                    idx.push_back(i);
                }
            if (fds.empty()) {
                pending = false;
                break;
            }
            const int left = h->ConnectTimeOut - static_cast<int>(GetTick() - start);
            // Waits for the time left, but 100 ms at most so that the abort flag is looked at in
            // between: with 250 ms left it polls for 100, with 70 left for 70.
            if (::poll(fds.data(), fds.size(), std::clamp(left, 1, 100)) <= 0) continue;
            for (size_t k = 0; k < fds.size(); ++k) {
                if (!fds[k].revents) continue;
                const int err = ConnectError(fds[k].fd);
                state[idx[k]] = err == 0 ? EConn::Connected : EConn::Failed;
                if (err == ECONNREFUSED) ++refused;
            }
        }
        if (!pending || std::none_of(state.begin(), state.end(), [](EConn c) { return c == EConn::Pending; }))
            break;
    }

    LoadHostInfo(h);
    {
        std::lock_guard lock(Pool().Lock);
        for (size_t i = 0; i < socks.size(); ++i) {
            if (state[i] != EConn::Connected) continue; // pending and failed ones close with their owner
            const bool first = h->Socket == INVALID_SOCKET;
            // Ownership passes from the local owner to the pool; otherwise the socket would be
            // closed at the end of this function.
            TSocket s = socks[i].Release();
            if (first) {
                h->Socket = s;
                h->LastUpdate = GetTick();
                h->IsTunnel = false;
                // Remembers which start belongs to this connection, so that ConnectAnswered can
                // take it back.
                h->ConnectSlotHeld = true;
                h->ConnectSlotTick = ticks[i];
            }
            // The first is entered as used. The others are idle and can be taken by the next
            // handle with the same agent, proxy, origin and receiver.
            Pool().Entries.push_back(MakeEntry(h, s, first));
        }
    }
    if (h->Socket != INVALID_SOCKET) return true;
    if (Aborted(h)) return false;
    // Refused or unanswered: the name may lead elsewhere now.
    if (refused > 0 || !socks.empty()) ForgetHostAddress(viaProxy ? h->ProxyHost : h->ReceiverHost);
    if (refused > 0)
        h->ErrorText = "connection refused by " + Destination(h);
    else if (socks.empty())
        h->ErrorText = "cannot open a connection to " + Destination(h);
    else
        h->ErrorText = "no connection to " + Destination(h) + " within " +
                       std::to_string(h->ConnectTimeOut * static_cast<int>(h->ConnectTry) / 1000) + " s";
    return false;
}

// Takes the handle's own start out of the rate window before its second is over, so it no longer
// holds back new connects. The flag is cleared first, which makes a second call do nothing.
void ConnectAnswered(PInet h)
{
    if (!h->ConnectSlotHeld) return;
    h->ConnectSlotHeld = false;
    std::lock_guard lock(ConnectRate().Lock);
    const auto it = ConnectRate().Starts.find(h->SockAddr.Key());
    if (it == ConnectRate().Starts.end()) return;
    auto& starts = it->second;
    // Starts with the same tick are interchangeable, so removing the first match is enough. None
    // is found when the window has already dropped it.
    const auto slot = std::find(starts.begin(), starts.end(), h->ConnectSlotTick);
    if (slot != starts.end()) starts.erase(slot);
}

// Counts the starts of the last second toward the address that host resolves to; 0 when the lookup
// fails. Old starts are skipped, not removed, which is left to TakeConnectSlot.
int ConnectSlotsTaken(const std::string& host, uint16_t port)
{
    TLxSockAddress address;
    if (!LookupHostAddress(host, port, address)) return 0;
    std::lock_guard lock(ConnectRate().Lock);
    const auto it = ConnectRate().Starts.find(address.Key());
    if (it == ConnectRate().Starts.end()) return 0;
    const uint32_t now = GetTick();
    return static_cast<int>(
        std::count_if(it->second.begin(), it->second.end(), [now](uint32_t t) { return now - t < 1000; }));
}

void DropConnection(PInet h)
{
    if (h->Socket == INVALID_SOCKET) return;
    {
        std::lock_guard lock(Pool().Lock);
        auto& v = Pool().Entries;
        auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e->Socket == h->Socket; });
        if (it != v.end()) {
            // Closed and removed under one lock. Otherwise the system could give the number to a
            // new connection while the old entry still carries it, and searches by socket would
            // hit the wrong entry.
            SockClose((*it)->Socket);
            v.erase(it);
            h->Socket = INVALID_SOCKET;
        }
    }
    // A socket the pool does not know is closed too, and forgotten: its number
    // may soon belong to another connection.
    if (h->Socket != INVALID_SOCKET) {
        SockClose(h->Socket);
        h->Socket = INVALID_SOCKET;
    }
    h->IsTunnel = false;
}

void ReleaseConnection(PInet h)
{
    std::lock_guard lock(Pool().Lock);
    for (auto& e : Pool().Entries) {
        if (e->Socket == h->Socket) {
            // Idle time runs from the handle's last activity, not from the moment of release.
            e->LastUpdate = h->LastUpdate;
            e->IsUsed = false;
            break;
        }
    }
}

// Marks the pool's entry, from which OpenConnection hands the tunnel state to a later handle.
void PoolSetTunnel(PInet h)
{
    std::lock_guard lock(Pool().Lock);
    for (auto& e : Pool().Entries)
        if (e->Socket == h->Socket) e->IsTunnel = true;
}

// The fields a handle and its origin's record share, one way and the other.
static void CopyToRecord(const TInet& h, THostInfo& e)
{
    e.Host = h.ReceiverHost;
    e.Port = h.ReceiverPort;
    e.VersionProtocol = h.VersionProtocol;
    e.isKeepAlive = h.isKeepAlive;
    e.IsProxy = h.IsProxy;
    e.isAuthorize = h.isAuthorize;
    e.AuthHost = h.AuthHost;
    e.AuthPort = h.AuthPort;
    e.RedirectFrom = h.RedirectFrom;
    e.RedirectPath = h.RedirectPath;
    e.IsCloseSocket = h.IsCloseSocket;
}

static void CopyFromRecord(const THostInfo& e, TInet& h)
{
    h.ReceiverHost = e.Host;
    h.ReceiverPort = e.Port;
    h.VersionProtocol = e.VersionProtocol;
    h.isKeepAlive = e.isKeepAlive;
    h.IsProxy = e.IsProxy;
    h.isAuthorize = e.isAuthorize;
    h.AuthHost = e.AuthHost;
    h.AuthPort = e.AuthPort;
    h.RedirectFrom = e.RedirectFrom;
    h.RedirectPath = e.RedirectPath;
    h.IsCloseSocket = e.IsCloseSocket;
    h.IsDigest = e.IsDigest;
    // The record keeps ownership of the lock; the handle only borrows the pointer.
    h.CriticalSection = e.CriticalSection.get();
}

// A known origin keeps the handle's waits, never below a floor.
static void RaiseWaits(const TInet& h, THostInfo& e)
{
    // A ConnectTimeOut of 400 is recorded as 1000, and a negative one counts as 0 before the floor
    // applies.
    e.WaitConnect = std::max<uint32_t>(static_cast<uint32_t>(std::max(h.ConnectTimeOut, 0)), 1000);
    e.WaitSend = std::max<uint32_t>(h.WaitSend, 300);
    e.WaitRecv = std::max<uint32_t>(h.WaitRecv, 300);
}

// Writes the handle's state into its origin's record, creating the record if needed, and leaves
// the handle with the record's lock pointer.
void StoreHostInfo(PInet h)
{
    std::lock_guard lock(Hosts().Lock);
    THostInfo* e = FindHost(h->OriginHost, h->OriginPort);
    if (e) {
        CopyToRecord(*h, *e);
        // Once set, the flag stays set for the origin, even if a handle that does not know of it
        // stores later.
        e->IsDigest = e->IsDigest || h->IsDigest;
        RaiseWaits(*h, *e);
    } else {
        auto n = std::make_unique<THostInfo>();
        n->OriginHost = h->OriginHost;
        n->OriginPort = h->OriginPort;
        n->OriginFileName = h->FileName;
        CopyToRecord(*h, *n);
        n->IsDigest = h->IsDigest;
        // A new record takes the waits without the floors of RaiseWaits, which apply from the next
        // store or attach on; only a negative timeout becomes 0.
        n->WaitConnect = static_cast<uint32_t>(std::max(h->ConnectTimeOut, 0));
        n->WaitSend = h->WaitSend;
        n->WaitRecv = h->WaitRecv;
        n->MaxConnect = DefaultMaxConnect();
        n->CriticalSection = std::make_unique<TLxCriticalSection>();
        e = n.get();
        Hosts().Entries.push_back(std::move(n));
    }
    h->CriticalSection = e->CriticalSection.get();
}

// Joins a handle to its origin: the handle takes over the recorded state, while its waits go the
// other way, into the record.
void AttachHostInfo(PInet h)
{
    {
        std::lock_guard lock(Hosts().Lock);
        if (THostInfo* e = FindHost(h->OriginHost, h->OriginPort)) {
            CopyFromRecord(*e, *h);
            RaiseWaits(*h, *e);
            return;
        }
    }
    // Called after the lock is released, because StoreHostInfo takes the same non-recursive mutex.
    // It searches again, so a record added by another thread in between is not doubled.
    StoreHostInfo(h);
}

// Unlike AttachHostInfo this also replaces the handle's waits with the recorded ones. For an
// unknown origin it returns false and leaves the handle as it was.
bool LoadHostInfo(PInet h)
{
    std::lock_guard lock(Hosts().Lock);
    THostInfo* e = FindHost(h->OriginHost, h->OriginPort);
    if (!e) return false;
    CopyFromRecord(*e, *h);
    h->ConnectTimeOut = static_cast<int>(e->WaitConnect);
    h->WaitSend = e->WaitSend;
    h->WaitRecv = e->WaitRecv;
    return true;
}

void ReduceHostConnectLimit(PInet h)
{
    std::lock_guard lock(Hosts().Lock);
    THostInfo* e = FindHost(h->OriginHost, h->OriginPort);
    // Never raises the limit that an earlier answer lowered.
    const int current = e ? std::min(e->MaxConnect, h->cOPEN_CONNECT) : h->cOPEN_CONNECT;
    // Halves down to 1: a limit of 8 goes to 4, 2 and 1, and 5 goes to 2.
    const int limit = std::max(1, current / 2);
    if (e) e->MaxConnect = limit;
    h->cOPEN_CONNECT = limit;
}

namespace {
// Caller holds Pool().Lock. A connection counts if it shares the origin or the receiver, so
// origins that were redirected to one server are counted together; the proxy must match in both
// cases.
int CountUsedLocked(PInet h)
{
    int used = 0;
    for (auto& e : Pool().Entries) {
        if (!e->IsUsed || e->ProxyHost != h->ProxyHost || e->ProxyPort != h->ProxyPort) continue;
        if ((e->OriginHost == h->OriginHost && e->OriginPort == h->OriginPort) ||
            (e->ReceiverHost == h->ReceiverHost && e->ReceiverPort == h->ReceiverPort))
            ++used;
    }
    return used;
}
} // namespace

int CountUsed(PInet h)
{
    std::lock_guard lock(Pool().Lock);
    return CountUsedLocked(h);
}

int FreeConnectSlots(PInet h)
{
    std::lock_guard lock(Pool().Lock);
    int limit = h->cOPEN_CONNECT;
    {
        // Taken inside Pool().Lock; code that locks both must keep this order, or two threads
        // could block each other.
        std::lock_guard hl(Hosts().Lock);
        if (THostInfo* e = FindHost(h->OriginHost, h->OriginPort)) limit = e->MaxConnect;
    }
    // Negative when the limit was lowered below the number in use: limit 4 with 6 used gives -2,
    // which callers have to treat as full.
    return limit - CountUsedLocked(h);
}

void SweepPool(uint32_t maxIdleMs)
{
    std::lock_guard lock(Pool().Lock);
    auto& v = Pool().Entries;
    const uint32_t now = GetTick();
    // Runs from the end, so an erase moves only entries that were already checked.
    for (size_t i = v.size(); i-- > 0;) {
        if (!v[i]->IsUsed && now - v[i]->LastUpdate > maxIdleMs) {
            SockClose(v[i]->Socket);
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void StartPoolSweep()
{
    // The timer runs on the main thread's loop for the life of the process.
    static std::once_flag once;
    std::call_once(once, [] { AddMainTimer(cLxPoolSweepMs, [] { SweepPool(); }); });
}

// Returns copies, so the caller needs no lock, but a socket listed here may be closed or taken by
// the time it is looked at.
std::vector<TLxPoolEntryInfo> PoolSnapshot()
{
    std::lock_guard lock(Pool().Lock);
    std::vector<TLxPoolEntryInfo> out;
    for (auto& e : Pool().Entries) {
        TLxPoolEntryInfo i;
        i.OriginHost = e->OriginHost;
        i.OriginPort = e->OriginPort;
        i.ProxyHost = e->ProxyHost;
        i.Socket = e->Socket;
        i.IsUsed = e->IsUsed;
        i.LastUpdate = e->LastUpdate;
        out.push_back(i);
    }
    return out;
}

void PoolAgeIdleEntries(const std::string& originHost, uint16_t originPort, uint32_t ms)
{
    std::lock_guard lock(Pool().Lock);
    // Moves the last use back in time: an entry idle for 200 ms and aged by 5000 counts as idle
    // for 5200 ms. Connections in use are left alone.
    for (auto& e : Pool().Entries)
        if (!e->IsUsed && e->OriginHost == originHost && e->OriginPort == originPort) e->LastUpdate -= ms;
}

// Copies the record under the lock, so no pointer into the list gets out. When the origin is
// unknown, out stays unchanged.
bool HostInfoSnapshot(const std::string& originHost, uint16_t originPort, TLxHostInfoView& out)
{
    std::lock_guard lock(Hosts().Lock);
    THostInfo* e = FindHost(originHost, originPort);
    if (!e) return false;
    out.Host = e->Host;
    out.Port = e->Port;
    out.VersionProtocol = e->VersionProtocol;
    out.isKeepAlive = e->isKeepAlive;
    out.IsProxy = e->IsProxy;
    out.isAuthorize = e->isAuthorize;
    out.IsCloseSocket = e->IsCloseSocket;
    out.IsDigest = e->IsDigest;
    out.WaitConnect = e->WaitConnect;
    out.WaitSend = e->WaitSend;
    out.WaitRecv = e->WaitRecv;
    out.MaxConnect = e->MaxConnect;
    return true;
}
