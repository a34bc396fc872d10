/*
 * Splits stream addresses into their parts, puts them together again, and masks or removes the
 * credentials in them. SplitAuthorityAt decides where user-info, host and the rest begin;
 * ParseUrl, stripping, masking and reading credentials rest on its offsets, so a change there
 * moves them together. ParseUrl takes scheme, user-info, host and port, then path, query and
 * fragment, and ComposeUrl writes the same parts back. User name and password are decoded on the
 * way in and encoded on the way out, while path, query and fragment stay as written. The functions
 * share no mutable state: results go to return values and reference arguments.
 */
#include "lx/net/LxAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace {

bool IsSchemeChar(char c)
{
    // The cast matters: std::isalnum is undefined for the negative values a plain char can hold.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool AllDigits(std::string_view s)
{
    // Empty text counts as not digits. SplitAuthorityAt relies on that: in "user:/pw@cam" nothing
    // stands between ":" and "/", so the ":" is not taken for a port's.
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
    // The size test comes first because std::equal with one end iterator would read past a shorter
    // b.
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
    // The whole name must match, so the short entry "p" does not catch a field such as "port".
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return SameNoCase(n, name); });
}

void ReplaceAll(std::string& s, std::string_view what, std::string_view with)
{
    // An empty text is found at every position, so the loop below would insert without end.
    if (what.empty()) return;
    // The search goes on behind the inserted text. Otherwise replacing "*" by "***" would find its
    // own output again and never finish.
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
        // A user-info without ":" or with nothing behind it has no password to hide and is copied
        // as it stands.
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
    // The search starts at End, behind the authority, so that only a "?" after the host starts the
    // query.
    const size_t q = url.find('?', a.End);
    out.append(url.substr(a.End, q == std::string_view::npos ? url.size() - a.End : q - a.End));
    if (q == std::string_view::npos) return out;

    // The query: password fields, then the known password wherever it stands.
    std::string query(url.substr(q));
    // Index 0 is the "?" itself.
    size_t i = 1;
    while (i < query.size()) {
        size_t end = query.find('&', i);
        if (end == std::string::npos) end = query.size();
        const size_t eq = query.find('=', i);
        // The "=" must lie before this field's end, or a field without a value would borrow the
        // "=" of the next one. An empty value is left alone.
        if (eq != std::string::npos && eq < end && eq + 1 < end &&
            IsPasswordField(std::string_view(query).substr(i, eq - i))) {
            query.replace(eq + 1, end - eq - 1, "***");
            // The replacement changed the length, so end is set anew to just behind the three
            // stars. In "?pwd=abcdef&x=1" eq is 4 and end was 11; the "&" now stands at 8, and the
            // next field starts at 9.
            end = eq + 4;
        }
        i = end + 1;
    }
    if (!password.empty()) {
        // Both spellings are needed: the query is kept as written, and a password such as "a/b"
        // may stand there as it is or as "a%2Fb".
        ReplaceAll(query, password, "***");
        ReplaceAll(query, EncodeUserInfo(password), "***");
    }
    out.append(query);
    return out;
}

// A port's digits: true with Port set, or an empty text (no port, RFC 3986).
bool ParsePort(std::string_view text, uint16_t& Port, std::string& Error)
{
    // 0 stands for "no port written". A written "0" is refused below, so callers can tell the two
    // apart by the value alone.
    Port = 0;
    if (text.empty()) return true;
    long value = 0;
    // More than ten characters are refused from the start, and value is not built from them.
    // Leading zeros count too: "0000000554" gives 554, while one zero more is an error.
    bool digits = text.size() <= 10;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
        if (digits) value = value * 10 + (c - '0');
    }
    if (digits && value >= 1 && value <= 65535) {
        Port = static_cast<uint16_t>(value);
        return true;
    }
    // The message quotes at most 20 characters, with control characters as "?", so that a line
    // break in the address cannot split the message.
    std::string shown(text.substr(0, 20));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    Error = "the address's port \"" + shown + "\" is not a number from 1 to 65535";
    return false;
}

