/*
 * Reads the authentication challenges out of an answer's header lines and picks one to answer.
 * ParseAuthChallenges cuts the head into lines and, through ForEachItem, each matching line into
 * items that either begin a challenge or add to the one before. The parameters stay one text,
 * which Param splits again with the same ForEachItem, so both sides must agree on commas and
 * quotes. ChooseAuthChallenge then asks each challenge for its scheme and algorithm.
 */
#include "lx/net/LxAuthChallenge.h"

#include "lx/net/LxInetUtils.h"

namespace {

bool IsTokenChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 127) return false;
    // These are HTTP's separators. The "=" among them is what makes a name end before its value.
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // With equal sizes a match at 0 covers the whole text, so a mere prefix does not count as
    // equal.
    return a.size() == b.size() && FindNoCase(a, b) == 0;
}

// Calls item for each comma-separated item of text, commas inside quotes excepted.
template <class F> void ForEachItem(std::string_view text, F item)
{
    bool quoted = false;
    size_t start = 0;
    // k runs one past the last character so that the final item, which no comma ends, is handed
    // over too. This also holds when a quote is never closed: the rest of the text is then one
    // item.
    for (size_t k = 0; k <= text.size(); ++k) {
        if (k < text.size()) {
            if (text[k] == '"') quoted = !quoted;
            if (quoted || text[k] != ',') continue;
        }
        const std::string t = Trim(text.substr(start, k - start));
        start = k + 1;
        if (!t.empty()) item(t);
    }
}

} // namespace

bool TLxAuthChallenge::Is(std::string_view scheme) const
{
    return EqualNoCase(Scheme, scheme);
}

std::string TLxAuthChallenge::Param(std::string_view name) const
{
    std::string value;
    bool found = false;
    ForEachItem(Params, [&](const std::string& item) {
        const size_t eq = item.find('=');
        // The first parameter of that name wins. found is kept apart from value because the first
        // one may be empty. The split is at the first "=", so a value may contain more of them.
        if (found || eq == std::string::npos ||
            !EqualNoCase(Trim(std::string_view(item).substr(0, eq)), name))
            return;
        value = Trim(std::string_view(item).substr(eq + 1));
        found = true;
    });
    return value;
}

std::vector<TLxAuthChallenge> ParseAuthChallenges(std::string_view head, std::string_view field)
{
    std::vector<TLxAuthChallenge> out;
    size_t pos = 0;
    while (pos < head.size()) {
        size_t end = head.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        // After CR LF the next round sees an empty line, which has no colon and is skipped.
        pos = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !EqualNoCase(Trim(line.substr(0, colon)), field)) continue;
        bool open = false; // a challenge of this line takes parameters
        ForEachItem(line.substr(colon + 1), [&](const std::string& item) {
            size_t tokenEnd = 0;
            while (tokenEnd < item.size() && IsTokenChar(item[tokenEnd]))
                ++tokenEnd;
            size_t after = tokenEnd;
            while (after < item.size() && (item[after] == ' ' || item[after] == '\t'))
                ++after;
            // "name=value" continues a challenge; "Scheme", "Scheme name=value" or
            // "Scheme token68" begins one.
            const bool param = tokenEnd > 0 && after < item.size() && item[after] == '=';
            if (param || tokenEnd == 0) {
                // A parameter before any scheme of this line is dropped. The test also guards
                // out.back(), since open is set only after a challenge was added.
                if (!open) return;
                std::string& params = out.back().Params;
                // The items were trimmed and lost their comma, so it is put back for Param to
                // split at.
                if (!params.empty()) params += ", ";
                params += item;
                return;
            }
            // In 'Digest realm="x", nonce="y"' the first item has the token "Digest" with no "="
            // behind it and begins a challenge; the second is a parameter, and Params becomes
            // 'realm="x", nonce="y"'.
            out.push_back({item.substr(0, tokenEnd), Trim(std::string_view(item).substr(tokenEnd))});
            open = true;
        });
    }
    return out;
}

bool ParseDigestAlgorithm(std::string_view algorithm, bool& sha256, bool& sess)
{
    // Param keeps the quotes, so they come off here, and an absent algorithm arrives as an empty
    // text.
    const std::string a = Unquote(Trim(algorithm));
    sha256 = false;
    sess = false;
    if (a.empty() || EqualNoCase(a, "MD5")) return true;
    // The assignment is also the result: it sets the flag and returns true.
    if (EqualNoCase(a, "MD5-sess")) return sess = true;
    if (EqualNoCase(a, "SHA-256")) return sha256 = true;
    if (EqualNoCase(a, "SHA-256-sess")) return sha256 = sess = true;
    return false;
}

const TLxAuthChallenge* ChooseAuthChallenge(const std::vector<TLxAuthChallenge>& challenges)
{
    // Digest gets a full pass of its own, so a Basic listed first does not win. The returned
    // pointer refers into challenges and is valid only as long as that vector lives unchanged.
    for (const TLxAuthChallenge& c : challenges) {
        bool sha256 = false, sess = false;
        if (c.Is("Digest") && ParseDigestAlgorithm(c.Param("algorithm"), sha256, sess)) return &c;
    }
    for (const TLxAuthChallenge& c : challenges)
        if (c.Is("Basic")) return &c;
    return nullptr;
}
