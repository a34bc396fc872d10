// URL and text utilities of the network clients: address splitting, Base64,
// MD5, answer-head values and parameters, URL encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Splits an http:// or rtsp:// address (or one without a scheme: "cam:81/x",
// "/relative") into host, path and port, by ParseUrl. The caller presets port
// (configured port or 0): an explicit port in the address wins, a preset port
// stays when the address has none, defaultPort fills in for 0. Credentials are
// dropped. An IPv6 literal keeps its brackets ("[::1]"), as a Host line and a
// rebuilt address need them. Another scheme, or a host or port that cannot be
// used as written, gives an empty host: nothing is contacted.
void SplitURL(std::string_view url, std::string* host, std::string* path, uint16_t defaultPort,
              uint16_t& port);

// "host:port" or "[v6]:port" in host: port := the number after the colon (0 when not a
// number), host := the text before it; port 0 becomes defaultPort. Result:
// a colon was present.
bool SplitHostPort(std::string& host, uint16_t& port, uint16_t defaultPort);
// A host as an address writes it: a bare IPv6 literal ("fe80::1%eth0", two
// colons or more) goes in brackets with its zone's "%" as "%25"; anything
// else ("cam", "10.0.0.5", "cam:8080", "[::1]") is returned unchanged.
std::string AddressHost(std::string_view host);

// Standard Base64 (RFC 4648, "=" padding) of the bytes of text.
std::string EncodeBase64(std::string_view text);
std::string DecodeBase64(std::string_view text);
// MD5 digest (RFC 1321) of the bytes of text, 32 lower-case hex digits.
std::string MD5Hex(std::string_view text);
// SHA-256 of text, lower-case hexadecimal (Digest with algorithm SHA-256).
std::string SHA256Hex(std::string_view text);
// Lower-case hex of n bytes from a cryptographic random source.
std::string RandomHex(size_t bytes);

// Value of a head field or parameter: the case-insensitive first occurrence of
// name, skipping the one separator character after it (":" or "="), up to the
// end of its line, a CR or an LF (empty when none), trimmed.
std::string GetHeaderValue(std::string_view text, std::string_view name);
// As GetHeaderValue, but the value also ends at the first "," that is not
// inside a double-quoted string, so quoted lists such as qop="auth,auth-int"
// stay whole.
std::string GetHeaderParam(std::string_view text, std::string_view name);
// Removes enclosing double quotes from a text of at least two characters.
std::string Unquote(std::string_view text);

// The tokens of a quoted or bare comma-separated list, trimmed, lower case.
std::vector<std::string> SplitTokenList(std::string_view list);
// The Digest qop the client answers with for a challenge's qop value: "auth"
// when offered, else "auth-int" when offered, else empty (no qop).
std::string ChooseDigestQop(std::string_view qopParam);

// Percent-encoding per character: letters, digits and "_*-./\:" are copied, a
// blank becomes "+", every other character up to 255 "%" and two upper-case hex
// digits of its value, a character above 255 its UTF-8 bytes so encoded.
std::string EncodeURL(std::string_view text);
// "+" to blank, "%hh" to that byte, the rest copied.
std::string DecodeURL(std::string_view text);
// Encodes the whole query of an address that holds "//" and "?".
std::string EncodeURLQuery(std::string_view url);
// A path as a request line may carry it: blanks, control characters and bytes
// above 127 become "%" and two hex digits, the rest (a "%hh" already there
// included) stays. A path from an address or a redirect can then neither split
// the request line nor add header lines.
std::string RequestTarget(std::string_view path);

// The address with its password replaced by "***" (user:***@host), for
// captions and logs: MaskAddressesInText of LxAddress.h.
std::string MaskURLPassword(std::string_view url);

// Case-insensitive helpers shared by the clients.
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0);
std::string Trim(std::string_view text);
// Decimal text to int within [lo, hi]; false when not a number or out of range.
bool ParseInt(std::string_view text, long long& value, long long lo, long long hi);
