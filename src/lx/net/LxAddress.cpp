#include "lx/net/LxAddress.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

bool IsSchemeChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where an address written into free text ends.
bool EndsToken(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Query fields that cameras use for a password.
bool IsPasswordField(std::string_view name)
{
    static constexpr std::array<std::string_view, 10> names = {
        "pwd", "password", "passwd", "pass", "p", "pw", "psw", "passwort", "loginpass", "user_password"};
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return SameNoCase(n, name); });
}

void ReplaceAll(std::string& s, std::string_view what, std::string_view with)
{
    if (what.empty()) return;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

// Masks one address (no blanks inside).
std::string MaskOne(std::string_view url, std::string_view password)
{
    const TLxAuthority a = SplitAuthority(url);
    std::string out;
    if (a.UserInfoEnd != std::string::npos) {
        const std::string_view userInfo = url.substr(a.Begin, a.UserInfoEnd - a.Begin);
        const size_t colon = userInfo.find(':');
        if (colon != std::string::npos && colon + 1 < userInfo.size()) {
            out.append(url.substr(0, a.Begin + colon + 1));
            out.append("***");
            out.append(url.substr(a.UserInfoEnd, a.End - a.UserInfoEnd));
        } else {
            out.append(url.substr(0, a.End));
        }
    } else {
        out.append(url.substr(0, a.End));
    }
    const size_t q = url.find('?', a.End);
    out.append(url.substr(a.End, q == std::string_view::npos ? url.size() - a.End : q - a.End));
    if (q == std::string_view::npos) return out;

    // The query: password fields, then the known password wherever it stands.
    std::string query(url.substr(q));
    size_t i = 1;
    while (i < query.size()) {
        size_t end = query.find('&', i);
        if (end == std::string::npos) end = query.size();
        const size_t eq = query.find('=', i);
        if (eq != std::string::npos && eq < end && eq + 1 < end &&
            IsPasswordField(std::string_view(query).substr(i, eq - i))) {
            query.replace(eq + 1, end - eq - 1, "***");
            end = eq + 4;
        }
        i = end + 1;
    }
    if (!password.empty()) {
        ReplaceAll(query, password, "***");
        ReplaceAll(query, EncodeUserInfo(password), "***");
    }
    out.append(query);
    return out;
}

} // namespace

TLxAuthority SplitAuthority(std::string_view url)
{
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos && scheme > 0 &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme), IsSchemeChar))
        return SplitAuthorityAt(url, scheme + 3);
    return SplitAuthorityAt(url, 0);
}

TLxAuthority SplitAuthorityAt(std::string_view url, size_t Begin)
{
    TLxAuthority a;
    a.Begin = std::min(Begin, url.size());
    const size_t query = std::min(url.find('?', a.Begin), url.size());
    const size_t slash = std::min(url.find('/', a.Begin), query);
    // The usual case: an "@" before the first "/" ends the user-info (the last
    // one, since a password may hold "@").
    size_t at = url.rfind('@', slash == 0 ? 0 : slash - 1);
    if (at == std::string_view::npos || at < a.Begin) {
        at = std::string_view::npos;
        // A "/" in the password: an "@" after it ends the user-info when a ":"
        // before the "/" is not a port's.
        const size_t later = query > slash ? url.rfind('@', query - 1) : std::string_view::npos;
        if (later != std::string_view::npos && later > slash) {
            const std::string_view userInfo = url.substr(a.Begin, later - a.Begin);
            // An IPv6 literal's colons are its own.
            const size_t literalEnd = userInfo.starts_with('[') ? userInfo.find(']') : 0;
            const size_t colon = literalEnd == std::string_view::npos ? literalEnd : userInfo.find(':', literalEnd);
            const size_t cut = userInfo.find('/');
            if (colon != std::string_view::npos && colon < cut &&
                !AllDigits(userInfo.substr(colon + 1, cut - colon - 1)))
                at = later;
        }
    }
    if (at != std::string_view::npos) {
        a.UserInfoEnd = at;
        a.HostBegin = at + 1;
    } else {
        a.HostBegin = a.Begin;
    }
    a.End = std::min(url.find_first_of("/?#", a.HostBegin), url.size());
    return a;
}

std::string DecodeUserInfo(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string EncodeUserInfo(std::string_view text)
{
    static constexpr char cHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(cHex[b >> 4]);
            out.push_back(cHex[b & 15]);
        }
    }
    return out;
}

bool AddressCredentials(std::string_view url, std::string& user, std::string& password)
{
    user.clear();
    password.clear();
    const TLxAuthority a = SplitAuthority(url);
    if (a.UserInfoEnd == std::string::npos) return false;
    const std::string_view userInfo = url.substr(a.Begin, a.UserInfoEnd - a.Begin);
    const size_t colon = userInfo.find(':');
    user = DecodeUserInfo(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) password = DecodeUserInfo(userInfo.substr(colon + 1));
    return true;
}

std::string AddressAuthorityProblem(std::string_view url)
{
    const TLxAuthority a = SplitAuthority(url);
    const std::string_view hostPort = url.substr(a.HostBegin, a.End - a.HostBegin);
    size_t colon = std::string_view::npos;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos)
            return "the address's host \"" + std::string(hostPort) + "\" lacks its closing \"]\"";
        if (close + 1 < hostPort.size()) {
            if (hostPort[close + 1] != ':')
                return "the address's host \"" + std::string(hostPort) + "\" has text after its \"]\"";
            colon = close + 1;
        }
    } else {
        colon = hostPort.rfind(':');
    }
    if (colon == std::string_view::npos) return {};
    // An empty port stands for the scheme's own (RFC 3986).
    const std::string_view port = hostPort.substr(colon + 1);
    if (port.empty()) return {};
    long value = 0;
    bool digits = true;
    for (const char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
        if (digits) value = std::min(value * 10 + (c - '0'), 65536L);
    }
    if (digits && value >= 1 && value <= 65535) return {};
    std::string shown(port.substr(0, 20));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "the address's port \"" + shown + "\" is not a number from 1 to 65535";
}

std::string StripUserInfo(std::string_view url)
{
    const TLxAuthority a = SplitAuthority(url);
    if (a.UserInfoEnd == std::string::npos) return std::string(url);
    return std::string(url.substr(0, a.Begin)) + std::string(url.substr(a.HostBegin));
}

std::string MaskAddressesInText(std::string_view text, std::string_view password)
{
    // One address without a scheme ("user:password@host/path").
    if (text.find("://") == std::string_view::npos) {
        if (std::none_of(text.begin(), text.end(), EndsToken)) return MaskOne(text, password);
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) break;
        size_t begin = scheme;
        while (begin > pos && IsSchemeChar(text[begin - 1]))
            --begin;
        size_t end = scheme + 3;
        while (end < text.size() && !EndsToken(text[end]))
            ++end;
        out.append(text.substr(pos, begin - pos));
        if (begin == scheme) {
            // "://" without a scheme before it: not an address.
            out.append(text.substr(begin, end - begin));
        } else {
            out.append(MaskOne(text.substr(begin, end - begin), password));
        }
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}
