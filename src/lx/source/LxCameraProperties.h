// The camera's option objects: FFmpeg options handed to the readers' players,
// the proxy of the built-in HTTP client, and the stored GStreamer settings.
// Main thread only: the readers take a copy when they are created.
#pragma once

#include "lx/codec/LxFFMPEGObject.h"
#include "lx/core/LxType.h"

#include <cstdint>
#include <string>

class TLxCamera;

class TLxFFMpegProperty
{
  public:
    explicit TLxFFMpegProperty(TLxCamera* ACamera = nullptr) : FCamera(ACamera) {}

    // Copies every value without restarting anything.
    void Assign(const TLxFFMpegProperty& Source);

    // A playing camera with FFmpeg available is restarted so that the change
    // applies.
    void ResetFFMpeg();
    // While locked, changes do not restart the camera.
    void Lock() { IsCanResetFFMpeg = false; }
    void Unlock() { IsCanResetFFMpeg = true; }
    bool IsCanResetFFMpeg = true;

    bool UseFFMpeg() const { return FUseFFMpeg; }
    int32_t Threads() const { return FThreads; }
    bool Video() const { return FVideo; }
    bool Audio() const { return FAudio; }
    int32_t MaxDelay() const { return FMaxDelay; }
    int32_t STimeout() const { return FSTimeout; }
    int32_t RecvBufferSize() const { return FRecvBufferSize; }
    bool TcpNodelay() const { return FTcpNodelay; }
    int32_t UdpFifoBufferSize() const { return FUdpFifoBufferSize; }
    TLxRTSPFlags RTSPFlags() const { return FRTSPFlags; }
    bool OverrunNonfatal() const { return FOverrunNonfatal; }
    bool UseVideoScale() const { return FUseVideoScale; }
    TLxProtocolsEx RTSPTransport() const { return FRTSPTransport; }
    int32_t TimeOut() const { return FTimeOut; }
    int32_t VideoWidth() const { return FVideoWidth; }
    int32_t VideoHeight() const { return FVideoHeight; }
    TLxFFMpegFilter VideoFilter() const { return FVideoFilter; }
    bool UseFFMpegProperty() const { return FUseFFMpegProperty; }

    void SetUseFFMpeg(bool v) { Change(FUseFFMpeg, v); }
    void SetThreads(int32_t v) { Change(FThreads, v); }
    void SetVideo(bool v) { Change(FVideo, v); }
    void SetAudio(bool v) { Change(FAudio, v); }
    void SetMaxDelay(int32_t v) { Change(FMaxDelay, v); }
    void SetSTimeout(int32_t v) { Change(FSTimeout, v); }
    void SetRecvBufferSize(int32_t v) { Change(FRecvBufferSize, v); }
    void SetTcpNodelay(bool v) { Change(FTcpNodelay, v); }
    void SetUdpFifoBufferSize(int32_t v) { Change(FUdpFifoBufferSize, v); }
    void SetRTSPFlags(TLxRTSPFlags v) { Change(FRTSPFlags, v); }
    void SetOverrunNonfatal(bool v) { Change(FOverrunNonfatal, v); }
    void SetUseVideoScale(bool v) { Change(FUseVideoScale, v); }
    void SetRTSPTransport(TLxProtocolsEx v) { Change(FRTSPTransport, v); }
    void SetTimeOut(int32_t v) { Change(FTimeOut, v); }
    void SetVideoWidth(int32_t v) { Change(FVideoWidth, v); }
    void SetVideoHeight(int32_t v) { Change(FVideoHeight, v); }
    void SetVideoFilter(TLxFFMpegFilter v) { Change(FVideoFilter, v); }
    void SetUseFFMpegProperty(bool v) { Change(FUseFFMpegProperty, v); }

    // Copies the options into a player (all but UserName, UserPassword and the
    // ports).
    void ApplyTo(TLxMFFMPEG& Player) const;

  private:
    template <typename T> void Change(T& Field, T Value)
    {
        if (Field == Value) return;
        Field = Value;
        ResetFFMpeg();
    }

    TLxCamera* FCamera;
    bool FUseFFMpeg = true;
    int32_t FThreads = 0;
    bool FVideo = true;
    bool FAudio = true;
    int32_t FMaxDelay = 0;
    int32_t FSTimeout = 0;
    int32_t FRecvBufferSize = 65535;
    bool FTcpNodelay = false;
    int32_t FUdpFifoBufferSize = 1000000;
    TLxRTSPFlags FRTSPFlags = TLxRTSPFlags::lxfNone;
    bool FOverrunNonfatal = true;
    bool FUseVideoScale = false;
    TLxProtocolsEx FRTSPTransport{TLxProtocolEx::lxpeTCP, TLxProtocolEx::lxpeUDP};
    int32_t FTimeOut = -1;
    int32_t FVideoWidth = 0;
    int32_t FVideoHeight = 0;
    TLxFFMpegFilter FVideoFilter = TLxFFMpegFilter::lxffBilinear;
    bool FUseFFMpegProperty = true;
};

class TLxProxyProperty
{
  public:
    explicit TLxProxyProperty(TLxCamera* ACamera = nullptr) : FCamera(ACamera) {}
    void Assign(const TLxProxyProperty& Source);

    bool UseProxy() const { return FUseProxy; }
    const std::string& Host() const { return FHost; }
    int32_t Port() const { return FPort; }
    const std::string& Username() const { return FUsername; }
    const std::string& Password() const { return FPassword; }

    // Values apply to the next reader.
    void SetUseProxy(bool v);
    void SetHost(const std::string& v);
    void SetPort(int32_t v);
    void SetUsername(const std::string& v);
    void SetPassword(const std::string& v);

    // "host:port" (or the host alone with port 0) when the proxy is used, else
    // empty.
    std::string ProxyText() const;

  private:
    void Changed();

    TLxCamera* FCamera;
    bool FUseProxy = false;
    std::string FHost;
    int32_t FPort = 8080;
    std::string FUsername;
    std::string FPassword;
};

// Stored settings of the GStreamer player, which this build does not include.
struct TLxGStreamerProperty
{
    bool UseGStreamer = true;
    int32_t BufferSize = 40000;
    int32_t Latency = 2000;
    int32_t KBitrate = 2048;
    int32_t Threads = 0;
    bool SlicedThreads = false;
    bool UseVideoScale = false;
    bool AddBorders = false;
    bool Dither = false;
    int32_t Envelope = 200;
    int32_t Sharpen = 0;
    int32_t Sharpness = 100;
    TLxFFMpegFilter Method = TLxFFMpegFilter::lxffBilinear;
    int32_t VideoWidth = 0;
    int32_t VideoHeight = 0;

    void Assign(const TLxGStreamerProperty& Source) { *this = Source; }
};