// The inside of "[...]": an IPv6 address, its zone ("%25eth0" or a typed
// "%eth0") decoded to "%eth0".
bool ParseIPv6Literal(std::string_view inside, std::string& Host, std::string& Error)
{
    std::string zone;
    const size_t percent = inside.find('%');
    std::string_view address = inside.substr(0, percent);
    if (percent != std::string_view::npos) {
        std::string_view z = inside.substr(percent + 1);
        // "%25" is the escaped "%" of a zone in an address. Here the "%" is already gone, so
        // "25eth0" becomes "eth0", while a typed "eth0" passes unchanged.
        if (z.starts_with("25")) z.remove_prefix(2);
        zone = DecodeUserInfo(z);
        // The zone is checked after decoding, so an escaped blank or bracket is refused as well.
        // It can hold no "%" either, which leaves the zone's separator as the only "%" in an IPv6
        // Host; UrlHostPort builds on that.
        const bool good = !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
        });
        if (!good) {
            Error = "the address's IPv6 zone \"" + std::string(inside.substr(percent)) + "\" is not a name";
            return false;
        }
    }
    in6_addr parsed{};
    // inet_pton serves only as a check: its result is dropped and Host keeps the spelling as
    // written. It gets the address without the zone, which it does not read, and a std::string
    // because a string_view need not end in a zero byte.
    if (::inet_pton(AF_INET6, std::string(address).c_str(), &parsed) != 1) {
        Error = "the address's host \"[" + std::string(inside) + "]\" is no IPv6 address";
        return false;
    }
    Host = std::string(address) + (zone.empty() ? "" : "%" + zone);
    return true;
}

// A host name or IPv4 address as RFC 3986 allows it (reg-name); bytes above 127
// pass for names that a resolver may know.
bool IsHostNameChar(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || std::isalnum(b)) return true;
    // Blanks, control characters, brackets, ":", "@", "/", "?" and "#" are missing here, so a host
    // that passes cannot break up the address composed from it. A "%" passes, and the host is not
    // decoded.
    return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

// "host", "host:port", "[v6]", "[v6]:port" of an authority.
bool ParseHostPortPart(std::string_view text, TLxUrl& Url, std::string& Error)
{
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            Error = "the address's host \"" + std::string(text) + "\" lacks its closing \"]\"";
            return false;
        }
        if (close + 1 < text.size() && text[close + 1] != ':') {
            Error = "the address's host \"" + std::string(text) + "\" has text after its \"]\"";
            return false;
        }
        // For "[::1]:554" close is 4, so the inside is the three characters from 1 on, "::1", and
        // the port text starts at close + 2.
        if (!ParseIPv6Literal(text.substr(1, close - 1), Url.Host, Error)) return false;
        Url.IPv6 = true;
        // Nothing after the "]" means no port. For "[::1]:" close + 2 equals the size, which
        // substr allows; ParsePort then gets an empty text and accepts it.
        return close + 1 >= text.size() || ParsePort(text.substr(close + 2), Url.Port, Error);
    }
    const size_t colon = text.find(':');
    // With two colons and no brackets, it is open where the address ends and a port begins, as in
    // "::1:554", so this is refused rather than guessed.
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        Error = "the address's host \"" + std::string(text) + "\" is an IPv6 address without its brackets";
        return false;
    }
    const std::string_view host = text.substr(0, colon);
    if (!std::all_of(host.begin(), host.end(), IsHostNameChar)) {
        std::string shown(host.substr(0, 40));
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        Error = "the address's host \"" + shown + "\" holds characters no host name has";
        return false;
    }
    Url.Host = std::string(host);
    return colon == std::string_view::npos || ParsePort(text.substr(colon + 1), Url.Port, Error);
}

// Path, query and fragment from Begin on.
void SplitPathQuery(std::string_view text, TLxUrl& Url)
{
    // The fragment comes off first, so a "?" inside it does not start a query: "/a#b?c" gives the
    // path "/a" and the fragment "b?c". The flags HasQuery and HasFragment tell "/a?" from "/a",
    // which ComposeUrl needs to write the same text again.
    const size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        Url.HasFragment = true;
        Url.Fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    const size_t question = text.find('?');
    if (question != std::string_view::npos) {
        Url.HasQuery = true;
        Url.Query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    Url.Path = std::string(text);
}

// The length of a leading "scheme:" (RFC 3986), 0 when there is none.
size_t SchemeLength(std::string_view text)
{
    // A scheme starts with a letter; IsSchemeChar alone would also let a digit or "+" begin one.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    size_t i = 1;
    while (i < text.size() && IsSchemeChar(text[i]))
        ++i;
    return i < text.size() && text[i] == ':' ? i : 0;
}

} // namespace

