// The RTSP client against a scripted responder and the GStreamer RTSP server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "NetTestUtil.h"
#include "lx/net/LxInetRtsp.h"
#include "lx/net/LxInetUtils.h"

namespace {

const char* const cSdp =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";

// The camera's check of a Digest answer (RFC 2617 without qop) for user
// "user", password "pw", realm "cam", nonce "n" and the request's own address.
bool Authorized(const std::string& head, const std::string& method) {
  // The line end closes the last parameter for GetHeaderParam.
  const std::string line = GetHeaderValue(head, "Authorization") + "\r\n";
  const std::string uri = head.substr(head.find(' ') + 1, head.find(" RTSP/") - head.find(' ') - 1);
  const std::string expected = MD5Hex(MD5Hex("user:cam:pw") + ":n:" + MD5Hex(method + ":" + uri));
  // The challenge offers no qop: RFC 2617 forbids cnonce and qop in the answer,
  // and cameras' parsers stumble on them.
  return line.starts_with("Digest ") && Unquote(GetHeaderParam(line, "uri")) == uri &&
         Unquote(GetHeaderParam(line, "response")) == expected && line.find("cnonce") == std::string::npos &&
         line.find("qop") == std::string::npos && line.find("nc=") == std::string::npos;
}

// Answers RTSP requests like a small camera; the description's body comes in
// a write of its own after the head. Paths under /locked answer 401 until the
// request carries the right Digest answer.
struct TResponder {
  std::string Sdp = cSdp;
  TTestServer Server;
  TResponder()
      : Server([this](int fd, TTestServer& sv) {
          while (true) {
            const std::string head = TTestServer::ReadHead(fd, 10000, &sv);
            if (head.empty()) return;
            {
              std::lock_guard lock(sv.Lock);
              sv.Heads.push_back(head);
            }
            const std::string cseq = "CSeq: " + GetHeaderValue(head, "CSeq") + "\r\n";
            const std::string method = head.substr(0, head.find(' '));
            if (head.find("/locked") != std::string::npos && method != "OPTIONS" && !Authorized(head, method)) {
              TTestServer::SendAll(fd, "RTSP/1.0 401 Unauthorized\r\n" + cseq +
                                           "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"\r\n\r\n");
            } else if (method == "DESCRIBE") {
              TTestServer::SendAll(fd, "RTSP/1.0 200 OK\r\n" + cseq + "Content-Base: rtsp://127.0.0.1:" +
                                           std::to_string(sv.Port()) + "/live/\r\nContent-Type: application/sdp\r\n"
                                           "Content-Length: " + std::to_string(Sdp.size()) + "\r\n\r\n");
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              TTestServer::SendAll(fd, Sdp);
            } else if (method == "SETUP") {
              TTestServer::SendAll(fd, "RTSP/1.0 200 OK\r\n" + cseq + "Session: 12345678;timeout=60\r\n"
                                       "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971\r\n\r\n");
            } else if (method == "OPTIONS" || method == "PLAY" || method == "TEARDOWN") {
              TTestServer::SendAll(fd, "RTSP/1.0 200 OK\r\n" + cseq + "Session: 12345678\r\n\r\n");
            } else {
              TTestServer::SendAll(fd, "RTSP/1.0 501 Not Implemented\r\n" + cseq + "\r\n");
            }
          }
        }) {}
  std::vector<std::string> Heads() {
    std::lock_guard lock(Server.Lock);
    return Server.Heads;
  }
};

// The GStreamer RTSP server at /test on a free port; with credentials
// ("user:password") it asks for Digest.
struct TGStreamerRtsp {
  uint16_t Port = FreeLoopbackPort();
  TChildProcess Server;
  TGStreamerRtsp(const std::string& launch, const std::string& credentials = "")
      : Server(Args(launch, credentials)) {}
  std::vector<std::string> Args(const std::string& launch, const std::string& credentials) const {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(LX_NET_TEST_DIR) + "/../support/rtsp_server.py",
                                     std::to_string(Port), "/test", launch};
    if (!credentials.empty()) args.push_back(credentials);
    return args;
  }
  // Waits up to 10 s for it to answer a probe (a 401 counts).
  bool Up() {
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(Port) + "/test";
    for (int i = 0; i < 100 && Server.Started() && !Server.Exited(); ++i) {
      if (RtspProbe("", url, "", 0, TLxTimeOut::lxtShort, "")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST(LxInetRtsp, RequestsAndAnswersWithAResponder) {
  TResponder cam;
  const std::string port = std::to_string(cam.Server.Port());
  PInet s = InetOpen("");
  PInet c = RtspConnect(s, "127.0.0.1", cam.Server.Port(), "pw", "user", "/live");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->URL, "rtsp://127.0.0.1:" + port + "/live");
  ASSERT_TRUE(RtspRequest(c, "OPTIONS"));
  ASSERT_TRUE(RtspRequest(c, "DESCRIBE"));
  ASSERT_EQ(c->ChannelCount, 2);
  EXPECT_EQ(c->ChannelRTSP[0].TypeMedia, "video");
  EXPECT_EQ(c->ChannelRTSP[0].Control, "trackID=1");
  EXPECT_EQ(c->ChannelRTSP[1].TypeMedia, "audio");
  EXPECT_EQ(c->ContentBase, "rtsp://127.0.0.1:" + port + "/live/");
  c->CurChannel = 0;
  c->ChannelRTSP[0].ClientPort = 5000;
  ASSERT_TRUE(RtspRequest(c, "SETUP"));
  EXPECT_EQ(c->ChannelRTSP[0].Transport, "RTP/AVP");
  EXPECT_EQ(c->ChannelRTSP[0].ClientPort, 5000);
  EXPECT_EQ(c->ChannelRTSP[0].ServerPort, 6970);
  EXPECT_EQ(c->SessionNum, "12345678;timeout=60");
  ASSERT_TRUE(RtspRequest(c, "PLAY"));
  ASSERT_TRUE(RtspRequest(c, "TEARDOWN"));
  EXPECT_FALSE(RtspRequest(c, "GET_PARAMETER"));  // 501 fails the request
  // A second description appends its channels.
  ASSERT_TRUE(RtspRequest(c, "DESCRIBE"));
  EXPECT_EQ(c->ChannelCount, 4);
  EXPECT_GE(c->ChannelRTSP.size(), 4u);

  const auto heads = cam.Heads();
  ASSERT_EQ(heads.size(), 7u);
  const std::string base = "rtsp://127.0.0.1:" + port + "/live/";
  EXPECT_EQ(heads[0], "OPTIONS rtsp://127.0.0.1:" + port + "/live RTSP/1.0\r\nCSeq: 1\r\n"
                      "User-Agent: LYXORA\r\n\r\n");
  EXPECT_EQ(heads[1], "DESCRIBE rtsp://127.0.0.1:" + port + "/live RTSP/1.0\r\nCSeq: 2\r\n"
                      "Accept: application/sdp\r\nUser-Agent: LYXORA\r\n\r\n");
  EXPECT_EQ(heads[2], "SETUP " + base + "trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
                      "Transport: RTP/AVP;unicast;client_port=5000-5001\r\nUser-Agent: LYXORA\r\n\r\n");
  EXPECT_EQ(heads[3], "PLAY " + base + " RTSP/1.0\r\nCSeq: 4\r\nSession: 12345678;timeout=60\r\n"
                      "Range: npt=0.000-\r\nUser-Agent: LYXORA\r\n\r\n");
  EXPECT_EQ(heads[4], "TEARDOWN " + base + " RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678\r\n"
                      "Range: npt=0.000-\r\nUser-Agent: LYXORA\r\n\r\n");
  // A camera that asks nothing gets no credentials, in no form.
  for (const std::string& head : heads) {
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
    EXPECT_EQ(head.find("pw"), std::string::npos) << head;
  }
  // One connection served every request.
  EXPECT_EQ(cam.Server.Accepted(), 4);  // four opened at once with lxtMedium
  InetCloseHandle(c);
  InetCloseHandle(s);
}

// A camera that asks is answered with Digest for each request's own method
// and address, once per challenge; the password never travels in a request.
TEST(LxInetRtsp, ChallengesAreAnsweredAndPasswordsStayOffTheWire) {
  TResponder cam;
  PInet s = InetOpen("");
  PInet c = RtspConnect(s, "127.0.0.1", cam.Server.Port(), "pw", "user", "/locked");
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(RtspRequest(c, "OPTIONS"));
  ASSERT_TRUE(RtspRequest(c, "DESCRIBE"));
  EXPECT_EQ(c->LastStatus, 200u);
  EXPECT_EQ(c->ChannelCount, 2);
  c->CurChannel = 0;
  c->ChannelRTSP[0].ClientPort = 5000;
  ASSERT_TRUE(RtspRequest(c, "SETUP"));
  EXPECT_EQ(c->LastStatus, 200u);
  const auto heads = cam.Heads();
  ASSERT_EQ(heads.size(), 4u);  // OPTIONS, DESCRIBE refused, DESCRIBE, SETUP answered at once
  EXPECT_TRUE(Authorized(heads[2], "DESCRIBE")) << heads[2];
  EXPECT_TRUE(Authorized(heads[3], "SETUP"));
  for (const std::string& head : heads) EXPECT_EQ(head.find("pw"), std::string::npos) << head;
  InetCloseHandle(c);

  // Wrong credentials: one answer per request, then the 401 stands.
  c = RtspConnect(s, "127.0.0.1", cam.Server.Port(), "wrong", "user", "/locked");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(RtspRequest(c, "DESCRIBE"));
  EXPECT_EQ(c->LastStatus, 401u);
  EXPECT_EQ(cam.Heads().size(), heads.size() + 2);
  InetCloseHandle(c);
  InetCloseHandle(s);
}

// The path cannot split the request line or add header lines.
TEST(LxInetRtsp, PathsCannotSplitTheRequest) {
  TResponder cam;
  const std::string port = std::to_string(cam.Server.Port());
  PInet s = InetOpen("");
  PInet c = RtspConnect(s, "127.0.0.1", cam.Server.Port(), "", "", "/live ch1\r\nX-Injected: 1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->URL, "rtsp://127.0.0.1:" + port + "/live%20ch1%0D%0AX-Injected:%201");
  ASSERT_TRUE(RtspRequest(c, "OPTIONS"));
  const auto heads = cam.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("OPTIONS " + c->URL + " RTSP/1.0\r\n")) << heads[0];
  EXPECT_EQ(heads[0].find("\r\nX-Injected"), std::string::npos);
  InetCloseHandle(c);
  InetCloseHandle(s);
}

TEST(LxInetRtsp, UnauthorizedCountsAsPresent) {
  TResponder cam;
  EXPECT_TRUE(RtspProbe("", "rtsp://127.0.0.1/locked", "", cam.Server.Port(), TLxTimeOut::lxtShort, ""));
  EXPECT_TRUE(RtspProbe("", "rtsp://127.0.0.1:" + std::to_string(cam.Server.Port()) + "/live", "", 0,
                        TLxTimeOut::lxtShort, ""));
  EXPECT_FALSE(RtspProbe("", "rtsp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x", "", 0,
                         TLxTimeOut::lxtShort, ""));
  EXPECT_FALSE(RtspProbe("", "", "", 0, TLxTimeOut::lxtShort, ""));
}

TEST(LxInetRtsp, ChannelCountIsBounded) {
  TResponder cam;
  cam.Sdp.clear();
  for (int i = 0; i < cLxRtspMaxChannels + 1; ++i) cam.Sdp += "m=video 0 RTP/AVP 96\r\na=control:t" + std::to_string(i) + "\r\n";
  PInet s = InetOpen("");
  PInet c = RtspConnect(s, "127.0.0.1", cam.Server.Port(), "", "", "/live");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(RtspRequest(c, "DESCRIBE"));
  EXPECT_EQ(c->ChannelCount, 0);
  InetCloseHandle(c);
  InetCloseHandle(s);
}

TEST(LxInetRtsp, ParsingPieces) {
  PInet h = InetOpen("");
  h->VersionProtocol = "RTSP/1.0";
  h->Qwery = "DESCRIBE";
  EXPECT_TRUE(ParseSdpMedia(h, "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:rtsp://cam/abs?stream=0\r\n"));
  ASSERT_EQ(h->ChannelCount, 1);
  // An absolute control address is used as it is.
  h->Qwery = "SETUP";
  h->CurChannel = 0;
  h->ContentBase = "rtsp://cam/base/";
  EXPECT_TRUE(BuildRtspRequest(h).starts_with("SETUP rtsp://cam/abs?stream=0 RTSP/1.0\r\nCSeq: 1\r\n"));
  h->CurChannel = -1;
  EXPECT_TRUE(BuildRtspRequest(h).starts_with("SETUP rtsp://cam/base/ RTSP/1.0\r\nCSeq: 2\r\n"));
  h->CurChannel = 0;
  ParseTransport(h, "RTSP/1.0 200 OK\r\nSession: abc\r\nTransport: RTP/AVP/UDP;unicast;client_port=4588;"
                    "server_port=6256-6257\r\n\r\n");
  EXPECT_EQ(h->ChannelRTSP[0].Transport, "RTP/AVP/UDP");
  EXPECT_EQ(h->ChannelRTSP[0].ClientPort, 4588);
  EXPECT_EQ(h->ChannelRTSP[0].ServerPort, 6256);
  EXPECT_EQ(h->SessionNum, "abc");
  h->Qwery = "OPTIONS";
  EXPECT_EQ(ParseRtspResponse(h, "RTSP/1.0 400 Bad Request\r\n\r\n"), 400u);
  EXPECT_EQ(ParseRtspResponse(h, "RTSP/1.0 454 Session Not Found\r\n\r\n"), 454u);  // as sent
  EXPECT_EQ(ParseRtspResponse(h, "RTSP/1.1 200 OK\r\n\r\n"), 0u);  // the version held before counts
  EXPECT_EQ(h->VersionProtocol, "RTSP/1.1");
  InetCloseHandle(h);
}

TEST(LxInetRtsp, GStreamerServer) {
  TGStreamerRtsp server("( videotestsrc is-live=true ! video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! "
                        "jpegenc ! rtpjpegpay name=pay0 pt=26 )");
  ASSERT_TRUE(server.Up()) << "the GStreamer RTSP server did not answer";
  const uint16_t port = server.Port;

  PInet s = InetOpen("feedtoggle-test");
  PInet c = RtspConnect(s, "127.0.0.1", port, "pw", "viewer", "/test");
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(RtspRequest(c, "OPTIONS"));
  EXPECT_NE(c->req.find("OPTIONS rtsp://127.0.0.1:" + std::to_string(port) + "/test RTSP/1.0\r\nCSeq: 1\r\n"),
            std::string::npos);
  ASSERT_TRUE(RtspRequest(c, "DESCRIBE"));
  EXPECT_NE(c->req.find("DESCRIBE rtsp://127.0.0.1:"), std::string::npos);
  EXPECT_EQ(c->req.find("pw"), std::string::npos);  // the server asked for nothing
  EXPECT_NE(c->req.find("CSeq: 2\r\n"), std::string::npos);
  ASSERT_EQ(c->ChannelCount, 1);
  EXPECT_EQ(c->ChannelRTSP[0].TypeMedia, "video");
  EXPECT_FALSE(c->ChannelRTSP[0].Control.empty());
  EXPECT_FALSE(c->ContentBase.empty());
  c->CurChannel = 0;
  const int clientPort = (FreeLoopbackPort() & ~1) | 0;
  c->ChannelRTSP[0].ClientPort = clientPort;
  ASSERT_TRUE(RtspRequest(c, "SETUP"));
  EXPECT_EQ(c->req.find("viewer:pw"), std::string::npos);
  EXPECT_EQ(c->ChannelRTSP[0].Transport, "RTP/AVP");
  EXPECT_EQ(c->ChannelRTSP[0].ClientPort, clientPort);
  EXPECT_GT(c->ChannelRTSP[0].ServerPort, 0);
  EXPECT_FALSE(c->SessionNum.empty());
  ASSERT_TRUE(RtspRequest(c, "PLAY"));
  EXPECT_EQ(c->req.find("viewer:pw"), std::string::npos);
  EXPECT_TRUE(RtspRequest(c, "TEARDOWN"));
  InetCloseHandle(c);
  InetCloseHandle(s);
}

// A real server that wants Digest: the session is described with the right
// credentials and refused with wrong ones; the password never travels.
TEST(LxInetRtsp, GStreamerServerWithDigest) {
  TGStreamerRtsp server("( videotestsrc is-live=true ! jpegenc ! rtpjpegpay name=pay0 pt=26 )", "viewer:s3cret");
  ASSERT_TRUE(server.Up()) << "the GStreamer RTSP server did not answer";
  const uint16_t port = server.Port;
  const std::string at = "127.0.0.1:" + std::to_string(port);

  // Unless the answer is 200, ErrorText names the cause as the camera gave it.
  struct Case {
    const char* User;
    const char* Password;
    const char* Path;
    uint32_t Status;
    std::string Error;
  };
  const Case cases[] = {
      {"viewer", "s3cret", "/test", 200, ""},
      {"viewer", "wrong", "/test", 401, "credentials refused by " + at + " (RTSP 401 Unauthorized)"},
      {"", "", "/test", 401, "the camera wants a user name and password (RTSP 401 Unauthorized)"},
      {"viewer", "s3cret", "/nothing", 404, "RTSP 404 Not Found from " + at + " to DESCRIBE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.User) + ":" + k.Password + k.Path);
    PInet s = InetOpen("feedtoggle-test");
    PInet c = RtspConnect(s, "127.0.0.1", port, k.Password, k.User, k.Path);
    ASSERT_NE(c, nullptr);
    const bool answered = k.Status == 200 || k.Status == 401;
    EXPECT_EQ(RtspRequest(c, "DESCRIBE"), answered);
    EXPECT_EQ(c->LastStatus, k.Status);
    EXPECT_EQ(c->ErrorText, k.Error);
    EXPECT_EQ(c->ChannelCount, k.Status == 200 ? 1 : 0);
    if (*k.User && answered) {
      EXPECT_NE(c->req.find("Authorization: Digest username=\"viewer\""), std::string::npos);
      EXPECT_EQ(c->req.find(k.Password), std::string::npos);
    }
    InetCloseHandle(c);
    InetCloseHandle(s);
  }
}

// A request that fails says why and whom it asked; the camera's words come
// without control characters.
TEST(LxInetRtsp, FailuresNameTheCause) {
  struct Case {
    const char* Answer;  // nullptr: the camera closes the connection unanswered
    const char* Error;   // after "127.0.0.1:PORT" is put for "@"
  };
  const Case cases[] = {
      {nullptr, "no RTSP answer to OPTIONS from @"},
      {"HTTP/1.1 400 Bad Request\r\n\r\n", "not an RTSP answer from @ to OPTIONS"},
      {"RTSP/1.0 454 Session Not Found\r\nCSeq: 1\r\n\r\n", "RTSP 454 Session Not Found from @ to OPTIONS"},
      {"RTSP/1.0 503 Busy\x1b[2J\r\nCSeq: 1\r\n\r\n", "RTSP 503 Busy [2J from @ to OPTIONS"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Error);
    TTestServer cam([&](int fd, TTestServer& sv) {
      if (TTestServer::ReadHead(fd, 5000, &sv).empty() || !k.Answer) return;
      TTestServer::SendAll(fd, k.Answer);
      TTestServer::ReadHead(fd, 5000, &sv);
    });
    std::string expected = k.Error;
    const std::string at = "127.0.0.1:" + std::to_string(cam.Port());
    expected.replace(expected.find('@'), 1, at);
    PInet s = InetOpen("");
    PInet c = RtspConnect(s, "127.0.0.1", cam.Port(), "", "", "/x");
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(RtspRequest(c, "OPTIONS"));
    EXPECT_EQ(c->ErrorText, expected);
    InetCloseHandle(c);
    InetCloseHandle(s);
  }
}

}  // namespace
