// The camera component: everything needed to reach one camera or stream,
// exactly one reader thread at a time (HTTP reader, RTSP reader or Motion-JPEG
// file player) and the frame pipeline that hands its pictures to every
// registered view.
//
//   TLxCamera cam;                         // main thread
//   cam.SetURL("http://127.0.0.1:8080/video.mjpg");
//   cam.OnEndVideoStream = [](TObject*, int32_t status) { ... };
//   cam.RegisterCamView(&view);
//   cam.PlayVideoStream();                 // returns at once; the reader runs
//   ...
//   cam.Abort(); cam.WaitForVideo();       // the reader has ended and was
//   reported
//
// Threads: every public operation and every event runs on the main thread.
// Readers run on their own threads, hand pictures to the pipeline and reach the
// main thread only through Synchronize; the debug-text event arrives through
// the message relay.
#pragma once

#include "lx/core/LxHandle.h"
#include "lx/net/LxInetTypes.h"
#include "lx/pipeline/LxThreads.h"
#include "lx/source/LxCameraProperties.h"
#include "lx/source/LxCustomBase.h"
#include "lx/source/LxMediaSource.h"
#include "lx/source/LxURLTemplate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLxCamCommandThread;
class TIsCamDevicesThread;
class TLxCamStreamThread;
class TLxCamHTTPGetThread;
class TLxCamRTSPGetThread;
class TLxMJPEGMedia;
class TLxUserDataSource;

class TLxCamera : public TLxVideoSource
{
  public:
    explicit TLxCamera(TLxComponent* AOwner = nullptr);
    ~TLxCamera() override;

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    void Loaded() override;

    // --- Playing -------------------------------------------------------------
    // Starts by DeviceType; returns at once. Starts nothing (and raises nothing)
    // while a reader runs, while an abort is in progress or without an address.
    void PlayVideoStream();
    // Stops whatever plays and clears the views; the reader ends on its own
    // thread and is reported through OnEndVideoStream (Status 0).
    void Abort() override;
    // Plays a Motion-JPEG file through the pipeline at FramePerSec.
    void PlayVideoFile(const std::string& AFilename);

    // Main-thread waits that keep serving the readers' main-thread calls.
    void WaitForVideo();
    void WaitForVideoStream();
    void WaitForVideoFile();
    void WaitForExecuteCmd();
    void WaitForSearch();
    void ResetAbort() { FAbort = false; }

    bool IsVideoPlaying() const;
    bool IsStreamPlaying() const { return FThreadHTTP != nullptr || FThreadRTSP != nullptr; }
    bool IsFilePlaying() const { return MJPEG != nullptr; }
    static bool IsSupportedFFMPEG();
    static bool IsSupportedGStreamer();
    // Result reported by the reader that ended last.
    bool Result() const { return FResult; }

    // Pictures a reader already decoded (FFmpeg path): to the draw stage. Any
    // thread. full: makes img again at its source's size when it was converted
    // smaller for the views.
    void CamDrawImage(const TLxMBitmap& img, TLxFullPicture full = nullptr);
    // Counts one picture in the frame-rate meter. Any thread.
    void HookGetFPS(TObject* Sender);
    // Pictures counted in the last completed window of just over a second.
    double GetFPS();
    double FPS() { return GetFPS(); }

    std::unique_ptr<TLxImageWrapper> GetSnapShot();
    std::unique_ptr<TBitmap> GetCurrentImage();

    void ClearViews();
    void ClearViewFrames();

    // --- Consumers (registered under the draw stage's display lock) -----------
    void RegisterCamView(TLxCamViewer* CamView) override;
    void UnRegisterCamView(TLxCamViewer* CamView) override;
    void RegisterCamSender(TLxCamSender* CamSender) override;
    void UnRegisterCamSender(TLxCamSender* CamSender) override;
    void RegisterCamRecorder(TLxCamRecorder* AClient) override;
    void UnRegisterCamRecorder(TLxCamRecorder* AClient) override;

