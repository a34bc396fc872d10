/*
 * Drives the socket helpers against a scripted loopback server: timed connect, timed receive,
 * skipping an HTTP request head, select and close. A handler plays the peer on its own thread
 * while the test connects and checks what the helper returns. The server closes a connection as
 * soon as its handler returns, so the sleeps at the end of handlers keep the peer open while the
 * client reads. The client owner is declared after the server and so goes first; the server's
 * destructor then waits for the handlers.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "NetTestUtil.h"
#include "lx/core/LxType.h"
#include "lx/net/LxSocket.h"
#include "lx/net/LxSocketUtil.h"

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connected client socket to a test server.
TLxSocketOwner Connect(uint16_t port) {
  TLxSocketOwner s(SockCreate(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback(port);
  // EXPECT, because ASSERT needs a function returning void. A failed connect is reported, yet the
  // test goes on with the unconnected socket.
  EXPECT_TRUE(ConnectWithTimeOut(s.Get(), a, 2000));
  return s;
}

TEST(LxSocket, FillReceiveJoinsPieces) {
  TTestServer server([](int fd, TTestServer&) {
    TTestServer::SendAll(fd, "0123456789");
    // The pause makes the data arrive as 10 and then 6 bytes, so a result of 16 needs a second
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TTestServer::SendAll(fd, "abcdef");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  TLxSocketOwner s = Connect(server.Port());
  char buf[16];
  TSocket fd = s.Get();
  EXPECT_EQ(RecvWithTimeOut(fd, buf, 16, true, 2000), 16);
  EXPECT_EQ(std::string(buf, 16), "0123456789abcdef");
}

TEST(LxSocket, ReceiveWithoutFillReturnsFirstData) {
  TTestServer server([](int fd, TTestServer&) {
    TTestServer::SendAll(fd, "0123456789");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  TLxSocketOwner s = Connect(server.Port());
  char buf[16];
  TSocket fd = s.Get();
  // The buffer has room for 6 more bytes, but without fill the first piece ends the call.
  EXPECT_EQ(RecvWithTimeOut(fd, buf, 16, false, 2000), 10);
}

TEST(LxSocket, PeerClosedReturnsZeroAfterTimeOut) {
  // The handler returns at once, which closes the connection without sending a byte.
  TTestServer server([](int, TTestServer&) {});
  TLxSocketOwner s = Connect(server.Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char buf[4];
  TSocket fd = s.Get();
  const uint32_t start = GetTick();
  EXPECT_EQ(RecvWithTimeOut(fd, buf, 4, true, 200), 0);
  EXPECT_GE(GetTick() - start, 200u);
}

TEST(LxSocket, ReceiveStopsOnAbort) {
  // Stays open and silent until the server's destructor sets the stop flag, so neither data nor a
  // close can end the receive.
  TTestServer server([](int, TTestServer& sv) {
    while (!sv.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  TLxSocketOwner s = Connect(server.Port());
  std::atomic<bool> abort{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    abort = true;
  });
  char buf[4];
  TSocket fd = s.Get();
  const uint32_t start = GetTick();
  EXPECT_EQ(RecvWithTimeOut(fd, buf, 4, true, 10000, &abort), 0);
  // Far below the 10 s limit: the flag, set after about 100 ms, ended the wait.
  EXPECT_LT(GetTick() - start, 2000u);
  t.join();
}

TEST(LxSocket, SkipHttpRequestHeader) {
  {
    TLxByteStream st;
    const std::string text = "GET /x HTTP/1.1\r\nHost: a\r\n\r\nDATA";
    st.Append(text.data(), text.size());
    // With no valid socket the head has to come from the stream alone.
    EXPECT_TRUE(SkipHttpRequestHeader(INVALID_SOCKET, st, true, nullptr, 100));
    // Stops right behind the blank line, with the 4 bytes of DATA unread.
    EXPECT_EQ(st.Position, text.size() - 4);
  }
  {
    TLxByteStream st;
    const std::string text = "PUT /x HTTP/1.1\r\n\r\nDATA";
    st.Append(text.data(), text.size());
    EXPECT_FALSE(SkipHttpRequestHeader(INVALID_SOCKET, st, true, nullptr, 100));
    // A refused method leaves position and content untouched.
    EXPECT_EQ(st.Position, 0u);
    EXPECT_EQ(st.Size(), text.size());
  }
  // The rest of the head arrives byte by byte from the socket; a read that
  // brings nothing leaves the stream as it was and ends the skip.
  TTestServer server([](int fd, TTestServer&) {
    TTestServer::SendAll(fd, "Host: a\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  TLxSocketOwner s = Connect(server.Port());
  TLxByteStream st;
  const std::string start = "POST /x HTTP/1.1\r\n";
  st.Append(start.data(), start.size());
  TLxByteStream dump;
  EXPECT_TRUE(SkipHttpRequestHeader(s.Get(), st, false, &dump, 1000));
  EXPECT_EQ(st.Position, st.Size());
  // The dump holds what came from the socket, not the request line that was already buffered.
  EXPECT_EQ(std::string(dump.Data.begin(), dump.Data.end()), "Host: a\r\n\r\n");

  TTestServer silent([](int fd, TTestServer&) {
    TTestServer::SendAll(fd, "Host");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  TLxSocketOwner s2 = Connect(silent.Port());
  TLxByteStream st2;
  st2.Append(start.data(), start.size());
  EXPECT_FALSE(SkipHttpRequestHeader(s2.Get(), st2, false, nullptr, 100));
  EXPECT_EQ(std::string(st2.Data.begin(), st2.Data.end()), start + "Host");
  EXPECT_EQ(st2.Position, 0u);
}

TEST(LxSocket, SelectListsAndClose) {
  TTestServer server([](int fd, TTestServer&) {
    TTestServer::SendAll(fd, "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  TLxSocketOwner s = Connect(server.Port());
  std::vector<TSocket> readList = {s.Get()};
  EXPECT_EQ(SelectLists(&readList, nullptr, nullptr, 2000), 1);
  ASSERT_EQ(readList.size(), 1u);
  std::vector<TSocket> many(65, s.Get());
  // The byte was not read, so the socket is still readable; a list of 65 entries gives 0 and is
  // emptied all the same.
  EXPECT_EQ(SelectLists(&many, nullptr, nullptr, 10), 0);
  EXPECT_TRUE(many.empty());

  TSocket none = INVALID_SOCKET;
  SockClose(none);
  EXPECT_EQ(none, INVALID_SOCKET);
  TSocket fd = SockCreate(AF_INET, SOCK_STREAM, 0);
  SockClose(fd);
  EXPECT_EQ(fd, INVALID_SOCKET);
  // 2500 ms splits into 2 s and 500000 µs.
  EXPECT_EQ(MsToTimeVal(2500).tv_sec, 2);
  EXPECT_EQ(MsToTimeVal(2500).tv_usec, 500000);
}

TEST(LxSocket, TimedConnectToClosedPortFails) {
  // A port that was just free: nothing listens there.
  TSocket probe = SockCreate(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose; getsockname writes the chosen port back into a, which then
  // serves as the connect target.
  sockaddr_in a = Loopback(0);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  SockClose(probe);
  TLxSocketOwner s(SockCreate(AF_INET, SOCK_STREAM, 0));
  EXPECT_FALSE(ConnectWithTimeOut(s.Get(), a, 1000));
}

}  // namespace
