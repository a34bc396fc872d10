/*
 * Keeps a camera's FFmpeg and proxy options in step with the camera that owns them. An FFmpeg
 * setter that really changes a value ends in ResetFFMpeg, which restarts a playing camera, while
 * the proxy setters go through Changed even when the new value equals the old one. ApplyTo and
 * ProxyText turn the stored values into what a player or an HTTP client takes.
 */
#include "lx/source/LxCameraProperties.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/source/LxCamera.h"

void TLxFFMpegProperty::Assign(const TLxFFMpegProperty& s)
{
    // The whole-object copy also overwrites the owner and the lock flag, so both are put back;
    // otherwise later changes here would restart the source's camera.
    TLxCamera* camera = FCamera;
    const bool canReset = IsCanResetFFMpeg;
    *this = s;
    FCamera = camera;
    IsCanResetFFMpeg = canReset;
}

void TLxFFMpegProperty::ResetFFMpeg()
{
    if (!IsCanResetFFMpeg || !FCamera || !IsFFMpegAvailable()) return;
    if (!FCamera->IsVideoPlaying()) return;
    // The old stream has to end before play is asked for again, hence the wait between the two
    // calls.
    FCamera->Abort();
    FCamera->WaitForVideoStream();
    FCamera->PlayVideoStream();
}

void TLxFFMpegProperty::ApplyTo(TLxMFFMPEG& p) const
{
    p.CountThreads = FThreads;
    p.RTSPTransport = FRTSPTransport;
    p.RTSPFlags = FRTSPFlags;
    p.TimeOut = FTimeOut;
    p.IsVideo = FVideo;
    p.IsAudio = FAudio;
    p.MaxDelay = FMaxDelay;
    p.STimeout = FSTimeout;
    p.RecvBufferSize = FRecvBufferSize;
    p.IsTcpNodelay = FTcpNodelay;
    p.UdpFifoBufferSize = FUdpFifoBufferSize;
    p.IsOverrunNonfatal = FOverrunNonfatal;
    p.UseVideoScale = FUseVideoScale;
    p.VideoWidth = FVideoWidth;
    p.VideoHeight = FVideoHeight;
    p.VideoFilter = FVideoFilter;
    p.SetUseFFMpegProperty(FUseFFMpegProperty);
}

// ---------------------------------------------------------------------------

void TLxProxyProperty::Assign(const TLxProxyProperty& s)
{
    TLxCamera* camera = FCamera;
    *this = s;
    FCamera = camera;
}

void TLxProxyProperty::Changed()
{
    // Re-applying the device type changes nothing for a camera; the values
    // reach the next reader.
    if (FCamera) FCamera->SetDeviceType(FCamera->DeviceType());
}

void TLxProxyProperty::SetUseProxy(bool v)
{
    FUseProxy = v;
    Changed();
}

void TLxProxyProperty::SetHost(const std::string& v)
{
    FHost = v;
    Changed();
}

void TLxProxyProperty::SetPort(int32_t v)
{
    FPort = v;
    Changed();
}

void TLxProxyProperty::SetUsername(const std::string& v)
{
    FUsername = v;
    Changed();
}

void TLxProxyProperty::SetPassword(const std::string& v)
{
    FPassword = v;
    Changed();
}

std::string TLxProxyProperty::ProxyText() const
{
    if (!FUseProxy) return {};
    if (FPort != 0) return FHost + ":" + std::to_string(FPort);
    return FHost;
}
