/*
 * Runs one video source, from the choice of device to the pictures shown by viewers and passed to
 * senders and recorders. Playing picks a stream reader thread, a local source, a GStreamer player
 * or a file player, and these share one pipeline, getdata, whose decode and paint stages are set
 * up here. Reader threads report their end through ThreadTerminate, which clears the matching
 * pointer; starting, waiting and destroying all depend on those pointers. The pipeline must run
 * before a source starts, and a running source is stopped before the device changes.
 */
#include "lx/source/LxCamera.h"

#include "lx/source/LxLocalSource.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamCommandThread.h"
#include "lx/source/LxCamDetect.h"
#include "lx/source/LxCamHTTPGetThread.h"
#include "lx/source/LxCamRTSPGetThread.h"
#include "lx/source/LxMJPEGMedia.h"
#include "lx/source/LxUserDataSource.h"

#include <algorithm>
#include <cctype>

namespace {

bool StartsWithRtsp(const std::string& url)
{
    if (url.size() < 7) return false;
    std::string head = url.substr(0, 7);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can give.
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return head == "rtsp://";
}

} // namespace

// TemplateSettings returns a copy, so the expansion works on fixed values and not on the live
// camera.
std::string ExpandURLTemplate(const TLxCamera& Camera, const std::string& Template)
{
    return ExpandURLTemplate(Camera.TemplateSettings(), Template);
}

// ---------------------------------------------------------------------------

TLxCamera::TLxCamera(TLxComponent* AOwner)
    : TLxVideoSource(AOwner), FFFMpegProperty(this), FProxyProperty(this)
{
    InitFPS(FFPS);
    FWindowHandle = std::make_unique<TLxHandle>(this);
    FWindowHandle->OnWndProc = [this](TMessage& Message) { WndProc(Message); };
    FWindowHandleValue = FWindowHandle->Handle();
    FWindowHandle->RegMsg(WM_LXDEBUGTEXT, [this](TMessage& Message) { DebugText(Message); });

    TGUID zero{};
    ClearGUID(zero);
    // The pipeline gets pointers to the camera's own consumer lists, so it sees views, senders and
    // recorders registered later without being told. This sharing is why the registering methods
    // below take the display lock.
    getdata = new TLxGetData(this, &FCamViews, &FCamSenders, &FCamRecorders, zero, 8912);
    // The stages receive the current field values once here; later changes reach them through the
    // setters.
    getdata->Decode->SetFramePerSec(FFramePerSec);
    getdata->Decode->SetJpegIntegrity(FJpegIntegrity);
    getdata->Decode->SetMaxPictureArea(FMaxPicturePixels);
    getdata->Decode->paint->SetLatency(FLatency);
    // Both forward to the camera's current handlers: the decode stage raises its
    // start notification on the main thread, the frame counter on the decode
    // thread.
    getdata->Decode->SetOnStartVideo([this](TObject*) { DoStartVideoStream(); });
    getdata->Decode->SetOnFPS([this](TObject*) { HookGetFPS(this); });
    CountLockCommands = 0;
}

// The order matters: consumers are detached, the sources and threads are stopped, the readers are
// waited for, and only then is the pipeline freed, because a reader may use it until it has ended.
TLxCamera::~TLxCamera()
{
    // From here on ThreadTerminate only clears pointers and DoStartVideoStream returns at once, so
    // neither of them calls an event handler during teardown.
    FDestroying = true;
    {
        // Views still attached let go of the camera before anything stops; the
        // draw thread walks the list only under this lock.
        TLxDisplayLock lock(*getdata->Decode->paint);
        ReleaseCamViews();
    }
    FreeLocalObjects();
    StopSearchAnimation();
    StopCommandThreads();
    // Each reader ends through ThreadTerminate, which clears its reference.
    WaitThreadReference(MJPEG, 1000, true);
    WaitThreadReference(FThreadHTTP, 1000, true);
    WaitThreadReference(FThreadRTSP, 1000, true);
    // Readers free themselves after they were reported; let them finish that.
    ServeUntil([this] { return FLiveReaders->load() == 0; }, 5000);
    FreeThread(getdata);
    LockCommands();
    FWindowHandle.reset();
}

// Returns a copy made under the lock, so the caller's text stays whole while another thread sets a
// new one.
std::string TLxCamera::LastError() const
{
    std::lock_guard<std::mutex> lock(FLastErrorLock);
    return FLastError;
}

void TLxCamera::SetLastError(const std::string& Text)
{
    std::lock_guard<std::mutex> lock(FLastErrorLock);
    FLastError = Text;
}

