// The connection pool and the host table, with lxcamsim counting the
// connections it accepts.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lx/core/LxType.h"
#include "lx/net/LxInet.h"
#include "lx/net/LxInetPool.h"
#include "support/LxCamSimProcess.h"

namespace {

struct TPoolCount {
  int Used = 0, Idle = 0;
};

TPoolCount CountPool(uint16_t port) {
  TPoolCount c;
  for (const auto& e : PoolSnapshot())
    if (e.OriginHost == "127.0.0.1" && e.OriginPort == port) (e.IsUsed ? c.Used : c.Idle)++;
  return c;
}

// Connections the server accepted, less those of the stats requests
// themselves (each one is counted before it is answered).
struct TConnectionCounter {
  const TLxCamSimProcess& Sim;
  long StatsCalls = 0;
  long operator()() { return Sim.Stats()["connections"] - ++StatsCalls; }
};

// One full request on a new session: open, connect, GET the snapshot, read
// it to its end, close all levels.
bool FetchSnapshot(uint16_t port) {
  PInet s = InetOpen("");
  PInet c = InetConnect(s, "127.0.0.1", port, "", "", cLxInetServiceHttp);
  bool ok = false;
  if (c) {
    PInet r = InetOpenRequest(c, "GET", "/snapshot.jpg");
    uint32_t st = 0;
    if (InetSendRequest(r) && InetQueryInfo(r, cLxInetQueryStatusCode, st) && st == 200) {
      char buf[8192];
      uint32_t n = 0;
      size_t total = 0;
      // The body has a length: read exactly it, so the connection may be kept.
      while (total < r->ContentLength && InetReadFile(r, buf, sizeof(buf), n) && n > 0) total += n;
      ok = total == r->ContentLength;
    }
    InetCloseHandle(r);
    InetCloseHandle(c);
  }
  InetCloseHandle(s);
  return ok;
}

TEST(LxInetPool, FourConnectionsOpenAtOnceWithMedium) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start());
  PInet s = InetOpen("");
  PInet c = InetConnect(s, "127.0.0.1", sim.Port(), "", "", cLxInetServiceHttp);
  ASSERT_NE(c, nullptr);
  TPoolCount n = CountPool(sim.Port());
  EXPECT_EQ(n.Used, 1);
  EXPECT_EQ(n.Idle, 3);
  InetCloseHandle(c);
  InetCloseHandle(s);
  n = CountPool(sim.Port());
  EXPECT_EQ(n.Used, 0);
  EXPECT_EQ(n.Idle, 4);
  PoolAgeIdleEntries("127.0.0.1", sim.Port(), 20000);
  SweepPool();
  EXPECT_EQ(CountPool(sim.Port()).Idle, 0);
}

TEST(LxInetPool, ReuseWithinTheWindowOnly) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start());
  TConnectionCounter connections{sim};
  ASSERT_TRUE(FetchSnapshot(sim.Port()));
  EXPECT_EQ(connections(), 4);
  // Used 9 s ago: still reused, no new connection.
  PoolAgeIdleEntries("127.0.0.1", sim.Port(), 9000);
  ASSERT_TRUE(FetchSnapshot(sim.Port()));
  EXPECT_EQ(connections(), 4);
  // Used 10 s ago or earlier: not reused; four new ones are opened (a second
  // after the first four: no more than four new ones per second).
  PoolAgeIdleEntries("127.0.0.1", sim.Port(), 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(FetchSnapshot(sim.Port()));
  EXPECT_EQ(connections(), 8);
  PoolAgeIdleEntries("127.0.0.1", sim.Port(), 20000);
  SweepPool();
}

TEST(LxInetPool, AnUnfinishedBodyIsNotPooled) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start({"--size", "320x240"}));
  PInet s = InetOpen("");
  PInet c = InetConnect(s, "127.0.0.1", sim.Port(), "", "", cLxInetServiceHttp);
  ASSERT_NE(c, nullptr);
  PInet r = InetOpenRequest(c, "GET", "/mjpg/video.mjpg");
  uint32_t st = 0;
  ASSERT_TRUE(InetSendRequest(r) && InetQueryInfo(r, cLxInetQueryStatusCode, st));
  char buf[8192];
  uint32_t n = 0;
  ASSERT_TRUE(InetReadFile(r, buf, sizeof(buf), n));
  const TSocket streaming = r->Socket;
  InetCloseHandle(r);
  InetCloseHandle(c);
  InetCloseHandle(s);
  // The stream's connection still carries pictures: it must not serve the
  // next request.
  for (const auto& e : PoolSnapshot()) EXPECT_FALSE(e.OriginPort == sim.Port() && e.Socket == streaming);
  EXPECT_TRUE(FetchSnapshot(sim.Port()));
  PoolAgeIdleEntries("127.0.0.1", sim.Port(), 20000);
  SweepPool();
}

