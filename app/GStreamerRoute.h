// --gstreamer: network cameras over RTSP and HTTP played by the GStreamer player
// instead of FFmpeg.
#pragma once

#include <string>

class TLxCamera;

// When the camera plays a network address (lxdtIPCamera, lxdtRTSP, lxdtHTTP)
// whose scheme GStreamer serves here (rtsp, rtsps, rtspt, http, https): device
// type lxdtRTSP or lxdtHTTP, FFmpeg off, GStreamer on, and true. Another network
// address goes back to lxdtIPCamera with FFmpeg on; a local source keeps its
// device type. False then. Main thread, nothing playing.
bool RouteToGStreamer(TLxCamera& Camera, const std::string& Address);
