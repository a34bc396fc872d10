#include "lx/capture/LxGStreamerPlayer.h"

#include "lx/capture/LxGStreamerFuncs.h"
#include "lx/graphics/LxPictureLimits.h"
#include "lx/net/LxAddress.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

#include <algorithm>
#include <cstring>

// How the GStreamerProperty settings reach the pipeline:
//   Latency         -> rtspsrc latency (ms of jitter buffer)
//   BufferSize      -> souphttpsrc blocksize (bytes per read); RTSP has no
//                      counterpart (udp-buffer-size is the kernel's socket buffer,
//                      and 40000 bytes would drop packets of large key frames)
//   Threads         -> the decoder's max-threads (libav decoders), 0 = automatic
//   SlicedThreads   -> the decoder's thread-type "slice"
//   UseVideoScale, VideoWidth, VideoHeight -> the size of the BGRA caps
//   AddBorders      -> videoscale add-borders
//   Method          -> videoscale method (the nearest kernel of each swscale filter)
//   Envelope, Sharpness, Sharpen (hundredths) -> videoscale envelope, sharpness, sharpen
//   Dither          -> videoconvert dither (bayer when set, none otherwise)
//   KBitrate        -> no counterpart: a decoding pipeline has no bit rate to choose
//   UseGStreamer    -> the camera's routing, not the pipeline

namespace {

constexpr GstClockTime cPullWaitNs = 50 * GST_MSECOND;
constexpr GstClockTime cBusWaitNs = 10 * GST_MSECOND;

bool StartsWithRtsp(const std::string& url)
{
    std::string head = url.substr(0, 5);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head == "rtsp:" || head == "rtsps" || head == "rtspt";
}

GParamSpec* FindProperty(gpointer object, const char* name)
{
    // The class pointer is read directly: the checked-cast macros would call
    // into GObject through functions that the table does not bind.
    auto* klass = reinterpret_cast<GObjectClass*>(reinterpret_cast<GTypeInstance*>(object)->g_class);
    return LxGst.g_object_class_find_property(klass, name);
}

// Sets a property when the element has it with the expected fundamental type;
// the caller keeps values within the property's range.
template <typename T> bool SetProperty(gpointer object, const char* name, GType fundamental, T value)
{
    if (!object) return false;
    GParamSpec* param = FindProperty(object, name);
    if (!param || LxGst.g_type_fundamental(param->value_type) != fundamental) return false;
    LxGst.g_object_set(object, name, value, nullptr);
    return true;
}

gint ScaleMethod(TLxFFMpegFilter Method)
{
    switch (Method) {
    case TLxFFMpegFilter::lxffNone:
    case TLxFFMpegFilter::lxffPoint:
        return 0; // nearest-neighbour
    case TLxFFMpegFilter::lxffArea:
    case TLxFFMpegFilter::lxffX:
        return 4; // bilinear2 (multi-tap)
    case TLxFFMpegFilter::lxffBicubic:
    case TLxFFMpegFilter::lxffBicublin:
        return 8; // catrom, a cubic
    case TLxFFMpegFilter::lxffGauss:
        return 9; // mitchell, the smoothest cubic
    case TLxFFMpegFilter::lxffSinc:
        return 5;
    case TLxFFMpegFilter::lxffLaczos:
        return 3;
    case TLxFFMpegFilter::lxffSpline:
        return 7;
    default:
        return 1; // bilinear
    }
}

// A decoder that the decode bin plugs in gets the thread settings (streaming thread).
void OnDeepElementAdded(GstBin*, GstBin*, GstElement* Element, gpointer Data)
{
    const auto* p = static_cast<const TLxGStreamerProperty*>(Data);
    if (p->Threads > 0) SetProperty(Element, "max-threads", G_TYPE_INT, static_cast<gint>(p->Threads));
    if (p->SlicedThreads) SetProperty(Element, "thread-type", G_TYPE_FLAGS, static_cast<guint>(2));
}

std::string ErrorText(GstMessage* Message, const char* What)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(Message) == GST_MESSAGE_ERROR)
        LxGst.gst_message_parse_error(Message, &error, &debug);
    else if (LxGst.gst_message_parse_warning)
        LxGst.gst_message_parse_warning(Message, &error, &debug);
    std::string text = std::string("GStreamer ") + What;
    if (GST_MESSAGE_SRC(Message)) text += std::string(" from ") + GST_MESSAGE_SRC_NAME(Message);
    text += ": ";
    text += error && error->message ? error->message : "unknown";
    if (debug) text += std::string(" (") + debug + ")";
    if (error) LxGst.g_error_free(error);
    if (debug) LxGst.g_free(debug);
    return text;
}

