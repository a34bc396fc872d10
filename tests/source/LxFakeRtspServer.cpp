/*
 * Accepts one TCP client at a time on a background thread and answers its requests from a fixed
 * script, keeping a copy of each request head. Start opens the socket before the thread begins,
 * the thread stays with one connection until the peer closes or the server stops, and Stop joins
 * the thread before the listening socket goes away. The stored heads are shared with the calling
 * thread under a lock, so they can be read while the server runs.
 */
#include "LxFakeRtspServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace lxsrc {

bool TFakeRtspServer::Start(uint16_t Port)
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) return false;
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(FListen, 8) != 0) {
        ::close(FListen);
        FListen = -1;
        return false;
    }
    socklen_t len = sizeof(a);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    // With Port 0 the system picks the port at bind, so the real number is known only from
    // getsockname.
    FPort = ntohs(a.sin_port);
    FStop = false;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TFakeRtspServer::Stop()
{
    // The flag comes first so that both loops end at their next check, about 50 ms away when idle.
    // Closing after the join keeps the thread from polling a descriptor number that is already
    // released.
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
}

std::vector<std::string> TFakeRtspServer::Requests() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
}

int TFakeRtspServer::Count(const std::string& Method) const
{
    int n = 0;
    // The added space makes the match a whole word: PLAY does not count a head that begins with
    // PLAYER.
    for (const std::string& r : Requests())
        if (r.compare(0, Method.size() + 1, Method + " ") == 0) ++n;
    return n;
}

void TFakeRtspServer::Run()
{
    while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd);
        ::close(fd);
    }
}

void TFakeRtspServer::Serve(int fd)
{
    std::string in;
    char buf[4096];
    while (!FStop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return;
        // TCP may split or join requests, so bytes collect here and leave one complete head at a
        // time; a partial head waits for the next recv.
        in.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = in.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = in.substr(0, end + 4);
            in.erase(0, end + 4);
            {
                std::lock_guard<std::mutex> lock(FLock);
                FRequests.push_back(head);
            }
            std::string cseq = "0";
            const size_t c = head.find("CSeq:");
            if (c != std::string::npos) {
                const size_t e = head.find("\r\n", c);
                // For "CSeq: 12" at c = 40, e is 48 and the length is 48 - 40 - 5 = 3, giving "
                // 12" before the leading space is stripped.
                cseq = head.substr(c + 5, e - c - 5);
                while (!cseq.empty() && cseq.front() == ' ') cseq.erase(0, 1);
            }
            std::string answer;
            if (head.compare(0, 8, "OPTIONS ") == 0) {
                answer = "RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                         "\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
            } else if (head.compare(0, 9, "DESCRIBE ") == 0) {
                const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\n"
                                        "m=video 0 RTP/AVP 26\r\na=control:track1\r\n";
                answer = "RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                         "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                         "\r\n\r\n" + sdp;
            } else {
                answer = "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq: " + cseq + "\r\n\r\n";
            }
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
}

} // namespace lxsrc
