// The HTTP client against real peers other than lxcamsim: ffmpeg's HTTP
// server and a tunnelling proxy that wants credentials.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "NetTestUtil.h"
#include "lx/core/LxType.h"
#include "lx/net/LxInet.h"
#include "lx/net/LxInetUtils.h"
#include "lx/net/LxSocket.h"
#include "support/LxCamSimProcess.h"

namespace {

// Two live peers exercise the client: ffmpeg serving multipart pictures, and an in-process proxy
// that demands credentials before it tunnels to lxcamsim. Both tests walk the same levels,
// session, connection, request, then check the status, collect body bytes in a string and close
// the handles in reverse order. The proxy's handler and the test share the recorded request heads,
// which are read and written under the server's lock.
TEST(LxInetPeers, FfmpegHttpServerStream) {
  const uint16_t port = FreeLoopbackPort();
  // The test source has no end of its own; -re paces it at its 25 pictures per second, so ten take
  // about 0.4 s.
  TChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                        "testsrc2=size=320x240:rate=25", "-c:v", "mjpeg", "-q:v", "5", "-f", "mpjpeg", "-listen", "1",
                        "http://127.0.0.1:" + std::to_string(port) + "/mjpg/video.mjpg"});
  ASSERT_TRUE(ffmpeg.Started());
  PInet s = InetOpen("");
  InetSetTimeOut(s, TLxTimeOut::lxtHugo);
  PInet c = nullptr;
  // ffmpeg serves one client: wait for it to listen by connecting only.
  for (int i = 0; i < 100 && !c; ++i) {
    c = InetConnect(s, "127.0.0.1", port, "", "", cLxInetServiceHttp);
    // The pauses give ffmpeg up to about 10 s to start listening.
    if (!c) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(c, nullptr);
  PInet r = InetOpenRequest(c, "GET", "/mjpg/video.mjpg");
  uint32_t st = 0;
  ASSERT_TRUE(InetSendRequest(r));
  ASSERT_TRUE(InetQueryInfo(r, cLxInetQueryStatusCode, st));
  EXPECT_EQ(st, 200u);
  // The parser below needs the chunk framing already removed: chunk sizes left inside a picture
  // would break the length and CRLF checks.
  EXPECT_TRUE(r->IsChunked);
  std::string body;
  int pictures = 0;
  char buf[8192];
  uint32_t n = 0;
  while (pictures < 10 && InetReadFile(r, buf, sizeof(buf), n) && n > 0) {
    body.append(buf, n);
    // Parts: "--ffmpeg", fields with Content-length, blank line, picture, CRLF.
    while (true) {
      size_t b = body.find("--ffmpeg\r\n");
      // Without a boundary e becomes npos too, so one test covers both a missing boundary and
      // unfinished fields.
      size_t e = b == std::string::npos ? b : body.find("\r\n\r\n", b);
      if (e == std::string::npos) break;
      // atol gives 0 for an empty value, so a part without a length fails the next check.
      const long len = std::atol(GetHeaderValue(body.substr(b, e + 4 - b), "Content-length").c_str());
      ASSERT_GT(len, 100);
      // The 2 is the CRLF after the picture. With e = 70 and len = 5000 the part is taken once
      // 5076 bytes are there.
      if (body.size() < e + 4 + static_cast<size_t>(len) + 2) break;
      const std::string jpeg = body.substr(e + 4, static_cast<size_t>(len));
      EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
      EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");
      EXPECT_EQ(body.substr(e + 4 + static_cast<size_t>(len), 2), "\r\n");
      // The closing CRLF stays in the buffer; the next search for a boundary skips it.
      body.erase(0, e + 4 + static_cast<size_t>(len));
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 10);
  InetCloseHandle(r);
  InetCloseHandle(c);
  InetCloseHandle(s);
}

// Copies bytes both ways until one side closes or the server stops.
void Pump(int a, int b, const TTestServer& server) {
  char buf[16384];
  while (!server.Stopping()) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // The 50 ms limit lets the loop notice a stopping server while both sides are silent.
    if (::poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Hangups and errors count as well as data: recv then returns 0 or less, which ends the
      // copying.
      if (!p[i].revents) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof(buf), 0);
      if (n <= 0) return;
      if (!TTestServer::SendAll(i == 0 ? b : a, std::string(buf, static_cast<size_t>(n)))) return;
    }
  }
}

