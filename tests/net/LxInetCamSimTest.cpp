// The HTTP client against the camera simulator: authentication, fault modes,
// redirects and chunked streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "NetTestUtil.h"
#include "lx/core/LxType.h"
#include "lx/net/LxInet.h"
#include "lx/net/LxInetPool.h"
#include "lx/net/LxInetUtils.h"
#include "support/LxCamSimProcess.h"

namespace {

// The calling order of a stream reader, from open to the first answer.
struct TReader {
  PInet S = nullptr, C = nullptr, R = nullptr;
  uint32_t Status = 0;
  bool QueryOk = false;
  std::string Body;

  TReader(uint16_t port, const std::string& path, TLxTimeOut t = TLxTimeOut::lxtMedium,
          const std::string& proxy = "", const std::string& host = "127.0.0.1") {
    S = InetOpen("", 0, proxy);
    InetSetTimeOut(S, t);
    C = InetConnect(S, host, port, "", "", cLxInetServiceHttp);
    if (!C) return;
    R = InetOpenRequest(C, "GET", path);
    if (InetSendRequest(R)) QueryOk = InetQueryInfo(R, cLxInetQueryStatusCode, Status);
  }
  // Sends again with credentials after 401, and reads the new status.
  bool Authenticate(const std::string& user, const std::string& password) {
    InetSetOption(R, cLxInetOptionUserName, user);
    InetSetOption(R, cLxInetOptionPassword, password);
    if (!InetSendRequest(R)) return false;
    QueryOk = InetQueryInfo(R, cLxInetQueryStatusCode, Status);
    return QueryOk;
  }
  // Reads until n parts are complete; false when a read ended the stream first.
  bool ReadParts(size_t n, std::vector<TPart>& parts, bool* lastOk = nullptr, uint32_t* lastCount = nullptr) {
    char buf[8192];
    while (parts.size() < n) {
      uint32_t got = 0;
      const bool ok = InetReadFile(R, buf, sizeof(buf), got);
      if (lastOk) *lastOk = ok;
      if (lastCount) *lastCount = got;
      if (!ok || got == 0) return false;
      Body.append(buf, got);
      for (auto& p : TakeParts(Body)) parts.push_back(std::move(p));
    }
    return true;
  }
  ~TReader() {
    if (R) InetCloseHandle(R);
    if (C) InetCloseHandle(C);
    InetCloseHandle(S);
  }
};

void ExpectIntact(const std::vector<TPart>& parts) {
  for (const auto& p : parts) {
    EXPECT_EQ(MD5Hex(p.Jpeg), p.Md5Field) << "frame " << p.Frame;
    ASSERT_GE(p.Jpeg.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(p.Jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(p.Jpeg[1]), 0xD8);
    EXPECT_EQ(static_cast<uint8_t>(p.Jpeg[p.Jpeg.size() - 2]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(p.Jpeg[p.Jpeg.size() - 1]), 0xD9);
  }
  for (size_t i = 1; i < parts.size(); ++i) EXPECT_GT(parts[i].Frame, parts[i - 1].Frame);
}

TEST(LxInetCamSim, StreamIsReadAsFastAsItArrives) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--size", "640x480", "--fps", "25"}));
  // lxtMedium pauses 300 ms between polls: reading only 8192 bytes per pause
  // could not keep up with 25 pictures of ~30 KB per second.
  TReader r(sim.Port(), "/mjpg/video.mjpg");
  ASSERT_TRUE(r.QueryOk);
  ASSERT_EQ(r.Status, 200u);
  std::vector<TPart> parts;
  const uint32_t start = GetTick();
  ASSERT_TRUE(r.ReadParts(50, parts));
  EXPECT_LT(GetTick() - start, 10000u);  // 2 s at 25 fps; about 55 s at 8192 bytes per pause
  ExpectIntact(parts);
  // The send time lies in the recent past on the realtime clock.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(parts.back().SendTimeMs, now);
  EXPECT_GT(parts.back().SendTimeMs, now - 10000);
}

// A camera on an IPv6 address, written as addresses write it, with Digest
// (whose uri and Host line must name it as the camera sees it).
TEST(LxInetCamSim, IPv6LiteralHost) {
  TLxCamSimProcess sim;
  if (!sim.Start({"--auth", "digest", "--user", "admin", "--password", "pw", "--size", "320x240"}, "::1"))
    GTEST_SKIP() << "no IPv6 loopback here";
  TReader r(sim.Port(), "/mjpg/video.mjpg", TLxTimeOut::lxtMedium, "", sim.Host());
  ASSERT_EQ(r.Status, 401u);
  ASSERT_TRUE(r.Authenticate("admin", "pw"));
  ASSERT_EQ(r.Status, 200u);
  std::vector<TPart> parts;
  ASSERT_TRUE(r.ReadParts(5, parts));
  ExpectIntact(parts);
  EXPECT_EQ(sim.Stats()["auth_digest"], 1);
  // The connect guard counts the address, whatever its family.
  EXPECT_GE(ConnectSlotsTaken("[::1]", sim.Port()), 1);
}

struct TAuthCase {
  const char* Mode;
  const char* Qop;
  int Basic, Digest;  // expected successful logins per scheme
};

TEST(LxInetCamSim, AuthenticationModes) {
  const TAuthCase cases[] = {
      {"basic", "auth", 1, 0},         {"digest", "auth", 0, 1}, {"digest", "auth-int", 0, 1},
      {"digest", "auth,auth-int", 0, 1}, {"digest", "none", 0, 1}, {"both", "auth", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + " " + c.Qop);
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--auth", c.Mode, "--qop", c.Qop, "--user", "admin", "--password", "s3cret:x",
                           "--size", "320x240"}));
    {
      TReader wrong(sim.Port(), "/mjpg/video.mjpg");
      ASSERT_EQ(wrong.Status, 401u);
      EXPECT_TRUE(wrong.Authenticate("admin", "wrong"));
      EXPECT_EQ(wrong.Status, 401u);
    }
    TReader r(sim.Port(), "/mjpg/video.mjpg");
    // The origin asked before: credentials are remembered as wanted, but no
    // name was given to this handle yet.
    ASSERT_EQ(r.Status, 401u);
    ASSERT_TRUE(r.Authenticate("admin", "s3cret:x"));
    ASSERT_EQ(r.Status, 200u);
    std::vector<TPart> parts;
    ASSERT_TRUE(r.ReadParts(3, parts));
    ExpectIntact(parts);
    auto stats = sim.Stats();
    EXPECT_EQ(stats["auth_basic"], c.Basic);
    EXPECT_EQ(stats["auth_digest"], c.Digest);
  }
}

