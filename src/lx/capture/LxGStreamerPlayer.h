// The GStreamer player of a camera (device types lxdtRTSP and lxdtHTTP): a
// decoding pipeline for the camera's address that ends in an appsink, whose
// BGRA pictures go to the camera's pipeline with CamDrawImage.
//
// Threads: the main thread plays, stops and aborts it (TLxCustomBase's flags)
// and receives its log lines (OnGStreamerLog) and its end; the player's own
// thread builds the pipeline, pulls pictures, reads the bus and tears the
// pipeline down. GStreamer's streaming threads never touch this object except
// through the settings the decoder hook reads (copied, immutable while the
// pipeline lives).
#pragma once

#include "lx/source/LxCameraProperties.h"
#include "lx/source/LxCustomBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TLxCamera;

class TLxGStreamerPlayer : public TLxCustomBase
{
  public:
    explicit TLxGStreamerPlayer(TLxCamera* ACamera);
    ~TLxGStreamerPlayer() override;

    // What a run plays: copied from the camera on the main thread when it starts.
    struct TSettings
    {
        std::string URL;      // without user-info
        std::string ShownURL; // the camera's address with the password masked
        std::string User;
        std::string Password;
        bool MotionJpeg = false; // HTTP: multipart Motion-JPEG rather than a container file
        std::string Agent;
        TLxGStreamerProperty Property;
        uint64_t MaxPixels = 0;
        uint32_t FirstPictureTimeOut = 10000;
    };

    // The pipeline description of a run (no address or credentials in it).
    static std::string PipelineDescription(const TSettings& Settings);

    void PlayVideoStream() override;
    void RunVideo() override;
    void CaptureFrame() override {}

    // Pictures handed to the camera so far (any thread).
    uint64_t Delivered() const { return FDelivered.load(); }

    // The state of one pipeline, shared with its streaming threads' hooks.
    struct TRun;

  protected:
    void Execute() override;

  private:
    // One pipeline from start to teardown (worker thread); the status it ended
    // with: 0 stopped, 1 failed or ended.
    int RunPipeline(const TSettings& Settings);
    bool DeliverSample(TRun& Run, void* Sample);
    // Any thread: the text reaches OnGStreamerLog on the main thread, masked.
    // Failure: also the camera's LastError.
    void Log(const std::string& Text, const std::string& Password, bool Failure = true);

    TLxCamera* const FCamera;
    std::mutex FSettingsLock; // guards FSettings (main thread writes, worker copies)
    TSettings FSettings;
    // Raised by RunVideo (main thread); the worker plays once per new value.
    std::atomic<uint64_t> FRunRequest{0};
    std::atomic<uint64_t> FDelivered{0};
    // Expires with this object, so queued log lines can tell it is gone. Main thread.
    std::shared_ptr<TLxGStreamerPlayer*> FAlive = std::make_shared<TLxGStreamerPlayer*>(this);
};