// The size a JPEG's frame header states; false when no frame header is found.
bool JpegFrameSize(const uint8_t* p, std::size_t n, int& Width, int& Height)
{
    std::size_t i = 2;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    while (i + 9 < n) {
        if (p[i] != 0xFF) return false;
        const uint8_t m = p[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            Height = (p[i + 5] << 8) | p[i + 6];
            Width = (p[i + 7] << 8) | p[i + 8];
            return true;
        }
        if (m == 0xD9 || m == 0xDA) return false;
        i += 2 + ((static_cast<std::size_t>(p[i + 2]) << 8) | p[i + 3]);
    }
    return false;
}

// Owns a GStreamer object reference.
struct TLxGstObject
{
    gpointer Object = nullptr;
    TLxGstObject() = default;
    explicit TLxGstObject(gpointer o) : Object(o) {}
    TLxGstObject(const TLxGstObject&) = delete;
    TLxGstObject& operator=(const TLxGstObject&) = delete;
    ~TLxGstObject()
    {
        if (Object) LxGst.gst_object_unref(Object);
    }
};

} // namespace

// The state of one pipeline (worker thread).
struct TLxGStreamerPlayer::TRun
{
    // Read by the streaming threads' hooks while the pipeline lives; not written then.
    TLxGStreamerProperty Property;
    TLxPictureLimits Limits;
    // The size of a JPEG that the probe refused (streaming thread writes, worker reads).
    std::atomic<int> RefusedWidth{0};
    std::atomic<int> RefusedHeight{0};
    // Worker thread.
    std::string Password;
    TLxMBitmap Picture;
};

