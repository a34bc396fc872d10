#include <gtest/gtest.h>

#include <cstring>

#include "lx/net/LxInetChunked.h"
#include "lx/net/LxInetUtils.h"

namespace {

struct TSplitCase {
  const char* Url;
  uint16_t Preset;
  uint16_t Default;
  const char* Host;
  const char* Path;
  uint16_t Port;
};

TEST(LxInetUtils, SplitURLTable) {
  const TSplitCase cases[] = {
      {"http://admin:secret@cam:8080/video.cgi", 9999, 80, "cam", "/video.cgi", 8080},
      {"rtsp://cam", 0, 554, "cam", "", 554},
      {"http://cam/mjpg/video.mjpg", 8081, 80, "cam", "/mjpg/video.mjpg", 8081},
      {"HTTP://Cam:81/a?b=c/d", 0, 80, "Cam", "/a?b=c/d", 81},
      // A port that is no number from 1 to 65535 leaves nothing to contact.
      {"cam:0/x", 0, 80, "", "", 80},
      {"cam:abc/x", 555, 80, "", "", 555},
      {"rtsp://u:p@10.0.0.5:8554/live", 0, 554, "10.0.0.5", "/live", 8554},
      // No other scheme is spoken: an https:// host is never contacted in the clear.
      {"https://cam/x", 0, 80, "", "", 80},
      // "@" and other addresses in the path or query are data.
      {"http://cam/cgi-bin/mail.cgi?to=a@b.c", 0, 80, "cam", "/cgi-bin/mail.cgi?to=a@b.c", 80},
      {"/login?next=http://cam:81/a", 0, 80, "", "/login?next=http://cam:81/a", 80},
      {"http://u:p@ss@cam:81/x", 0, 80, "cam", "/x", 81},  // the last "@" of the authority
      // IPv6 literals keep their brackets; their colons are not the port's.
      {"http://[::1]:8080/video", 0, 80, "[::1]", "/video", 8080},
      {"rtsp://admin:pw@[fe80::1%25eth0]/live", 0, 554, "[fe80::1%25eth0]", "/live", 554},
      {"http://[2001:db8::5]/x", 81, 80, "[2001:db8::5]", "/x", 81},
      {"http://[2001:db8::5]:/x", 0, 80, "[2001:db8::5]", "/x", 80},
  };
  for (const auto& c : cases) {
    std::string host = "stale", path = "stale";
    uint16_t port = c.Preset;
    SplitURL(c.Url, &host, &path, c.Default, port);
    EXPECT_EQ(host, c.Host) << c.Url;
    EXPECT_EQ(path, c.Path) << c.Url;
    EXPECT_EQ(port, c.Port) << c.Url;
  }
}

TEST(LxInetUtils, SplitHostPort) {
  std::string host = "cam:0";
  uint16_t port = 0;
  EXPECT_TRUE(SplitHostPort(host, port, 80));
  EXPECT_EQ(host, "cam");
  EXPECT_EQ(port, 80);
  host = "cam:8554";
  port = 0;
  EXPECT_TRUE(SplitHostPort(host, port, 554));
  EXPECT_EQ(port, 8554);
  host = "cam";
  port = 81;
  EXPECT_FALSE(SplitHostPort(host, port, 80));
  EXPECT_EQ(port, 81);
  host = "[::1]:8554";
  port = 0;
  EXPECT_TRUE(SplitHostPort(host, port, 554));
  EXPECT_EQ(host, "[::1]");
  EXPECT_EQ(port, 8554);
  host = "[::1]";
  EXPECT_FALSE(SplitHostPort(host, port, 554));
  EXPECT_EQ(host, "[::1]");
}

TEST(LxInetUtils, AddressHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"::1", "[::1]"},          {"fe80::1%eth0", "[fe80::1%25eth0]"}, {"[::1]", "[::1]"},
      {"cam:8080", "cam:8080"},  {"10.0.0.5", "10.0.0.5"},            {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AddressHost(in), out) << in;
}

