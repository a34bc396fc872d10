#include "Detect.h"

#include "AppOptions.h"

#include "lx/net/LxAddress.h"
#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamText.h"
#include "lx/source/LxCamera.h"

#include <cstdio>

namespace {

// "lxctAxis" -> "axis".
std::string MakeName(TLxCameraType Make)
{
    return LowerCase(std::string(EnumName(Make)).substr(4));
}

bool FindMake(const std::string& Name, TLxCameraType& Make)
{
    for (size_t i = 0; i < EnumCount<TLxCameraType>(); ++i) {
        const auto m = static_cast<TLxCameraType>(i);
        if (MakeName(m) == LowerCase(Trim(Name))) {
            Make = m;
            return true;
        }
    }
    return false;
}

void AppendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Credentials go into the user-info, percent-encoded, unless it has some.
std::string WithCredentials(const std::string& URL, const std::string& User, const std::string& Password)
{
    const size_t scheme = URL.find("://");
    if (User.empty() || scheme == std::string::npos) return URL;
    if (SplitAuthority(URL).UserInfoEnd != std::string::npos) return URL;
    return URL.substr(0, scheme + 3) + PercentEncode(User) + ":" + PercentEncode(Password) + "@" +
           URL.substr(scheme + 3);
}

} // namespace

bool ParseMakes(const std::string& List, TLxCameraTypes& Makes, std::string& Error)
{
    Makes = {};
    size_t from = 0;
    while (from <= List.size()) {
        size_t comma = List.find(',', from);
        if (comma == std::string::npos) comma = List.size();
        const std::string name = List.substr(from, comma - from);
        TLxCameraType make{};
        if (!FindMake(name, make)) {
            Error = "unknown camera make '" + name + "'";
            return false;
        }
        Makes.Include(make);
        from = comma + 1;
    }
    return true;
}

bool ParseVideoFormat(const std::string& Name, TLxVideoFormat& Format)
{
    if (Name == "mjpeg")
        Format = TLxVideoFormat::lxvfMJPEG;
    else if (Name == "h264")
        Format = TLxVideoFormat::lxvfH264;
    else
        return false;
    return true;
}

bool ParseHostPort(const std::string& Text, std::string& Host, uint16_t& Port)
{
    Host = Text;
    Port = 0;
    const size_t colon = Text.rfind(':');
    if (colon != std::string::npos) {
        long long v = 0;
        if (!ParseInt(Text.substr(colon + 1), v, 1, 65535)) return false;
        Host = Text.substr(0, colon);
        Port = static_cast<uint16_t>(v);
    }
    // A host is one name or address: nothing that would change the request.
    if (Host.empty() || Host.find_first_of("/?#@ \t\r\n") != std::string::npos) return false;
    return true;
}

bool IsMakeScheme(const std::string& Scheme)
{
    TLxCameraType make;
    return FindMake(Scheme, make);
}