TEST(LxInetCamSim, ChunkedStreamsDecodeToExactPictures) {
  // Chunk sizes that cut pictures, part heads and CRLFs anywhere.
  for (const char* size : {"1000", "7", "65536"}) {
    SCOPED_TRACE(size);
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--chunked", "--chunk-size", size, "--size", "320x240", "--split-head"}));
    TReader r(sim.Port(), "/mjpg/video.mjpg");
    ASSERT_EQ(r.Status, 200u);
    EXPECT_TRUE(r.R->IsChunked);
    std::vector<TPart> parts;
    ASSERT_TRUE(r.ReadParts(5, parts));
    ExpectIntact(parts);
  }
}

TEST(LxInetCamSim, FiniteChunkedStreamEndsAtItsLastChunk) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--chunked", "--frames", "3", "--size", "320x240"}));
  TReader r(sim.Port(), "/mjpg/video.mjpg");
  ASSERT_EQ(r.Status, 200u);
  std::vector<TPart> parts;
  bool ok = false;
  uint32_t n = 1;
  const uint32_t start = GetTick();
  EXPECT_FALSE(r.ReadParts(4, parts, &ok, &n));
  EXPECT_TRUE(ok);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(parts.size(), 3u);
  EXPECT_TRUE(r.Body.ends_with("--lxcamsimboundary--\r\n"));
  // The end is known from the coding, without waiting for the receive wait.
  EXPECT_LT(GetTick() - start, 3000u);
  ExpectIntact(parts);
}

TEST(LxInetCamSim, HeadThenClose) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--head-only"}));
  TReader r(sim.Port(), "/mjpg/video.mjpg");
  ASSERT_TRUE(r.QueryOk);
  EXPECT_EQ(r.Status, 200u);
  char buf[8192];
  uint32_t n = 1;
  const uint32_t start = GetTick();
  EXPECT_TRUE(InetReadFile(r.R, buf, sizeof(buf), n));
  EXPECT_EQ(n, 0u);
  EXPECT_GE(GetTick() - start, r.R->WaitRecv);
}