TEST(LxInetUtils, Base64AndMd5KnownAnswers) {
  // RFC 4648 section 10 and RFC 1321 appendix A.5.
  const std::pair<const char*, const char*> b64[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (auto [in, out] : b64) {
    EXPECT_EQ(EncodeBase64(in), out);
    EXPECT_EQ(DecodeBase64(out), in);
  }
  EXPECT_EQ(EncodeBase64(std::string("\xff\x00\x80", 3)), "/wCA");
  EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  const std::string a = RandomHex(16), b = RandomHex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(LxInetUtils, HeaderValuesAndParams) {
  const std::string head = "HTTP/1.1 200 OK\r\ncontent-length: 1234\r\nLocation: http://x/y\r\n\r\n";
  EXPECT_EQ(GetHeaderValue(head, "Content-Length"), "1234");
  EXPECT_EQ(GetHeaderValue(head, "Location:"), "http://x/y");
  EXPECT_EQ(GetHeaderValue(head, "Missing"), "");
  EXPECT_EQ(GetHeaderValue("Content-Length: 5", "Content-Length"), "");  // no line end

  const std::string ch = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", qop=\"auth,auth-int\"\r\n"
                         "X-Other: a,b\r\n\r\n";
  EXPECT_EQ(GetHeaderParam(ch, "nonce"), "\"abc\"");
  EXPECT_EQ(Unquote(GetHeaderParam(ch, "nonce")), "abc");
  // A quoted list stays whole; the last parameter ends at its own line end.
  EXPECT_EQ(GetHeaderParam(ch, "qop"), "\"auth,auth-int\"");
  EXPECT_EQ(GetHeaderParam(ch, "realm"), "\"cam\"");
  EXPECT_EQ(Unquote("\""), "\"");
  EXPECT_EQ(Unquote("\"\""), "");
  EXPECT_EQ(Unquote("x\""), "x\"");
}

// A bare CR or LF ends a value as CR LF does, so that what follows it (another
// field a server slipped in) never reaches a request built from the value.
TEST(LxInetUtils, ValuesEndAtABareLineBreak) {
  struct TCase {
    const char* Text;
    const char* Name;
    bool Param;
    const char* Value;
  };
  const TCase cases[] = {
      {"Session: 12;timeout=60\nX-Injected: 1\r\n", "Session", false, "12;timeout=60"},
      {"Session: 12\rX-Injected: 1\r\n", "Session", false, "12"},
      {"HTTP/1.0 200 OK\nContent-Length: 7\n\n", "Content-Length", false, "7"},
      {"m=video 0 RTP/AVP 26\na=control:track1\n", "a=control", false, "track1"},
      {"WWW-Authenticate: Digest nonce=\"n\", opaque=\"ab\"\rX-Injected: 1\r\n", "opaque", true, "\"ab\""},
      {"WWW-Authenticate: Digest realm=\"a\nX-Injected: 1\", nonce=\"n\"\r\n", "realm", true, "\"a"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Param ? GetHeaderParam(c.Text, c.Name) : GetHeaderValue(c.Text, c.Name), c.Value) << c.Text;
  }
}

TEST(LxInetUtils, DigestQopChoice) {
  EXPECT_EQ(ChooseDigestQop("\"auth,auth-int\""), "auth");
  EXPECT_EQ(ChooseDigestQop("\"auth-int, auth\""), "auth");
  EXPECT_EQ(ChooseDigestQop("\"auth-int\""), "auth-int");
  EXPECT_EQ(ChooseDigestQop("auth"), "auth");
  EXPECT_EQ(ChooseDigestQop(""), "");
  EXPECT_EQ(ChooseDigestQop("\"token\""), "");
}

TEST(LxInetUtils, UrlEncoding) {
  EXPECT_EQ(EncodeURL("a b&c"), "a+b%26c");
  EXPECT_EQ(EncodeURL("x:y/z"), "x:y/z");
  EXPECT_EQ(EncodeURL("\xc3\xa9"), "%E9");        // U+00E9: one code unit below 256
  EXPECT_EQ(EncodeURL("\xd0\x96"), "%D0%96");     // U+0416: its UTF-8 bytes, not a short code
  EXPECT_NE(EncodeURL("\xd0\x96"), EncodeURL("\xc5\x86"));  // U+0416 and U+0146 stay apart
  EXPECT_EQ(EncodeURL("\xf0\x9f\x98\x80"), "%F0%9F%98%80");  // beyond the 16-bit range
  EXPECT_EQ(DecodeURL("a+b%26c%2f%zz"), "a b&c/%zz");
  EXPECT_EQ(EncodeURLQuery("http://h/p?usr=a b&pwd=x"), "http://h/p?usr%3Da+b%26pwd%3Dx");
  EXPECT_EQ(EncodeURLQuery("/p?x=1"), "/p?x=1");
  // The whole query is encoded, however long.
  EXPECT_EQ(EncodeURLQuery("http://h/p?" + std::string(12000, 'a') + "&"), "http://h/p?" + std::string(12000, 'a') + "%26");
  EXPECT_EQ(MaskURLPassword("rtsp://admin:secret@cam:554/live"), "rtsp://admin:***@cam:554/live");
  EXPECT_EQ(MaskURLPassword("http://cam/a@b"), "http://cam/a@b");
  EXPECT_EQ(MaskURLPassword("http://user@cam/"), "http://user@cam/");
}

// Chunked decoding: every way of cutting the input between reads gives the
// same bytes.
TEST(LxInetChunked, DecodesAcrossEverySplit) {
  const std::string data = "picture-bytes\r\n-with-crlf-inside\xff\xd8\xff\xd9";
  std::string coded;
  for (size_t off = 0; off < data.size(); off += 7) {
    const size_t n = std::min<size_t>(7, data.size() - off);
    char line[16];
    std::snprintf(line, sizeof(line), "%zX;ext=1\r\n", n);
    coded += line + data.substr(off, n) + "\r\n";
  }
  coded += "0\r\nTrailer: x\r\n\r\nNEXT";
  for (size_t cut = 0; cut <= coded.size(); ++cut) {
    TLxChunkedDecoder d;
    std::vector<uint8_t> out;
    const auto* p = reinterpret_cast<const uint8_t*>(coded.data());
    size_t used = d.Feed(p, cut, out);
    used += d.Feed(p + cut, coded.size() - cut, out);
    ASSERT_TRUE(d.Done()) << cut;
    EXPECT_EQ(std::string(out.begin(), out.end()), data) << cut;
    EXPECT_EQ(coded.substr(used), "NEXT") << cut;
  }
}

TEST(LxInetChunked, RejectsBadFraming) {
  const char* bad[] = {"x\r\n", "\r\n", "5\r\nabcdeX", "1234567890abcdef0\r\n", "5\rX"};
  for (const char* b : bad) {
    TLxChunkedDecoder d;
    std::vector<uint8_t> out;
    d.Feed(reinterpret_cast<const uint8_t*>(b), std::strlen(b), out);
    EXPECT_TRUE(d.Failed()) << b;
  }
  // An endless extension is cut off at the line bound.
  TLxChunkedDecoder d;
  std::vector<uint8_t> out;
  std::string ext = "5;" + std::string(TLxChunkedDecoder::cMaxLine + 10, 'a');
  d.Feed(reinterpret_cast<const uint8_t*>(ext.data()), ext.size(), out);
  EXPECT_TRUE(d.Failed());
}

}  // namespace
