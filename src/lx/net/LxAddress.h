// The authority of a stream address (user-info, host and port) found one way
// everywhere, and the one routine that hides passwords wherever an address is
// shown or logged.
//
// Users type passwords into addresses as they are: "/", "@", ":" and "#"
// unescaped. The user-info ends at the last "@" before the query; a "/" or "#"
// before that "@" belongs to the password when a ":" precedes it that is not
// a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct TLxAuthority
{
    size_t Begin = 0;                       // after "scheme://" (0 without a scheme)
    size_t UserInfoEnd = std::string::npos; // the "@" that ends the user-info; npos: none
    size_t HostBegin = 0;                   // after that "@", else Begin
    size_t End = 0;                         // the first "/", "?" or "#" after the host, or the end
};

// An address split once into its parts. Every road (FFmpeg, GStreamer, the
// built-in clients, lx://, local sources, detection) composes the address it
// uses from these parts, so credentials can only ever go to Host and Port.
struct TLxUrl
{
    std::string Scheme;        // lower case, without ":"; empty: the text has none
    bool HasAuthority = false; // "scheme://...": user-info, host and port follow
    bool HasUserInfo = false;  // an "@" ended a user-info (perhaps an empty one)
    bool HasPassword = false;  // the user-info held a ":"
    std::string User;          // percent-decoded
    std::string Password;      // percent-decoded
    std::string Host;          // without brackets; an IPv6 zone as "%eth0"
    bool IPv6 = false;         // Host was a literal in brackets
    uint16_t Port = 0;         // 0: none written
    std::string Path;          // as written; without an authority, all after "scheme:"
    bool HasQuery = false;
    std::string Query; // as written, without "?"
    bool HasFragment = false;
    std::string Fragment; // as written, without "#"
};

// Splits Text (RFC 3986, with the user-info found as SplitAuthority finds it, so
// typed passwords holding "/", "@", ":" or "#" stay whole). False, with the cause
// in plain words in Error, for a host or port no road can use: an unclosed or
// malformed IPv6 literal, a bare IPv6 address without brackets, a port that is
// no number from 1 to 65535, blanks or control characters in the host.
bool ParseUrl(std::string_view Text, TLxUrl& Url, std::string& Error);
// The address of Url's parts: user-info percent-encoded (EncodeUserInfo), an
// IPv6 host in brackets with its zone's "%" as "%25". WithCredentials false
// leaves the user-info out.
std::string ComposeUrl(const TLxUrl& Url, bool WithCredentials = true);
// "host:port", "[v6]:port", or the host alone when Port is 0.
std::string UrlHostPort(const TLxUrl& Url);
// "HOST", "HOST:PORT", "[V6]" , "[V6]:PORT" or a bare IPv6 literal ("::1",
// which has no port) of the command line and the settings. False with Error
// for an empty host, an unclosed bracket or a port that is no number from 1 to
// 65535; Port stays as given when the text has none.
bool ParseHostAndPort(std::string_view Text, std::string& Host, uint16_t& Port, std::string& Error);

// Finds the authority of url (an address with or without "scheme://").
TLxAuthority SplitAuthority(std::string_view url);
// The same for an authority known to start at Begin.
TLxAuthority SplitAuthorityAt(std::string_view url, size_t Begin);

// Percent-decoding of user-info by RFC 3986: "%hh" to that byte, nothing else
// ("+" stays "+").
std::string DecodeUserInfo(std::string_view text);
// Percent-encoding of a user name or password for an address's user-info: all
// but RFC 3986's unreserved characters, so that "@", "/", ":", "#", "%" and
// blanks in a password neither end the user-info nor change what it says.
std::string EncodeUserInfo(std::string_view text);
// User name and password of an address, percent-decoded; false when it has none.
bool AddressCredentials(std::string_view url, std::string& user, std::string& password);
// Why the host and port of an address cannot be used as written ("[::1" without
// its "]", a port that is no number from 1 to 65535), in plain words; empty when
// they can. A port the reader cannot use is an error, not the scheme's default.
std::string AddressAuthorityProblem(std::string_view url);
// The address without its user-info.
std::string StripUserInfo(std::string_view url);

// Every address in text with its password replaced by "***" (user:***@host),
// and the value of every password-like query field (pwd=, password=, passwd=,
// pass=, p=, and so on) likewise; with a known password, each place it occurs
// in the clear or percent-encoded too. For captions, the probe, logs and
// FFmpeg's log lines.
std::string MaskAddressesInText(std::string_view text, std::string_view password = {});
