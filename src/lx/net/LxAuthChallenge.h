// Authentication challenges of an answer head (RFC 7235, RFC 7616) and the one
// the HTTP client answers. Header names, schemes and parameter names compare
// without regard to case: servers write "WWW-Authenticate", "Www-Authenticate"
// (Go's canonical form) or "www-authenticate", and may offer several challenges,
// in separate lines or in one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TLxAuthChallenge
{
    std::string Scheme; // as received
    std::string Params; // the parameters' text, as received

    bool Is(std::string_view scheme) const;
    // A parameter's value as received (quotes kept); empty when it is absent.
    std::string Param(std::string_view name) const;
};

// The challenges of every header line named field ("WWW-Authenticate" or
// "Proxy-Authenticate"), in order. Any CR or LF ends a line: no text of a
// challenge spans two lines, so none of it can become a line of a request.
std::vector<TLxAuthChallenge> ParseAuthChallenges(std::string_view head, std::string_view field);

// The Digest algorithms the client speaks: none given (MD5), MD5, SHA-256 and
// their -sess forms. False for any other.
bool ParseDigestAlgorithm(std::string_view algorithm, bool& sha256, bool& sess);

// The challenge to answer: the first Digest challenge whose algorithm the client
// speaks (the server lists its preferred first), else the first Basic one; a
// password never goes as Basic to a server that offers a Digest we can answer.
// nullptr when there is none.
const TLxAuthChallenge* ChooseAuthChallenge(const std::vector<TLxAuthChallenge>& challenges);
