/*
 * Chooses which player serves a camera's address: the scheme is lowercased and weighed with the
 * camera's current device type, then the player switches and the device type are set to match.
 */
#include "GStreamerRoute.h"

#include "lx/source/LxCamera.h"

#include <algorithm>
#include <cctype>

bool RouteToGStreamer(TLxCamera& Camera, const std::string& Address)
{
    std::string scheme = Address.substr(0, Address.find("://"));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const bool rtsp = scheme == "rtsp" || scheme == "rtsps" || scheme == "rtspt";
    const bool http = scheme == "http" || scheme == "https";
    const TLxDeviceType type = Camera.DeviceType();
    const bool network = type == TLxDeviceType::lxdtIPCamera || type == TLxDeviceType::lxdtRTSP ||
                         type == TLxDeviceType::lxdtHTTP;
    // find returns npos for an address without "://", so substr above keeps the whole text and a
    // bare "rtsp" looks like a scheme; the last test rejects it.
    const bool routed = network && (rtsp || http) && Address.find("://") != std::string::npos;
    // Another address of the same camera (an RTMP stream, a file) plays through FFmpeg.
    Camera.FFMpegProperty().SetUseFFMpeg(!routed);
    if (!routed) {
        if (network) Camera.SetDeviceType(TLxDeviceType::lxdtIPCamera);
        return false;
    }
    Camera.GStreamerProperty().UseGStreamer = true;
    Camera.SetDeviceType(rtsp ? TLxDeviceType::lxdtRTSP : TLxDeviceType::lxdtHTTP);
    return true;
}