TEST(LxInetCamSim, SnapshotBodyThenEnd) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--close"}));
  TReader r(sim.Port(), "/snapshot.jpg");
  ASSERT_EQ(r.Status, 200u);
  std::string body;
  char buf[8192];
  uint32_t n = 0;
  while (InetReadFile(r.R, buf, sizeof(buf), n) && n > 0) body.append(buf, n);
  EXPECT_EQ(body.size(), r.R->ContentLength);
  EXPECT_EQ(body.substr(0, 2), "\xff\xd8");
  EXPECT_TRUE(r.R->IsCloseSocket);
}

TEST(LxInetCamSim, MidStreamDisconnectEndsTheBody) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--disconnect-after", "2", "--size", "320x240"}));
  TReader r(sim.Port(), "/mjpg/video.mjpg");
  ASSERT_EQ(r.Status, 200u);
  std::vector<TPart> parts;
  bool ok = false;
  uint32_t n = 1;
  EXPECT_FALSE(r.ReadParts(10, parts, &ok, &n));
  EXPECT_TRUE(ok);  // true with 0 bytes: the server closed
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(parts.size(), 2u);
  ExpectIntact(parts);
}

TEST(LxInetCamSim, StalledStreamFailsAfterTheReceiveWait) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--stall-after", "1", "--size", "320x240"}));
  TReader r(sim.Port(), "/mjpg/video.mjpg", TLxTimeOut::lxtShort);
  ASSERT_EQ(r.Status, 200u);
  std::vector<TPart> parts;
  bool ok = true;
  EXPECT_FALSE(r.ReadParts(3, parts, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(parts.size(), 1u);
}

TEST(LxInetCamSim, AbortEndsAWaitingReadQuickly) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--stall-after", "1", "--size", "320x240"}));
  TReader r(sim.Port(), "/mjpg/video.mjpg", TLxTimeOut::lxtHugo);  // 4 s receive wait
  ASSERT_EQ(r.Status, 200u);
  std::vector<TPart> parts;
  ASSERT_TRUE(r.ReadParts(1, parts));
  auto flag = InetAbortFlag(r.R);
  std::atomic<uint32_t> abortedAt{0};
  std::thread aborter([flag, &abortedAt] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    abortedAt = GetTick();
    flag->store(true);
  });
  char buf[8192];
  uint32_t n = 0;
  const uint32_t start = GetTick();
  bool ok = true;
  while (ok && GetTick() - start < 10000) ok = InetReadFile(r.R, buf, sizeof(buf), n) && n > 0;
  const uint32_t end = GetTick();
  aborter.join();
  EXPECT_FALSE(ok);
  EXPECT_LT(end - abortedAt.load(), 1000u);
}

TEST(LxInetCamSim, LostSocketIsRecoveredWithTheSameRequest) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--size", "320x240"}));
  TReader r(sim.Port(), "/mjpg/video.mjpg");
  ASSERT_EQ(r.Status, 200u);
  std::vector<TPart> parts;
  ASSERT_TRUE(r.ReadParts(2, parts));
  // The socket goes away under the handle: the next read reconnects, sends
  // the request again and reads on.
  ::close(r.R->Socket);
  r.Body.clear();
  std::vector<TPart> more;
  ASSERT_TRUE(r.ReadParts(2, more));
  ExpectIntact(more);
  EXPECT_EQ(sim.Stats()["requests"], 2 + 1);
}

TEST(LxInetCamSim, UnknownPathIs404) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start());
  TReader r(sim.Port(), "/nothing/here");
  EXPECT_TRUE(r.QueryOk);
  EXPECT_EQ(r.Status, 404u);
}

TEST(LxInetCamSim, NoAnswerGives504) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--delay", "3000"}));
  TReader r(sim.Port(), "/snapshot.jpg", TLxTimeOut::lxtShort);
  EXPECT_FALSE(r.QueryOk);
  EXPECT_EQ(r.Status, 504u);
}

// HTTP/1.0 and Connection: close are remembered per origin: every later
// request of the origin drops its connection after the answer.
TEST(LxInetCamSim, CloseBehaviourIsRememberedPerOrigin) {
  for (const char* mode : {"--http10", "--close"}) {
    SCOPED_TRACE(mode);
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({mode}));
    {
      TReader r(sim.Port(), "/snapshot.jpg");
      ASSERT_EQ(r.Status, 200u);
      EXPECT_EQ(r.R->VersionProtocol, std::string(mode) == "--http10" ? "HTTP/1.0" : "HTTP/1.1");
    }
    TLxHostInfoView v;
    ASSERT_TRUE(HostInfoSnapshot("127.0.0.1", sim.Port(), v));
    EXPECT_TRUE(v.IsCloseSocket);
    TReader second(sim.Port(), "/snapshot.jpg");
    EXPECT_TRUE(second.R->IsCloseSocket);
    InetCloseHandle(second.R);
    second.R = nullptr;
    EXPECT_EQ(second.C->Socket, INVALID_SOCKET);
  }
}