    // --- Events (main thread; the camera is Sender) ---------------------------
    TNotifyEvent OnVideoStart;
    TNotifyEvent OnStartVideoStream;
    TLxCamDoneEvent OnEndVideoStream;
    TLxCamProgressEvent OnProgress;
    TNotifyEvent OnStartVideoFile;
    TNotifyEvent OnEndVideoFile;
    // Log lines and errors of the GStreamer player.
    TLxMGStreamerLogEvent OnGStreamerLog;
    // Raised on the draw thread for every displayed picture; must not wait for
    // the main thread. Takes effect at the next stream start.
    TLxCamGetImageEvent OnGetImage;
    const TLxDataReadDebugEvent& _DebugDataRead() const { return FDebugDataRead; }
    virtual void Set_DebugDataRead(TLxDataReadDebugEvent Value);
    bool HasDebugDataRead() const { return FHasDebugDataRead.load(); }

    // --- Properties -----------------------------------------------------------
    const std::string& Agent() const { return FAgent; }
    void SetAgent(const std::string& v) { FAgent = v; }
    const std::string& URL() const { return FURL; }
    void SetURL(const std::string& v) { FURL = v; }
    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& v);
    const std::string& SourceFileName() const { return FSourceFileName; }
    void SetSourceFileName(const std::string& v);
    bool UseTemplatesURLForIPCam() const { return FUseTemplatesURLForIPCam; }
    void SetUseTemplatesURLForIPCam(bool v) { FUseTemplatesURLForIPCam = v; }
    const std::string& CameraHost() const { return FCameraHost; }
    void SetCameraHost(const std::string& v) { FCameraHost = v; }
    uint16_t CameraPort() const { return FCameraPort; }
    void SetCameraPort(uint16_t v) { FCameraPort = v; }
    uint16_t RTSPPort() const { return FRTSPPort; }
    void SetRTSPPort(uint16_t v) { FRTSPPort = v; }
    uint16_t CameraChannel() const { return FCameraChannel; }
    void SetCameraChannel(uint16_t v) { FCameraChannel = v; }
    uint16_t CameraSearchTimeOut() const { return FCameraSearchTimeOut; }
    void SetCameraSearchTimeOut(uint16_t v) { FCameraSearchTimeOut = v; }
    uint16_t MaxCameraSearchThreadCount() const { return FMaxCameraSearchThreadCount; }
    void SetMaxCameraSearchThreadCount(uint16_t v) { FMaxCameraSearchThreadCount = v; }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& v) { FUserName = v; }
    const std::string& UserPassword() const { return FUserPassword; }
    void SetUserPassword(const std::string& v) { FUserPassword = v; }
    TLxSendMode CommandMode() const { return FCommandMode; }
    void SetCommandMode(TLxSendMode v);
    TLxDeviceType DeviceType() const { return FDeviceType; }
    void SetDeviceType(TLxDeviceType v);
    TLxVideoFormat VideoFormat() const { return FVideoFormat; }
    void SetVideoFormat(TLxVideoFormat v);
    TLxVideoFormat SubVideoFormat() const { return FSubVideoFormat; }
    void SetSubVideoFormat(TLxVideoFormat v) { FSubVideoFormat = v; }
    TLxRotation Rotation() const { return FRotation; }
    void SetRotation(TLxRotation v);
    bool SmoothImage() const { return FSmoothImage; }
    void SetSmoothImage(bool v);
    uint16_t Latency() const { return FLatency; }
    void SetLatency(uint16_t v);
    TLxJpegIntegrity JpegIntegrity() const { return FJpegIntegrity; }
    void SetJpegIntegrity(TLxJpegIntegrity v);
    void SetFramePerSec(double Value) override;
    void SetVideoResolution(TLxVideoResolution Value) override { FVideoResolution = Value; }
    bool CycleVideoImages() const { return FCycleVideoImages; }
    void SetCycleVideoImages(bool v) { FCycleVideoImages = v; }
    // Assigning copies the list; a running cycling reader sees the new entries.
    std::vector<std::string> VideoImagesURLs() const;
    void SetVideoImagesURLs(const std::vector<std::string>& v);
    // The entry at Index and the entry count, read by a cycling reader. Any
    // thread.
    bool VideoImageURL(int Index, std::string& Entry, int& Count) const;
    int VideoImageIndex() const { return FVideoImageIndex; }
    // Clamped to 0 .. entry count; also written into a running reader.
    void SetVideoImageIndex(int v);
    bool ToFile() const { return FToFile; }
    void SetToFile(bool v);
    TLxFFMpegProperty& FFMpegProperty() { return FFFMpegProperty; }
    const TLxFFMpegProperty& FFMpegProperty() const { return FFFMpegProperty; }
    void SetFFMpegProperty(const TLxFFMpegProperty& v) { FFFMpegProperty.Assign(v); }
    TLxProxyProperty& ProxyProperty() { return FProxyProperty; }
    const TLxProxyProperty& ProxyProperty() const { return FProxyProperty; }
    void SetProxyProperty(const TLxProxyProperty& v) { FProxyProperty.Assign(v); }
    TLxGStreamerProperty& GStreamerProperty() { return FGStreamerProperty; }
    const TLxGStreamerProperty& GStreamerProperty() const { return FGStreamerProperty; }
    void SetGStreamerProperty(const TLxGStreamerProperty& v) { FGStreamerProperty.Assign(v); }
    TLxTimeOut SearchHTTPTimeOut() const { return FSearchHTTPTimeOut; }
    void SetSearchHTTPTimeOut(TLxTimeOut v) { FSearchHTTPTimeOut = v; }
    TLxTimeOut SearchRTSPTimeOut() const { return FSearchRTSPTimeOut; }
    void SetSearchRTSPTimeOut(TLxTimeOut v) { FSearchRTSPTimeOut = v; }
    TLxTimeOut MJPEGTimeOut() const { return FMJPEGTimeOut; }
    void SetMJPEGTimeOut(TLxTimeOut v) { FMJPEGTimeOut = v; }
    // A live stream that sends no picture for this long before its first one
    // (ms), or afterwards for the longer of StallTimeOut and three picture
    // intervals, is closed and opened again.
    uint32_t FirstPictureTimeOut() const { return FFirstPictureTimeOut; }
    void SetFirstPictureTimeOut(uint32_t v) { FFirstPictureTimeOut = v < 500 ? 500 : v; }
    uint32_t StallTimeOut() const { return FStallTimeOut; }
    void SetStallTimeOut(uint32_t v) { FStallTimeOut = v < 500 ? 500 : v; }
    // Largest picture area in pixels the camera decodes, on the built-in road
    // and through FFmpeg (default 40 megapixels; 0: the process-wide bound,
    // LxMaxPictureArea). A picture past it is refused as damaged before
    // anything of its size is allocated. The decode stage takes a change at
    // once, the FFmpeg player at the next stream start.
    uint32_t MaxPicturePixels() const { return FMaxPicturePixels; }
    void SetMaxPicturePixels(uint32_t v);

    // Why the current or last stream did not play, in plain words ("connection
    // refused", "HTTP 404 Not Found", ...); empty while it plays. Any thread.
    std::string LastError() const;
    void SetLastError(const std::string& Text);
    // Motion detection, forwarded to the draw stage.
    bool SearchRegion() const { return FSearchRegion; }
    void SetSearchRegion(bool v);
    int MinChangeAreaSize() const { return FMinChangeAreaSize; }
    void SetMinChangeAreaSize(int v);
    int MaxChangeAreaCount() const { return FMaxChangeAreaCount; }
    void SetMaxChangeAreaCount(int v);
    TLxChangedAreaProcessingMode ChangedAreaProcessingMode() const { return FChangedAreaProcessingMode; }
    void SetChangedAreaProcessingMode(TLxChangedAreaProcessingMode v);
    int PixelColorThreshold() const { return FPixelColorThreshold; }
    void SetPixelColorThreshold(int v);
    TLxBoundsTestMode TestMode() const { return FTestMode; }
    void SetTestMode(TLxBoundsTestMode v);
    TLxDesktopMode DesktopMode() const { return FDesktopMode; }
    void SetDesktopMode(TLxDesktopMode v) { FDesktopMode = v; }
    int DesktopZoomPercent() const { return FDesktopZoomPercent; }
    void SetDesktopZoomPercent(int v);
    // The desktop's capture rectangle (lxdmRect; clipped to the screen) and
    // window (lxdmWindow, an X11 window id); read when capture starts.
    TRect DesktopRect() const { return FDesktopRect; }
    void SetDesktopRect(const TRect& v) { FDesktopRect = v; }
    uint64_t DesktopWindow() const { return FDesktopWindow; }
    void SetDesktopWindow(uint64_t v) { FDesktopWindow = v; }
    // The web camera: a device by its index in the capture device list, or by
    // its path when VideoDeviceName is set; read when capture starts.
    int VideoDeviceIndex() const { return FVideoDeviceIndex; }
    void SetVideoDeviceIndex(int v) { FVideoDeviceIndex = v; }
    const std::string& VideoDeviceName() const { return FVideoDeviceName; }
    void SetVideoDeviceName(const std::string& v) { FVideoDeviceName = v; }

    bool WaitThread() const { return FWaitThread; }
    void SetWaitThread(bool v) { FWaitThread = v; }
    TLxCameraTypes IPCameraTypes() const { return FIPCameraTypes; }
    void SetIPCameraTypes(TLxCameraTypes v) { FIPCameraTypes = v; }
    TLxQualityType Quality() const { return FQuality; }
    void SetQuality(TLxQualityType v) { FQuality = v; }
    // The camera's alias in its parameters (detection sets the found models).
    const std::string& Alias() const { return FAlias; }
    void SetAlias(const std::string& v) { FAlias = v; }
    // Bit rate of the camera's parameters, sent with Foscam stream parameters.
    int32_t BitRate() const { return FBitRate; }
    void SetBitRate(int32_t v) { FBitRate = v; }
    // Model name of a D-Link camera (set by detection); chooses its stream path.
    std::string ModelDLink;
    TLxProtocolVersion ProtocolVersion() const { return FProtocolVersion; }
    void SetProtocolVersion(TLxProtocolVersion v) { FProtocolVersion = v; }

    std::string ExtractCameraHost() const { return GetExtractCameraHost(); }
    uint16_t ExtractCameraPort() const { return GetExtractCameraPort(); }
    std::string GetExtractCameraHost() const;
    uint16_t GetExtractCameraPort() const;

    // The settings an address template reads, as one copy.
    TLxURLTemplateSettings TemplateSettings() const;

    // Address composed from the camera's make and settings when URL is empty
    // (LxIPCamList); empty when the make is unknown. A Foscam camera of the
    // newer command set is asked for its stream parameters first.
    std::string GetMJPEGStreamURL();
    std::string GetRTSPStreamURL() const;

    // --- Camera commands (LxCameraCommands.cpp) --------------------------------
    // The body of a GET of AURL as text; empty while commands are locked, for
    // other device types, without a host, on a final status other than 2xx, past
    // 1 MiB or the time-out. On the main thread queued calls are served meanwhile.
    // Aborting is not consulted: the camera's Abort ends the request.
    std::string ExecuteStr(const std::string& AURL, bool Aborting = false);
    // Downloads the body of a GET of AURL with the given credentials, appended to
    // ReceiveStream when given, written to ToFileName when ToFile (through a
    // temporary file beside it, renamed over it only after a complete 2xx body;
    // otherwise the old file stays). True when such a body of at least one byte
    // arrived.
    bool GetFileHTTP(const std::string& AURL, const std::string& User, const std::string& Pwd,
                     std::string* ReceiveStream, const std::string& ToFileName, bool ToFile);
    // Runs one command request (two when AURL2 is set); EndHandler (default
    // CommandDone) runs on the main thread when it ends. Wait mode: returns the
    // result; no-wait mode: true when started. False while commands are locked.
    using TLxCommandEndHandler = std::function<void(TObject* Thread)>;
    bool StartCommand(const std::string& AURL, TLxCamCommand Cmd, TLxCommandEndHandler EndHandler = {},
                      const std::string& AURL2 = {});
    // End handlers of command threads (main thread).
    void CommandDone(TObject* Thread);
    void ControlDone(TObject* Thread);
    TLxCamCommandThread* ThreadExecute() const { return FThreadExecute; }
    // Status 0: the command (move, picture setting) succeeded; 1: it failed.
    TLxCamDoneEvent OnMoved;

    // --- Detection (LxCamDetect.cpp) --------------------------------------------
    // Probes the model table's addresses of CameraTypes. Wait mode: returns with
    // the results (true when found). No-wait mode: returns true when started;
    // OnCommandStart reports the end (Status 0 found, 1 not).
    bool IsCamDevices(TLxCameraTypes CameraTypes, TLxCameraTypes& Devices, std::string& AURL,
                      std::string& Models);
    bool Searching() const { return FThreadSearch != nullptr; }
    TIsCamDevicesThread* ThreadSearch() const { return FThreadSearch; }
    TLxCamDoneEvent OnCommandStart;
    // The end handler of the detection thread (main thread).
    void SearchDone(TObject* Thread);

    // The user-fed local source (DeviceType lxdtUserData): the application hands
    // it pictures; it delivers the newest one every 1000 / FramePerSec ms.
    TLxUserDataSource* UserDataSource() const;
    // The local object of DeviceType (desktop, web camera, file, user data) and
    // the GStreamer player once the routing chose it, when they exist (main thread).
    TLxCustomBase* LocalSource() const { return FLocal.get(); }
    TLxCustomBase* GStreamerPlayer() const { return FGStreamer.get(); }

    // Command lock: while not 0, camera commands refuse to start.
    void LockCommands() { ++CountLockCommands; }
    void UnlockCommands() { --CountLockCommands; }
    int CommandsLocked() const { return CountLockCommands; }

    // The frame pipeline, owned.
    TLxGetData* GetData() const { return getdata; }
    // The hidden message sink (debug texts of the readers).
    TLxWndHandle WindowHandle() const { return FWindowHandleValue; }

    // Someone consumes pictures: a view, sender, recorder or OnGetImage. Any
    // thread.
    bool HasConsumers() const;

    // Raises OnStartVideoStream (main thread).
    void DoStartVideoStream();
    // Termination handler of the readers and the file player (main thread).
    void ThreadTerminate(TObject* Thread);

    // Readers currently running (main thread).
    TLxCamHTTPGetThread* ThreadHTTP() const { return FThreadHTTP; }
    TLxCamRTSPGetThread* ThreadRTSP() const { return FThreadRTSP; }
    TLxMJPEGMedia* FilePlayer() const { return MJPEG; }

    // Stream readers of this camera whose objects still exist (they free themselves
    // on their own threads after ThreadTerminate). Any thread.
    std::shared_ptr<std::atomic<int>> LiveReaderCounter() const { return FLiveReaders; }

    // Prepares the pipeline for a new stream: start notification re-armed, events
    // and drawing options copied. Main thread.
    void PreparePipeline();

  private:
    void StartStreamReader();
    void ChangeDevice(TLxDeviceType ADeviceType, TLxVideoFormat AVideoFormat);
    void FreeLocalObjects();
    // Any reader, file player or local object runs (main thread).
    bool AnySourceRunning() const;
    // Stops one reader / the file player; true when there was one (main thread).
    bool AbortReader(TLxCamStreamThread* Reader);
    void AbortFilePlayer();
    bool GStreamerUsable() const;
    // Creates the GStreamer player for an RTSP or HTTP device when it is
    // wanted and available; true when it can play (main thread).
    bool PrepareGStreamer();
    void StartGStreamer();
    void WireLocal(TLxCustomBase& Local);
    void DoChangeIndexURL(TObject* Sender);
    void WndProc(TMessage& Message);
    void DebugText(TMessage& Message);
    void EnsurePipelineRunning();
    // The search animation on the hidden window's timer 250.
    void StartSearchAnimation();
    void StopSearchAnimation();
    void SearchTimer();
    // Gives up the command lock held for Thread, once.
    void ReleaseCommandLock(TObject* Thread);
    void StopCommandThreads();

    // Main thread only (every field below unless said otherwise).
    std::string FAgent = "IP Camera";
    std::string FURL;
    std::string FFilename;
    std::string FSourceFileName;
    bool FUseTemplatesURLForIPCam = true;
    TLxCameraTypes FIPCameraTypes;
    TLxProtocolVersion FProtocolVersion = TLxProtocolVersion::lxpvVer1;
    std::string FCameraHost;
    uint16_t FCameraPort = 0;
    uint16_t FRTSPPort = 0;
    uint16_t FCameraChannel = 1;
    uint16_t FCameraSearchTimeOut = 3000;
    uint16_t FMaxCameraSearchThreadCount = 40;
    std::string FUserName;
    std::string FUserPassword;
    TLxSendMode FCommandMode = TLxSendMode::lxsmWait;
    bool FWaitThread = false;
    TLxJpegIntegrity FJpegIntegrity = TLxJpegIntegrity::lxjiNone;
    bool FCycleVideoImages = false;
    int FVideoImageIndex = 0;
    TLxDeviceType FDeviceType = TLxDeviceType::lxdtIPCamera;
    TLxVideoFormat FVideoFormat = TLxVideoFormat::lxvfMJPEG;
    TLxVideoFormat FSubVideoFormat = TLxVideoFormat::lxvfMJPEG;
    uint16_t FLatency = 1000;
    bool FSmoothImage = false;
    TLxRotation FRotation = TLxRotation::lxrNone;
    bool FToFile = false;
    TLxTimeOut FSearchHTTPTimeOut = TLxTimeOut::lxtMedium;
    TLxTimeOut FSearchRTSPTimeOut = TLxTimeOut::lxtMedium;
    TLxTimeOut FMJPEGTimeOut = TLxTimeOut::lxtMedium;
    uint32_t FFirstPictureTimeOut = 10000;
    uint32_t FStallTimeOut = 3000;
    uint32_t FMaxPicturePixels = static_cast<uint32_t>(cLxDefaultMaxPictureArea);
    bool FSearchRegion = false;
    int FMinChangeAreaSize = 10;
    int FMaxChangeAreaCount = 30;
    TLxChangedAreaProcessingMode FChangedAreaProcessingMode = TLxChangedAreaProcessingMode::lxcapmAuto;
    int FPixelColorThreshold = 15;
    TLxBoundsTestMode FTestMode = TLxBoundsTestMode::lxstmNone;
    TLxDesktopMode FDesktopMode = TLxDesktopMode::lxdmFull;
    int FDesktopZoomPercent = 100;
    TRect FDesktopRect{};
    uint64_t FDesktopWindow = 0;
    int FVideoDeviceIndex = 0;
    std::string FVideoDeviceName;
    int CountLockCommands = -1;
    bool FResult = false;
    bool IsStoppingDevice = false;
    bool FDestroying = false;
    bool FPipelineStarted = false;
    TLxQualityType FQuality = TLxQualityType::qtStandard;
    std::string FAlias;
    int32_t FBitRate = 2097152;

    // The running command thread (at most one) and the thread whose command
    // holds the command lock; main thread.
    TLxCamCommandThread* FThreadExecute = nullptr;
    TObject* FCommandLockOwner = nullptr;
    // The running detection thread; main thread. Cleared by SearchDone
    // (no-wait mode) or IsCamDevices (wait mode).
    TIsCamDevicesThread* FThreadSearch = nullptr;
    // Frame counters of the search animation (main thread).
    int FSearchFrameIco = 0;
    int FSearchFrame2 = 0;

    // The readers: set by the start steps, cleared by ThreadTerminate (main
    // thread). At most one exists. The reader objects free themselves after
    // ThreadTerminate.
    TLxCamHTTPGetThread* FThreadHTTP = nullptr;
    TLxCamRTSPGetThread* FThreadRTSP = nullptr;
    TLxMJPEGMedia* MJPEG = nullptr;
    std::shared_ptr<std::atomic<int>> FLiveReaders = std::make_shared<std::atomic<int>>(0);

    // Guards FVideoImagesURLs: the main thread writes it, a cycling reader reads
    // it.
    mutable std::mutex FVideoImagesLock;
    std::vector<std::string> FVideoImagesURLs;

    // Written by the readers, read by anyone: FLastErrorLock guards it.
    mutable std::mutex FLastErrorLock;
    std::string FLastError;

    TLxDataReadDebugEvent FDebugDataRead;       // main thread
    std::atomic<bool> FHasDebugDataRead{false}; // read by the readers

    TLxFFMpegProperty FFFMpegProperty;
    TLxProxyProperty FProxyProperty;
    TLxGStreamerProperty FGStreamerProperty;

    // The frame-rate meter is updated by the reader and decode threads and read
    // by the main thread: FFPSLock guards it.
    std::mutex FFPSLock;
    TLxFPS FFPS{};

    std::unique_ptr<TLxHandle> FWindowHandle;
    TLxWndHandle FWindowHandleValue = 0; // written once in the constructor

    // The local object of the device type and the GStreamer player: created and
    // freed by ChangeDevice (main thread).
    std::unique_ptr<TLxCustomBase> FLocal;
    std::unique_ptr<TLxCustomBase> FGStreamer;

    // Created last in the constructor, freed first among the owned objects.
    TLxGetData* getdata = nullptr;
};

// Fills an address template from the camera's settings (main thread).
std::string ExpandURLTemplate(const TLxCamera& Camera, const std::string& Template);