TEST(LxInetPool, NinthConnectionToAnOriginFails) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start());
  std::vector<PInet> handles;
  for (int i = 0; i < 8; ++i) {
    PInet s = InetOpen("");
    PInet c = InetConnect(s, "127.0.0.1", sim.Port(), "", "", cLxInetServiceHttp);
    EXPECT_NE(c, nullptr) << i;
    handles.push_back(s);
  }
  EXPECT_EQ(CountPool(sim.Port()).Used, 8);
  EXPECT_EQ(FreeConnectSlots(handles[0]), 0);
  PInet ninth = InetOpen("");
  EXPECT_EQ(InetConnect(ninth, "127.0.0.1", sim.Port(), "", "", cLxInetServiceHttp), nullptr);
  EXPECT_EQ(ninth->StepConnect, 1);
  InetCloseHandle(ninth);
  for (PInet h : handles) {
    InetCloseHandle(h);  // connection level
    InetCloseHandle(h);  // session level: frees
  }
  EXPECT_EQ(CountPool(sim.Port()).Used, 0);
  PoolAgeIdleEntries("127.0.0.1", sim.Port(), 20000);
  SweepPool();
}

TEST(LxInetPool, CredentialsDoNotSplitThePool) {
  TLxCamSimProcess sim;
  ASSERT_TRUE(sim.Start());
  PInet a = InetOpen("");
  ASSERT_NE(InetConnect(a, "127.0.0.1", sim.Port(), "alice", "1", cLxInetServiceHttp), nullptr);
  PInet b = InetOpen("");
  ASSERT_NE(InetConnect(b, "127.0.0.1", sim.Port(), "bob", "2", cLxInetServiceHttp), nullptr);
  // Bob took one of the connections Alice's connect opened.
  EXPECT_EQ(CountPool(sim.Port()).Used, 2);
  EXPECT_EQ(CountPool(sim.Port()).Idle, 2);
  for (PInet h : {a, b}) {
    InetCloseHandle(h);
    InetCloseHandle(h);
  }
  PoolAgeIdleEntries("127.0.0.1", sim.Port(), 20000);
  SweepPool();
}

// The class's count, but never more than four new connections per second
// toward one server.
TEST(LxInetPool, ConnectionsOpenedAtOncePerTimeOutClass) {
  const std::pair<TLxTimeOut, int> cases[] = {
      {TLxTimeOut::lxtShort, 4}, {TLxTimeOut::lxtLong, 4}, {TLxTimeOut::lxtHugo, 2}};
  for (auto [cls, count] : cases) {
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start());
    PInet s = InetOpen("");
    InetSetTimeOut(s, cls);
    ASSERT_NE(InetConnect(s, "127.0.0.1", sim.Port(), "", "", cLxInetServiceHttp), nullptr);
    const TPoolCount n = CountPool(sim.Port());
    EXPECT_EQ(n.Used, 1) << EnumName(cls);
    EXPECT_EQ(n.Idle, count - 1) << EnumName(cls);
    InetCloseHandle(s);
    InetCloseHandle(s);
    PoolAgeIdleEntries("127.0.0.1", sim.Port(), 20000);
    SweepPool();
  }
}

// A camera that closes the connection after each picture it serves is no failing
// one: a connection that completes a 2xx answer gives its connect slot back, so
// such a camera is read at its rate. A failing answer keeps the slots taken.
TEST(LxInetPool, AnsweredConnectionsGiveTheirConnectSlotBack) {
  TLxCamSimProcess closing;
  ASSERT_TRUE(closing.Start({"--close"}));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(FetchSnapshot(closing.Port())) << i;
  // What is left are the connections opened beside the used ones and never used.
  EXPECT_LT(ConnectSlotsTaken("127.0.0.1", closing.Port()), cLxMaxNewConnectsPerSecond);

  TLxCamSimProcess busy;
  ASSERT_TRUE(busy.Start({"--busy-first=100"}));
  EXPECT_FALSE(FetchSnapshot(busy.Port()));
  EXPECT_EQ(ConnectSlotsTaken("127.0.0.1", busy.Port()), cLxMaxNewConnectsPerSecond);
  PoolAgeIdleEntries("127.0.0.1", closing.Port(), 20000);
  PoolAgeIdleEntries("127.0.0.1", busy.Port(), 20000);
  SweepPool();
}

TEST(LxInetPool, UnreachableOriginsFail) {
  PInet s = InetOpen("");
  InetSetTimeOut(s, TLxTimeOut::lxtShort);
  EXPECT_EQ(InetConnect(s, "no-such-camera.invalid", 80, "", "", cLxInetServiceHttp), nullptr);
  // A closed port refuses at once, and its name is asked again next time (the
  // camera may be back elsewhere); a name that connects is not.
  EXPECT_EQ(InetConnect(s, "127.0.0.1", 1, "", "", cLxInetServiceHttp), nullptr);
  const uint64_t asked = LookupResolutions();
  LookupHost("127.0.0.1");
  EXPECT_EQ(LookupResolutions(), asked + 1);
  LookupHost("127.0.0.1");
  EXPECT_EQ(LookupResolutions(), asked + 1);
  InetCloseHandle(s);
}

// Dropping a connection the pool does not know (a handle's own socket) closes
// it and forgets its number, so that no later close hits a reused descriptor.
TEST(LxInetPool, DroppingAnUnknownSocketForgetsIt) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  PInet h = InetOpen("");
  h->Socket = fds[0];
  DropConnection(h);
  EXPECT_EQ(h->Socket, INVALID_SOCKET);
  char c = 0;
  EXPECT_EQ(recv(fds[1], &c, 1, 0), 0);  // closed on our side
  close(fds[1]);
  InetCloseHandle(h);
}

}  // namespace
