// The reader for every stream address that is not rtsp://: FFmpeg when
// available and enabled, otherwise (or for a Motion-JPEG camera whose FFmpeg
// attempt failed) the built-in HTTP client feeding raw Motion-JPEG bytes to the
// camera's pipeline. The built-in path also fetches single images from a list
// of addresses in turn.
#pragma once

#include "lx/source/LxCamStreamThread.h"

#include <cstddef>

class TLxCamHTTPGetThread : public TLxCamStreamThread
{
  public:
    using TLxCamStreamThread::TLxCamStreamThread;

    // Requests sent by the built-in path (tests and diagnostics). Any thread.
    int RequestCount() const { return FRequests.load(); }

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-http"; }

  private:
    // How one request (or one connection attempt) ended. Next: ask again on
    // the same connection; Ended: the server ended the response; Failed: a
    // paced retry follows; Fatal: asking again changes nothing.
    enum class TResult
    {
        Next,
        Ended,
        Failed,
        Fatal
    };
    struct TAttempt
    {
        TResult Result = TResult::Failed;
        TLxRetryReason Reason = TLxRetryReason::BadAnswer;
        std::string Text; // the cause, for the camera's LastError
        int Pictures = 0;
    };
    // Counts the pictures that end in a byte stream cut into pieces: at an end
    // marker, or at a start marker while a picture is open.
    struct TJpegMarkers
    {
        int Scan(const uint8_t* p, size_t n, bool& SawStart);
        bool FAfterFF = false;
        bool FOpen = false;
    };

    static constexpr std::size_t cReadSize = 64 * 1024;
    // Bytes that wake the get stage although no picture ended in them (damaged or
    // foreign data still reaches the decode stage's cutter).
    static constexpr std::size_t cWakeBytes = 256 * 1024;

    void PlayMJPEG();
    TAttempt RequestPass(PInet hConnect, const std::string& BasePath, TLxStreamWatch& Watch);
    void ReadLoop(PInet hRequest, TLxStreamWatch& Watch, TAttempt& A);

    std::atomic<int> FRequests{0};
    TJpegMarkers FMarkers;
    // A picture arrived since this reader started.
    bool FPlayed = false;
    // Decode errors of the current session and the tick of the last one.
    int FDecodeErrors = 0;
    uint32_t FLastDecodeError = 0;
};