bool ParseUrl(std::string_view Text, TLxUrl& Url, std::string& Error)
{
    // Every call starts from an empty Url, so nothing of an earlier address remains. On a false
    // return Url still holds what was found before the host, user name and password included.
    Url = TLxUrl{};
    Error.clear();
    const size_t schemeLength = SchemeLength(Text);
    Url.Scheme = std::string(Text.substr(0, schemeLength));
    std::transform(Url.Scheme.begin(), Url.Scheme.end(), Url.Scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t afterScheme = schemeLength == 0 ? 0 : schemeLength + 1;
    if (schemeLength == 0 || Text.substr(afterScheme, 2) != "//") {
        // "file:PATH", "desktop:0,0,640,480", "v4l2:/dev/video0", or a bare path.
        SplitPathQuery(Text.substr(afterScheme), Url);
        return true;
    }
    Url.HasAuthority = true;
    // The start is already known here, so SplitAuthorityAt is called directly instead of searching
    // for "://" again.
    const TLxAuthority a = SplitAuthorityAt(Text, afterScheme + 2);
    if (a.UserInfoEnd != std::string::npos) {
        Url.HasUserInfo = true;
        const std::string_view userInfo = Text.substr(a.Begin, a.UserInfoEnd - a.Begin);
        const size_t colon = userInfo.find(':');
        // The split at the first ":" comes before decoding, so an escaped colon stays in the user
        // name and further colons go to the password: "a%3Ab:c:d" gives "a:b" and "c:d".
        Url.User = DecodeUserInfo(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            Url.HasPassword = true;
            Url.Password = DecodeUserInfo(userInfo.substr(colon + 1));
        }
    }
    if (!ParseHostPortPart(Text.substr(a.HostBegin, a.End - a.HostBegin), Url, Error)) return false;
    // The path starts at End rather than at the first "/", which may belong to the password.
    SplitPathQuery(Text.substr(a.End), Url);
    return true;
}

std::string UrlHostPort(const TLxUrl& Url)
{
    std::string out;
    if (Url.IPv6) {
        out = "[";
        // Host holds its zone with a plain "%", which an address must escape: "fe80::1%eth0" with
        // port 554 becomes "[fe80::1%25eth0]:554".
        for (const char c : Url.Host)
            out += c == '%' ? std::string("%25") : std::string(1, c);
        out += "]";
    } else {
        out = Url.Host;
    }
    if (Url.Port != 0) out += ":" + std::to_string(Url.Port);
    return out;
}

std::string ComposeUrl(const TLxUrl& Url, bool WithCredentials)
{
    // Without an authority the path follows the ":" directly, so "v4l2:/dev/video0" comes out as
    // it went in.
    std::string out = Url.Scheme.empty() ? std::string() : Url.Scheme + ":";
    if (Url.HasAuthority) {
        out += "//";
        if (WithCredentials && Url.HasUserInfo) {
            // Encoding makes typed passwords unambiguous: "p/w" is written as "p%2Fw", so a
            // stricter reader finds the same host as ParseUrl did.
            out += EncodeUserInfo(Url.User);
            if (Url.HasPassword) out += ":" + EncodeUserInfo(Url.Password);
            out += "@";
        }
        out += UrlHostPort(Url);
    }
    out += Url.Path;
    if (Url.HasQuery) out += "?" + Url.Query;
    if (Url.HasFragment) out += "#" + Url.Fragment;
    return out;
}

bool ParseHostAndPort(std::string_view Text, std::string& Host, uint16_t& Port, std::string& Error)
{
    Error.clear();
    // Parsing goes into a local TLxUrl, so Host and Port of the caller change only on success.
    TLxUrl url;
    // A bare IPv6 literal has no port: all its colons are its own.
    const bool bareIPv6 = !Text.starts_with('[') && std::count(Text.begin(), Text.end(), ':') >= 2;
    // The brackets let ParseHostPortPart take the whole text as a literal. "::1:554" is thus one
    // address without a port, and "a:b:c" fails as no IPv6 address.
    const std::string bracketed = bareIPv6 ? "[" + std::string(Text) + "]" : std::string(Text);
    if (!ParseHostPortPart(bracketed, url, Error)) return false;
    if (url.Host.empty()) {
        Error = "the host is missing";
        return false;
    }
    Host = url.Host;
    // ParsePort refuses a written 0, so 0 here means that no port was given and the caller's
    // default stays.
    if (url.Port != 0) Port = url.Port;
    return true;
}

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
    // A Begin past the end is cut to the size, which keeps the later substr calls on these offsets
    // within range.
    a.Begin = std::min(Begin, url.size());
    // std::min turns npos into the text's size, so "not found" means "reaches to the end". An "@"
    // behind the first "?" is thus never taken for the end of the user-info.
    const size_t query = std::min(url.find('?', a.Begin), url.size());
    const size_t slash = std::min(url.find('/', a.Begin), query);
    // The usual case: an "@" before the first "/" ends the user-info (the last
    // one, since a password may hold "@").
    size_t at = url.rfind('@', slash == 0 ? 0 : slash - 1);
    // rfind searches back to the start of the text, so a hit before Begin lies outside this
    // authority and does not count.
    if (at == std::string_view::npos || at < a.Begin) {
        at = std::string_view::npos;
        // A "/" in the password: an "@" after it ends the user-info when a ":"
        // before the "/" is not a port's.
        const size_t later = query > slash ? url.rfind('@', query - 1) : std::string_view::npos;
        if (later != std::string_view::npos && later > slash) {
            const std::string_view userInfo = url.substr(a.Begin, later - a.Begin);
            // An IPv6 literal's colons are its own.
            const size_t literalEnd = userInfo.starts_with('[') ? userInfo.find(']') : 0;
            const size_t colon =
                literalEnd == std::string_view::npos ? literalEnd : userInfo.find(':', literalEnd);
            // For "admin:pa/ss@cam/x" colon is 5 and cut is 8; "pa" is no port, so the "@" at 11
            // ends the user-info. In "cam:8080/a@b" the text between is all digits: "cam" is the
            // host and the "@" belongs to the path.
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
    // The search for the end starts at the host, so a "/" or "#" in the password is already behind
    // it.
    a.End = std::min(url.find_first_of("/?#", a.HostBegin), url.size());
    return a;
}

std::string DecodeUserInfo(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a "%" with two hex digits behind it is decoded. Anything else is copied, so a typed
        // "100%" or "%zz" keeps its characters. "%40" gives 4 * 16 + 0 = 64, the "@".
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            // The loop's own step adds the third character.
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
        // Unsigned, so that bytes above 127 give an index from 0 to 15 in the shifts below; "@"
        // (0x40) becomes "%40". Since "%" itself is encoded, DecodeUserInfo gives back exactly the
        // text passed in.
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
    // Both are cleared first, so a false return leaves no credentials of an earlier address
    // behind.
    user.clear();
    password.clear();
    const TLxAuthority a = SplitAuthority(url);
    // True means that an "@" ended a user-info, even an empty one. Host and port are not checked,
    // so credentials are also found in an address that ParseUrl refuses.
    if (a.UserInfoEnd == std::string::npos) return false;
    const std::string_view userInfo = url.substr(a.Begin, a.UserInfoEnd - a.Begin);
    const size_t colon = userInfo.find(':');
    user = DecodeUserInfo(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) password = DecodeUserInfo(userInfo.substr(colon + 1));
    return true;
}

std::string AddressAuthorityProblem(std::string_view url)
{
    TLxUrl parsed;
    std::string problem;
    // Without the added scheme, ParseUrl would read "cam:8080/x" as the scheme "cam" with the path
    // "8080/x" and never check the port.
    if (url.find("://") == std::string_view::npos) {
        // An authority without a scheme ("cam:8080/x"), as the settings hold one.
        if (!ParseUrl("x://" + std::string(url), parsed, problem)) return problem;
        return {};
    }
    // The return value is not needed: ParseUrl clears problem at the start and fills it whenever
    // it returns false.
    ParseUrl(url, parsed, problem);
    return problem;
}

std::string StripUserInfo(std::string_view url)
{
    TLxUrl parsed;
    std::string problem;
    // A text without user-info comes back as written. Composing is left to the other case, as it
    // also puts the scheme into lower case.
    if (ParseUrl(url, parsed, problem) && parsed.HasAuthority)
        return parsed.HasUserInfo ? ComposeUrl(parsed, false) : std::string(url);
    // An address no road can use keeps its text, less what could be a password.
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
        // Walks back to the start of the scheme, but not before pos, since the text up to there is
        // already in out.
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
        // end is at least three past the "://", so each round moves on and the loop ends.
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}