TEST(LxInetCamSim, ManyConnectionsLowersTheOriginLimit) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--busy-first", "2"}));
  {
    TReader r(sim.Port(), "/snapshot.jpg");
    EXPECT_FALSE(r.QueryOk);
    EXPECT_EQ(r.Status, 503u);
    EXPECT_TRUE(r.R->IsServiceUnavailable);
  }
  TLxHostInfoView v;
  ASSERT_TRUE(HostInfoSnapshot("127.0.0.1", sim.Port(), v));
  EXPECT_EQ(v.MaxConnect, 2);
  {
    TReader r(sim.Port(), "/snapshot.jpg");
    EXPECT_EQ(r.Status, 503u);
  }
  ASSERT_TRUE(HostInfoSnapshot("127.0.0.1", sim.Port(), v));
  EXPECT_EQ(v.MaxConnect, 1);
  TReader r(sim.Port(), "/snapshot.jpg");
  EXPECT_EQ(r.Status, 200u);
  ASSERT_TRUE(HostInfoSnapshot("127.0.0.1", sim.Port(), v));
  EXPECT_EQ(v.MaxConnect, 1);
}

TEST(LxInetCamSim, RedirectChains) {
  for (int hops = 1; hops <= 4; ++hops) {
    SCOPED_TRACE(hops);
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--redirects", std::to_string(hops), "--size", "320x240",
                           hops == 2 ? "--relative-location" : "--quiet"}));
    TReader r(sim.Port(), "/mjpg/video.mjpg");
    if (hops <= 3) {
      ASSERT_TRUE(r.QueryOk);
      EXPECT_EQ(r.Status, 200u);
      EXPECT_EQ(r.R->RedirectCount, hops);
      EXPECT_EQ(r.R->FileName, "/hop" + std::to_string(hops));
      std::vector<TPart> parts;
      EXPECT_TRUE(r.ReadParts(2, parts));
      ExpectIntact(parts);
    } else {
      EXPECT_FALSE(r.QueryOk);  // the fourth redirect fails the query
      EXPECT_EQ(sim.Stats()["requests"], 4 + 1);  // the fifth target was never asked for
    }
  }
}

TEST(LxInetCamSim, RedirectBackToTheOriginTargetIsNotFollowed) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--redirects", "1", "--redirect-back"}));
  TReader r(sim.Port(), "/mjpg/video.mjpg");
  EXPECT_TRUE(r.QueryOk);
  EXPECT_EQ(r.Status, 302u);
  EXPECT_EQ(r.R->RedirectCount, 1);
}

TEST(LxInetCamSim, RedirectToAnotherServerIsRemembered) {
  TLxCamSimProcess target, origin;
  ASSERT_TRUE(target.Start({"--size", "320x240"}));
  ASSERT_TRUE(origin.Start({"--redirect-to", target.Url()}));
  {
    TReader r(origin.Port(), "/mjpg/video.mjpg");
    ASSERT_EQ(r.Status, 200u);
    EXPECT_EQ(r.R->ReceiverPort, target.Port());
    std::vector<TPart> parts;
    EXPECT_TRUE(r.ReadParts(2, parts));
  }
  const long originRequests = origin.Stats()["requests"];
  // A later handle to the origin goes straight to the target.
  TReader again(origin.Port(), "/mjpg/video.mjpg");
  EXPECT_EQ(again.Status, 200u);
  EXPECT_EQ(origin.Stats()["requests"], originRequests + 1);  // only the stats request itself
}

TEST(LxInetCamSim, ProbeAndManyClientsAtOnce) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--size", "320x240"}));
  EXPECT_TRUE(HttpProbe("", sim.Url(), "", 0, TLxTimeOut::lxtShort, ""));
  EXPECT_FALSE(HttpProbe("", "", "", 0, TLxTimeOut::lxtShort, ""));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      TReader r(sim.Port(), "/mjpg/video.mjpg", TLxTimeOut::lxtHugo);
      std::vector<TPart> parts;
      if (r.Status == 200 && r.ReadParts(3, parts)) {
        bool intact = true;
        for (auto& p : parts) intact = intact && MD5Hex(p.Jpeg) == p.Md5Field;
        if (intact) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
}

}  // namespace
