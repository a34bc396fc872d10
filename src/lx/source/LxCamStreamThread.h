// What the two stream readers share: construction from the camera's settings,
// the FFmpeg path, the main-thread steps and the abort path of their network
// waits.
#pragma once

#include "lx/codec/LxFFMPEGObject.h"
#include "lx/core/LxBaseThread.h"
#include "lx/core/LxMessages.h"
#include "lx/net/LxInet.h"
#include "lx/net/LxRetryPacer.h"
#include "lx/source/LxURLTemplate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TLxCamera;

// The scheme of an address in lower case ("rtmp" for "RTMP://host/x"); empty
// when it has none ("host/cgi?next=http://x").
std::string AddressScheme(const std::string& url);

class TLxCamStreamThread : public TLxBaseThread
{
    // Counts this object among the camera's live readers until its last member is
    // gone (declared first, destroyed last): the camera's destructor waits for the
    // count, so no self-freeing reader outlives its camera.
    struct TLiveCount
    {
        explicit TLiveCount(std::shared_ptr<std::atomic<int>> Counter);
        ~TLiveCount();
        std::shared_ptr<std::atomic<int>> N;
    } FLive;

  public:
    // Main thread. Created suspended and freeing itself when it ends; the
    // camera's settings are copied here, so the thread never reads the component.
    TLxCamStreamThread(TLxCamera* ALxCamera, bool aCycleVideoImages, double FramePerSec,
                       TLxCamProgressEvent aProgress, uint16_t aPort, const std::string& aPassword,
                       const std::string& aUserName, const std::string& aURL, const std::string& aAgent);
    ~TLxCamStreamThread() override;

    // Main thread: leave every wait at once (network, FFmpeg, channel wait).
    void Abort() override;
    // Main thread: the pause between two pictures of a paced source.
    void SetFramePerSec(double Value);
    int SleepMSec() const { return FSleepMSec.load(); }

    // Abort requested; result reported to the camera (true: success).
    std::atomic<bool> FTAbort{false};
    std::atomic<bool> FTResult{false};
    // Set by the camera when it aborted this reader: the end counts as success.
    std::atomic<bool> FAbortedByCamera{false};
    // Next index into the camera's image-address list (cycling). Any thread.
    std::atomic<int> FVideoImageIndex{0};
    // Told about a new index (main thread only: set before the start, cleared by
    // Abort).
    std::function<void(TObject* Sender)> FOnChangeIndexURL;

    const std::string& URL() const { return FTURL; }
    uint16_t Port() const { return FTPort; }
    bool HasFFMpeg() const { return ffMPEG != nullptr; }
    // Opens the FFmpeg road has made so far (any thread).
    int FFMpegOpenCount() const { return FFMpegOpens.load(); }

  protected:
    bool Stopped() const { return FTAbort.load() || Terminated(); }
    // Step 2 of the readers' Execute.
    void PrepareStream();
    // Plays the address through FFmpeg, opening it again after every end or
    // failure of a live stream (paced), until stopped or a failure that another
    // attempt cannot mend. False when FFmpeg could not play the address at all
    // (no picture ever, not stopped): a Motion-JPEG camera then tries the
    // built-in road.
    bool PlayFFMpeg();
    // Main-thread steps (through Synchronize).
    void DoStartVideoStream();
    void DoStopped();
    void DoProgress();
    void DoChangeIndex();
    // After the built-in path: when no picture was decoded, flush the pipeline.
    void StopIfNothingDecoded();
    void PostDebugData(int64_t Count);

    // Makes the handle's waits end on Abort; DetachInet before the handle is
    // closed.
    void AttachInet(PInet h);
    void DetachInet();

    TLxCamera* const LxCamera;
    // Settings copied at creation (read by this thread only).
    const std::string FTAgent;
    const std::string FTURL;
    const std::string FTUserName;
    const std::string FTPassword;
    const bool FCycleVideoImages;
    const TLxCamProgressEvent FTProgress;
    TLxURLTemplateSettings FTemplate;
    std::string FProxyText;
    std::string FProxyUser;
    std::string FProxyPassword;
    TLxTimeOut FMJPEGTimeOut = TLxTimeOut::lxtMedium;
    TLxTimeOut FRTSPTimeOut = TLxTimeOut::lxtMedium;
    bool FFallbackToBuiltIn = false; // VideoFormat is Motion-JPEG
    bool FSnapshotToBuiltIn = false; // the built-in reader can read the address's scheme
    bool FSnapshotAddress = false;   // FFmpeg found single pictures: the built-in reader takes over
    uint32_t FFirstPictureTimeOut = 10000;
    uint32_t FStallTimeOut = 3000;
    TLxWndHandle FDebugHandle = 0;

    // Reader thread only.
    // Pauses between attempts toward the camera, reset by a picture.
    TLxRetryPacer FPacer;
    // Waits out the pacer's pause for Reason; false when stopped meanwhile.
    bool PaceRetry(TLxRetryReason Reason);
    // The camera's LastError (any thread may read it there).
    void ReportError(const std::string& Text);
    bool FErrorShown = false; // ReportError left a text that a picture clears
    std::string HostName;
    std::string CurFileName;
    uint16_t FTPort;
    int32_t BytesToRead = 0;
    std::atomic<int32_t> BytesReaded{0}; // read by DoProgress on the main thread

    std::atomic<int> FSleepMSec{40};

    // Created on the main thread, used by this thread; Abort (main thread) calls
    // its Abort. Freed with the reader.
    std::unique_ptr<TLxMFFMPEG> ffMPEG;
    // Stands for the player's OnNewImage being set: cleared by Abort and
    // DoStopped (main thread), set again by this thread before a reopen.
    std::atomic<bool> FNewImageOn{true};
    std::atomic<int> FFMpegOpens{0}; // written by this thread

    void AfterExecute() override;

  private:
    bool NewImage(TLxMBitmap* img);
    // A live Motion-JPEG picture from the player, undecoded: it takes the built-in
    // road's decode stage (one libjpeg decode straight into the frame bitmap).
    bool NewJpeg(const uint8_t* Data, std::size_t Size);
    void PlayerStateChanged(TLxFFMState State);

    // Abort calls in progress (main thread); the thread does not end while one runs.
    std::atomic<int> FAbortCalls{0};

    // FInetLock guards FInetAbort: the abort flag of the handle this thread uses.
    std::mutex FInetLock;
    std::shared_ptr<std::atomic<bool>> FInetAbort;
};

// Rounded 1000 / Value, at least 0; values that are not positive give 0.
int LxPauseMSec(double FramePerSec);
