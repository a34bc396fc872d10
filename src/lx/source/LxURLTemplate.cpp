/*
 * Turns a camera address template into a usable address by replacing its placeholders, in any
 * letter case, with the camera's settings. ExpandURLTemplate passes one string through a chain of
 * ReplaceTextNoCase calls: host and port, picture size, channel, rate, then credentials. The order
 * matters, since each call also searches the text inserted by earlier ones.
 */
#include "lx/source/LxURLTemplate.h"

#include "lx/net/LxInetUtils.h"

#include <algorithm>
#include <cctype>

namespace {

char LowerAscii(char c)
{
    // Leaves bytes outside A to Z alone whatever the locale, and keeps the text's length.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), LowerAscii);
    return s;
}

} // namespace

std::string ReplaceTextNoCase(const std::string& Text, const std::string& Pattern,
                              const std::string& Replacement)
{
    // An empty pattern would match at the same place forever.
    if (Pattern.empty()) return Text;
    const std::string lowText = LowerText(Text);
    const std::string lowPattern = LowerText(Pattern);
    std::string out;
    out.reserve(Text.size());
    size_t from = 0;
    for (;;) {
        // Positions found in the lowered copy hold for Text too, as both have equal length. With
        // "/[Fps]/x", "[FPS]" and "25", at is 1, from becomes 6 and the result is "/25/x".
        const size_t at = lowText.find(lowPattern, from);
        if (at == std::string::npos) break;
        out.append(Text, from, at - from);
        out += Replacement;
        from = at + Pattern.size();
    }
    out.append(Text, from, std::string::npos);
    return out;
}

std::string ExpandURLTemplate(const TLxURLTemplateSettings& s, const std::string& Template)
{
    std::string url = Template;

    // The host text carries the port of the protocol the template speaks.
    std::string host = AddressHost(s.CameraHost);
    const bool isRtsp = LowerText(url).find("rtsp://") != std::string::npos;
    const uint16_t port = isRtsp ? s.RTSPPort : s.CameraPort;
    // Port 0 leaves the host without a port; host cam with RTSPPort 554 gives cam:554 in an rtsp
    // template.
    if (port != 0) host += ":" + std::to_string(port);
    url = ReplaceTextNoCase(url, "IPADDRESS", host);

    const char* w = "640";
    const char* h = "480";
    switch (s.VideoResolution) {
    case TLxVideoResolution::lxDefault:
        // The camera picks its own size: drop the size parameters that the
        // templates write, leave any other spelling untouched.
        url = ReplaceTextNoCase(url, "?[WIDTH]x[HEIGHT]", "");
        url = ReplaceTextNoCase(url, "&Size=[WIDTH]x[HEIGHT]", "");
        url = ReplaceTextNoCase(url, "&resolution=[WIDTH]%C3%97[HEIGHT]", "");
        // Null skips the size replacement below, so placeholders in other spellings stay in the
        // address.
        w = nullptr;
        break;
    case TLxVideoResolution::lx160_120:
        w = "160";
        h = "120";
        break;
    case TLxVideoResolution::lx320_240:
        w = "320";
        h = "240";
        break;
    case TLxVideoResolution::lx640_480:
        w = "640";
        h = "480";
        break;
    case TLxVideoResolution::lx1024_768:
        w = "1024";
        h = "768";
        break;
    case TLxVideoResolution::lx1280_720:
        w = "1280";
        h = "720";
        break;
    case TLxVideoResolution::lx1900_1280:
        w = "1900";
        h = "1280";
        break;
    default:
        // A code not listed above keeps the preset 640 by 480.
        break;
    }
    if (w != nullptr) {
        url = ReplaceTextNoCase(url, "[WIDTH]", w);
        url = ReplaceTextNoCase(url, "[HEIGHT]", h);
    }

    url = ReplaceTextNoCase(url, "[CHANNEL]", std::to_string(s.CameraChannel));
    url = ReplaceTextNoCase(url, "[FPS]", std::to_string(s.FramePerSecInt));
    // Credentials go in last, so a user name containing "[FPS]" is not expanded.
    url = ReplaceTextNoCase(url, "[USERNAME]", s.UserName);
    url = ReplaceTextNoCase(url, "[PASSWORD]", s.UserPassword);
    return url;
}
