// The connections of a sender or a receiver: links accepted from a listening
// socket up to a cap, or the one link dialled to the peer and dialled again every
// 500 ms while it is down; one link thread does either and reaps closed links.
//
// Threads and locks:
//  - the link thread (named by the owner) accepts or dials and reaps; Start and
//    Stop run on the owner's thread (the main thread);
//  - FMutex guards FLinks and is never held while a link is closed or a peer is
//    dialled or accepted: ForEach hands out the open links under it, so what runs
//    there queues bytes, reads counters, or sends at most a link's SendTimeOut;
//  - the callbacks run on the link thread, or on the owner's thread for Add;
//    none runs under FMutex.
#pragma once

#include "lx/stream/LxStreamLink.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TLxLinkSet
{
  public:
    struct TCallbacks
    {
        // A configured link for the socket, not started yet.
        std::function<std::unique_ptr<TLxStreamLink>(int Fd, bool Udp)> Make;
        // The link is in the set; it starts right after this returns.
        std::function<void(TLxStreamLink& Link)> Added;
        // A connection past the cap, closed after this returns.
        std::function<void(int Fd)> Refused;
        // A dial that failed, with its cause.
        std::function<void(const std::string& Error)> DialFailed;
        // A link taken out of the set, closed and joined.
        std::function<void(TLxStreamLink& Link)> Reaped;
    };

    TLxLinkSet(std::string ThreadName, TCallbacks Callbacks);
    ~TLxLinkSet() { Stop(); }
    TLxLinkSet(const TLxLinkSet&) = delete;
    TLxLinkSet& operator=(const TLxLinkSet&) = delete;

    // Takes ListenFd and accepts on it, at most MaxConnections links at once.
    void StartListening(int ListenFd, int MaxConnections);
    // Dials Host:Port whenever no link is open.
    void StartDialling(std::string Host, uint16_t Port);
    // A link of the caller's own socket (UDP), outside the link thread.
    void Add(int Fd, bool Udp, bool WithReader);
    // Ends the link thread, closes the listening socket and every link.
    void Stop();

    // Links not closed yet.
    size_t Count() const;
    // F(TLxStreamLink&) for each link not closed, under FMutex.
    template <class F> void ForEach(F&& Each) const
    {
        std::lock_guard lock(FMutex);
        for (const auto& l : FLinks)
            if (!l->Closed()) Each(*l);
    }

    // F(const TLxStreamLink&) for each link in the set, closed ones too (their counters).
    template <class F> void ForAll(F&& Each) const
    {
        std::lock_guard lock(FMutex);
        for (const auto& l : FLinks)
            Each(static_cast<const TLxStreamLink&>(*l));
    }

  private:
    void Loop();
    void Reap(bool All);

    const std::string FThreadName;
    const TCallbacks FCallbacks;
    mutable std::mutex FMutex;
    std::vector<std::unique_ptr<TLxStreamLink>> FLinks; // FMutex
    // Set by Start on the owner's thread before the link thread runs; read by it.
    int FListenFd = -1;
    int FMaxConnections = 1;
    std::string FDialHost;
    uint16_t FDialPort = 0;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};
