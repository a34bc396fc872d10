// A small RTSP responder on 127.0.0.1 for the reader's built-in path: it records
// every request head and answers OPTIONS and DESCRIBE (one video channel).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lxsrc {

class TFakeRtspServer
{
public:
    ~TFakeRtspServer() { Stop(); }
    // Port 0: any free port. False when the port cannot be bound.
    bool Start(uint16_t Port = 0);
    void Stop();
    uint16_t Port() const { return FPort; }

    // Request heads received so far, in order.
    std::vector<std::string> Requests() const;
    // Requests whose first word is Method.
    int Count(const std::string& Method) const;

private:
    void Run();
    void Serve(int fd);

    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    mutable std::mutex FLock; // guards FRequests
    std::vector<std::string> FRequests;
};

} // namespace lxsrc
