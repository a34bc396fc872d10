/*
 * Text helpers for the network clients: case folding and searching, number parsing, splitting of
 * addresses, Base64, digests and random hex through OpenSSL, header lookup and URL escaping. The
 * functions keep no state between calls, and many build on others here, as ChooseDigestQop does on
 * SplitTokenList, Unquote and Trim. Failure shows as an empty string, npos or false, so a caller
 * that must tell an empty result from a failed one has to check its input first.
 */
#include "lx/net/LxInetUtils.h"

#include "lx/net/LxAddress.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// Folds ASCII letters alone, whatever the locale, so bytes of UTF-8 sequences pass unchanged.
char LowerChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Two lower-case digits per byte, high half first: 0x0f gives "0f".
std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

} // namespace

std::string LowerCase(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        c = LowerChar(c);
    return s;
}

std::string UpperCase(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        c = UpperChar(c);
    return s;
}

// Compares ASCII letters without case and returns the offset in text, not relative to from. An
// empty what matches at from, as long as from is not past the end.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from)
{
    if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < what.size()) return std::string_view::npos;
    for (size_t i = from; i + what.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < what.size() && LowerChar(text[i + k]) == LowerChar(what[k]))
            ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

// Strips control characters as well as spaces. The unsigned cast matters: where char is signed,
// bytes from 0x80 up would compare as negative and be cut off too.
std::string Trim(std::string_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

// The whole trimmed text must be one decimal number within lo and hi: "80x" fails because parsing
// stops before the end, and a number too big for long long fails through ec. On failure value
// keeps its old content.
bool ParseInt(std::string_view text, long long& value, long long lo, long long hi)
{
    std::string t = Trim(text);
    if (t.empty()) return false;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    // from_chars does not accept a leading plus, so it is skipped here.
    if (*b == '+') ++b;
    long long v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || v < lo || v > hi) return false;
    value = v;
    return true;
}

// The colon before a host part's port: an IPv6 literal's own colons sit in
// brackets (RFC 3986).
static size_t PortColon(std::string_view host)
{
    // In "[::1]:554" the bracket closes at 4 and the result is 5; "[::1]" has no port and gives
    // npos.
    const size_t close = host.starts_with('[') ? host.find(']') : std::string_view::npos;
    if (close == std::string_view::npos) return host.find(':');
    if (close + 1 == host.size()) return std::string_view::npos;
    // Anything but a port behind the brackets: no literal, read as any host.
    return host[close + 1] == ':' ? close + 1 : host.find(':');
}

// The port is both input and output: one in the URL wins, then the caller's value, and defaultPort
// applies when both are 0. Either output pointer may be null.
void SplitURL(std::string_view url, std::string* host, std::string* path, uint16_t defaultPort,
              uint16_t& port)
{
    // Cleared first, so a text that fails to parse or has another scheme leaves both empty;
    // callers detect the failure by the empty host.
    if (host) host->clear();
    if (path) path->clear();
    // Without "scheme://" the text is an authority and a path, as settings and
    // relative redirects hold one.
    TLxUrl u;
    std::string problem;
    bool parsed = ParseUrl(url, u, problem);
    if (!u.HasAuthority) parsed = ParseUrl("x://" + std::string(url), u, problem);
    // The built-in clients speak plain HTTP and RTSP: another scheme's host (an
    // https:// one, say) is never contacted in the clear.
    const bool spoken = u.Scheme == "http" || u.Scheme == "rtsp" || u.Scheme == "x";
    if (parsed && spoken) {
        if (u.Port != 0) port = u.Port;
        if (host) {
            // Copying just Host and IPv6 keeps the port out of the host text; it is returned
            // through port instead.
            TLxUrl hostOnly;
            hostOnly.Host = u.Host;
            hostOnly.IPv6 = u.IPv6;
            *host = UrlHostPort(hostOnly);
        }
        if (path) {
            // A query without a path asks for the root ("/?a=1"), as a request line needs.
            const bool tail = u.HasQuery || u.HasFragment;
            *path = (u.Path.empty() && tail ? std::string("/") : u.Path) + (u.HasQuery ? "?" + u.Query : "") +
                    (u.HasFragment ? "#" + u.Fragment : "");
        }
    }
    // Runs after a failed parse too, so port gets a value even when host is empty.
    if (port == 0) port = defaultPort;
}

