// libFuzzer target: address splitting, percent coding and password masking.
// From the input it builds an address out of legal pieces (RFC 3986: scheme,
// user, password, host or IPv6 literal, port, path with query) and checks that splitting gives
// the pieces back and that both masking routines hide the password and keep the
// rest of the authority; then it treats the rest of the input as arbitrary text.
#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "lx/codec/LxFFMpeg.h"
#include "lx/net/LxAddress.h"
#include "lx/net/LxInetUtils.h"

namespace {

constexpr std::string_view cUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr std::string_view cSubDelims = "!$&'()*+,;=";

// A text of up to max characters drawn from the allowed set.
std::string Piece(FuzzedDataProvider& in, std::string_view allowed, size_t max)
{
    std::string s;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
    for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i)
        s += allowed[in.ConsumeIntegralInRange<size_t>(0, allowed.size() - 1)];
    return s;
}

void CheckBuiltAddress(FuzzedDataProvider& in)
{
    const std::string scheme = in.ConsumeBool() ? "http://" : "rtsp://";
    const std::string userChars = std::string(cUnreserved) + std::string(cSubDelims) + "%";
    const std::string user = Piece(in, userChars, 12);
    const std::string password = Piece(in, userChars + ":", 16);
    const bool withPassword = in.ConsumeBool();
    std::string host = Piece(in, cUnreserved, 20);
    if (host.empty()) host = "cam";
    // An IPv6 literal (RFC 3986 IP-literal, with an RFC 6874 zone): its colons
    // are not the port's.
    if (in.ConsumeBool()) {
        in6_addr a{};
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof a);
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(&a));
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &a, text, sizeof text);
        const std::string zone = in.ConsumeBool() ? Piece(in, cUnreserved, 6) : std::string();
        host = "[" + std::string(text) + (zone.empty() ? std::string() : "%25" + zone) + "]";
    }
    const uint16_t port = in.ConsumeIntegral<uint16_t>();
    const bool withPort = in.ConsumeBool();
    std::string userInfo;
    if (!user.empty() || withPassword) userInfo = user + (withPassword ? ":" + password : "") + "@";
    // A path holds pchars, "/" and a query after "?" that may hold anything legal.
    // Passwords are typed into addresses unescaped, so an "@" in the path of an
    // address with user-info reads either way: then only the query has one.
    const std::string pchars = std::string(cUnreserved) + std::string(cSubDelims) + ":/%";
    std::string path = "/" + Piece(in, userInfo.empty() ? pchars + "@" : pchars, 40);
    if (in.ConsumeBool()) path += "?" + Piece(in, pchars + "@?", 30);

    const std::string authority = host + (withPort ? ":" + std::to_string(port) : "");
    const std::string url = scheme + userInfo + authority + path;

    std::string gotHost, gotPath;
    uint16_t gotPort = 0;
    SplitURL(url, &gotHost, &gotPath, 8080, gotPort);
    // Port 0 is no port a road can use: nothing is contacted then.
    const bool usable = !(withPort && port == 0);
    LX_FUZZ_CHECK_TEXT(gotHost == (usable ? host : std::string()), url);
    LX_FUZZ_CHECK_TEXT(gotPath == (usable ? path : std::string()), url);
    LX_FUZZ_CHECK_TEXT(gotPort == (withPort && port != 0 ? port : 8080), url);
    // Built of legal pieces, the authority is usable as written, port 0 aside.
    LX_FUZZ_CHECK_TEXT(AddressAuthorityProblem(url).empty() == !(withPort && port == 0), url);

    // Both masking routines hide the password of the user-info and keep the rest
    // of the authority; what they do to the query is theirs to decide. An empty
    // password may stay as it is.
    const bool secretElsewhere =
        password.empty() || (user + authority + path).find(password) != std::string::npos;
    for (const std::string& masked : {MaskURLPassword(url), MaskAddressesInText(url)}) {
        if (withPassword) {
            LX_FUZZ_CHECK_TEXT(masked.starts_with(scheme + user + ":***@" + authority) ||
                                   (password.empty() && masked.starts_with(scheme + userInfo + authority)),
                               url + " -> " + masked);
            // Past the fixed user-info prefix; a password of "*" may match the mask itself.
            const size_t from = (scheme + user + ":***@" + authority).size();
            if (!secretElsewhere && password.find('*') == std::string::npos)
                LX_FUZZ_CHECK_TEXT(masked.find(password, from) == std::string::npos, url);
        } else {
            LX_FUZZ_CHECK_TEXT(masked.starts_with(scheme + userInfo + authority), url + " -> " + masked);
        }
    }
}

bool IsAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// A colon in a host part that is not inside a leading IPv6 literal (brackets
// with nothing or a port behind them).
bool ColonOutsideLiteral(std::string_view host)
{
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        if (close != std::string_view::npos && (close + 1 == host.size() || host[close + 1] == ':'))
            host.remove_prefix(close + 1);
    }
    return host.find(':') != std::string_view::npos;
}

void CheckText(const std::string& text)
{
    const std::string encoded = EncodeURL(text);
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            LX_FUZZ_CHECK(i + 2 < encoded.size() && IsHex(encoded[i + 1]) && IsHex(encoded[i + 2]));
            i += 2;
        } else {
            LX_FUZZ_CHECK(c == '+' || std::string_view("_*-./\\:").find(c) != std::string_view::npos ||
                          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        }
    }
    if (IsAscii(text)) LX_FUZZ_CHECK(DecodeURL(encoded) == text);
    LX_FUZZ_CHECK(DecodeURL(text).size() <= text.size());

    std::string host, path;
    uint16_t port = 0;
    SplitURL(text, &host, &path, 554, port);
    const std::string problem = AddressAuthorityProblem(text);
    LX_FUZZ_CHECK(problem.empty() || problem.starts_with("the address's "));
    // A request target holds printable ASCII only and decodes back to the path.
    const std::string target = RequestTarget(text);
    for (const char c : target)
        LX_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f);
    LX_FUZZ_CHECK(DecodeUserInfo(target) == DecodeUserInfo(text));
    LX_FUZZ_CHECK_TEXT(host.find('/') == std::string::npos && !ColonOutsideLiteral(host), text + " -> " + host);
    LX_FUZZ_CHECK(path.empty() || path[0] == '/');
    LX_FUZZ_CHECK(port != 0);

    std::string hostPort = text;
    uint16_t port2 = 0;
    const bool colon = SplitHostPort(hostPort, port2, 80);
    LX_FUZZ_CHECK(colon || hostPort == text);
    LX_FUZZ_CHECK(!ColonOutsideLiteral(hostPort) && text.starts_with(hostPort) && port2 != 0);
    if (!ColonOutsideLiteral(text)) LX_FUZZ_CHECK(!colon);

    // Masking what is masked changes nothing more.
    const std::string masked = MaskURLPassword(text);
    LX_FUZZ_CHECK_TEXT(MaskURLPassword(masked) == masked, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    CheckBuiltAddress(in);
    CheckText(in.ConsumeRemainingBytesAsString());
    return 0;
}
