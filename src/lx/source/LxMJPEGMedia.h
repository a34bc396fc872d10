// Plays a Motion-JPEG file (JPEG pictures, with or without part headers between
// them) through the camera's pipeline: every picture is shown, at the camera's
// frame rate.
#pragma once

#include "lx/core/LxBaseThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

class TLxCamera;

// From the stream's position: the first end marker 0xFF 0xD9 at E and the first
// start marker 0xFF 0xD8 before it at S. Found: Size = E - S + 2 and the stream
// is left at S. Not found: the position is unchanged. Terminated (may be empty)
// stops the search.
bool LxFindFirstFrame(std::istream& Stream, int64_t& Size, const std::function<bool()>& Terminated = {});

class TLxMJPEGMedia : public TLxBaseThread
{
  public:
    // Main thread; created suspended and freeing itself when it ends.
    TLxMJPEGMedia(TLxCamera* ALxCamera, const std::string& AFilename, double AFramePerSec);

    // Main thread.
    void Abort() override;

    std::atomic<bool> FTAbort{false};
    // True when the file was played to its end without abort.
    std::atomic<bool> FTResult{false};
    std::atomic<bool> FAbortedByCamera{false};
    // Pace of the playback; the camera writes a new rate here while it plays.
    std::atomic<double> FramePerSec{25.0};
    // The camera's OnStartVideoFile (main thread, set before the start).
    TNotifyEvent FStartVideoFile;

    const std::string& Filename() const { return FFilename; }
    // Pieces handed to the pipeline and the size of the first picture (tests).
    int64_t ChunksFed() const { return FChunks.load(); }
    int64_t ChunkSize() const { return FChunkSize.load(); }

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-mjpeg-media"; }

  private:
    bool Stopped() const { return FTAbort.load() || Terminated(); }
    void PlayFile(std::istream& FileStream);

    TLxCamera* const LxCamera;
    const std::string FFilename;
    std::atomic<int64_t> FChunks{0};
    // Wakes the pauses between pieces (Abort).
    TLxEvent FWake{false};
    std::atomic<int64_t> FChunkSize{0};
};