// Cuts the port off host and returns whether a port colon was there, even if what followed was no
// valid port. "cam:8080" gives "cam" and 8080, while "cam:abc" gives "cam" and defaultPort.
// Without a colon a port other than 0 is kept, so a repeated call changes nothing.
bool SplitHostPort(std::string& host, uint16_t& port, uint16_t defaultPort)
{
    size_t colon = PortColon(host);
    const bool had = colon != std::string::npos;
    if (had) {
        long long v = 0;
        port = ParseInt(std::string_view(host).substr(colon + 1), v, 0, 65535) ? static_cast<uint16_t>(v) : 0;
        host.erase(colon);
    }
    if (port == 0) port = defaultPort;
    return had;
}

std::string AddressHost(std::string_view host)
{
    // Two colons or more mark a bare IPv6 literal; "cam:554" has one and stays as it is, as does
    // text already in brackets.
    if (host.empty() || host.front() == '[' || std::count(host.begin(), host.end(), ':') < 2)
        return std::string(host);
    std::string out = "[";
    // A zone's percent sign has to be escaped inside a URL: "::1%lo" becomes "[::1%25lo]".
    for (char c : host)
        out += c == '%' ? std::string("%25") : std::string(1, c);
    return out + "]";
}

std::string EncodeBase64(std::string_view text)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. Five bytes need 4 * 2 + 1 = 9, and the resize below drops the NUL,
    // leaving 8.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

// Returns the decoded bytes, or an empty string when the trimmed length is no multiple of 4 or
// OpenSSL rejects the text. For "YWI=" the decoder reports 3 bytes, one of them padding, so 2
// remain: "ab".
std::string DecodeBase64(std::string_view text)
{
    std::string t = Trim(text);
    if (t.empty() || t.size() % 4 != 0) return {};
    std::string out(t.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    if (n < 0) return {};
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (t.ends_with("=="))
        len -= 2;
    else if (t.ends_with("="))
        len -= 1;
    out.resize(len);
    return out;
}

// 32 hex digits, or empty when OpenSSL does not provide MD5, as in a restricted configuration.
std::string MD5Hex(std::string_view text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
    return Hex(md, len);
}

// 64 hex digits; EVP_MAX_MD_SIZE holds the result of any digest OpenSSL has.
std::string SHA256Hex(std::string_view text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
    return Hex(md, len);
}

// The result has twice as many characters as bytes asked for. It is empty when the generator
// fails, so a caller that needs randomness must check for that.
std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> b(bytes);
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
    return Hex(b.data(), b.size());
}

// Returns the trimmed rest of the line after the first match of name, compared without case. Pass
// name without its colon, since one character after it is skipped: "CSeq" in "CSeq: 3" followed by
// a line end gives "3". SDP attributes such as "a=control" are read the same way.
std::string GetHeaderValue(std::string_view text, std::string_view name)
{
    size_t pos = FindNoCase(text, name);
    if (pos == std::string_view::npos) return {};
    size_t start = pos + name.size() + 1;
    if (start > text.size()) return {};
    // A bare CR or LF ends the value too: what follows must never reach a request.
    size_t end = text.find_first_of("\r\n", start);
    // A value counts once its line has ended; text that stops before a CR or LF gives an empty
    // result.
    if (end == std::string_view::npos) return {};
    return Trim(text.substr(start, end - start));
}

// Like GetHeaderValue, but the value also ends at a comma outside quotes, which suits the
// parameter lists of challenges. In qop="auth,auth-int", nonce="x" the name qop yields
// "auth,auth-int" with its quotes, which Unquote or SplitTokenList takes off.
std::string GetHeaderParam(std::string_view text, std::string_view name)
{
    size_t pos = FindNoCase(text, name);
    if (pos == std::string_view::npos) return {};
    size_t start = pos + name.size() + 1;
    if (start > text.size()) return {};
    bool quoted = false;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') return Trim(text.substr(start, i - start));
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            return Trim(text.substr(start, i - start));
    }
    return {};
}

