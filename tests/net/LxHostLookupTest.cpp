// The host-name cache: both address families, answers asked again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lx/net/LxHostLookup.h"
#include "lx/net/LxSocket.h"

namespace {

TEST(LxHostLookup, FailuresAreCachedToo) {
  const size_t before = LookupCacheSize();
  EXPECT_EQ(LookupHost("no-such-host.invalid"), 0u);
  EXPECT_EQ(LookupCacheSize(), before + 1);
  EXPECT_EQ(LookupHost("no-such-host.invalid"), 0u);
  EXPECT_EQ(LookupCacheSize(), before + 1);
  EXPECT_EQ(LookupHost("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ResolveHost("localhost"), htonl(INADDR_LOOPBACK));
  std::string ip = "unchanged";
  GetLocalIP(ip);
  EXPECT_NE(ip, "unchanged");
}

// The cache asks again: a name that did not resolve after a short while (it
// may have been asked before the network was up), any name whose address
// failed to connect; in between it answers, and a crowd asking a new name at
// once makes one resolution.
TEST(LxHostLookup, AnswersAreAskedAgain) {
  const std::string missing = "no-such-host-yet.invalid";
  const uint64_t asked = LookupResolutions();
  std::vector<std::thread> crowd;
  for (int i = 0; i < 8; ++i) crowd.emplace_back([&] { EXPECT_EQ(LookupHost(missing), 0u); });
  for (auto& t : crowd) t.join();
  EXPECT_EQ(LookupResolutions(), asked + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(cLxLookupRetryMs + 100));
  EXPECT_EQ(LookupHost(missing), 0u);
  EXPECT_EQ(LookupResolutions(), asked + 2);

  EXPECT_EQ(LookupHost("127.0.0.9"), htonl(0x7F000009));
  EXPECT_EQ(LookupHost("127.0.0.9"), htonl(0x7F000009));
  EXPECT_EQ(LookupResolutions(), asked + 3);
  ForgetHostAddress("127.0.0.9");
  EXPECT_EQ(LookupHost("127.0.0.9"), htonl(0x7F000009));
  EXPECT_EQ(LookupResolutions(), asked + 4);
}

TEST(LxHostLookup, HostAddressesOfBothFamilies) {
  TLxSockAddress a;
  ASSERT_TRUE(LookupHostAddress("127.0.0.1", 8080, a));
  ASSERT_EQ(a.Family(), AF_INET);
  EXPECT_EQ(a.Length, sizeof(sockaddr_in));
  EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(a.Get())->sin_port, htons(8080));
  for (const char* v6 : {"[::1]", "::1"}) {
    SCOPED_TRACE(v6);
    ASSERT_TRUE(LookupHostAddress(v6, 554, a));
    ASSERT_EQ(a.Family(), AF_INET6);
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a.Get());
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr));
    EXPECT_EQ(a6->sin6_port, htons(554));
  }
  // A link-local address names its interface as an address writes it.
  ASSERT_TRUE(LookupHostAddress("[fe80::1%25lo]", 80, a));
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(a.Get())->sin6_scope_id, if_nametoindex("lo"));
  // The IPv4 lookup keeps its meaning; a bracketed name is never looked up.
  EXPECT_EQ(LookupHost("[::1]"), 0u);
  EXPECT_FALSE(LookupHostAddress("[localhost]", 80, a));
  EXPECT_FALSE(a.Valid());
  EXPECT_FALSE(LookupHostAddress("no-such-host.invalid", 80, a));
  // The same peer gives the same key whatever the spelling; ports tell apart.
  TLxSockAddress b, c;
  ASSERT_TRUE(LookupHostAddress("::1", 80, b));
  ASSERT_TRUE(LookupHostAddress("[::1]", 80, c));
  EXPECT_EQ(b.Key(), c.Key());
  ASSERT_TRUE(LookupHostAddress("[::1]", 81, c));
  EXPECT_NE(b.Key(), c.Key());
}

}  // namespace
