// The media-file source of a camera (device type lxdtFile): plays the camera's
// SourceFileName (any file FFmpeg reads: MP4, MKV, AVI, Motion-JPEG ...) through
// the FFmpeg player on its own thread, paced by the file's timestamps, and hands
// every picture to the camera's draw stage.
//
// Threads: the main thread calls PlayVideoStream, Abort, StopVideo and frees the
// object; the worker (Execute) plays one run per PlayVideoStream and reports the
// end of the file or a failure through EndVideo. OnStartVideoFile is raised on the
// main thread at the first picture of a run, OnEndVideoFile once at its end.
#pragma once

#include "lx/source/LxCustomBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TLxCamera;
class TLxMFFMPEG;

class TLxFilePlayer : public TLxCustomBase
{
  public:
    explicit TLxFilePlayer(TLxCamera* ALxCamera);
    ~TLxFilePlayer() override;

    // Main thread: takes the camera's SourceFileName and picture bound, then starts.
    void PlayVideoStream() override;
    // Main thread: the run stops and has ended when these return; a picture of it
    // never reaches the camera afterwards.
    void StopVideo() override;
    void Abort() override;
    // A file is paced by its own timestamps: the rate changes nothing.
    void SetFramePerSec(double Value) override;
    // From PlayVideoStream until its end was reported or it was stopped.
    bool IsVideoPlaying() const override { return isStartVideo.load(); }

    // Pictures handed to the camera in this object's life (any thread).
    uint64_t Pictures() const { return FPictures.load(); }

    void CaptureFrame() override {}

  protected:
    void RunVideo() override;
    void Execute() override;

  private:
    // Worker: one run of the file; the status EndVideo reports and the camera's
    // LastError on failure.
    int32_t PlayFile(const std::string& FileName);
    bool NewImage(TLxMBitmap* Img);
    // Main thread: interrupts a run and waits until the player has returned.
    void StopRun();
    bool Stopping() const { return FStopRun.load() || Terminated(); }

    TLxCamera* const FCamera;
    // Created on the main thread; played by the worker; the main thread calls its
    // Abort and sets its Aborting flag.
    std::unique_ptr<TLxMFFMPEG> FPlayer;
    // Written by the main thread before it raises FWanted; read by the worker
    // after it saw the new value.
    std::string FFileName;
    uint32_t FMaxPictureArea = 0;
    // Runs asked for (main thread) and started (worker).
    std::atomic<uint64_t> FWanted{0};
    std::atomic<uint64_t> FStarted{0};
    // The current run must stop (main thread sets it, the worker clears it when a
    // run starts).
    std::atomic<bool> FStopRun{false};
    // The worker is inside a run.
    std::atomic<bool> FInRun{false};
    std::atomic<bool> FFirstPicture{false};
    std::atomic<uint64_t> FPictures{0};
    // Expires with this object, so a queued start event can tell it is gone (main
    // thread).
    std::shared_ptr<TLxFilePlayer*> FAlive = std::make_shared<TLxFilePlayer*>(this);
};