// Takes off one surrounding pair and leaves backslash escapes inside as they are. The size check
// keeps a lone quote character from counting as both ends.
std::string Unquote(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

std::vector<std::string> SplitTokenList(std::string_view list)
{
    std::string s = Unquote(Trim(list));
    std::vector<std::string> out;
    size_t b = 0;
    // The last item sets b to s.size() + 1, which ends the loop; empty items, as in "a,,b", are
    // dropped.
    while (b <= s.size()) {
        size_t e = s.find(',', b);
        if (e == std::string::npos) e = s.size();
        std::string tok = LowerCase(Trim(std::string_view(s).substr(b, e - b)));
        if (!tok.empty()) out.push_back(tok);
        b = e + 1;
    }
    return out;
}

// Prefers "auth" over "auth-int" whatever their order in the list, and returns empty when neither
// is offered. The tokens arrive in lower case and unquoted, so plain comparison is enough.
std::string ChooseDigestQop(std::string_view qopParam)
{
    auto toks = SplitTokenList(qopParam);
    if (std::find(toks.begin(), toks.end(), "auth") != toks.end()) return "auth";
    if (std::find(toks.begin(), toks.end(), "auth-int") != toks.end()) return "auth-int";
    return {};
}

// Escapes by character, not by byte: U+00E9, stored as C3 A9, becomes "%E9", while U+20AC, stored
// as E2 82 AC, becomes "%E2%82%AC". Spaces turn into "+".
std::string EncodeURL(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    auto hex = [&](unsigned v) {
        out.push_back('%');
        out.push_back(digits[(v >> 4) & 15]);
        out.push_back(digits[v & 15]);
    };
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of the UTF-8 sequence at i (1 for a stray byte).
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text, or one with a wrong continuation byte in the
        // loop below, is treated as a single stray byte, so no read passes the end.
        if (i + len > text.size()) len = 1;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) len = 1;
        if (len == 1) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '*' || c == '-' || c == '.' || c == '/' || c == '\\' || c == ':')
                out.push_back(static_cast<char>(c));
            else if (c == ' ')
                out.push_back('+');
            else
                hex(c);
        } else if (len == 2 && c <= 0xC3) {
            // A character up to 255 is one code: its value.
            hex(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
        } else {
            // Above 255: its UTF-8 bytes, never a short code that collides with another.
            for (size_t k = 0; k < len; ++k)
                hex(static_cast<unsigned char>(text[i + k]));
        }
        i += len;
    }
    return out;
}

// Works byte by byte, so "%E9" gives the single byte E9 and not its UTF-8 form. A percent sign
// without two hex digits behind it is kept: "a+b%20c%zz" becomes "a b c%zz".
std::string DecodeURL(std::string_view text)
{
    auto hexVal = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() + 0 && hexVal(text[i + 1]) >= 0 &&
                   hexVal(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexVal(text[i + 1]) * 16 + hexVal(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Keeps a request line in one piece: spaces, line ends, other control characters and non-ASCII
// bytes become %XX, so "/a b" gives "/a%20b". The percent sign itself passes unchanged, so
// applying it twice, as RtspConnect and BuildRtspRequest do to a path, escapes nothing a second
// time.
std::string RequestTarget(std::string_view path)
{
    static constexpr char cHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7f) {
            out.push_back('%');
            out.push_back(cHex[b >> 4]);
            out.push_back(cHex[b & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string EncodeURLQuery(std::string_view url)
{
    size_t q = url.find('?');
    // Text without "//" or without a question mark is returned unchanged; otherwise everything up
    // to and including the first question mark is kept as it is.
    if (url.find("//") == std::string_view::npos || q == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, q + 1)) + EncodeURL(url.substr(q + 1));
}

std::string MaskURLPassword(std::string_view url)
{
    return MaskAddressesInText(url);
}
