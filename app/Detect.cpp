/*
 * Finds cameras by make and turns make addresses into ones that can be played. The parsers change
 * text into makes, formats, hosts and ports; RunDetect hands these to a TLxCamera and gathers its
 * answer. RunDetectCommand is the command-line road, from options to one JSON line and an exit
 * code. ResolveCamOptions is the other road: it passes each given address through
 * ResolveMakeAddress, which asks the camera object for a composed URL first and falls back on
 * RunDetect.
 */
#include "Detect.h"

#include "AppOptions.h"
#include "JsonLine.h"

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

// Goes through the enum and compares lower-case names, so " Axis" finds lxctAxis. Make is not
// touched when nothing matches.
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

// The address with Port when it names none and the credentials in its user-info
// (percent-encoded) when it has none, composed from its parts.
std::string WithPortAndCredentials(const std::string& URL, uint16_t Port, const std::string& User,
                                   const std::string& Password)
{
    TLxUrl url;
    std::string error;
    if (!ParseUrl(URL, url, error) || !url.HasAuthority) return URL;
    // Port 0 stands for none on both sides, so passing 0 leaves the URL's port as it is.
    if (url.Port == 0) url.Port = Port;
    if (!url.HasUserInfo && !User.empty()) {
        url.HasUserInfo = url.HasPassword = true;
        url.User = User;
        url.Password = Password;
    }
    return ComposeUrl(url);
}

} // namespace

bool ParseMakes(const std::string& List, TLxCameraTypes& Makes, std::string& Error)
{
    Makes = {};
    size_t from = 0;
    // The test is <= so that a list ending in a comma gets one more turn. For "axis," from becomes
    // 5, equal to the size, the name is empty and the list is refused. An empty List fails the
    // same way, so callers test for it before the call. On failure Makes holds the names read so
    // far.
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
    std::string error;
    Port = 0;
    return ParseHostAndPort(Text, Host, Port, error);
}

bool IsMakeScheme(const std::string& Scheme)
{
    TLxCameraType make;
    return FindMake(Scheme, make);
}

bool ParseMakeAddress(const std::string& Address, TLxCameraType& Make, std::string& Host, uint16_t& Port)
{
    std::string user, password;
    return ParseMakeAddress(Address, Make, Host, Port, user, password);
}

bool ParseMakeAddress(const std::string& Address, TLxCameraType& Make, std::string& Host, uint16_t& Port,
                      std::string& User, std::string& Password)
{
    TLxUrl url;
    std::string error;
    if (!ParseUrl(Address, url, error) || !url.HasAuthority || !FindMake(url.Scheme, Make)) return false;
    // A make address names a host and at most a port. A path beyond "/", a query or a fragment
    // refuses it, although Make is already set by then, so the outputs count only on true.
    if (url.Host.empty() || (!url.Path.empty() && url.Path != "/") || url.HasQuery || url.HasFragment)
        return false;
    Host = url.Host;
    Port = url.Port;
    User = url.User;
    Password = url.Password;
    return true;
}

TDetectResult RunDetect(const TDetectSettings& Settings)
{
    TDetectResult r;
    TLxCamera cam;
    cam.SetVideoFormat(Settings.Format);
    cam.SetCameraHost(Settings.Host);
    // The one port given belongs to the protocol the format is fetched by: the camera port for
    // Motion-JPEG, the RTSP port for H.264.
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
    // The product keeps the makes in both sets. With no make asked for it is empty and all of the
    // row's makes count; the loop then takes the first in enum order.
    TLxCameraTypes makes = r.Devices * s.Makes;
    if (makes.Empty()) makes = r.Devices;
    for (size_t i = 0; i < EnumCount<TLxCameraType>() && make.empty(); ++i)
        if (makes.Contains(static_cast<TLxCameraType>(i)))
            make = std::string(EnumName(static_cast<TLxCameraType>(i))).substr(4);
    TJsonLine j;
    j["found"] = r.Found;
    j["url"] = r.Found ? MaskAddressesInText(r.URL, s.Password) : std::string();
    j["make"] = make;
    j["models"] = r.Models;
    j["ms"] = r.Ms;
    return JsonText(j);
}

std::string ResolveMakeAddress(const std::string& Address, const std::string& GivenUser,
                               const std::string& GivenPassword, TLxVideoFormat Format)
{
    TLxCameraType make{};
    TDetectSettings s;
    std::string User, Password;
    // Text that is not a make address comes back unchanged, so an empty result for a non-empty
    // address means that no camera was found.
    if (!ParseMakeAddress(Address, make, s.Host, s.Port, User, Password)) return Address;
    // Credentials written in the address win over --user and --password.
    if (User.empty()) {
        // Taken as a pair: an address with a user but no password does not pick up the given
        // password.
        User = GivenUser;
        Password = GivenPassword;
    }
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
    // Composed Motion-JPEG addresses leave the port to the camera's setting.
    if (!url.empty()) return WithPortAndCredentials(url, mjpeg ? s.Port : 0, User, Password);
    s.Makes = {make};
    s.Format = Format;
    s.User = User;
    s.Password = Password;
    const TDetectResult r = RunDetect(s);
    return r.Found ? WithPortAndCredentials(r.URL, 0, User, Password) : std::string();
}

int RunDetectCommand(const TAppOptions& o)
{
    TDetectSettings s;
    std::string error;
    // The option texts are parsed anew here, and a failure returns 2 before anything is printed.
    if (!ParseHostPort(o.DetectHost, s.Host, s.Port) || !ParseVideoFormat(o.Format, s.Format) ||
        (!o.Makes.empty() && !ParseMakes(o.Makes, s.Makes, error)))
        return 2;
    s.User = o.User;
    s.Password = o.Password;
    const TDetectResult r = RunDetect(s);
    std::printf("%s\n", DetectResultJson(r, s).c_str());
    // Pushes the line out at once even when stdout is a pipe.
    std::fflush(stdout);
    return r.Found ? 0 : 1;
}

bool ResolveCamOptions(TAppOptions& o, std::string& Error)
{
    TLxVideoFormat format = TLxVideoFormat::lxvfMJPEG;
    ParseVideoFormat(o.Format, format);
    // Each address is replaced in place, in this order, so when a later one fails the earlier ones
    // are already resolved.
    for (std::string* cam : {&o.Cam1, &o.Cam2, &o.ProbeURL}) {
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
