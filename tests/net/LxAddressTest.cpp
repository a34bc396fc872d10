// Addresses as users type them: the authority found one way for playing and
// for masking, credentials decoded by RFC 3986, passwords never shown.
#include "lx/net/LxAddress.h"
#include "lx/net/LxInetUtils.h"

#include <gtest/gtest.h>

namespace {

struct TAddressCase {
  const char* Url;
  const char* User;
  const char* Password;  // decoded
  const char* Host;
  uint16_t Port;
  const char* Path;
  const char* Masked;
};

// Each address: its credentials, what the client connects to, and what is shown.
TEST(LxAddress, CredentialsHostAndMaskAgree) {
  const TAddressCase cases[] = {
      {"http://admin:secret@cam:81/mjpg", "admin", "secret", "cam", 81, "/mjpg", "http://admin:***@cam:81/mjpg"},
      {"http://admin:pa/ss@cam/x", "admin", "pa/ss", "cam", 80, "/x", "http://admin:***@cam/x"},
      {"rtsp://u:p@ss@cam:554/live", "u", "p@ss", "cam", 554, "/live", "rtsp://u:***@cam:554/live"},
      {"http://u:p#q@cam/", "u", "p#q", "cam", 80, "/", "http://u:***@cam/"},
      {"http://u:a:b@cam/", "u", "a:b", "cam", 80, "/", "http://u:***@cam/"},
      {"http://u:x/y@z@cam:82/v", "u", "x/y@z", "cam", 82, "/v", "http://u:***@cam:82/v"},
      // Percent-decoding by RFC 3986 only: "+" stays "+".
      {"http://u:a+b%2Fc%40d@cam/", "u", "a+b/c@d", "cam", 80, "/", "http://u:***@cam/"},
      // "@" in a path or a query is data, and a port is no password.
      {"http://cam:8080/snap/a@b.jpg", "", "", "cam", 8080, "/snap/a@b.jpg", "http://cam:8080/snap/a@b.jpg"},
      {"http://cam/cgi?mail=a@b.c", "", "", "cam", 80, "/cgi?mail=a@b.c", "http://cam/cgi?mail=a@b.c"},
      {"http://user@cam/", "user", "", "cam", 80, "/", "http://user@cam/"},
      // An IPv6 literal's colons are neither a port's nor a password's.
      {"http://[fd00::5]/snap/a@b.jpg", "", "", "[fd00::5]", 80, "/snap/a@b.jpg", "http://[fd00::5]/snap/a@b.jpg"},
      {"http://[fd00::5]:81/a@b", "", "", "[fd00::5]", 81, "/a@b", "http://[fd00::5]:81/a@b"},
      {"rtsp://u:p/w@[fe80::1%25eth0]:554/live", "u", "p/w", "[fe80::1%25eth0]", 554, "/live",
       "rtsp://u:***@[fe80::1%25eth0]:554/live"},
  };
  for (const TAddressCase& c : cases) {
    SCOPED_TRACE(c.Url);
    std::string user, password;
    AddressCredentials(c.Url, user, password);
    EXPECT_EQ(user, c.User);
    EXPECT_EQ(password, c.Password);
    std::string host, path;
    uint16_t port = 0;
    SplitURL(c.Url, &host, &path, std::string_view(c.Url).starts_with("rtsp") ? 554 : 80, port);
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(MaskURLPassword(c.Url), c.Masked);
    EXPECT_EQ(StripUserInfo(c.Url).find('@' + std::string(c.Host)), std::string::npos);
  }
}

// Passwords in queries and the camera's own password wherever it appears in
// one; several addresses in one log line.
TEST(LxAddress, QueriesAndLogLinesAreMasked) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://cam/videostream.cgi?user=admin&pwd=s3cret&res=1", "",
       "http://cam/videostream.cgi?user=admin&pwd=***&res=1"},
      {"http://cam/v.cgi?usr=a&PWD=s3cret", "", "http://cam/v.cgi?usr=a&PWD=***"},
      {"http://cam/v.cgi?u=a&p=s3cret", "", "http://cam/v.cgi?u=a&p=***"},
      {"http://cam/v.cgi?account=a&token=s3cret", "s3cret", "http://cam/v.cgi?account=a&token=***"},
      {"http://cam/v.cgi?k=pa%2Fss", "pa/ss", "http://cam/v.cgi?k=***"},
      {"Opening 'rtsp://u:pa/ss@10.0.0.5:554/x' for reading; retry http://a:b@h/y", "",
       "Opening 'rtsp://u:***@10.0.0.5:554/x' for reading; retry http://a:***@h/y"},
      {"admin:s3cret@cam/x", "", "admin:***@cam/x"},
      {"nothing to hide here", "", "nothing to hide here"},
  };
  for (const auto& [in, password, out] : cases) {
    EXPECT_EQ(MaskAddressesInText(in, password), out) << in;
    if (*password) {
      EXPECT_EQ(MaskAddressesInText(in, password).find(password), std::string::npos);
    }
  }
}

}  // namespace

