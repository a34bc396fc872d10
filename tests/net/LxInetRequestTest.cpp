// Request and answer texts of the HTTP client, without a network peer where
// none is needed.
#include <gtest/gtest.h>

#include <regex>

#include "NetTestUtil.h"
#include "lx/net/LxInet.h"
#include "lx/net/LxInetPool.h"
#include "lx/net/LxInetUtils.h"

namespace {

// A handle prepared as after InetOpenRequest, without a connection.
struct THandle {
  PInet H = InetOpen("");
  THandle() {
    H->OriginHost = H->ReceiverHost = "parse.test";
    H->OriginPort = H->ReceiverPort = 80;
    H->VersionProtocol = "HTTP/1.1";
    H->Qwery = "GET";
    H->FileName = H->OriginFileName = "/dir/index.html";
  }
  ~THandle() { InetCloseHandle(H); }
};

const char* const cChallengeHead =
    "HTTP/1.1 401 Unauthorized\r\n"
    "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n\r\n";

TEST(LxInetRequest, PlainRequestTextByteForByte) {
  std::string received;
  TTestServer server([&](int fd, TTestServer& sv) {
    std::string head = TTestServer::ReadHead(fd, 5000, &sv);
    if (head.empty()) return;
    std::lock_guard lock(sv.Lock);
    sv.Heads.push_back(head);
  });
  PInet s = InetOpen("");
  InetSetTimeOut(s, TLxTimeOut::lxtHugo);  // two connections at once
  PInet c = InetConnect(s, "127.0.0.1", server.Port(), "", "", cLxInetServiceHttp);
  ASSERT_NE(c, nullptr);
  PInet r = InetOpenRequest(c, "GET", "/mjpg/video.mjpg");
  ASSERT_TRUE(InetSendRequest(r));
  EXPECT_TRUE(std::regex_match(r->Session, std::regex("[0-9a-f]{32}")));
  std::string ip;
  GetLocalIP(ip);
  const std::string expected = "GET /mjpg/video.mjpg HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                               "User-Agent: LYXORA\r\n"
                               "Referer: " + LowerCase(ip) + "\r\n"
                               "Accept: */*;q=0.1\r\n"
                               "Accept-Encoding: identity\r\n"
                               "Accept-Language: ru-RU,ru;q=0.9,en;q=0.8\r\n"
                               "Accept-Charset: windows-1251,utf-8;q=0.7,*;q=0.7\r\n"
                               "Cookie: PHPSESSID=" + r->Session + "\r\n"
                               "Content-Length: 0\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "\r\n";
  EXPECT_EQ(r->req, expected);
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(server.Lock);
      if (!server.Heads.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(server.Lock);
    ASSERT_EQ(server.Heads.size(), 1u);
    EXPECT_EQ(server.Heads[0], expected);
  }
  // Each level closes once; the last close frees the record.
  EXPECT_TRUE(InetCloseHandle(r));
  EXPECT_TRUE(InetCloseHandle(c));
  EXPECT_TRUE(InetCloseHandle(s));
  EXPECT_FALSE(InetCloseHandle(nullptr));
}

TEST(LxInetRequest, KeepAliveAgentAndCredentialLines) {
  THandle t;
  t.H->Agent = "cam-reader/1";
  t.H->isKeepAlive = true;
  t.H->isAuthorize = true;
  t.H->AuthHost = "parse.test";
  t.H->AuthPort = 80;
  t.H->UserName = "admin";
  t.H->Password = "pw";
  const std::string r = BuildHttpRequest(t.H);
  EXPECT_NE(r.find("User-Agent: cam-reader/1\r\n"), std::string::npos);
  EXPECT_NE(r.find("Cookie: PHPSESSID=" + t.H->Session + "\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n"),
            std::string::npos);
  // No challenge seen yet: Basic, the bare credentials token.
  EXPECT_TRUE(r.ends_with("Content-Type: application/x-www-form-urlencoded\r\n"
                          "Authorization: Basic YWRtaW46cHc=\r\n\r\n"));
}

// A path from an address or a redirect cannot split the request line or add
// header lines: blanks, control characters and bytes above 127 are encoded, and
// what is already encoded or legal stays as written.
TEST(LxInetRequest, PathsCannotSplitTheRequest) {
  struct Case {
    std::string Path, Target;
  };
  const Case cases[] = {
      {"/mjpg/video.mjpg?res=1&fps=25", "/mjpg/video.mjpg?res=1&fps=25"},
      {"/snap%20shot.jpg", "/snap%20shot.jpg"},
      {"/live feed.mjpg", "/live%20feed.mjpg"},
      {"/x\r\nX-Injected: 1", "/x%0D%0AX-Injected:%201"},
      {"/kam\xC3\xA9ra", "/kam%C3%A9ra"},
      {"", "/"},
  };
  TTestServer server([](int fd, TTestServer& sv) { TTestServer::ReadHead(fd, 2000, &sv); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    PInet s = InetOpen("");
    PInet h = InetConnect(s, "127.0.0.1", server.Port(), "", "", cLxInetServiceHttp);
    ASSERT_NE(h, nullptr);
    PInet r = InetOpenRequest(h, "GET", c.Path);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->req.substr(0, r->req.find("\r\n")), "GET " + c.Target + " HTTP/1.1");
    EXPECT_EQ(r->req.find("\r\nX-Injected"), std::string::npos);
    InetCloseHandle(r);
    InetCloseHandle(h);
    InetCloseHandle(s);
  }
}

// Credentials go to the server that asked, and only when it is the origin they
// were given for or the user trusts where the origin's redirects lead.
TEST(LxInetRequest, CredentialsOnlyForTheServerThatAskedAtTheOrigin) {
  struct TCase {
    const char* Receiver;
    uint16_t ReceiverPort;
    const char* Asker;
    bool Trust;
    bool Sent;
  };
  const TCase cases[] = {
      {"parse.test", 80, "parse.test", false, true},    // the origin asked
      {"PARSE.test", 80, "parse.test", false, true},    // host names compare without case
      {"parse.test", 8080, "parse.test", false, false}, // another port is another server
      {"other.test", 80, "parse.test", false, false},   // redirected; the origin asked
      {"other.test", 80, "other.test", false, false},   // redirected; the new server asked
      {"other.test", 80, "other.test", true, true},     // ... and the user trusts it
      {"other.test", 80, "parse.test", true, false},    // trusted, but it did not ask
  };
  for (const TCase& c : cases) {
    THandle t;
    t.H->UserName = "admin";
    t.H->Password = "pw";
    t.H->isAuthorize = true;
    t.H->ReceiverHost = c.Receiver;
    t.H->ReceiverPort = c.ReceiverPort;
    t.H->AuthHost = c.Asker;
    t.H->AuthPort = 80;
    t.H->TrustRedirectCredentials = c.Trust;
    const std::string r = BuildHttpRequest(t.H);
    EXPECT_EQ(r.find("Authorization:") != std::string::npos, c.Sent)
        << c.Receiver << ":" << c.ReceiverPort << " asked by " << c.Asker << (c.Trust ? " trusted" : "");
  }
}

TEST(LxInetRequest, DigestLineWithQopList) {
  THandle t;
  t.H->UserName = "Mufasa";
  t.H->Password = "Circle Of Life";
  t.H->Session = "0a4f113b";
  t.H->Header = cChallengeHead;
  // The known answer of RFC 2617 section 3.5: qop auth chosen from the list.
  EXPECT_EQ(BuildAuthorization(t.H),
            "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", cnonce=\"0a4f113b\", "
            "nc=00000001, response=\"6629fae49393a05397450978507c4ef1\", qop=auth, "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(LxInetRequest, DigestLineWithoutQopAndWithAuthInt) {
  THandle t;
  t.H->UserName = "Mufasa";
  t.H->Password = "Circle Of Life";
  t.H->Session = "0a4f113b";
  const std::string ha1 = MD5Hex("Mufasa:testrealm@host.com:Circle Of Life");
  const std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  t.H->Header = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"testrealm@host.com\", nonce=\"" +
                nonce + "\"\r\n\r\n";
  const std::string shortForm = MD5Hex(ha1 + ":" + nonce + ":" + MD5Hex("GET:/dir/index.html"));
  EXPECT_EQ(BuildAuthorization(t.H),
            "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"" + nonce +
                "\", uri=\"/dir/index.html\", response=\"" + shortForm + "\"");

  t.H->Header = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth-int\", "
                "nonce=\"" + nonce + "\"\r\n\r\n";
  const std::string ha2 = MD5Hex("GET:/dir/index.html:" + MD5Hex(""));
  const std::string intForm = MD5Hex(ha1 + ":" + nonce + ":00000001:0a4f113b:auth-int:" + ha2);
  EXPECT_TRUE(BuildAuthorization(t.H).ends_with("response=\"" + intForm + "\", qop=auth-int"));
}

// Servers write the challenge field in any case (Go writes "Www-Authenticate"),
// offer several challenges in lines of their own or in one line, and list the
// Digest algorithms they prefer first. The client answers the first Digest it
// speaks, else Basic, else nothing.
TEST(LxInetRequest, ChallengesInAnyCaseAndNumber) {
  struct TCase {
    const char* Name;
    std::string Challenges; // header lines
    const char* Expected;   // start of the authorization line; "" for none
  };
  const std::string basic = "Authorization: Basic " + EncodeBase64("admin:secret");
  const TCase cases[] = {
      {"Go's field name", "Www-Authenticate: Basic realm=\"cam\"", basic.c_str()},
      {"lower case", "www-authenticate: basic realm=\"cam\"", basic.c_str()},
      {"no blank after the colon", "WWW-Authenticate:Digest realm=\"cam\", nonce=\"n1\"",
       "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"n1\""},
      {"Basic listed first", "WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n2\"",
       "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"n2\""},
      {"two in one line", "WWW-Authenticate: Digest realm=\"a, b\", nonce=\"n3\", Basic realm=\"cam\"",
       "Authorization: Digest username=\"admin\", realm=\"a, b\", nonce=\"n3\""},
      {"a Digest we do not speak",
       "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n4\", algorithm=SHA-512-256\r\nWWW-Authenticate: Basic realm=\"cam\"",
       basic.c_str()},
      {"nothing we can answer", "WWW-Authenticate: Negotiate", ""},
  };
  for (const TCase& c : cases) {
    THandle t;
    t.H->UserName = "admin";
    t.H->Password = "secret";
    t.H->Session = "0a4f113b";
    t.H->Header = "HTTP/1.1 401 Unauthorized\r\n" + c.Challenges + "\r\n\r\n";
    const std::string line = BuildAuthorization(t.H);
    EXPECT_TRUE(line.starts_with(c.Expected) && (*c.Expected || line.empty())) << c.Name << ": " << line;
    EXPECT_EQ(line.find("Basic realm"), std::string::npos) << c.Name << ": " << line;
  }
}

// The known answers of RFC 7616 section 3.9.1, SHA-256 listed first and MD5 alone,
// and the -sess form, whose first hash takes the nonces in.
TEST(LxInetRequest, DigestAlgorithms) {
  const std::string params =
      "realm=\"http-auth@example.org\", qop=\"auth, auth-int\", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
  THandle t;
  t.H->UserName = "Mufasa";
  t.H->Password = "Circle of Life";
  t.H->Session = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  t.H->Header = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest " + params +
                ", algorithm=SHA-256\r\nWWW-Authenticate: Digest " + params + ", algorithm=MD5\r\n\r\n";
  std::string line = BuildAuthorization(t.H);
  EXPECT_NE(line.find("response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", qop=auth, "
                      "algorithm=SHA-256, opaque="),
            std::string::npos)
      << line;

  t.H->Header = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest " + params + ", algorithm=MD5\r\n\r\n";
  line = BuildAuthorization(t.H);
  EXPECT_NE(line.find("response=\"8ca523f5e9506fed4657c9700eebdbec\", qop=auth, algorithm=MD5"), std::string::npos)
      << line;

  t.H->Header = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest " + params + ", algorithm=MD5-sess\r\n\r\n";
  const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const std::string ha1 =
      MD5Hex(MD5Hex("Mufasa:http-auth@example.org:Circle of Life") + ":" + nonce + ":" + t.H->Session);
  const std::string sessForm =
      MD5Hex(ha1 + ":" + nonce + ":00000001:" + t.H->Session + ":auth:" + MD5Hex("GET:/dir/index.html"));
  line = BuildAuthorization(t.H);
  EXPECT_NE(line.find("response=\"" + sessForm + "\", qop=auth, algorithm=MD5-sess"), std::string::npos) << line;
}

// A challenge whose fields hold a bare CR or LF still gives one authorization
// line: nothing of the server's text becomes a line of our request.
TEST(LxInetRequest, ChallengeWithBareLineBreaksGivesOneLine) {
  THandle t;
  t.H->UserName = "admin";
  t.H->Password = "secret";
  t.H->Session = "0a4f113b";
  for (const char* challenge : {"Digest realm=\"cam\", nonce=\"n1\", opaque=\"op\"\rX-Injected: 1",
                                "Digest realm=\"cam\nX-Injected: 1\", nonce=\"n1\"",
                                "Digest nonce=\"n1\", realm=cam\nX-Injected: 1"}) {
    t.H->Header = std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + challenge + "\r\n\r\n";
    const std::string line = BuildAuthorization(t.H);
    EXPECT_TRUE(line.starts_with("Authorization: Digest ")) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_EQ(line.find("X-Injected"), std::string::npos) << line;
  }
}

// The head ends at its first blank line, whichever line ends it uses: a body
// holding the other kind of blank line (as picture bytes may) arrives whole.
TEST(LxInetRequest, TheHeadEndsAtItsFirstBlankLine) {
  struct TCase {
    std::string Head;
    std::string Body;
  };
  const TCase cases[] = {
      {"HTTP/1.1 200 OK\nContent-Length: 12\n\n", "ab\r\n\r\ncd\xff\xd9gh"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n", "ab\n\ncdef"},
  };
  for (const TCase& c : cases) {
    TTestServer server([&](int fd, TTestServer& sv) {
      if (!TTestServer::ReadHead(fd, 5000, &sv).empty()) TTestServer::SendAll(fd, c.Head + c.Body);
    });
    PInet s = InetOpen("");
    PInet h = InetConnect(s, "127.0.0.1", server.Port(), "", "", cLxInetServiceHttp);
    ASSERT_NE(h, nullptr);
    InetOpenRequest(h, "GET", "/");
    ASSERT_TRUE(InetSendRequest(h));
    uint32_t status = 0;
    ASSERT_TRUE(InetQueryInfo(h, cLxInetQueryStatusCode, status));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(h->Header, c.Head);
    std::string body;
    char buf[64];
    uint32_t n = 0;
    while (body.size() < c.Body.size() && InetReadFile(h, buf, sizeof buf, n) && n > 0) body.append(buf, n);
    EXPECT_EQ(body, c.Body);
    InetCloseHandle(h);
    InetCloseHandle(h);
    InetCloseHandle(h);
  }
}

// A body of known length ends at its length however its bytes arrive: with the
// head, or in a later read together with what follows it.
TEST(LxInetRequest, ABodyEndsAtItsContentLength) {
  for (const bool apart : {false, true}) {
    TTestServer server([&](int fd, TTestServer& sv) {
      if (TTestServer::ReadHead(fd, 5000, &sv).empty()) return;
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
      if (!apart) {
        TTestServer::SendAll(fd, head + "bodyEXTRA");
        return;
      }
      TTestServer::SendAll(fd, head);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      TTestServer::SendAll(fd, "bodyEXTRA");
    });
    PInet s = InetOpen("");
    PInet h = InetConnect(s, "127.0.0.1", server.Port(), "", "", cLxInetServiceHttp);
    ASSERT_NE(h, nullptr);
    InetOpenRequest(h, "GET", "/");
    ASSERT_TRUE(InetSendRequest(h));
    uint32_t status = 0;
    ASSERT_TRUE(InetQueryInfo(h, cLxInetQueryStatusCode, status));
    std::string body;
    char buf[64];
    uint32_t n = 0;
    for (int i = 0; i < 10 && InetReadFile(h, buf, sizeof buf, n) && n > 0; ++i) body.append(buf, n);
    EXPECT_EQ(body, "body") << (apart ? "apart" : "with the head");
    InetCloseHandle(h);
    InetCloseHandle(h);
    InetCloseHandle(h);
  }
}

TEST(LxInetRequest, SchemeChoice) {
  THandle t;
  t.H->UserName = "u";
  t.H->Password = "p";
  // Both offered, Basic listed first: Digest answers.
  t.H->Header = std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n") +
                "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n";
  EXPECT_TRUE(BuildAuthorization(t.H).starts_with("Authorization: Digest "));
  // Once the origin asked for Digest, no Basic line goes out before its next challenge.
  t.H->Header.clear();
  EXPECT_EQ(BuildAuthorization(t.H), "");
  t.H->IsDigest = false;
  EXPECT_EQ(BuildAuthorization(t.H), "Authorization: Basic dTpw");
  // A proxy's challenge never draws origin or proxy credentials to the origin.
  t.H->ProxyUserName = "pu";
  t.H->Header = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n";
  EXPECT_EQ(BuildAuthorization(t.H), "");
}

TEST(LxInetRequest, ConnectRequestText) {
  THandle t;
  t.H->ReceiverHost = "Cam.Example";
  t.H->ReceiverPort = 8080;
  EXPECT_EQ(BuildConnectRequest(t.H),
            "CONNECT cam.example:8080 HTTP/1.1\r\nHost: cam.example:8080\r\nUser-Agent: LYXORA\r\n\r\n");
  t.H->ProxyUserName = "pu";
  t.H->ProxyPassword = "pp";
  t.H->ProxyHeader = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n";
  EXPECT_EQ(BuildConnectRequest(t.H),
            "CONNECT cam.example:8080 HTTP/1.1\r\nHost: cam.example:8080\r\nUser-Agent: LYXORA\r\n"
            "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
  t.H->Session = "c";
  t.H->ProxyHeader = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"p\", nonce=\"n\", "
                     "qop=\"auth\"\r\n\r\n";
  const std::string ha1 = MD5Hex("pu:p:pp"), ha2 = MD5Hex("CONNECT:cam.example:8080");
  EXPECT_NE(BuildConnectRequest(t.H).find("Proxy-Authorization: Digest username=\"pu\", realm=\"p\", nonce=\"n\", "
                                          "uri=\"cam.example:8080\", cnonce=\"c\", nc=00000001, response=\"" +
                                          MD5Hex(ha1 + ":n:00000001:c:auth:" + ha2) + "\", qop=auth\r\n"),
            std::string::npos);
}

struct TStatusCase {
  const char* Head;
  uint32_t Status;
  const char* Version;
  bool Close;
};

TEST(LxInetRequest, StatusParsing) {
  const TStatusCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 200, "HTTP/1.1", false},
      {"HTTP/1.0 200 OK\r\n\r\n", 200, "HTTP/1.0", true},
      {"HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n", 404, "HTTP/1.1", true},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", 503, "HTTP/1.1", false},
      // Every code is reported as sent, named or not.
      {"HTTP/1.1 418 I'm a teapot\r\n\r\n", 418, "HTTP/1.1", false},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204, "HTTP/1.1", false},
      {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\n\r\n", 429, "HTTP/1.1", false},
      {"HTTP/1.1 999\r\n\r\n", 999, "HTTP/1.1", false},
      {"HTTP/1.1 099 Low\r\n\r\n", 0, "HTTP/1.1", false},
      {"HTTP/1.1 2000 Long\r\n\r\n", 0, "HTTP/1.1", false},
      {"HTTP/1.1 20x\r\n\r\n", 0, "HTTP/1.1", false},
      {"HTTP/1.1 502 Bad Gateway\r\nVia: HTTP/1.1 200\r\n\r\n", 502, "HTTP/1.1", false},
      {"ICY 200 OK\r\n\r\n", 0, "HTTP/1.1", false},
      {"", 0, "HTTP/1.1", false},
      {"HTTP/0.9 200 OK\r\n\r\n", 200, "HTTP/0.9", true},
  };
  for (const auto& c : cases) {
    THandle t;
    t.H->OriginHost = t.H->ReceiverHost = std::string("status") + std::to_string(&c - cases) + ".test";
    EXPECT_EQ(ParseHttpResponse(t.H, c.Head), c.Status) << c.Head;
    EXPECT_EQ(t.H->VersionProtocol, c.Version) << c.Head;
    EXPECT_EQ(t.H->IsCloseSocket, c.Close) << c.Head;
  }
  THandle t;
  t.H->OriginHost = t.H->ReceiverHost = "auth.test";
  ParseHttpResponse(t.H, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(t.H->ContentLength, 1234u);
  EXPECT_TRUE(t.H->isKeepAlive);
  ParseHttpResponse(t.H, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nconnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(t.H->isKeepAlive); // field names and this token have no case
  ParseHttpResponse(t.H, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n");
  EXPECT_TRUE(t.H->isAuthorize);
  // The host table remembers it for the origin.
  TLxHostInfoView v;
  ASSERT_TRUE(HostInfoSnapshot("auth.test", 80, v));
  EXPECT_TRUE(v.isAuthorize);
}

TEST(LxInetRequest, LocationParsing) {
  THandle t;
  t.H->OriginHost = t.H->ReceiverHost = "loc.test";
  ParseHttpResponse(t.H, "HTTP/1.1 302 Found\r\nLocation: http://other:81/x\r\n\r\n");
  EXPECT_TRUE(t.H->IsLocation);
  EXPECT_EQ(t.H->ReceiverHost, "other");
  EXPECT_EQ(t.H->ReceiverPort, 81);
  EXPECT_EQ(t.H->FileName, "/x");
  // Back to the origin target: not a new target.
  ParseHttpResponse(t.H, "HTTP/1.1 302 Found\r\nLocation: http://loc.test/dir/index.html\r\n\r\n");
  EXPECT_FALSE(t.H->IsLocation);
  // A relative Location stays on the current server.
  ParseHttpResponse(t.H, "HTTP/1.1 302 Found\r\nLocation: /y\r\n\r\n");
  EXPECT_TRUE(t.H->IsLocation);
  EXPECT_EQ(t.H->ReceiverHost, "other");
  EXPECT_EQ(t.H->FileName, "/y");
}

TEST(LxInetRequest, TimeOutClasses) {
  PInet h = InetOpen("");
  EXPECT_EQ(h->WaitRecv, 700u);  // lxtMedium by default
  InetSetTimeOut(h, TLxTimeOut::lxtHugo);
  EXPECT_EQ(h->cOPEN_CONNECT, 2);
  EXPECT_EQ(h->ConnectTimeOut, 8000);
  EXPECT_EQ(h->ConnectTry, 4u);
  EXPECT_EQ(h->WaitSend, 4000u);
  EXPECT_EQ(h->cLXINET_READ_TRY, 10);
  InetSetTimeOut(h, static_cast<TLxTimeOut>(7));
  EXPECT_EQ(h->WaitRecv, 4000u);
  EXPECT_EQ(EnumName(TLxTimeOut::lxtShort), "lxtShort");
  InetCloseHandle(h);
  PInet p = InetOpen("", 0, "proxy.test");
  EXPECT_EQ(p->ProxyHost, "proxy.test");
  EXPECT_EQ(p->ProxyPort, 8080);
  InetCloseHandle(p);
  p = InetOpen("", 0, "proxy.test: 3128");
  EXPECT_EQ(p->ProxyPort, 3128);
  InetCloseHandle(p);
  p = InetOpen("", 0, "[fd00::2]:3128");
  EXPECT_EQ(p->ProxyHost, "[fd00::2]");
  EXPECT_EQ(p->ProxyPort, 3128);
  InetCloseHandle(p);
}

}  // namespace
