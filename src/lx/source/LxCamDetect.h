// Camera detection: the rows of the camera model table whose makes are wanted
// are probed in parallel (at most a few at a time), and the first row in table
// order whose address answers with pictures gives the camera's address.
//
// Threads: TLxCamera::IsCamDevices creates the search thread on the main
// thread; the search thread starts and owns the probe threads; the search
// thread's termination handler (TLxCamera::SearchDone) runs on the main thread.
// Abort may be called from any thread. Neither thread reads the camera: the
// settings they need are copied when the search is created.
#pragma once

#include "lx/core/LxBaseThread.h"
#include "lx/source/LxCamRequest.h"
#include "lx/source/LxURLTemplate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLxCamera;

// Timer identifier of the search animation on the camera's hidden window.
inline constexpr uint32_t cLxSearchTimerId = 250;
inline constexpr uint32_t cLxSearchTimerInterval = 250;

// The camera settings detection uses, copied on the main thread.
struct TLxCamSearchSettings
{
    // Credentials percent-encoded: they land in paths and query values.
    TLxURLTemplateSettings Template;
    // Agent, proxy, the MJPEGTimeOut class and the plain credentials.
    TLxCamRequestParams Http;
    TLxTimeOut RTSPTimeOut = TLxTimeOut::lxtMedium;
    uint16_t RTSPPort = 0;
    // Probes at once: MaxCameraSearchThreadCount bounded by the client's
    // per-origin connection limit; at least one.
    int Slots = 1;
};

TLxCamSearchSettings CamSearchSettings(const TLxCamera& Camera);

// Whether address answers with a picture stream or a picture: an answer of
// 2xx (after the credential re-send) whose first block holds "image/jpeg" or
// JPEG markers and no 404 text. Status is the final status as the server
// sent it (504 also when no answer came in time; 0: none).
bool ProbeHTTPStream(const TLxCamSearchSettings& Settings, const std::string& Address,
                     const std::shared_ptr<std::atomic<bool>>& AbortFlag, uint32_t& Status);
// Whether an RTSP server describes Address (OPTIONS, then DESCRIBE answered 200,
// with the credentials after a 401).
bool ProbeRTSPStream(const TLxCamSearchSettings& Settings, const std::string& Address,
                     const std::shared_ptr<std::atomic<bool>>& AbortFlag);

// One probe of one table row.
class TIsCamDeviceThread final : public TLxBaseThread
{
  public:
    TIsCamDeviceThread(const TLxCamSearchSettings& Settings, const TLxCamFormat& Entry, size_t Index);
    ~TIsCamDeviceThread() override;
    // Any thread.
    void Abort() override;

    std::atomic<bool> FTAbort{false};
    std::atomic<bool> FTResult{false};
    // Set in the constructor; URL becomes the expanded address when the probe
    // runs (read by others only after the thread ended).
    std::string URL;
    const std::string Models;
    const TLxCameraTypes Devices;
    const size_t Index; // row number in its table

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-detect"; }

  private:
    TLxCamSearchSettings FSettings;
    std::shared_ptr<std::atomic<bool>> FAbortFlag = std::make_shared<std::atomic<bool>>(false);
};

class TIsCamDevicesThread final : public TLxBaseThread
{
  public:
    // Main thread; created suspended.
    TIsCamDevicesThread(TLxCamera* AOwner, TLxVideoFormat AVideoFormat, TLxCameraTypes ACameraTypes);
    ~TIsCamDevicesThread() override;
    // Any thread: stops placing probes and aborts the running ones.
    void Abort() override;

    std::atomic<bool> FTAbort{false};
    std::atomic<bool> FTResult{false};
    // Written by the thread before it ends; read on the main thread afterwards.
    std::string URL;
    std::string Models;
    TLxCameraTypes Devices;

    TLxCamera* const FOwner;
    const TLxCameraTypes CameraTypes;
    const TLxVideoFormat VideoFormat;

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-detect"; }

  private:
    bool Stopped() const { return FTAbort.load() || Terminated(); }
    // Takes the result of a finished probe (the earliest row wins).
    void Collect(TIsCamDeviceThread& Probe, size_t& Best);

    TLxCamSearchSettings FSettings;
    // The probe slots. The search thread fills and empties them; Abort walks
    // them from other threads: FSlotsLock guards the vector.
    std::mutex FSlotsLock;
    std::vector<std::unique_ptr<TIsCamDeviceThread>> IsCamDeviceThread;
};
