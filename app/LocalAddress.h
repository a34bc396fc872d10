// Addresses of the local sources on the command line: a media file
// ("file:PATH", or a path that exists), the screen ("desktop:" for all of it,
// "desktop:X,Y,W,H" for a rectangle) and a web camera ("v4l2:/dev/videoN").
// Anything else is a network address.
#pragma once

#include "lx/core/LxType.h"
#include "lx/platform/LxToolkitBitmap.h"

#include <string>

class TLxCamera;

struct TLocalAddress
{
    TLxDeviceType DeviceType = TLxDeviceType::lxdtIPCamera;
    std::string SourceFileName;                            // lxdtFile
    TLxDesktopMode DesktopMode = TLxDesktopMode::lxdmFull; // lxdtDesktop
    TRect DesktopRect{};                                   // lxdmRect
    std::string VideoDeviceName;                           // lxdtWebCamera
};

// True for an address of a local source; Local then holds its settings. A local
// address that is malformed answers true with Error set; a network address
// answers false.
bool ParseLocalAddress(const std::string& Address, TLocalAddress& Local, std::string& Error);

// Refuses, before anything connects, a network address that no reader can play:
// a scheme that is neither built in (http, rtsp, lx, a make) nor one of the loaded
// FFmpeg's input protocols, or a missing host where the scheme needs one. Local
// addresses and addresses without a scheme ("HOST/PATH") pass. May wait for
// FFmpeg to load.
bool CheckNetworkAddress(const std::string& Address, std::string& Error);

// Sets the camera's device type and the local source's settings (main thread,
// nothing playing).
void ApplyLocalAddress(TLxCamera& Camera, const TLocalAddress& Local);

// Points the camera at Address: the local source's device type and settings, or
// lxdtIPCamera with the address (credentials moved to the camera's settings).
// Main thread, nothing playing.
void ApplyAddress(TLxCamera& Camera, const std::string& Address);
