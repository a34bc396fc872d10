// The process-wide host-name cache of the network clients: names as an
// address's host part writes them (IPv6 literals in brackets included) to
// IPv4 or IPv6 socket addresses, asked again when an answer grows old or its
// address fails to connect. Any thread may ask: one lock guards the cache
// and is never held while a name resolves.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

// One host-name cache answer: the name exactly as asked and its IPv4 address
// in network byte order (0 when it did not resolve). A name with no IPv4
// address (an IPv6 literal in brackets, a host with only AAAA records) keeps
// its IPv6 address in In6 (family AF_UNSPEC when it has none either).
struct TLookupInfo
{
    std::string Host;
    uint32_t InAddr = 0;
    sockaddr_in6 In6{};
};

// A resolved IPv4 or IPv6 socket address; Length 0 when none.
struct TLxSockAddress
{
    sockaddr_storage Storage{};
    socklen_t Length = 0;

    bool Valid() const { return Length != 0; }
    int Family() const { return Storage.ss_family; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
    // Address and port as bytes: equal for the same peer, whatever its family.
    std::string Key() const;
};

// How long the host-name cache trusts an answer: a found address, and a name
// that did not resolve. A stale entry is asked again by the next lookup, which
// meanwhile gives the last answer to other threads.
inline constexpr uint32_t cLxLookupKeepMs = 60000;
inline constexpr uint32_t cLxLookupRetryMs = 2000;

// The cached IPv4 address of a name (network order), 0 when it has none.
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