// A host and port that cannot be used as written are named, never replaced by
// the scheme's default port.
TEST(LxAddress, AuthorityProblemsAreNamed) {
  struct Case {
    const char* Url;
    const char* Problem;  // empty: usable
  };
  const Case cases[] = {
      {"http://cam/x", ""},
      {"http://cam:8080/x", ""},
      {"http://cam:/x", ""},  // an empty port is the scheme's own
      {"rtsp://user:p:w@cam:554/live", ""},
      {"http://user:pass@[::1]:8080/x", ""},
      {"http://[fe80::1%25eth0]/x", ""},
      {"cam:65535/x", ""},
      {"http://cam:99999/x", "the address's port \"99999\" is not a number from 1 to 65535"},
      {"http://cam:0/x", "the address's port \"0\" is not a number from 1 to 65535"},
      {"rtsp://cam:abc/x", "the address's port \"abc\" is not a number from 1 to 65535"},
      {"rtsp://cam:8O80", "the address's port \"8O80\" is not a number from 1 to 65535"},
      {"http://cam:000080/x", ""},
      {"http://[::1/x", "the address's host \"[::1\" lacks its closing \"]\""},
      {"http://[::1]8080/x", "the address's host \"[::1]8080\" has text after its \"]\""},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressAuthorityProblem(c.Url), c.Problem) << c.Url;
}