namespace {

// Before jpegdec: a picture whose header states more than the bound is dropped
// before the decoder allocates it, and the run ends (streaming thread).
GstPadProbeReturn OnJpegBuffer(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    auto* run = static_cast<TLxGStreamerPlayer::TRun*>(Data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
    GstMapInfo map;
    if (!buffer || !LxGst.gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    int w = 0, h = 0;
    const bool sized = JpegFrameSize(map.data, map.size, w, h);
    LxGst.gst_buffer_unmap(buffer, &map);
    if (!sized || run->Limits.Fits(w, h)) return GST_PAD_PROBE_OK;
    run->RefusedHeight.store(h);
    run->RefusedWidth.store(w);
    return GST_PAD_PROBE_DROP;
}

} // namespace

TLxGStreamerPlayer::TLxGStreamerPlayer(TLxCamera* ACamera)
    : TLxCustomBase(true, {}, ACamera), FCamera(ACamera)
{
}

TLxGStreamerPlayer::~TLxGStreamerPlayer()
{
    // The loop owns the pipeline and reads the settings: end it before they go.
    if (!Suspended() && !Ended()) {
        Terminate();
        Event->SetEvent();
        WaitFor(LxInfinite);
    }
}

std::string TLxGStreamerPlayer::PipelineDescription(const TSettings& s)
{
    std::string d;
    if (StartsWithRtsp(s.URL))
        d = "rtspsrc name=src ! decodebin";
    else if (s.MotionJpeg)
        d = "souphttpsrc name=src is-live=true ! multipartdemux ! jpegdec name=jpeg";
    else
        d = "souphttpsrc name=src is-live=true ! decodebin";
    // The decoder's own output is bounded before it allocates a picture: caps
    // cannot state an area, so each side is bounded here and the area at the sink.
    const TLxPictureLimits limits{s.MaxPixels, nullptr};
    const std::string side = std::to_string(std::min<uint64_t>(cLxMaxImageSide, limits.Area()));
    d += " ! video/x-raw,width=[1," + side + "],height=[1," + side + "]";
    d += " ! videoconvert name=convert ! videoscale name=scale ! video/x-raw,format=BGRA";
    const TLxGStreamerProperty& p = s.Property;
    if (p.UseVideoScale && p.VideoWidth > 0 && p.VideoHeight > 0 && limits.Fits(p.VideoWidth, p.VideoHeight))
        d += ",width=" + std::to_string(p.VideoWidth) + ",height=" + std::to_string(p.VideoHeight);
    // Two pictures at most wait in the sink; a slow consumer sees the newest.
    d += " ! appsink name=sink max-buffers=2 drop=true sync=false";
    return d;
}

void TLxGStreamerPlayer::PlayVideoStream()
{
    TSettings s;
    std::string url = FCamera->URL();
    if (url.empty())
        url = FCamera->VideoFormat() == TLxVideoFormat::lxvfMJPEG ? FCamera->GetMJPEGStreamURL()
                                                                  : FCamera->GetRTSPStreamURL();
    if (!AddressCredentials(url, s.User, s.Password)) {
        s.User = FCamera->UserName();
        s.Password = FCamera->UserPassword();
    }
    s.URL = StripUserInfo(url);
    s.ShownURL = MaskAddressesInText(url, s.Password);
    // A camera's HTTP stream is multipart Motion-JPEG unless the format names a
    // container; decodebin would hold a live multipart stream back (it waits for
    // the demuxer's last pad, which never comes) until its queue overruns.
    const TLxVideoFormat format = FCamera->VideoFormat();
    s.MotionJpeg = format == TLxVideoFormat::lxvfMJPEG || format == TLxVideoFormat::lxvfH264;
    s.Agent = FCamera->Agent();
    s.Property = FCamera->GStreamerProperty();
    s.MaxPixels = FCamera->MaxPicturePixels();
    s.FirstPictureTimeOut = std::max<uint32_t>(FCamera->FirstPictureTimeOut(), 1000);
    {
        std::lock_guard<std::mutex> lock(FSettingsLock);
        FSettings = std::move(s);
    }
    if (!isStartVideo.load()) FCamera->SetLastError({});
    TLxCustomBase::PlayVideoStream();
}

void TLxGStreamerPlayer::RunVideo()
{
    // Playing from now on: the camera counts a connecting player as running.
    isStartVideo.store(true);
    FRunRequest.fetch_add(1);
    TLxCustomBase::RunVideo();
}

void TLxGStreamerPlayer::Log(const std::string& Text, const std::string& Password, bool Failure)
{
    std::string text = MaskAddressesInText(Text, Password);
    // The cause in plain words, as the stream readers leave theirs.
    if (Failure) FCamera->SetLastError(text);
    std::weak_ptr<TLxGStreamerPlayer*> alive = FAlive;
    Queue([alive, text = std::move(text)] {
        auto a = alive.lock();
        if (!a) return;
        TLxCamera* cam = (*a)->FCamera;
        if (cam->OnGStreamerLog) cam->OnGStreamerLog(cam, text);
    });
}

void TLxGStreamerPlayer::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    uint64_t played = 0;
    while (!Terminated()) {
        const uint64_t wanted = FRunRequest.load();
        if (wanted == played || !vPlay.load() || vStop.load()) {
            Event->WaitFor(1000);
            continue;
        }
        played = wanted;
        TSettings s;
        {
            std::lock_guard<std::mutex> lock(FSettingsLock);
            s = FSettings;
        }
        const int status = RunPipeline(s);
        if (status != 0 && !Terminated()) EndVideo(status);
    }
    IsState.store(TLxThreadState::lxtsFinish);
}

int TLxGStreamerPlayer::RunPipeline(const TSettings& s)
{
    if (!LxGStreamerLoad()) {
        Log("GStreamer is not available: " + LxGStreamerLoadError(), s.Password);
        return 1;
    }
    const uint64_t request = FRunRequest.load();
    const bool rtsp = StartsWithRtsp(s.URL);
    TRun run;
    run.Property = s.Property;
    run.Limits.MaxArea = s.MaxPixels;
    run.Password = s.Password;

    GError* error = nullptr;
    TLxGstObject pipeline(LxGst.gst_parse_launch(PipelineDescription(s).c_str(), &error));
    if (!pipeline.Object || error) {
        Log(std::string("GStreamer cannot build the pipeline for ") + s.ShownURL + ": " +
                (error && error->message ? error->message : "unknown error"),
            s.Password);
        if (error) LxGst.g_error_free(error);
        return 1;
    }
    auto* bin = reinterpret_cast<GstBin*>(pipeline.Object);
    TLxGstObject src(LxGst.gst_bin_get_by_name(bin, "src"));
    TLxGstObject sink(LxGst.gst_bin_get_by_name(bin, "sink"));
    TLxGstObject convert(LxGst.gst_bin_get_by_name(bin, "convert"));
    TLxGstObject scale(LxGst.gst_bin_get_by_name(bin, "scale"));
    TLxGstObject jpeg(LxGst.gst_bin_get_by_name(bin, "jpeg"));
    TLxGstObject bus(LxGst.gst_element_get_bus(reinterpret_cast<GstElement*>(pipeline.Object)));
    if (!src.Object || !sink.Object || !bus.Object) return 1;

    // The address goes without user-info; credentials only to the source's own fields.
    SetProperty(src.Object, "location", G_TYPE_STRING, s.URL.c_str());
    if (!s.User.empty()) {
        SetProperty(src.Object, "user-id", G_TYPE_STRING, s.User.c_str());
        SetProperty(src.Object, "user-pw", G_TYPE_STRING, s.Password.c_str());
    }
    if (!s.Agent.empty()) SetProperty(src.Object, "user-agent", G_TYPE_STRING, s.Agent.c_str());
    const TLxGStreamerProperty& p = s.Property;
    if (rtsp) {
        if (p.Latency >= 0) SetProperty(src.Object, "latency", G_TYPE_UINT, static_cast<guint>(p.Latency));
        // A silent server is given up within the first-picture bound, not GStreamer's 20 s.
        SetProperty(src.Object, "tcp-timeout", G_TYPE_UINT64,
                    static_cast<guint64>(s.FirstPictureTimeOut) * static_cast<guint64>(1000));
    } else {
        if (p.BufferSize > 0)
            SetProperty(src.Object, "blocksize", G_TYPE_UINT, static_cast<guint>(p.BufferSize));
        SetProperty(src.Object, "timeout", G_TYPE_UINT,
                    static_cast<guint>((s.FirstPictureTimeOut + 999) / 1000));
    }
    SetProperty(scale.Object, "add-borders", G_TYPE_BOOLEAN, static_cast<gboolean>(p.AddBorders));
    SetProperty(scale.Object, "method", G_TYPE_ENUM, ScaleMethod(p.Method));
    SetProperty(scale.Object, "envelope", G_TYPE_DOUBLE, std::clamp(p.Envelope / 100.0, 1.0, 5.0));
    SetProperty(scale.Object, "sharpness", G_TYPE_DOUBLE, std::clamp(p.Sharpness / 100.0, 0.5, 1.5));
    SetProperty(scale.Object, "sharpen", G_TYPE_DOUBLE, std::clamp(p.Sharpen / 100.0, 0.0, 1.0));
    SetProperty(convert.Object, "dither", G_TYPE_ENUM, static_cast<gint>(p.Dither ? 4 : 0));
    if ((p.Threads > 0 || p.SlicedThreads) && LxGst.g_signal_connect_data)
        LxGst.g_signal_connect_data(pipeline.Object, "deep-element-added", G_CALLBACK(OnDeepElementAdded),
                                    &run.Property, nullptr, static_cast<GConnectFlags>(0));

    if (jpeg.Object) {
        TLxGstObject pad(
            LxGst.gst_element_get_static_pad(reinterpret_cast<GstElement*>(jpeg.Object), "sink"));
        if (pad.Object)
            LxGst.gst_pad_add_probe(reinterpret_cast<GstPad*>(pad.Object), GST_PAD_PROBE_TYPE_BUFFER,
                                    OnJpegBuffer, &run, nullptr);
    }

    auto* element = reinterpret_cast<GstElement*>(pipeline.Object);
    auto* appSink = reinterpret_cast<GstAppSink*>(sink.Object);
    auto* busp = reinterpret_cast<GstBus*>(bus.Object);
    // Whatever ends the run, the pipeline stops here on this thread; the main
    // thread only raises flags, so no state change can hold it.
    struct TStop
    {
        GstElement* Element;
        ~TStop() { LxGst.gst_element_set_state(Element, GST_STATE_NULL); }
    } stop{element};

    Log("GStreamer playing " + s.ShownURL, s.Password, false);
    int status = 0;
    if (LxGst.gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        GstMessage* m = LxGst.gst_bus_timed_pop_filtered(busp, 0, GST_MESSAGE_ERROR);
        Log(m ? ErrorText(m, "error") : "GStreamer cannot play " + s.ShownURL, s.Password);
        if (m) LxGst.gst_mini_object_unref(GST_MINI_OBJECT_CAST(m));
        return 1;
    }
    uint32_t lastPicture = GetTick();
    bool pictured = false;
    while (!Terminated() && vPlay.load() && !vStop.load() && FRunRequest.load() == request) {
        GstSample* sample = LxGst.gst_app_sink_try_pull_sample(appSink, cPullWaitNs);
        if (sample) {
            const bool ok = DeliverSample(run, sample);
            LxGst.gst_mini_object_unref(GST_MINI_OBJECT_CAST(sample));
            if (!ok) {
                status = 1;
                break;
            }
            lastPicture = GetTick();
            pictured = true;
        }
        if (run.RefusedWidth.load() != 0) {
            Log("GStreamer picture of " + std::to_string(run.RefusedWidth.load()) + " x " +
                    std::to_string(run.RefusedHeight.load()) + " pixels exceeds the camera's bound",
                s.Password);
            status = 1;
            break;
        }
        GstMessage* m = LxGst.gst_bus_timed_pop_filtered(
            busp, sample ? 0 : cBusWaitNs, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (m) {
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
                Log("GStreamer end of stream of " + s.ShownURL, s.Password);
            } else {
                // The first error is often a consequence ("internal data stream
                // error"); the cause may follow at once, so the pending ones go too.
                std::string text = ErrorText(m, "error");
                for (int i = 0; i < 3; ++i) {
                    GstMessage* more = LxGst.gst_bus_timed_pop_filtered(busp, 0, GST_MESSAGE_ERROR);
                    if (!more) break;
                    text += "\n" + ErrorText(more, "error");
                    LxGst.gst_mini_object_unref(GST_MINI_OBJECT_CAST(more));
                }
                Log(text, s.Password);
            }
            LxGst.gst_mini_object_unref(GST_MINI_OBJECT_CAST(m));
            status = 1;
            break;
        }
        if (GetTick() - lastPicture > s.FirstPictureTimeOut) {
            Log("GStreamer: no picture from " + s.ShownURL + " within " +
                    std::to_string(s.FirstPictureTimeOut) + (pictured ? " ms after the last one" : " ms"),
                s.Password);
            status = 1;
            break;
        }
    }
    return status;
}

bool TLxGStreamerPlayer::DeliverSample(TRun& Run, void* SampleData)
{
    auto* sample = static_cast<GstSample*>(SampleData);
    GstCaps* caps = LxGst.gst_sample_get_caps(sample);
    GstBuffer* buffer = LxGst.gst_sample_get_buffer(sample);
    if (!caps || !buffer) return true;
    const GstStructure* st = LxGst.gst_caps_get_structure(caps, 0);
    gint w = 0, h = 0;
    if (!st || !LxGst.gst_structure_get_int(st, "width", &w) ||
        !LxGst.gst_structure_get_int(st, "height", &h))
        return true;
    if (!Run.Limits.Fits(w, h)) {
        Log("GStreamer picture of " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels exceeds the camera's bound",
            Run.Password);
        return false;
    }
    GstMapInfo map;
    if (!LxGst.gst_buffer_map(buffer, &map, GST_MAP_READ)) return true;
    // Packed BGRA rows: the sink offers no video meta, so the stride is width * 4.
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (map.size >= bytes) {
        Run.Picture.SetSize(w, h);
        std::memcpy(Run.Picture.Data(), map.data, bytes);
    }
    LxGst.gst_buffer_unmap(buffer, &map);
    if (map.size < bytes) return true;
    FCamera->CamDrawImage(Run.Picture);
    FDelivered.fetch_add(1);
    return true;
}