TEST(LxInetPeers, TunnelThroughAProxyThatWantsCredentials) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--size", "320x240"}));
  const std::string good = "Proxy-Authorization: Basic " + EncodeBase64("pu:pp") + "\r\n";
  TTestServer proxy([&](int fd, TTestServer& sv) {
    while (true) {
      const std::string head = TTestServer::ReadHead(fd, 10000, &sv);
      if (head.empty()) return;
      {
        // The lock covers only the push, so it is not held during blocking socket calls.
        std::lock_guard lock(sv.Lock);
        sv.Heads.push_back(head);
      }
      if (head.find(good) == std::string::npos) {
        TTestServer::SendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
        // The connection stays open after the 407, whose empty body is declared, so a retry can
        // arrive on it.
        continue;
      }
      const uint16_t port = static_cast<uint16_t>(std::atoi(head.c_str() + head.find(':') + 1));
      TLxSocketOwner up(SockCreate(AF_INET, SOCK_STREAM, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (!ConnectWithTimeOut(up.Get(), a, 2000)) return;
      TTestServer::SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
      // The first request through the tunnel is recorded too.
      const std::string inner = TTestServer::ReadHead(fd, 5000, &sv);
      {
        std::lock_guard lock(sv.Lock);
        sv.Heads.push_back(inner);
      }
      // ReadHead has already taken these bytes off the socket, so Pump would not see them; they
      // must be forwarded first.
      TTestServer::SendAll(up.Get(), inner);
      Pump(fd, up.Get(), sv);
      return;
    }
  });
  PInet s = InetOpen("", 0, "127.0.0.1:" + std::to_string(proxy.Port()));
  PInet c = InetConnect(s, "127.0.0.1", sim.Port(), "", "", cLxInetServiceHttp);
  ASSERT_NE(c, nullptr);
  PInet r = InetOpenRequest(c, "GET", "/mjpg/video.mjpg");
  uint32_t st = 0;
  ASSERT_TRUE(InetSendRequest(r));
  ASSERT_TRUE(InetQueryInfo(r, cLxInetQueryStatusCode, st));
  EXPECT_EQ(st, 407u);
  InetSetOption(r, cLxInetOptionProxyUserName, "pu");
  InetSetOption(r, cLxInetOptionProxyPassword, "pp");
  // The same request handle is sent again, now with the credentials set after the 407.
  ASSERT_TRUE(InetSendRequest(r));
  ASSERT_TRUE(InetQueryInfo(r, cLxInetQueryStatusCode, st));
  EXPECT_EQ(st, 200u);
  std::string body;
  std::vector<TPart> parts;
  char buf[8192];
  uint32_t n = 0;
  while (parts.size() < 3 && InetReadFile(r, buf, sizeof(buf), n) && n > 0) {
    body.append(buf, n);
    for (auto& p : TakeParts(body)) parts.push_back(std::move(p));
  }
  ASSERT_EQ(parts.size(), 3u);
  // Matching sums show that the pictures came through the tunnel unaltered.
  for (auto& p : parts) EXPECT_EQ(MD5Hex(p.Jpeg), p.Md5Field);
  InetCloseHandle(r);
  InetCloseHandle(c);
  InetCloseHandle(s);
  std::lock_guard lock(proxy.Lock);
  // The three heads are the bare CONNECT, the CONNECT with credentials and the GET inside the
  // tunnel.
  ASSERT_EQ(proxy.Heads.size(), 3u);
  const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
  EXPECT_EQ(proxy.Heads[0], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nUser-Agent: LYXORA\r\n\r\n");
  EXPECT_NE(proxy.Heads[1].find(good), std::string::npos);
  // The proxy's credentials stay with the proxy.
  EXPECT_TRUE(proxy.Heads[2].starts_with("GET /mjpg/video.mjpg HTTP/1.1\r\n"));
  // This search also finds "Proxy-Authorization", so it rules out both fields.
  EXPECT_EQ(proxy.Heads[2].find("Authorization"), std::string::npos);
}

}  // namespace
