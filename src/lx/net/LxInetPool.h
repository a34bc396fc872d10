// Connection pool and host table shared by every HTTP and RTSP handle.
//
// Lock order: an origin's CriticalSection, then the pool lock, then the host
// table lock. No path takes an origin lock while it holds a list lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lx/net/LxInetTypes.h"

// Starting connection limit of every origin (8 unless the program changes it;
// a recorder serving many channels from one address may need more).
int DefaultMaxConnect();
void SetDefaultMaxConnect(int Value);
// New connections toward one address and port within any second, whoever
// opens them: a failing or overloaded camera is never flooded. A connection that
// completes a 2xx answer gives its slot back (ConnectAnswered): a camera that
// closes after each picture it serves is no failing one, and is read at its rate.
inline constexpr int cLxMaxNewConnectsPerSecond = 4;
// Idle connections used within this many ms are reused; older ones are swept.
inline constexpr uint32_t cLxPoolReuseMs = 10000;
inline constexpr uint32_t cLxPoolSweepMs = 60000;

bool OpenConnection(PInet h);
// The handle's new connection completed a 2xx answer: its connect slot is free.
void ConnectAnswered(PInet h);
void DropConnection(PInet h);
void ReleaseConnection(PInet h);
void StoreHostInfo(PInet h);
bool LoadHostInfo(PInet h);
// At connect: a known origin hands the handle what it remembers (redirect
// target, version, keep-alive, close, credentials wanted) and takes the
// handle's waits; an unknown one gets its entry.
void AttachHostInfo(PInet h);
void ReduceHostConnectLimit(PInet h);
int FreeConnectSlots(PInet h);
// Connections in use toward the handle's origin or target.
int CountUsed(PInet h);
// Marks the handle's connection as a tunnel that CONNECT has opened.
void PoolSetTunnel(PInet h);
// Frees idle entries last used more than maxIdleMs ago (the 60 s sweep uses 10 s).
void SweepPool(uint32_t maxIdleMs = cLxPoolReuseMs);
// Starts the 60 s sweep on the main thread's timers (once; InetOpen calls it).
void StartPoolSweep();

// Diagnostics: a copy of the pool's entries and of one origin's host entry.
struct TLxPoolEntryInfo
{
    std::string OriginHost;
    uint16_t OriginPort = 0;
    std::string ProxyHost;
    TSocket Socket = INVALID_SOCKET;
    bool IsUsed = false;
    uint32_t LastUpdate = 0;
};
std::vector<TLxPoolEntryInfo> PoolSnapshot();
// Moves the last-use time of idle entries of an origin ms into the past.
void PoolAgeIdleEntries(const std::string& originHost, uint16_t originPort, uint32_t ms);
// Connect slots toward host:port taken within the last second and not given back.
int ConnectSlotsTaken(const std::string& host, uint16_t port);

struct TLxHostInfoView
{
    std::string Host;
    uint16_t Port = 0;
    std::string VersionProtocol;
    bool isKeepAlive = false;
    bool IsProxy = false;
    bool isAuthorize = false;
    bool IsCloseSocket = false;
    bool IsDigest = false;
    uint32_t WaitConnect = 0, WaitSend = 0, WaitRecv = 0;
    int MaxConnect = 0;
};
bool HostInfoSnapshot(const std::string& originHost, uint16_t originPort, TLxHostInfoView& out);
