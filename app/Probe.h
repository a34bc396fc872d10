// Headless probe: plays one address through a camera with no window and reports
// what arrived as one JSON line.
#pragma once

#include <string>

struct TProbeSettings
{
    std::string URL; // may carry user:password@
    std::string User;
    std::string Password;
    double Seconds = 5;
    std::string Snapshot; // BMP file for the last picture; empty: none
    bool GStreamer = false; // rtsp:// and http:// through the GStreamer player
    std::string SecretFile; // lx:// addresses: the link's shared secret, in the file's first line
};

struct TProbeResult
{
    std::string MaskedURL;
    int Frames = 0;
    double FPS = 0;
    long FirstFrameMs = -1; // -1: no picture
    int Width = 0;
    int Height = 0;
    int Status = 1; // 0: pictures arrived and still came at the end; 1: none, or the stream failed
    std::string Error;
    std::string FFMpeg; // where the FFmpeg libraries came from ("system" or a folder); empty: none loaded
};

// Runs on the main thread; returns when the time is up or the stream ended.
TProbeResult RunProbe(const TProbeSettings& Settings);

std::string ProbeResultJson(const TProbeResult& Result);
