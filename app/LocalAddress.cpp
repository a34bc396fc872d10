#include "LocalAddress.h"

#include "AppOptions.h"
#include "Detect.h"
#include "StreamServe.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/net/LxAddress.h"
#include "lx/net/LxInetUtils.h"

#include "lx/source/LxCamera.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool StartsWith(const std::string& Text, const std::string& Prefix)
{
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

// "X,Y,W,H" with a size of at least one pixel each way.
bool ParseRect(const std::string& Text, TRect& Rect)
{
    long v[4];
    const char* p = Text.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        errno = 0;
        v[i] = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || v[i] < -100000 || v[i] > 100000) return false;
        p = end;
        if (i < 3 && *p++ != ',') return false;
    }
    if (*p != '\0' || v[2] <= 0 || v[3] <= 0) return false;
    Rect = TRect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
                 static_cast<int>(v[1] + v[3])};
    return true;
}

bool IsExistingFile(const std::string& Path)
{
    struct stat st = {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool ParseLocalAddress(const std::string& Address, TLocalAddress& Local, std::string& Error)
{
    Local = TLocalAddress{};
    Error.clear();
    if (StartsWith(Address, "file:")) {
        std::string path = Address.substr(5);
        // file:///tmp/a.mp4 as well as file:/tmp/a.mp4 and file:a.mp4.
        if (StartsWith(path, "//")) path = path.substr(2);
        Local.DeviceType = TLxDeviceType::lxdtFile;
        Local.SourceFileName = path;
        if (path.empty()) Error = "file: needs the path of a media file";
        return true;
    }
    if (StartsWith(Address, "desktop:")) {
        const std::string rest = Address.substr(8);
        Local.DeviceType = TLxDeviceType::lxdtDesktop;
        if (!rest.empty()) {
            Local.DesktopMode = TLxDesktopMode::lxdmRect;
            if (!ParseRect(rest, Local.DesktopRect))
                Error = "desktop: takes nothing (the whole screen) or X,Y,W,H with W and H above 0";
        }
        return true;
    }
    if (StartsWith(Address, "v4l2:")) {
        Local.DeviceType = TLxDeviceType::lxdtWebCamera;
        Local.VideoDeviceName = Address.substr(5);
        if (Local.VideoDeviceName.empty()) Error = "v4l2: needs a device path such as /dev/video0";
        return true;
    }
    if (Address.find("://") == std::string::npos && IsExistingFile(Address)) {
        Local.DeviceType = TLxDeviceType::lxdtFile;
        Local.SourceFileName = Address;
        return true;
    }
    return false;
}

bool CheckNetworkAddress(const std::string& Address, std::string& Error)
{
    Error.clear();
    TLocalAddress local;
    if (Address.empty() || ParseLocalAddress(Address, local, Error)) return Error.empty();
    const size_t mark = Address.find("://");
    if (mark == std::string::npos) return true;
    const std::string shown = MaskAddressesInText(Address);
    TLxUrl url;
    std::string problem;
    const bool parsed = ParseUrl(Address, url, problem);
    if (!url.HasAuthority) {
        Error = shown + ": no scheme before \"://\"";
        return false;
    }
    // A host or port no road can use is named before anything connects.
    if (!parsed) {
        Error = shown + ": " + problem;
        return false;
    }
    const std::string& scheme = url.Scheme;
    const bool builtIn = scheme == "http" || scheme == "rtsp" || IsMakeScheme(scheme);
    if (!builtIn && !IsStreamAddress(Address)) {
        // Without FFmpeg (or with one too old to list them) the scheme cannot be
        // judged here; the camera reports what it cannot play.
        // rtsps:// is no protocol of its own: FFmpeg's RTSP reader runs it over TLS.
        const std::string protocol = scheme == "rtsps" ? "tls" : scheme;
        if (FFMpegInputProtocol(protocol) == TLxFFProtocol::Absent) {
            Error = shown + ": unknown scheme \"" + scheme + "\"";
            return false;
        }
    }
    // Schemes whose address always names a server; others (udp, srt) may listen.
    static const char* const needHost[] = {"http",  "https", "rtsp",   "rtsps", "rtmp",
                                           "rtmps", "rtmpt", "rtmpts", "rtmpe", "rtmpte"};
    bool hostNeeded = IsMakeScheme(scheme) || IsStreamAddress(Address);
    for (const char* s : needHost)
        hostNeeded = hostNeeded || scheme == s;
    if (hostNeeded && url.Host.empty()) {
        Error = shown + ": no host after \"" + scheme + "://\"";
        return false;
    }
    return true;
}

void ApplyLocalAddress(TLxCamera& Camera, const TLocalAddress& Local)
{
    Camera.SetURL({});
    Camera.SetUserName({});
    Camera.SetUserPassword({});
    // The settings first: the device type's object reads them when it starts.
    Camera.SetSourceFileName(Local.SourceFileName);
    Camera.SetDesktopMode(Local.DesktopMode);
    Camera.SetDesktopRect(Local.DesktopRect);
    Camera.SetVideoDeviceName(Local.VideoDeviceName);
    Camera.SetDeviceType(Local.DeviceType);
}

void ApplyAddress(TLxCamera& Camera, const std::string& Address)
{
    TLocalAddress local;
    std::string error;
    if (ParseLocalAddress(Address, local, error)) {
        ApplyLocalAddress(Camera, local);
        return;
    }
    Camera.SetDeviceType(TLxDeviceType::lxdtIPCamera);
    // No setting of an earlier local source stays behind.
    const TLocalAddress none;
    Camera.SetSourceFileName(none.SourceFileName);
    Camera.SetDesktopMode(none.DesktopMode);
    Camera.SetDesktopRect(none.DesktopRect);
    Camera.SetVideoDeviceName(none.VideoDeviceName);
    // Credentials written in the address go to the camera's settings, so that the
    // built-in client (which ignores them in the address) authenticates as well.
    const TAddressCredentials split = SplitAddressCredentials(Address);
    Camera.SetUserName(split.User);
    Camera.SetUserPassword(split.Password);
    Camera.SetURL(split.URL);
}
