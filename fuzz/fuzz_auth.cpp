// libFuzzer target: the authorization lines built from an origin's or a proxy's
// challenge (the answer head), with the Digest qop choice.
// Invariants: a line is one line (no CR or LF); an origin or proxy that asked for
// Digest (MD5, the algorithm when none is named) never gets Basic; a Digest line answers with one bare qop token and
// never holds the password; a Basic line decodes back to user:password.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "lx/net/LxInet.h"
#include "lx/net/LxInetUtils.h"

namespace {

constexpr std::string_view cPassword = "s3cr3t-pa55";

// The qop value that follows the response hash (echoed fields before it may
// hold anything), up to the next ", " or the end; "<none>" when no qop follows.
std::string_view QopOf(std::string_view line)
{
    constexpr std::string_view mark = ", qop=";
    for (size_t q = line.find(mark); q != std::string_view::npos; q = line.find(mark, q + 1)) {
        if (q < 43 || line.substr(q - 43, 10) != "response=\"" || line[q - 1] != '"') continue;
        const std::string_view hash = line.substr(q - 33, 32);
        if (hash.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
        const std::string_view rest = line.substr(q + mark.size());
        return rest.substr(0, rest.find(", "));
    }
    return "<none>";
}

// A line of the head (any CR or LF ends one) that begins with the challenge
// field and a Digest challenge with a parameter, and no algorithm named anywhere.
bool AsksForDigest(std::string_view head, std::string_view digestMark)
{
    if (FindNoCase(head, "algorithm") != std::string_view::npos) return false;
    for (size_t p = head.find(digestMark); p != std::string_view::npos; p = head.find(digestMark, p + 1)) {
        const size_t next = p + digestMark.size();
        if ((p == 0 || head[p - 1] == '\r' || head[p - 1] == '\n') && next < head.size() &&
            std::isalpha(static_cast<unsigned char>(head[next])))
            return true;
    }
    return false;
}

void CheckLine(const std::string& line, std::string_view head, std::string_view digestMark,
               std::string_view prefix, std::string_view user, bool secretInHead)
{
    LX_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    if (AsksForDigest(head, digestMark)) LX_FUZZ_CHECK(line.starts_with(std::string(prefix) + "Digest "));
    if (line.starts_with(std::string(prefix) + "Digest ")) {
        const std::string_view qop = QopOf(line);
        // None at all for a challenge without qop (RFC 2069 form); empty only with
        // a -sess algorithm, which keeps its cnonce.
        LX_FUZZ_CHECK(qop == "<none>" || qop == "" || qop == "auth" || qop == "auth-int");
        if (!secretInHead) LX_FUZZ_CHECK(line.find(cPassword) == std::string::npos);
    } else if (line.starts_with(std::string(prefix) + "Basic ")) {
        const std::string decoded = DecodeBase64(std::string_view(line).substr(prefix.size() + 6));
        LX_FUZZ_CHECK(decoded == std::string(user) + ":" + std::string(cPassword));
    } else {
        LX_FUZZ_CHECK(line.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PInet h = [] {
        PInet p = InetOpen("");
        p->OriginHost = p->ReceiverHost = "cam.test";
        p->OriginPort = p->ReceiverPort = 80;
        p->Session = "0123456789abcdef0123456789abcdef";
        return p;
    }();
    const std::string head(reinterpret_cast<const char*>(data), size);
    const bool secretInHead = head.find(cPassword) != std::string::npos;
    h->FileName = "/axis-cgi/mjpg/video.cgi?resolution=640x480";
    h->Qwery = "GET";
    h->UserName = "admin";
    h->Password = std::string(cPassword);
    h->ProxyUserName = "proxy-user";
    h->ProxyPassword = std::string(cPassword);
    h->IsDigest = false;
    h->Header = head;
    h->ProxyHeader = head;

    CheckLine(BuildAuthorization(h), head, "WWW-Authenticate: Digest ", "Authorization: ", h->UserName,
              secretInHead);
    CheckLine(BuildAuthorization(h, true), head, "Proxy-Authenticate: Digest ",
              "Proxy-Authorization: ", h->ProxyUserName, secretInHead);
    // A Digest origin stays one: later answers without a challenge get no Basic.
    if (h->IsDigest) {
        h->Header.clear();
        LX_FUZZ_CHECK(BuildAuthorization(h).empty());
    }

    const std::string qop = ChooseDigestQop(head);
    LX_FUZZ_CHECK(qop.empty() || qop == "auth" || qop == "auth-int");
    return 0;
}