// Every scheme the program plays, split once into the parts every road composes
// its own address from; composing gives back an address with the same parts.
TEST(LxAddress, ParsedPartsAndComposedAddress) {
  struct Case {
    const char* Text;
    const char* Scheme;
    const char* User;
    const char* Password;
    const char* Host;
    uint16_t Port;
    const char* Path;
    const char* Query;
    const char* Composed;
  };
  const Case cases[] = {
      {"http://admin:secret@cam:81/mjpg", "http", "admin", "secret", "cam", 81, "/mjpg", "",
       "http://admin:secret@cam:81/mjpg"},
      {"HTTPS://u:p@ss@127.0.0.2:8443/x", "https", "u", "p@ss", "127.0.0.2", 8443, "/x", "",
       "https://u:p%40ss@127.0.0.2:8443/x"},
      {"rtsp://u:a/b:c#d@[::1]:8554/live?x=1", "rtsp", "u", "a/b:c#d", "::1", 8554, "/live", "x=1",
       "rtsp://u:a%2Fb%3Ac%23d@[::1]:8554/live?x=1"},
      {"rtsps://[fe80::1%25eth0]/s", "rtsps", "", "", "fe80::1%eth0", 0, "/s", "", "rtsps://[fe80::1%25eth0]/s"},
      {"rtmp://127.0.0.1:1935/live/demo", "rtmp", "", "", "127.0.0.1", 1935, "/live/demo", "",
       "rtmp://127.0.0.1:1935/live/demo"},
      {"rtmps://u:%2B+%25@live.example/app/key", "rtmps", "u", "++%", "live.example", 0, "/app/key", "",
       "rtmps://u:%2B%2B%25@live.example/app/key"},
      {"srt://127.0.0.1:9000?mode=caller&passphrase=abc", "srt", "", "", "127.0.0.1", 9000, "",
       "mode=caller&passphrase=abc", "srt://127.0.0.1:9000?mode=caller&passphrase=abc"},
      {"lx://:s3cret@[::1]:7777", "lx", "", "s3cret", "::1", 7777, "", "", "lx://:s3cret@[::1]:7777"},
      {"axis://admin:pw@192.0.2.10:8080", "axis", "admin", "pw", "192.0.2.10", 8080, "", "",
       "axis://admin:pw@192.0.2.10:8080"},
      {"http://u:p\xC3\xA4ss@cam/", "http", "u", "p\xC3\xA4ss", "cam", 0, "/", "", "http://u:p%C3%A4ss@cam/"},
      // An "@" in the query names no host.
      {"http://127.0.0.2/v?mail=a@127.0.0.3:47300/y", "http", "", "", "127.0.0.2", 0, "/v",
       "mail=a@127.0.0.3:47300/y", "http://127.0.0.2/v?mail=a@127.0.0.3:47300/y"},
      // Local sources have no authority: all after the scheme is their path.
      {"file:/tmp/a@b.mp4", "file", "", "", "", 0, "/tmp/a@b.mp4", "", "file:/tmp/a@b.mp4"},
      {"desktop:0,0,640,480", "desktop", "", "", "", 0, "0,0,640,480", "", "desktop:0,0,640,480"},
      {"v4l2:/dev/video0", "v4l2", "", "", "", 0, "/dev/video0", "", "v4l2:/dev/video0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TLxUrl url;
    std::string error;
    ASSERT_TRUE(ParseUrl(c.Text, url, error)) << error;
    EXPECT_EQ(url.Scheme, c.Scheme);
    EXPECT_EQ(url.User, c.User);
    EXPECT_EQ(url.Password, c.Password);
    EXPECT_EQ(url.Host, c.Host);
    EXPECT_EQ(url.Port, c.Port);
    EXPECT_EQ(url.Path, c.Path);
    EXPECT_EQ(url.Query, c.Query);
    EXPECT_EQ(ComposeUrl(url), c.Composed);
    TLxUrl again;
    ASSERT_TRUE(ParseUrl(ComposeUrl(url), again, error));
    EXPECT_EQ(again.Password, url.Password);
    EXPECT_EQ(again.Host, url.Host);
    ASSERT_TRUE(ParseUrl(ComposeUrl(url, false), again, error));
    EXPECT_FALSE(again.HasUserInfo);
    EXPECT_EQ(again.Host, url.Host);
  }
}

TEST(LxAddress, UnusableHostsAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://::1:8080/x", "the address's host \"::1:8080\" is an IPv6 address without its brackets"},
      {"http://[::g]/x", "the address's host \"[::g]\" is no IPv6 address"},
      {"http://[::1%25a b]/x", "the address's IPv6 zone \"%25a b\" is not a name"},
      {"http://ca m/x", "the address's host \"ca m\" holds characters no host name has"},
      {"rtsp://cam\\evil/x", "the address's host \"cam\\evil\" holds characters no host name has"},
  };
  for (const auto& [text, problem] : cases) {
    TLxUrl url;
    std::string error;
    EXPECT_FALSE(ParseUrl(text, url, error)) << text;
    EXPECT_EQ(error, problem) << text;
  }
}

// The command line's HOST[:PORT]: IPv6 literals with and without brackets.
TEST(LxAddress, HostAndPortOfTheCommandLine) {
  struct Case {
    const char* Text;
    bool Ok;
    const char* Host;
    uint16_t Port;  // 99 when the text has none
  };
  const Case cases[] = {
      {"cam", true, "cam", 99},          {"cam:8080", true, "cam", 8080},
      {"::1", true, "::1", 99},          {"[::1]", true, "::1", 99},
      {"[::1]:8080", true, "::1", 8080}, {"0.0.0.0:7777", true, "0.0.0.0", 7777},
      {"fe80::1%eth0", true, "fe80::1%eth0", 99},
      {"", false, "", 0},                {":8080", false, "", 0},
      {"cam:0", false, "", 0},           {"cam:65536", false, "", 0},
      {"[::1", false, "", 0},            {"cam:x", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host, error;
    uint16_t port = 99;
    EXPECT_EQ(ParseHostAndPort(c.Text, host, port, error), c.Ok) << c.Text;
    if (!c.Ok) {
      EXPECT_FALSE(error.empty()) << c.Text;
      continue;
    }
    EXPECT_EQ(host, c.Host) << c.Text;
    EXPECT_EQ(port, c.Port) << c.Text;
  }
}