// The table is built once, on first use, and later calls return the same object; C++ makes the
// initialisation of such a static thread-safe. Each entry ties a stored property name to a getter
// and a setter.
const TLxClassInfo& TLxCamera::StaticClassInfo()
{
    static const TLxClassInfo info = [] {
        TLxClassInfo i("TLxCamera", &TLxVideoSource::StaticClassInfo(),
                       [](TLxComponent* AOwner) -> TLxComponent* { return new TLxCamera(AOwner); });
        using C = TLxCamera;
        TLxPropertyRegistrar<C> r(i);
        r.String("Agent", &C::Agent, &C::SetAgent, "IP Camera")
            .String("URL", &C::URL, &C::SetURL)
            .String("Filename", &C::Filename, &C::SetFilename)
            .String("SourceFileName", &C::SourceFileName, &C::SetSourceFileName)
            .Boolean("UseTemplatesURLForIPCam", &C::UseTemplatesURLForIPCam, &C::SetUseTemplatesURLForIPCam,
                     true)
            .String("CameraHost", &C::CameraHost, &C::SetCameraHost)
            .Integer("CameraPort", &C::CameraPort, &C::SetCameraPort, 0)
            .Integer("RTSPPort", &C::RTSPPort, &C::SetRTSPPort, 0)
            .Integer("CameraChannel", &C::CameraChannel, &C::SetCameraChannel, 1)
            .Integer("CameraSearchTimeOut", &C::CameraSearchTimeOut, &C::SetCameraSearchTimeOut, 3000)
            .Integer("MaxCameraSearchThreadCount", &C::MaxCameraSearchThreadCount,
                     &C::SetMaxCameraSearchThreadCount, 40)
            .String("UserName", &C::UserName, &C::SetUserName)
            .String("UserPassword", &C::UserPassword, &C::SetUserPassword)
            .Enum("CommandMode", &C::CommandMode, &C::SetCommandMode, TLxSendMode::lxsmWait)
            .Enum("DeviceType", &C::DeviceType, &C::SetDeviceType, TLxDeviceType::lxdtIPCamera)
            .Enum("VideoFormat", &C::VideoFormat, &C::SetVideoFormat, TLxVideoFormat::lxvfMJPEG)
            .Enum("Rotation", &C::Rotation, &C::SetRotation, TLxRotation::lxrNone)
            .Boolean("SmoothImage", &C::SmoothImage, &C::SetSmoothImage, false)
            .Integer("Latency", &C::Latency, &C::SetLatency, 1000)
            .Enum("JpegIntegrity", &C::JpegIntegrity, &C::SetJpegIntegrity, TLxJpegIntegrity::lxjiNone)
            .Enum(
                "VideoResolution", &C::VideoResolution,
                [](C& c, TLxVideoResolution v) { c.SetVideoResolution(v); }, TLxVideoResolution::lxDefault)
            .Boolean("CycleVideoImages", &C::CycleVideoImages, &C::SetCycleVideoImages, false)
            .String(
                "VideoImagesURLs",
                [](const C& c) {
                    // The list is stored as one text with a line feed after each entry, the form
                    // that the setter below takes apart again.
                    std::string text;
                    for (const std::string& e : c.VideoImagesURLs())
                        text += e + "\n";
                    return text;
                },
                [](C& c, const std::string& text) {
                    // Splits at line feeds. For "a", line feed, "b", line feed, the first round
                    // takes a and moves from to 2, the second takes b and moves it to 4, the text
                    // size, so no empty entry follows. An empty line between two others is kept as
                    // an empty entry.
                    std::vector<std::string> list;
                    size_t from = 0;
                    while (from < text.size()) {
                        size_t nl = text.find('\n', from);
                        // A last line without a line feed still counts: the rest of the text
                        // becomes the entry, and from then lies past the end, which stops the
                        // loop.
                        if (nl == std::string::npos) nl = text.size();
                        list.push_back(text.substr(from, nl - from));
                        from = nl + 1;
                    }
                    c.SetVideoImagesURLs(list);
                })
            .Boolean("ToFile", &C::ToFile, &C::SetToFile, false)
            .Enum("SearchHTTPTimeOut", &C::SearchHTTPTimeOut, &C::SetSearchHTTPTimeOut, TLxTimeOut::lxtMedium)
            .Enum("SearchRTSPTimeOut", &C::SearchRTSPTimeOut, &C::SetSearchRTSPTimeOut, TLxTimeOut::lxtMedium)
            .Enum("MJPEGTimeOut", &C::MJPEGTimeOut, &C::SetMJPEGTimeOut, TLxTimeOut::lxtMedium)
            .Integer("FirstPictureTimeOut", &C::FirstPictureTimeOut, &C::SetFirstPictureTimeOut, 10000)
            .Integer("StallTimeOut", &C::StallTimeOut, &C::SetStallTimeOut, 3000)
            .Integer("MaxPicturePixels", &C::MaxPicturePixels, &C::SetMaxPicturePixels,
                     static_cast<int64_t>(cLxDefaultMaxPictureArea))
            .Boolean("SearchRegion", &C::SearchRegion, &C::SetSearchRegion, false)
            .Integer("MinChangeAreaSize", &C::MinChangeAreaSize, &C::SetMinChangeAreaSize, 10)
            .Integer("MaxChangeAreaCount", &C::MaxChangeAreaCount, &C::SetMaxChangeAreaCount, 30)
            .Enum("ChangedAreaProcessingMode", &C::ChangedAreaProcessingMode,
                  &C::SetChangedAreaProcessingMode, TLxChangedAreaProcessingMode::lxcapmAuto)
            .Integer("PixelColorThreshold", &C::PixelColorThreshold, &C::SetPixelColorThreshold, 15)
            .Enum("TestMode", &C::TestMode, &C::SetTestMode, TLxBoundsTestMode::lxstmNone)
            .Enum("DesktopMode", &C::DesktopMode, &C::SetDesktopMode, TLxDesktopMode::lxdmFull)
            .Integer("DesktopZoomPercent", &C::DesktopZoomPercent, &C::SetDesktopZoomPercent, 100);

        // Option objects, stored as Object_Property (the form names are identifiers).
        auto ff = [](C& c) -> TLxFFMpegProperty& { return c.FFFMpegProperty; };
        // The getters receive a const camera, so they need their own accessor that returns the
        // option object as const.
        auto cff = [](const C& c) -> const TLxFFMpegProperty& { return c.FFFMpegProperty; };
// #N turns the name into text and Set##N forms the setter, so LX_FF_BOOL(Video, true) registers
// FFMpegProperty_Video with Video() and SetVideo(). N must therefore match the accessor pair
// exactly.
#define LX_FF_BOOL(N, D)                                                                                     \
    r.Boolean(                                                                                               \
        "FFMpegProperty_" #N, [cff](const C& c) { return cff(c).N(); },                                      \
        [ff](C& c, bool v) { ff(c).Set##N(v); }, D)
#define LX_FF_INT(N, D)                                                                                      \
    r.Integer(                                                                                               \
        "FFMpegProperty_" #N, [cff](const C& c) { return cff(c).N(); },                                      \
        [ff](C& c, int32_t v) { ff(c).Set##N(v); }, D)
        LX_FF_BOOL(UseFFMpeg, true);
        LX_FF_INT(Threads, 0);
        LX_FF_BOOL(Video, true);
        LX_FF_BOOL(Audio, true);
        LX_FF_INT(MaxDelay, 0);
        LX_FF_INT(STimeout, 0);
        LX_FF_INT(RecvBufferSize, 65535);
        LX_FF_BOOL(TcpNodelay, false);
        LX_FF_INT(UdpFifoBufferSize, 1000000);
        r.Enum(
            "FFMpegProperty_RTSPFlags", [cff](const C& c) { return cff(c).RTSPFlags(); },
            [ff](C& c, TLxRTSPFlags v) { ff(c).SetRTSPFlags(v); }, TLxRTSPFlags::lxfNone);
        LX_FF_BOOL(OverrunNonfatal, true);
        LX_FF_BOOL(UseVideoScale, false);
        r.Set(
            "FFMpegProperty_RTSPTransport", [cff](const C& c) { return cff(c).RTSPTransport(); },
            [ff](C& c, TLxProtocolsEx v) { ff(c).SetRTSPTransport(v); },
            TLxProtocolsEx{TLxProtocolEx::lxpeTCP, TLxProtocolEx::lxpeUDP});
        LX_FF_INT(TimeOut, -1);
        LX_FF_INT(VideoWidth, 0);
        LX_FF_INT(VideoHeight, 0);
        r.Enum(
            "FFMpegProperty_VideoFilter", [cff](const C& c) { return cff(c).VideoFilter(); },
            [ff](C& c, TLxFFMpegFilter v) { ff(c).SetVideoFilter(v); }, TLxFFMpegFilter::lxffBilinear);
        LX_FF_BOOL(UseFFMpegProperty, true);
#undef LX_FF_BOOL
#undef LX_FF_INT

        r.Boolean(
             "ProxyProperty_UseProxy", [](const C& c) { return c.FProxyProperty.UseProxy(); },
             [](C& c, bool v) { c.FProxyProperty.SetUseProxy(v); }, false)
            .String(
                "ProxyProperty_Host", [](const C& c) { return c.FProxyProperty.Host(); },
                [](C& c, const std::string& v) { c.FProxyProperty.SetHost(v); })
            .Integer(
                "ProxyProperty_Port", [](const C& c) { return c.FProxyProperty.Port(); },
                [](C& c, int32_t v) { c.FProxyProperty.SetPort(v); }, 8080)
            .String(
                "ProxyProperty_Username", [](const C& c) { return c.FProxyProperty.Username(); },
                [](C& c, const std::string& v) { c.FProxyProperty.SetUsername(v); })
            .String(
                "ProxyProperty_Password", [](const C& c) { return c.FProxyProperty.Password(); },
                [](C& c, const std::string& v) { c.FProxyProperty.SetPassword(v); });

// These options are plain fields, so the macro reads and assigns FGStreamerProperty.N directly.
// KIND names the registrar method, and T must be the value type which that method passes to a
// setter.
#define LX_GS(KIND, N, T, D)                                                                                 \
    r.KIND(                                                                                                  \
        "GStreamerProperty_" #N, [](const C& c) { return c.FGStreamerProperty.N; },                          \
        [](C& c, T v) { c.FGStreamerProperty.N = v; }, D)
        LX_GS(Boolean, UseGStreamer, bool, true);
        LX_GS(Integer, BufferSize, int32_t, 40000);
        LX_GS(Integer, Latency, int32_t, 2000);
        LX_GS(Integer, KBitrate, int32_t, 2048);
        LX_GS(Integer, Threads, int32_t, 0);
        LX_GS(Boolean, SlicedThreads, bool, false);
        LX_GS(Boolean, UseVideoScale, bool, false);
        LX_GS(Boolean, AddBorders, bool, false);
        LX_GS(Boolean, Dither, bool, false);
        LX_GS(Integer, Envelope, int32_t, 200);
        LX_GS(Integer, Sharpen, int32_t, 0);
        LX_GS(Integer, Sharpness, int32_t, 100);
        LX_GS(Enum, Method, TLxFFMpegFilter, TLxFFMpegFilter::lxffBilinear);
        LX_GS(Integer, VideoWidth, int32_t, 0);
        LX_GS(Integer, VideoHeight, int32_t, 0);
#undef LX_GS
        return i;
    }();
    return info;
}

LX_REGISTER_COMPONENT_CLASS(TLxCamera);

// While loading, SetDeviceType and SetVideoFormat only store their values, so the source for the
// final pair is built here. ChangeDevice is called directly because the setters return early when
// the value is unchanged.
void TLxCamera::Loaded()
{
    TLxVideoSource::Loaded();
    ChangeDevice(FDeviceType, FVideoFormat);
}

// --- Playing -----------------------------------------------------------------

void TLxCamera::EnsurePipelineRunning()
{
    // The flag makes this a one-time start. The settings are handed over before Run, so the
    // pipeline does not begin with an unprepared paint stage.
    if (FPipelineStarted) return;
    PreparePipeline();
    getdata->Run();
    FPipelineStarted = true;
}

// Called before each start of a source, not only the first. It puts isStartVideo back to false for
// the new stream and hands the current OnGetImage handler to the paint stage, so a handler
// assigned in the meantime takes effect with the next start.
void TLxCamera::PreparePipeline()
{
    getdata->Decode->isStartVideo.store(false);
    TLxDrawImage& paint = *getdata->Decode->paint;
    paint.SetOnGetImage(OnGetImage);
    paint.SetSmoothImage(FSmoothImage);
    paint.SetRotation(FRotation);
}

// Chooses the player by device type. Local kinds play through FLocal, RTSP and HTTP choose between
// FFmpeg, GStreamer and the stream reader, and the remaining types go straight to the stream
// reader. Where a local or RTSP source cannot start, the last frames are cleared so that no old
// picture stays on the views.
void TLxCamera::PlayVideoStream()
{
    EnsurePipelineRunning();
    ResetAbort();
    switch (FDeviceType) {
    case TLxDeviceType::lxdtFile:
        // Called with unchanged values on purpose: ChangeDevice drops the old local source and
        // creates a new one, so each play of a file begins with a fresh object. The fall-through
        // then starts it like the other local kinds.
        ChangeDevice(FDeviceType, FVideoFormat);
        [[fallthrough]];
    case TLxDeviceType::lxdtWebCamera:
    case TLxDeviceType::lxdtDesktop:
    case TLxDeviceType::lxdtUserData:
        // A local source starts only when no reader, file player or GStreamer object is present,
        // since they would feed the same pipeline.
        if (FLocal && !FAborting && !FThreadHTTP && !FThreadRTSP && !MJPEG && !FGStreamer) {
            PreparePipeline();
            FLocal->PlayVideoStream();
        } else {
            ClearViewFrames();
        }
        break;
    case TLxDeviceType::lxdtRTSP:
        // FFmpeg comes first and GStreamer second. With neither of them usable, RTSP has no
        // further choice and only the last frames are cleared.
        if (FAborting)
            ClearViewFrames();
        else if (FFFMpegProperty.UseFFMpeg() && IsFFMpegAvailable())
            StartStreamReader();
        else if (PrepareGStreamer())
            StartGStreamer();
        else
            ClearViewFrames();
        break;
    case TLxDeviceType::lxdtHTTP:
        // A cycle of images goes to the stream reader whichever libraries are present. Otherwise
        // the order is the same as for RTSP, except that the last choice is the stream reader
        // again, so HTTP can be tried without FFmpeg and GStreamer.
        if (FAborting)
            ClearViewFrames();
        else if (FCycleVideoImages)
            StartStreamReader();
        else if (FFFMpegProperty.UseFFMpeg() && IsFFMpegAvailable())
            StartStreamReader();
        else if (PrepareGStreamer())
            StartGStreamer();
        else
            StartStreamReader();
        break;
    case TLxDeviceType::lxdtIPCamera:
    default:
        // No test of FAborting is needed here, because StartStreamReader makes it itself.
        StartStreamReader();
        break;
    }
}

void TLxCamera::StartStreamReader()
{
    // A pointer stays set until ThreadTerminate has handled that thread, so a new start is refused
    // while an old reader is still ending, even if it was aborted already.
    if (FAborting || FThreadHTTP || FThreadRTSP || MJPEG) return;
    std::string url = FURL;
    if (url.empty())
        url = FVideoFormat == TLxVideoFormat::lxvfMJPEG ? GetMJPEGStreamURL() : GetRTSPStreamURL();
    // Leaving before OnVideoStart means that no start event goes out for a stream that has no
    // address.
    if (url.empty()) return;

    SetLastError({});
    if (OnVideoStart) OnVideoStart(this);

    TLxCamStreamThread* reader;
    if (StartsWithRtsp(url)) {
        FThreadRTSP = new TLxCamRTSPGetThread(this, FCycleVideoImages, FFramePerSec, OnProgress, FCameraPort,
                                              FUserPassword, FUserName, url, FAgent);
        reader = FThreadRTSP;
    } else {
        FThreadHTTP = new TLxCamHTTPGetThread(this, FCycleVideoImages, FFramePerSec, OnProgress, FCameraPort,
                                              FUserPassword, FUserName, url, FAgent);
        reader = FThreadHTTP;
    }
    // The reader continues the image cycle at the camera's position. DoChangeIndexURL brings the
    // position back as it moves, so the next reader can go on from there.
    reader->FVideoImageIndex.store(FVideoImageIndex);
    reader->FOnChangeIndexURL = [this](TObject* Sender) { DoChangeIndexURL(Sender); };
    // Must be set before the thread starts. A reader that ended before it was attached would go
    // unreported, and its pointer would block each later start.
    reader->OnTerminate = [this](TObject* Sender) { ThreadTerminate(Sender); };

    PreparePipeline();
    // Viewers and senders are told before the thread is started, so their begin call comes ahead
    // of its first picture and of the done call in ThreadTerminate.
    for (TLxCamViewer* v : FCamViews)
        v->ViewerBeginVideoStream(this);
    for (TLxCamSender* s : FCamSenders)
        s->SenderBeginVideoStream(this);

    if (!FWaitThread) {
        StartThread(reader);
    } else if (FThreadHTTP) {
        WaitThreadReference(FThreadHTTP, 1000, true);
    } else {
        WaitThreadReference(FThreadRTSP, 1000, true);
    }
}

// Plays a file on its own thread, held in MJPEG, through the same pipeline as the streams. The
// call does nothing while a reader or another file player is still set.
void TLxCamera::PlayVideoFile(const std::string& AFilename)
{
    if (FAborting || FThreadHTTP || FThreadRTSP || MJPEG) return;
    if (OnVideoStart) OnVideoStart(this);
    ResetAbort();
    EnsurePipelineRunning();
    // EnsurePipelineRunning prepares the pipeline only when it starts it for the first time, so
    // later files need this separate call.
    PreparePipeline();
    MJPEG = new TLxMJPEGMedia(this, AFilename, FFramePerSec);
    // The thread gets an event only if a handler exists now; one assigned after this point is not
    // called for this file. The inner test covers a handler that is removed before the file
    // starts.
    MJPEG->FStartVideoFile = OnStartVideoFile ? [this](TObject*) {
        if (OnStartVideoFile) OnStartVideoFile(this);
    } : TNotifyEvent();
    MJPEG->OnTerminate = [this](TObject* Sender) { ThreadTerminate(Sender); };
    for (TLxCamViewer* v : FCamViews)
        v->ViewerBeginVideoStream(this);
    for (TLxCamSender* s : FCamSenders)
        s->SenderBeginVideoStream(this);
    StartThread(MJPEG);
}

// Asks a reader to stop and returns true if there was one, even if its Abort threw. The two flags
// set first make ThreadTerminate report status 0, so a stream stopped on request does not count as
// failed.
bool TLxCamera::AbortReader(TLxCamStreamThread* r)
{
    if (!r) return false;
    // Marked before its Abort: that waits for the FFmpeg player while serving
    // main-thread calls, so the reader may end, be reported and free itself
    // before Abort returns. r is not used afterwards.
    r->FAbortedByCamera.store(true);
    r->FTResult.store(true);
    r->Terminate();
    try {
        r->Abort();
    } catch (...) {
        // A reader that fails to abort still ends: it was asked to terminate.
    }
    return true;
}

// Unlike AbortReader this leaves FTResult alone, so the end status of a file comes from the
// player's own result.
void TLxCamera::AbortFilePlayer()
{
    if (!MJPEG) return;
    MJPEG->Abort();
    MJPEG->FAbortedByCamera.store(true);
    MJPEG->Terminate();
}

// Stops what the current device type can have running, then clears the views. Aborting a reader
// serves main-thread calls, so a handler may call Abort again in the middle; FAborting turns that
// nested call away. FAbort does the same for a repeated call after something was stopped.
void TLxCamera::Abort()
{
    if (FAborting || FAbort) return;
    FAborting = true;
    bool stopped = false;

    auto abortReader = [&](TLxCamStreamThread* r) {
        if (AbortReader(r)) stopped = true;
    };

    switch (FDeviceType) {
    case TLxDeviceType::lxdtWebCamera:
    case TLxDeviceType::lxdtDesktop:
    case TLxDeviceType::lxdtFile:
    case TLxDeviceType::lxdtUserData:
        if (FLocal) {
            FLocal->Abort();
            stopped = true;
        }
        break;
    case TLxDeviceType::lxdtRTSP:
    case TLxDeviceType::lxdtHTTP:
        if (FThreadHTTP) {
            abortReader(FThreadHTTP);
        } else if (FThreadRTSP) {
            abortReader(FThreadRTSP);
        } else if (GStreamerUsable()) {
            FGStreamer->Abort();
            stopped = true;
        }
        break;
    case TLxDeviceType::lxdtIPCamera:
    default:
        abortReader(FThreadHTTP);
        abortReader(FThreadRTSP);
        // This branch can have more to stop than a stream: a file player, a command thread and a
        // search thread. Each one found counts as stopped.
        if (MJPEG) {
            AbortFilePlayer();
            stopped = true;
        }
        if (FThreadExecute) {
            FThreadExecute->Abort();
            FThreadExecute->Terminate();
            stopped = true;
        }
        if (FThreadSearch) {
            FThreadSearch->Abort();
            FThreadSearch->Terminate();
            stopped = true;
        }
        break;
    }

    // Comes after the sources were asked to stop; if the views were cleared first, a source still
    // running could fill them again at once.
    ClearViews();
    // With nothing to stop, FAbort stays false, so the next Abort is not turned away by the test
    // at the top.
    FAbort = stopped;
    FAborting = false;
}

// The pipeline is emptied before the views, because a picture still held there could otherwise be
// drawn onto a view already cleared. ClearViewFrames is the lighter form: it drops the last frames
// but leaves the pipeline and the backgrounds alone.
void TLxCamera::ClearViews()
{
    getdata->Clear();
    for (TLxCamViewer* v : FCamViews) {
        v->ClearLastFrame(true);
        v->ClearBackground();
        v->ViewerRepaint();
    }
}

void TLxCamera::ClearViewFrames()
{
    for (TLxCamViewer* v : FCamViews)
        v->ClearLastFrame(true);
}

// Handles the end report of a reader or file player. The pointer is cleared before the events go
// out, so a handler already sees that reader as gone. A thread that matches none of the three
// pointers causes no end event.
void TLxCamera::ThreadTerminate(TObject* Thread)
{
    // The thread arrives as a TObject pointer, so each member is converted along the same path,
    // through TLxBaseThread, before the addresses are compared. An unset member converts to null,
    // which is why the tests further down also require Thread to be non-null.
    auto* asHTTP = static_cast<TObject*>(static_cast<TLxBaseThread*>(FThreadHTTP));
    auto* asRTSP = static_cast<TObject*>(static_cast<TLxBaseThread*>(FThreadRTSP));
    auto* asFile = static_cast<TObject*>(static_cast<TLxBaseThread*>(MJPEG));
    // The destructor waits for these pointers to become null, so they must be cleared even now,
    // but handlers and consumers are no longer called.
    if (FDestroying) {
        if (Thread == asHTTP) FThreadHTTP = nullptr;
        if (Thread == asRTSP) FThreadRTSP = nullptr;
        if (Thread == asFile) MJPEG = nullptr;
        return;
    }
    ResetAbort();
    if (Thread != nullptr && Thread == asHTTP) {
        // An abort by the camera counts as success: FTResult false with FAbortedByCamera true
        // still gives FResult true and so status 0.
        FResult = FThreadHTTP->FTResult.load() || FThreadHTTP->FAbortedByCamera.load();
        FThreadHTTP = nullptr;
    } else if (Thread != nullptr && Thread == asRTSP) {
        FResult = FThreadRTSP->FTResult.load() || FThreadRTSP->FAbortedByCamera.load();
        FThreadRTSP = nullptr;
    } else if (Thread != nullptr && Thread == asFile) {
        // An aborted file counts as not played.
        FResult = MJPEG->FTResult.load();
        MJPEG = nullptr;
    } else {
        return;
    }
    // The status runs opposite to the bool: 0 reports success and 1 failure.
    const int32_t status = FResult ? 0 : 1;
    if (OnEndVideoStream) OnEndVideoStream(this, status);
    for (TLxCamViewer* v : FCamViews)
        v->ViewerDoneVideoStream(this, status);
    for (TLxCamSender* s : FCamSenders)
        s->SenderDoneVideoStream(this, status);
}

// --- Waiting -----------------------------------------------------------------

void TLxCamera::WaitForVideo()
{
    // Each step ends as soon as the awaited reader has been reported. A reader
    // frees itself (and its FFmpeg player) just after that report: wait for that
    // too, so that nothing of this camera calls into FFmpeg after the return.
    auto busy = [this] {
        return FThreadHTTP || FThreadRTSP || MJPEG || IsStoppingDevice || FLiveReaders->load() > 0 ||
               (FLocal && FLocal->IsVideoPlaying()) || (FGStreamer && FGStreamer->IsVideoPlaying());
    };
    // There is no overall time limit: 500 bounds a single round, and the loop goes on until
    // nothing is busy. Queued main-thread calls are served in between, since the end of a reader
    // is reported through them.
    while (busy()) {
        CheckSynchronize();
        ServeUntil([&] { return !busy(); }, 500);
    }
}

// Waits for the two stream readers and for a device that is stopping, but not for file players or
// local sources. It returns once the readers are reported, when their objects may still be freeing
// themselves; WaitForVideo waits for that as well.
void TLxCamera::WaitForVideoStream()
{
    while (IsStoppingDevice)
        SyncSleep(500);
    while (FThreadHTTP)
        ServeUntil([this] { return FThreadHTTP == nullptr; }, 1000);
    while (FThreadRTSP)
        ServeUntil([this] { return FThreadRTSP == nullptr; }, 1000);
}

// Looks only at the player started by PlayVideoFile. A file played as the lxdtFile device runs in
// FLocal and is not waited for here.
void TLxCamera::WaitForVideoFile()
{
    while (MJPEG)
        ServeUntil([this] { return MJPEG == nullptr; }, 1000);
}

// Returns at once when no command thread is set. Otherwise it waits without an overall limit, as
// the 500 bounds just one round.
void TLxCamera::WaitForExecuteCmd()
{
    while (FThreadExecute)
        ServeUntil([this] { return FThreadExecute == nullptr; }, 500);
}

void TLxCamera::WaitForSearch()
{
    while (FThreadSearch)
        ServeUntil([this] { return FThreadSearch == nullptr; }, 1000);
}

// --- State -------------------------------------------------------------------

bool TLxCamera::IsVideoPlaying() const
{
    // The answer depends on the device type, so false does not mean that nothing runs.
    // AnySourceRunning is the test that ignores the type.
    const bool anyReader = FThreadHTTP || FThreadRTSP || MJPEG;
    const bool gstPlaying = GStreamerUsable() && FGStreamer->IsVideoPlaying();
    switch (FDeviceType) {
    case TLxDeviceType::lxdtWebCamera:
        // A web camera still counts as playing while its device is being stopped.
        return (FLocal && FLocal->IsVideoPlaying()) || IsStoppingDevice;
    case TLxDeviceType::lxdtDesktop:
    case TLxDeviceType::lxdtFile:
    case TLxDeviceType::lxdtUserData:
        return FLocal && FLocal->IsVideoPlaying();
    case TLxDeviceType::lxdtRTSP:
        return gstPlaying; // only a GStreamer player counts here
    case TLxDeviceType::lxdtHTTP:
        // Reader threads count for HTTP only with the MJPEG format; with another format only the
        // GStreamer player does.
        if (FVideoFormat == TLxVideoFormat::lxvfMJPEG) return gstPlaying || anyReader;
        return gstPlaying;
    case TLxDeviceType::lxdtIPCamera:
    default:
        return anyReader;
    }
}

bool TLxCamera::IsSupportedFFMPEG()
{
    return IsFFMpegAvailable();
}

bool TLxCamera::IsSupportedGStreamer()
{
    return LxGStreamerAvailable();
}

// The cast is unchecked and relies on ChangeDevice having created FLocal for this very device
// type. The camera keeps ownership, and the next ChangeDevice destroys the object, so callers must
// not store the pointer. It can be null even for this type, when the source has not been created
// yet.
TLxUserDataSource* TLxCamera::UserDataSource() const
{
    return FDeviceType == TLxDeviceType::lxdtUserData ? static_cast<TLxUserDataSource*>(FLocal.get())
                                                      : nullptr;
}

bool TLxCamera::HasConsumers() const
{
    return getdata && getdata->Decode->paint->HasConsumers();
}

// Hands a finished picture straight to the paint stage. Since the decode stage is passed by, its
// frame callback does not run, and the picture is counted here instead. full is moved from and
// must not be used after the Draw call.
void TLxCamera::CamDrawImage(const TLxMBitmap& img, TLxFullPicture full)
{
    getdata->Decode->paint->Draw(img, std::move(full));
    HookGetFPS(this);
}

// Adds one picture to the rate. The decode thread and callers of CamDrawImage both come here, so
// the lock guards FFPS against them and against GetFPS.
void TLxCamera::HookGetFPS(TObject*)
{
    std::lock_guard<std::mutex> lock(FFPSLock);
    UpdateFPS(1, FFPS);
}

// Passes 0 new pictures, so asking for the rate does not raise it. The lock is the one taken by
// HookGetFPS, as both work on FFPS.
double TLxCamera::GetFPS()
{
    std::lock_guard<std::mutex> lock(FFPSLock);
    return UpdateFPS(0, FFPS);
}

std::unique_ptr<TLxImageWrapper> TLxCamera::GetSnapShot()
{
    return getdata->Decode->paint->GetSnapShot();
}

std::unique_ptr<TBitmap> TLxCamera::GetCurrentImage()
{
    return getdata->Decode->paint->GetCurrentImage();
}

void TLxCamera::DoStartVideoStream()
{
    if (FDestroying) return;
    if (OnStartVideoStream) OnStartVideoStream(this);
}

// --- Consumers ---------------------------------------------------------------

void TLxCamera::RegisterCamView(TLxCamViewer* CamView)
{
    // The base class changes the very list that the draw thread walks, so the change must happen
    // under the display lock. The same holds for the other register and unregister methods here.
    TLxDisplayLock lock(*getdata->Decode->paint);
    TLxVideoSource::RegisterCamView(CamView);
}

// The draw thread walks the views only under this lock, so once the call has returned it no longer
// reaches this view through the list.
void TLxCamera::UnRegisterCamView(TLxCamViewer* CamView)
{
    TLxDisplayLock lock(*getdata->Decode->paint);
    TLxVideoSource::UnRegisterCamView(CamView);
}

void TLxCamera::RegisterCamSender(TLxCamSender* CamSender)
{
    TLxDisplayLock lock(*getdata->Decode->paint);
    TLxVideoSource::RegisterCamSender(CamSender);
}

void TLxCamera::UnRegisterCamSender(TLxCamSender* CamSender)
{
    TLxDisplayLock lock(*getdata->Decode->paint);
    TLxVideoSource::UnRegisterCamSender(CamSender);
}

void TLxCamera::RegisterCamRecorder(TLxCamRecorder* AClient)
{
    TLxDisplayLock lock(*getdata->Decode->paint);
    TLxVideoSource::RegisterCamRecorder(AClient);
}

void TLxCamera::UnRegisterCamRecorder(TLxCamRecorder* AClient)
{
    TLxDisplayLock lock(*getdata->Decode->paint);
    TLxVideoSource::UnRegisterCamRecorder(AClient);
}

// --- Events and messages -----------------------------------------------------

void TLxCamera::Set_DebugDataRead(TLxDataReadDebugEvent Value)
{
    // The handler is moved in first and the flag is then taken from the stored copy, since Value
    // can no longer be relied on after the move. The atomic flag lets other threads ask whether a
    // handler is set without touching the function object.
    FDebugDataRead = std::move(Value);
    FHasDebugDataRead.store(static_cast<bool>(FDebugDataRead));
}

void TLxCamera::WndProc(TMessage& Message)
{
    // Timer 100 (camera moves) belongs to camera administration.
    if (Message.Msg == WM_TIMER && Message.WParam == cLxSearchTimerId) SearchTimer();
}

// Tests the handler again on arrival, because it may have been removed after the message was sent.
void TLxCamera::DebugText(TMessage& Message)
{
    if (FDebugDataRead) FDebugDataRead(this, static_cast<int64_t>(Message.WParam), Message.Text);
}

// Keeps the camera's position in step with the reader, so a later reader starts at the same image.
// A sender that is not a stream reader is ignored.
void TLxCamera::DoChangeIndexURL(TObject* Sender)
{
    auto* reader = dynamic_cast<TLxCamStreamThread*>(Sender);
    if (reader) FVideoImageIndex = reader->FVideoImageIndex.load();
}

// --- Settings ----------------------------------------------------------------

void TLxCamera::SetFramePerSec(double Value)
{
    // The base class stores the value first, because the decode stage is given the stored
    // FFramePerSec. Sources that already exist are updated too, so the new rate does not wait for
    // a restart.
    TLxVideoSource::SetFramePerSec(Value);
    getdata->Decode->SetFramePerSec(FFramePerSec);
    if (FLocal) FLocal->SetFramePerSec(Value);
    if (FGStreamer) FGStreamer->SetFramePerSec(Value);
    if (MJPEG) MJPEG->FramePerSec.store(Value);
    if (FThreadHTTP) FThreadHTTP->SetFramePerSec(Value);
    if (FThreadRTSP) FThreadRTSP->SetFramePerSec(Value);
}

// While loading, only the value is kept, since building a source now would use properties that are
// not read yet; Loaded does it later. An unchanged type returns early, so setting it again does
// not restart the source.
void TLxCamera::SetDeviceType(TLxDeviceType v)
{
    if (v == FDeviceType) return;
    if (Loading()) {
        FDeviceType = v;
        return;
    }
    ChangeDevice(v, FVideoFormat);
}

// A new format is treated like a new device: whatever runs is stopped and the local source is
// rebuilt.
void TLxCamera::SetVideoFormat(TLxVideoFormat v)
{
    if (v == FVideoFormat) return;
    if (Loading()) {
        FVideoFormat = v;
        return;
    }
    ChangeDevice(FDeviceType, v);
}

// Looks at each kind of source without regard to the device type, because ChangeDevice must also
// find one that was started under another type.
bool TLxCamera::AnySourceRunning() const
{
    return FThreadHTTP || FThreadRTSP || MJPEG || (FLocal && FLocal->IsVideoPlaying()) ||
           (FGStreamer && FGStreamer->IsVideoPlaying());
}

// Stops what runs, waits for the readers to be reported, and builds the local source for the new
// type. It does not compare old and new values, so callers can use it with the current ones to
// force a rebuild.
void TLxCamera::ChangeDevice(TLxDeviceType ADeviceType, TLxVideoFormat AVideoFormat)
{
    // Whatever runs stops, whichever device type started it: a stream reader
    // left running would feed the same pipeline as the new source.
    if (AnySourceRunning()) {
        // StartStreamReader and PlayVideoFile return while this is set, so a handler served during
        // the aborts cannot start a new stream through them.
        FAborting = true;
        AbortReader(FThreadHTTP);
        AbortReader(FThreadRTSP);
        AbortFilePlayer();
        if (FLocal && FLocal->IsVideoPlaying()) FLocal->Abort();
        if (FGStreamer && FGStreamer->IsVideoPlaying()) FGStreamer->Abort();
        ClearViews();
        FAborting = false;
        // The old threads must be reported before the type changes. Their end events then still
        // belong to the old device, and their cleared pointers allow a new reader to start.
        WaitForVideoStream();
        WaitForVideoFile();
    }
    FDeviceType = ADeviceType;
    FVideoFormat = AVideoFormat;
    FreeLocalObjects();
    ResetAbort();
    FAborting = false;
    // The result may be null, so FLocal has to be tested before use.
    FLocal = LxCreateLocalSource(FDeviceType, *this);
    if (FLocal) WireLocal(*FLocal);
}

// Creates the player at most once until FreeLocalObjects drops it with the next device change.
// False means that the option is off, the library is missing or no player could be made, and
// PlayVideoStream then takes its next choice. A player made earlier is kept but not used while
// UseGStreamer is off.
bool TLxCamera::PrepareGStreamer()
{
    // Created when the routing first reaches it, not with the device type: a
    // stream that FFmpeg or the built-in reader plays never loads GStreamer
    // and its plugin registry.
    if (!FGStreamer && (FDeviceType == TLxDeviceType::lxdtRTSP || FDeviceType == TLxDeviceType::lxdtHTTP) &&
        FGStreamerProperty.UseGStreamer && IsSupportedGStreamer()) {
        FGStreamer = LxCreateGStreamerPlayer(*this);
        if (FGStreamer) WireLocal(*FGStreamer);
    }
    return GStreamerUsable();
}

bool TLxCamera::GStreamerUsable() const
{
    return FGStreamer && FGStreamerProperty.UseGStreamer && IsSupportedGStreamer();
}

// A reader or file player that is still set blocks the start, because two sources would feed one
// pipeline.
void TLxCamera::StartGStreamer()
{
    if (FThreadHTTP || FThreadRTSP || MJPEG || !FGStreamer) return;
    PreparePipeline();
    FGStreamer->PlayVideoStream();
}

// Connects a local source or GStreamer player to the camera. The lambdas look up the camera's
// handler when the event happens, so one assigned or removed after this call is respected.
void TLxCamera::WireLocal(TLxCustomBase& Local)
{
    Local.LxCamera = this;
    Local.OnVideoStart = [this](TObject* s) {
        if (OnVideoStart) OnVideoStart(s);
    };
    Local.OnStartVideoStream = [this](TObject* s) {
        if (OnStartVideoStream) OnStartVideoStream(s);
    };
    Local.OnEndVideoStream = [this](TObject* s, int32_t status) {
        if (OnEndVideoStream) OnEndVideoStream(s, status);
    };
    // The two file events are forwarded only for the file device.
    if (FDeviceType == TLxDeviceType::lxdtFile) {
        Local.OnStartVideoFile = [this](TObject* s) {
            if (OnStartVideoFile) OnStartVideoFile(s);
        };
        Local.OnEndVideoFile = [this](TObject* s) {
            if (OnEndVideoFile) OnEndVideoFile(s);
        };
    }
    Local.SetVideoResolution(FVideoResolution);
    Local.SetFramePerSec(FFramePerSec);
    // Started last, so the thread does not run with handlers, resolution or rate still missing.
    // This only starts the thread; playing begins with its PlayVideoStream.
    StartThread(&Local);
}

// The handlers are removed before the video is stopped, so a source on its way out sends no end
// event into a camera that is changing device or being destroyed.
void TLxCamera::FreeLocalObjects()
{
    for (std::unique_ptr<TLxCustomBase>* p : {&FLocal, &FGStreamer}) {
        if (!*p) continue;
        TLxCustomBase& o = **p;
        o.OnVideoStart = nullptr;
        o.OnStartVideoStream = nullptr;
        o.OnEndVideoStream = nullptr;
        o.OnStartVideoFile = nullptr;
        o.OnEndVideoFile = nullptr;
        o.StopVideo();
        o.Terminate();
        // The destructor wakes the loop and waits for its end.
        p->reset();
    }
}

// Ignored without notice while commands are locked, so the mode cannot change under them. Callers
// can read the property back to see whether it was accepted.
void TLxCamera::SetCommandMode(TLxSendMode v)
{
    if (CountLockCommands != 0) return;
    FCommandMode = v;
}

// The paint stage hears of a new name only while writing to a file is on. Otherwise the name waits
// in FFilename until SetToFile hands it over.
void TLxCamera::SetFilename(const std::string& v)
{
    FFilename = v;
    if (FToFile) getdata->Decode->paint->SetFileInfo(FFilename, true);
}

void TLxCamera::SetSourceFileName(const std::string& v)
{
    FSourceFileName = v;
    if (FDeviceType == TLxDeviceType::lxdtFile && !Loading()) {
        // SetDeviceType ignores an unchanged type, so the camera is switched to another type and
        // back to rebuild the file source for the new name. A playback in progress is stopped by
        // this.
        SetDeviceType(TLxDeviceType::lxdtIPCamera);
        SetDeviceType(TLxDeviceType::lxdtFile);
    }
}

void TLxCamera::SetToFile(bool v)
{
    FToFile = v;
    getdata->Decode->paint->SetFileInfo(FFilename, v);
}

// The field keeps the value for the getter and for PreparePipeline, and the paint stage receives
// it at once, so a running video changes without a restart. The setters that follow with a
// pipeline call use the same pattern.
void TLxCamera::SetRotation(TLxRotation v)
{
    FRotation = v;
    getdata->Decode->paint->SetRotation(v);
}

void TLxCamera::SetSmoothImage(bool v)
{
    FSmoothImage = v;
    getdata->Decode->paint->SetSmoothImage(v);
}

void TLxCamera::SetLatency(uint16_t v)
{
    FLatency = v;
    getdata->Decode->paint->SetLatency(v);
}

void TLxCamera::SetJpegIntegrity(TLxJpegIntegrity v)
{
    FJpegIntegrity = v;
    getdata->Decode->SetJpegIntegrity(v);
}

void TLxCamera::SetMaxPicturePixels(uint32_t v)
{
    FMaxPicturePixels = v;
    getdata->Decode->SetMaxPictureArea(v);
}

void TLxCamera::SetSearchRegion(bool v)
{
    FSearchRegion = v;
    getdata->Decode->paint->SetSearchRegion(v);
}

void TLxCamera::SetMinChangeAreaSize(int v)
{
    FMinChangeAreaSize = v;
    getdata->Decode->paint->SetMinChangeAreaSize(v);
}

void TLxCamera::SetMaxChangeAreaCount(int v)
{
    FMaxChangeAreaCount = v;
    getdata->Decode->paint->SetMaxChangeAreaCount(v);
}

void TLxCamera::SetChangedAreaProcessingMode(TLxChangedAreaProcessingMode v)
{
    FChangedAreaProcessingMode = v;
    getdata->Decode->paint->SetChangedAreaProcessingMode(v);
}

void TLxCamera::SetPixelColorThreshold(int v)
{
    FPixelColorThreshold = v;
    getdata->Decode->paint->SetPixelColorThreshold(v);
}

void TLxCamera::SetTestMode(TLxBoundsTestMode v)
{
    FTestMode = v;
    getdata->Decode->paint->SetTestMode(v);
}

void TLxCamera::SetDesktopZoomPercent(int v)
{
    // Values outside 1 to 10000 are ignored, not clamped: setting 0 or 10001 leaves the old
    // percentage in place.
    if (v >= 1 && v <= 10000) FDesktopZoomPercent = v;
}

// Returns a copy made under the lock, so the caller can walk it while another thread replaces the
// list.
std::vector<std::string> TLxCamera::VideoImagesURLs() const
{
    std::lock_guard<std::mutex> lock(FVideoImagesLock);
    return FVideoImagesURLs;
}

void TLxCamera::SetVideoImagesURLs(const std::vector<std::string>& v)
{
    std::lock_guard<std::mutex> lock(FVideoImagesLock);
    FVideoImagesURLs = v;
}

// Entry and count are read under one lock, so both belong to the same list. Count is set even when
// the index is out of range: with 3 entries, index 3 returns false with Count 3 and leaves Entry
// untouched.
bool TLxCamera::VideoImageURL(int Index, std::string& Entry, int& Count) const
{
    std::lock_guard<std::mutex> lock(FVideoImagesLock);
    Count = static_cast<int>(FVideoImagesURLs.size());
    if (Index < 0 || Index >= Count) return false;
    Entry = FVideoImagesURLs[static_cast<size_t>(Index)];
    return true;
}

// The list lock is held only to read the size. A running reader has its own copy of the index, so
// the new value is stored there too; with the field alone changed, the reader would carry on from
// its old place and DoChangeIndexURL would overwrite the field.
void TLxCamera::SetVideoImageIndex(int v)
{
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(FVideoImagesLock);
        count = static_cast<int>(FVideoImagesURLs.size());
    }
    FVideoImageIndex = std::clamp(v, 0, count);
    if (FThreadHTTP) FThreadHTTP->FVideoImageIndex.store(FVideoImageIndex);
    if (FThreadRTSP) FThreadRTSP->FVideoImageIndex.store(FVideoImageIndex);
}

// An explicit CameraHost wins; only without one is the host taken from the URL.
std::string TLxCamera::GetExtractCameraHost() const
{
    if (!FCameraHost.empty()) return FCameraHost;
    std::string host;
    std::string path;
    uint16_t port = 0;
    SplitURL(FURL, &host, &path, 80, port);
    return host;
}

// A port of 0 counts as not set, and the port is then taken from the URL.
uint16_t TLxCamera::GetExtractCameraPort() const
{
    if (FCameraPort != 0) return FCameraPort;
    std::string host;
    std::string path;
    uint16_t port = 0;
    SplitURL(FURL, &host, &path, 80, port);
    return port;
}

// Copies the plain fields and not the host and port that the two methods above take from the URL.
// A camera configured only by URL therefore gives a template an empty host and port 0.
TLxURLTemplateSettings TLxCamera::TemplateSettings() const
{
    TLxURLTemplateSettings s;
    s.CameraHost = FCameraHost;
    s.CameraPort = FCameraPort;
    s.RTSPPort = FRTSPPort;
    s.VideoResolution = FVideoResolution;
    s.CameraChannel = FCameraChannel;
    s.FramePerSecInt = FramePerSecInt();
    s.UserName = FUserName;
    s.UserPassword = FUserPassword;
    return s;
}