bool ParseMakeAddress(const std::string& Address, TLxCameraType& Make, std::string& Host, uint16_t& Port)
{
    const size_t scheme = Address.find("://");
    if (scheme == std::string::npos || !FindMake(Address.substr(0, scheme), Make)) return false;
    std::string rest = Address.substr(scheme + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    return ParseHostPort(rest, Host, Port);
}

TDetectResult RunDetect(const TDetectSettings& Settings)
{
    TDetectResult r;
    TLxCamera cam;
    cam.SetVideoFormat(Settings.Format);
    cam.SetCameraHost(Settings.Host);
    if (Settings.Format == TLxVideoFormat::lxvfMJPEG)
        cam.SetCameraPort(Settings.Port);
    else
        cam.SetRTSPPort(Settings.Port);
    cam.SetUserName(Settings.User);
    cam.SetUserPassword(Settings.Password);
    cam.SetCommandMode(TLxSendMode::lxsmWait);
    const uint32_t t0 = GetTick();
    r.Found = cam.IsCamDevices(Settings.Makes, r.Devices, r.URL, r.Models);
    r.Ms = GetTick() - t0;
    return r;
}

std::string DetectResultJson(const TDetectResult& r, const TDetectSettings& s)
{
    // The make asked for when the row serves several.
    std::string make;
    TLxCameraTypes makes = r.Devices * s.Makes;
    if (makes.Empty()) makes = r.Devices;
    for (size_t i = 0; i < EnumCount<TLxCameraType>() && make.empty(); ++i)
        if (makes.Contains(static_cast<TLxCameraType>(i)))
            make = std::string(EnumName(static_cast<TLxCameraType>(i))).substr(4);
    std::string out = "{\"found\":";
    out += r.Found ? "true" : "false";
    out += ",\"url\":";
    AppendJsonString(out, r.Found ? MaskAddressesInText(r.URL, s.Password) : std::string());
    out += ",\"make\":";
    AppendJsonString(out, make);
    out += ",\"models\":";
    AppendJsonString(out, r.Models);
    out += ",\"ms\":" + std::to_string(r.Ms) + "}";
    return out;
}

std::string ResolveMakeAddress(const std::string& Address, const std::string& User,
                               const std::string& Password, TLxVideoFormat Format)
{
    TLxCameraType make{};
    TDetectSettings s;
    if (!ParseMakeAddress(Address, make, s.Host, s.Port)) return Address;
    const bool mjpeg = Format == TLxVideoFormat::lxvfMJPEG;
    TLxCamera cam;
    cam.SetVideoFormat(Format);
    cam.SetIPCameraTypes({make});
    cam.SetCameraHost(s.Host);
    if (mjpeg)
        cam.SetCameraPort(s.Port);
    else
        cam.SetRTSPPort(s.Port);
    cam.SetUserName(User);
    cam.SetUserPassword(Password);
    std::string url = mjpeg ? cam.GetMJPEGStreamURL() : cam.GetRTSPStreamURL();
    if (!url.empty()) {
        // Composed Motion-JPEG addresses leave the port to the camera's setting.
        if (mjpeg && s.Port != 0)
            url.insert(std::string("http://").size() + s.Host.size(), ":" + std::to_string(s.Port));
        return WithCredentials(url, User, Password);
    }
    s.Makes = {make};
    s.Format = Format;
    s.User = User;
    s.Password = Password;
    const TDetectResult r = RunDetect(s);
    return r.Found ? WithCredentials(r.URL, User, Password) : std::string();
}

int RunDetectCommand(const TAppOptions& o)
{
    TDetectSettings s;
    std::string error;
    if (!ParseHostPort(o.DetectHost, s.Host, s.Port) || !ParseVideoFormat(o.Format, s.Format) ||
        (!o.Makes.empty() && !ParseMakes(o.Makes, s.Makes, error)))
        return 2;
    s.User = o.User;
    s.Password = o.Password;
    const TDetectResult r = RunDetect(s);
    std::printf("%s\n", DetectResultJson(r, s).c_str());
    std::fflush(stdout);
    return r.Found ? 0 : 1;
}

bool ResolveCamOptions(TAppOptions& o, std::string& Error)
{
    TLxVideoFormat format = TLxVideoFormat::lxvfMJPEG;
    ParseVideoFormat(o.Format, format);
    for (std::string* cam : {&o.Cam1, &o.Cam2}) {
        if (cam->empty()) continue;
        // A make's scheme with a missing or broken host would otherwise play as an
        // address no reader knows.
        TLxCameraType make;
        std::string host;
        uint16_t port = 0;
        const size_t scheme = cam->find("://");
        if (scheme != std::string::npos && FindMake(cam->substr(0, scheme), make) &&
            !ParseMakeAddress(*cam, make, host, port)) {
            Error = MaskAddressesInText(*cam) + " needs HOST or HOST:PORT after the make";
            return false;
        }
        const std::string resolved = ResolveMakeAddress(*cam, o.User, o.Password, format);
        if (resolved.empty()) {
            Error = "no camera found at " + *cam;
            return false;
        }
        *cam = resolved;
    }
    return true;
}
