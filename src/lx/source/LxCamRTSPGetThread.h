// The reader for rtsp:// addresses: FFmpeg when available and enabled;
// otherwise the built-in RTSP client negotiates the session (OPTIONS, DESCRIBE,
// SETUP, PLAY). Receiving the media without FFmpeg is not built: an exchange
// that plays nothing ends the reader with a failure instead of being repeated.
#pragma once

#include "lx/net/LxInetTypes.h"
#include "lx/platform/LxEvent.h"
#include "lx/source/LxCamStreamThread.h"

class TLxCamRTSPChannelThread;

class TLxCamRTSPGetThread : public TLxCamStreamThread
{
  public:
    TLxCamRTSPGetThread(TLxCamera* ALxCamera, bool aCycleVideoImages, double FramePerSec,
                        TLxCamProgressEvent aProgress, uint16_t aPort, const std::string& aPassword,
                        const std::string& aUserName, const std::string& aURL, const std::string& aAgent);
    ~TLxCamRTSPGetThread() override;

    // Also ends the wait for a played session.
    void Abort() override;

    // Client RTP ports offered in SETUP and the channels chosen by number among
    // channels of their type. Set before the start.
    int VideoClientPort = 0;
    int AudioClientPort = 0;
    int VideoChannel = 0;
    int AudioChannel = 0;

    // OPTIONS + DESCRIBE exchanges made by the built-in path. Any thread.
    int ExchangeCount() const { return FExchanges.load(); }

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-rtsp"; }

  private:
    void PlayRTSP();
    // One negotiation; true when a channel played.
    bool PlayChannels(PInet hConnect);
    void ReportFirstError(const std::string& Text);

    // Wakes the wait for a played session (Abort).
    TLxEvent FPlayEvent{false};
    TLxCamRTSPChannelThread* VideoThread = nullptr; // reader thread only
    std::atomic<int> FExchanges{0};
};

// The per-channel worker of a played channel. Receiving the channel's media is
// not built: it runs until it is stopped.
class TLxCamRTSPChannelThread : public TLxBaseThread
{
  public:
    TLxCamRTSPChannelThread(TLxCamera* ALxCamera, const TLxMChannelRTSP& AChannel);
    ~TLxCamRTSPChannelThread() override;
    void Abort() override;
    void SetFramePerSec(double) {}

    TLxCamera* const LxCamera;
    const TLxMChannelRTSP Channel;

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-rtsp-channel"; }
};
