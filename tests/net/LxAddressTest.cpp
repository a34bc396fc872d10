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
