/*
 * Picks single values out of camera reply text and builds the query strings and setting codes that
 * go into camera addresses. The readers locate an opening marker, cut the text up to its end
 * marker and strip quotes; the integer and yes/no forms run that result through the shared
 * converters. A missing value comes back as empty text or 0, so a caller that must tell "absent"
 * from "empty" asks HasTag or HasKey first. Nothing is kept between calls.
 */
#include "lx/source/LxCamText.h"

#include "lx/net/LxInetUtils.h"

namespace {

// A lone "'" has length 1 and stays as it is, while "''" becomes empty.
std::string StripQuotes(std::string Value)
{
    if (Value.size() > 1) {
        if (Value.front() == '\'') Value.erase(0, 1);
        if (!Value.empty() && Value.back() == '\'') Value.pop_back();
    }
    return Value;
}

// The int32 limits passed to ParseInt keep the narrowing cast lossless. A result of 0 may
// therefore mean a real 0 or text that failed to parse.
int ToInt(const std::string& Value)
{
    long long v = 0;
    return ParseInt(Trim(Value), v, INT32_MIN, INT32_MAX) ? static_cast<int>(v) : 0;
}

int ToBool(const std::string& Value, bool Present)
{
    if (!Present) return 0;
    const std::string v = LowerCase(Trim(Value));
    if (v == "no") return 0;
    if (v == "yes") return 1;
    // Other numbers pass through unchanged: "2" gives 2, so test the result against 0 rather than
    // 1. Words such as "true" give 0.
    return ToInt(Value);
}

// Start of the value after the first opening tag, or npos.
size_t TagValueBegin(std::string_view Text, std::string_view Tag)
{
    // The ">" belongs to the search text, so a tag with attributes does not match. For "<a>5</a>"
    // the match is at 0, the marker has 3 characters and the value starts at 3.
    const std::string open = "<" + std::string(Tag) + ">";
    const size_t at = FindNoCase(Text, open);
    return at == std::string_view::npos ? at : at + open.size();
}

size_t KeyValueBegin(std::string_view Text, std::string_view Key)
{
    const std::string key = std::string(Key) + "=";
    const size_t at = FindNoCase(Text, key);
    return at == std::string_view::npos ? at : at + key.size();
}

} // namespace

bool HasTag(std::string_view Text, std::string_view Tag)
{
    return FindNoCase(Text, "<" + std::string(Tag) + ">") != std::string_view::npos &&
           FindNoCase(Text, "</" + std::string(Tag) + ">") != std::string_view::npos;
}

std::string GetTagValue(std::string_view Text, std::string_view Tag)
{
    const size_t begin = TagValueBegin(Text, Tag);
    if (begin == std::string_view::npos) return {};
    // Unlike HasTag, this search heeds letter case: for tag "a", "<a>1</A>" passes HasTag yet
    // yields an empty value here.
    const size_t end = Text.find("</" + std::string(Tag) + ">", begin);
    if (end == std::string_view::npos) return {};
    // Quotes go before decoding, so a quote that decoding produces stays part of the value.
    return DecodeURL(StripQuotes(std::string(Text.substr(begin, end - begin))));
}

std::string CutTagValue(std::string_view Text, std::string_view Tag)
{
    const size_t begin = TagValueBegin(Text, Tag);
    if (begin == std::string_view::npos) return {};
    std::string rest(Text.substr(begin));
    const size_t end = rest.find("</" + std::string(Tag) + ">");
    if (end == std::string::npos) return {};
    rest.erase(end);
    return DecodeURL(StripQuotes(rest));
}

int GetTagInt(std::string_view Text, std::string_view Tag)
{
    return ToInt(GetTagValue(Text, Tag));
}

int GetTagBool(std::string_view Text, std::string_view Tag)
{
    return ToBool(GetTagValue(Text, Tag), HasTag(Text, Tag));
}

bool HasKey(std::string_view Text, std::string_view Key)
{
    return KeyValueBegin(Text, Key) != std::string_view::npos;
}

std::string GetKeyValue(std::string_view Text, std::string_view Key)
{
    const size_t begin = KeyValueBegin(Text, Key);
    if (begin == std::string_view::npos) return {};
    // A ";" anywhere later wins over a nearer line feed: in "a=1\nb=2;" the value of a is
    // "1\nb=2".
    size_t end = Text.find(';', begin);
    if (end == std::string_view::npos) end = Text.find('\n', begin);
    if (end == std::string_view::npos) return {};
    // Unlike tag values, key values are not URL-decoded.
    return StripQuotes(std::string(Text.substr(begin, end - begin)));
}

std::string CutKeyValue(std::string_view Text, std::string_view Key)
{
    const size_t begin = KeyValueBegin(Text, Key);
    if (begin == std::string_view::npos) return {};
    std::string rest(Text.substr(begin));
    size_t end = rest.find(';');
    if (end == std::string::npos) end = rest.find('\n');
    if (end == std::string::npos) return {};
    rest.erase(end);
    return StripQuotes(rest);
}

int GetKeyInt(std::string_view Text, std::string_view Key)
{
    return ToInt(GetKeyValue(Text, Key));
}

int GetKeyBool(std::string_view Text, std::string_view Key)
{
    return ToBool(GetKeyValue(Text, Key), HasKey(Text, Key));
}

// Expects raw text: a "%" already present becomes "%25", so encoding twice changes the value.
std::string PercentEncode(std::string_view Text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : Text) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside digits. As
        // unsigned, 0xE9 splits into 14 and 9 and gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string QueryText(const std::vector<std::pair<std::string, std::string>>& Fields)
{
    std::string out;
    for (const auto& [name, value] : Fields) {
        // Even a pair with empty name and value leaves "=" in out, so this test is false only
        // before the first pair.
        if (!out.empty()) out += '&';
        out += PercentEncode(name) + "=" + PercentEncode(value);
    }
    return out;
}

std::string FoscamResolutionCode(TLxVideoResolution Resolution)
{
    switch (Resolution) {
    case TLxVideoResolution::lxDefault:
        return {};
    case TLxVideoResolution::lx160_120:
        return "2";
    case TLxVideoResolution::lx320_240:
        return "8";
    case TLxVideoResolution::lx1024_768:
        return "64";
    case TLxVideoResolution::lx1280_720:
        return "128";
    case TLxVideoResolution::lx1900_1280:
        return "256";
    // A size added to the enumeration lands here unless it gets its own case.
    default:
        return "32";
    }
}

std::string QualityText(TLxQualityType Quality)
{
    switch (Quality) {
    case TLxQualityType::qtFavorMotion:
        return "Motion";
    case TLxQualityType::qtFavorClarity:
        return "Clarity";
    default:
        return "Standard";
    }
}

// The number falls as clarity gains weight: 100 for motion, 50 in between, 30 for clarity.
std::string CompressionText(TLxQualityType Quality)
{
    switch (Quality) {
    case TLxQualityType::qtFavorMotion:
        return "100";
    case TLxQualityType::qtFavorClarity:
        return "30";
    default:
        return "50";
    }
}
