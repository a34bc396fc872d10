// The reader for every stream address that is not rtsp://: FFmpeg when
// available and enabled, otherwise (or for a Motion-JPEG camera whose FFmpeg
// attempt failed) the built-in HTTP client feeding raw Motion-JPEG bytes to the
// camera's pipeline. The built-in path also fetches single images from a list
// of addresses in turn.
#pragma once

#include "lx/source/LxCamStreamThread.h"

class TLxCamHTTPGetThread : public TLxCamStreamThread
{
  public:
    using TLxCamStreamThread::TLxCamStreamThread;

    // Requests sent by the built-in path (tests and diagnostics). Any thread.
    int RequestCount() const { return FRequests.load(); }

  protected:
    void Execute() override;

  private:
    void PlayMJPEG();
    // One request-and-read pass on a connection; false ends the request loop.
    bool RequestPass(PInet hConnect, const std::string& BasePath, int& FailedSends, bool& Reconnect);
    void ReadLoop(PInet hRequest, bool& Reconnect);

    std::atomic<int> FRequests{0};
    // Decode errors of the current session and the tick of the last one.
    int FDecodeErrors = 0;
    uint32_t FLastDecodeError = 0;
};
