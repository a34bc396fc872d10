/*
 * Keeps a set of stream links going from one background thread, which either accepts connections
 * on a listening socket or dials a single peer. Loop reaps closed links on each pass, then accepts
 * or dials, and passes a new socket to Add. Add puts the link in FLinks before starting it, and
 * Stop joins the thread before tearing down what that thread uses.
 */
#include "lx/stream/LxLinkSet.h"

#include "lx/core/LxType.h"
#include "lx/platform/LxPlatformThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// A peer that is away is dialled again this often.
constexpr uint32_t cRedialMs = 500;
constexpr int cDialTimeOutMs = 1000;

} // namespace

TLxLinkSet::TLxLinkSet(std::string ThreadName, TCallbacks Callbacks)
    : FThreadName(std::move(ThreadName)), FCallbacks(std::move(Callbacks))
{
}

void TLxLinkSet::StartListening(int ListenFd, int MaxConnections)
{
    FListenFd = ListenFd;
    FMaxConnections = std::max(MaxConnections, 1);
    FStop = false;
    // Assigning to a std::thread that is still joinable ends the program, so a running set needs
    // Stop before another start.
    FThread = std::thread([this] { Loop(); });
}

void TLxLinkSet::StartDialling(std::string Host, uint16_t Port)
{
    FDialHost = std::move(Host);
    FDialPort = Port;
    FStop = false;
    FThread = std::thread([this] { Loop(); });
}

void TLxLinkSet::Add(int Fd, bool Udp, bool WithReader)
{
    std::unique_ptr<TLxStreamLink> link = FCallbacks.Make(Fd, Udp);
    TLxStreamLink* raw = link.get();
    {
        std::lock_guard lock(FMutex);
        FLinks.push_back(std::move(link));
    }
    if (FCallbacks.Added) FCallbacks.Added(*raw);
    raw->Start(WithReader);
}

void TLxLinkSet::Stop()
{
    FStop = true;
    if (FThread.joinable()) FThread.join();
    // The join comes first, so Loop cannot poll a closed or reused descriptor, nor add a link
    // after Reap(true) has emptied the set.
    if (FListenFd >= 0) {
        ::close(FListenFd);
        FListenFd = -1;
    }
    FDialHost.clear();
    FDialPort = 0;
    Reap(true);
}

size_t TLxLinkSet::Count() const
{
    size_t n = 0;
    ForEach([&](const TLxStreamLink&) { ++n; });
    return n;
}

void TLxLinkSet::Reap(bool All)
{
    std::vector<std::unique_ptr<TLxStreamLink>> gone;
    {
        std::lock_guard lock(FMutex);
        for (auto it = FLinks.begin(); it != FLinks.end();) {
            if (All || (*it)->Closed()) {
                gone.push_back(std::move(*it));
                it = FLinks.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closed and joined outside the lock: a link's threads may be ending a send.
    for (auto& l : gone) {
        l->Close();
        if (FCallbacks.Reaped) FCallbacks.Reaped(*l);
    }
}

void TLxLinkSet::Loop()
{
    LxSetCurrentThreadName(FThreadName.c_str());
    // 1000 ms back is past cRedialMs (500), so the first pass dials at once.
    uint32_t lastTry = GetTick() - 1000;
    while (!FStop.load()) {
        Reap(false);
        if (FListenFd >= 0) {
            pollfd p{FListenFd, POLLIN, 0};
            // The 100 ms limit brings an idle thread back to test FStop and reap closed links.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (Count() >= static_cast<size_t>(FMaxConnections)) {
                // Taken off the queue and closed, so waiting ones do not pile up.
                if (FCallbacks.Refused) FCallbacks.Refused(fd);
                ::close(fd);
            } else {
                Add(fd, false, true);
            }
            continue;
        }
        if (!FDialHost.empty() && Count() == 0 && GetTick() - lastTry >= cRedialMs) {
            // Taken before the dial, so the wait counts from its start: a dial that fails after
            // 1000 ms is repeated on the next pass, about 50 ms later.
            lastTry = GetTick();
            std::string error;
            const int fd = LxStreamConnect(FDialHost, FDialPort, cDialTimeOutMs, error);
            if (fd >= 0)
                Add(fd, false, true);
            else if (FCallbacks.DialFailed)
                FCallbacks.DialFailed(error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
