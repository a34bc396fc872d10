#include "lx/codec/LxFFMPEGObject.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/codec/LxFFMpegCommon.h"
#include "lx/core/LxBaseThread.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/graphics/LxPictureLimits.h"
#include "lx/net/LxAddress.h"
#include "lx/net/LxHostLookup.h"
#include "lx/net/LxInetUtils.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

// FFmpeg objects of one open input. Owned by the playing thread and used under
// FFMpegGlobalLock.
struct TLxFFDecodeState
{
    lxff::TFormatContextPtr FormatContext;
    lxff::TCodecContextPtr VideoCodecContext;
    AVStream* DecVideoStream = nullptr;
    int DecVideoStreamIndex = -1;
    lxff::TFramePtr DecFrame;
    lxff::TFramePtr DecFrameBGRA;
    lxff::TSwsContextPtr DecSwsContext;
    lxff::TPacketPtr Packet;
    std::unique_ptr<TLxMBitmap> img;
    // Picture record whose planes point into img (eight planes as swscale expects).
    uint8_t* DecPictData[8] = {};
    int DecPictLinesize[8] = {};
    // Size and format that the converter is set up for.
    int SrcWidth = 0;
    int SrcHeight = 0;
    AVPixelFormat SrcPixFmt = AV_PIX_FMT_NONE;
    // Seconds per frame from the stream's frame rate; 0 when unknown.
    double FrameDuration = 0;
    // End of input reached: the decoder hands out the pictures it still holds.
    bool Draining = false;
    // The input cannot seek: a live network stream.
    bool Live = false;
    // The format carries no timestamps; FFmpeg makes some up from a guessed rate.
    bool NoTimestamps = false;
    // Packets are whole JPEG pictures handed on undecoded (OnNewJpeg).
    bool PassJpeg = false;
};

namespace {

// All players of the process: held while an input opens, for each step and while
// it closes.
TLxCriticalSection& FFMpegGlobalLock()
{
    static TLxCriticalSection lock;
    return lock;
}

const char* const cErrorMessages[] = {
    "",
    "ffmpeg: Unable to open input file",
    "ffmpeg: Unable to find stream info",
    "ffmpeg: Unable to find video stream",
    "ffmpeg: Unable to open codec",
    "ffmpeg: Cannot initialize the conversion context",
    "ffmpeg: Cannot allocate an AVFrame structure",
    "ffmpeg: Codec not found",
    "ffmpeg: Could not allocate video codec context",
    "ffmpeg: Could not allocate raw picture buffer",
    "ffmpeg: Error encoding frame: %s",
    "ffmpeg: Error while decoding",
    "ffmpeg: Encoder does not support sample format",
    "ffmpeg: Could not get sample buffer size",
    "ffmpeg: Could not setup audio frame",
    "ffmpeg: Error while writing video frame: %s",
    "ffmpeg: Could not open \"%s\": %s",
    "ffmpeg: Error occurred when opening output file: %se",
};

std::string LowerCopy(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool StartsNoCase(const std::string& text, std::string_view prefix)
{
    return text.size() >= prefix.size() && LowerCopy(text.substr(0, prefix.size())) == prefix;
}

double Seconds(AVRational r)
{
    return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0;
}

double FrameDurationOf(const AVStream* stream)
{
    for (AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate})
        if (rate.num > 0 && rate.den > 0) return static_cast<double>(rate.den) / rate.num;
    return 0.0;
}

// "3 s", "1.5 s".
std::string SecondsText(uint32_t ms)
{
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

TLxFFMFailure FailureOfCode(int32_t code)
{
    switch (code) {
    case AVERROR(ECONNREFUSED):
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH):
        return TLxFFMFailure::lxfffRefused;
    case AVERROR(ETIMEDOUT):
        return TLxFFMFailure::lxfffTimedOut;
    case AVERROR_EOF:
        return TLxFFMFailure::lxfffEnded;
    case AVERROR_HTTP_SERVER_ERROR:
        return TLxFFMFailure::lxfffServerError;
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_NOT_FOUND:
    case AVERROR_HTTP_OTHER_4XX:
        return TLxFFMFailure::lxfffRejected;
    case AVERROR_PROTOCOL_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR(ENOENT):
    case AVERROR(EACCES):
        return TLxFFMFailure::lxfffUnsupported;
    default:
        return TLxFFMFailure::lxfffIOError;
    }
}

// FFmpeg's code in plain words; Protocol names the status codes ("HTTP", "RTSP").
// The host of a network address when the host-name cache cannot resolve it;
// empty for a file, a device, or a host that resolves.
std::string UnresolvedHost(const std::string& Address)
{
    TLxUrl url;
    std::string problem;
    if (!ParseUrl(Address, url, problem) || !url.HasAuthority || url.Scheme == "file") return {};
    TLxSockAddress found;
    if (url.Host.empty() || LookupHostAddress(url.Host, url.Port, found)) return {};
    return url.Host;
}

std::string CodeText(int32_t code, const char* Protocol)
{
    const std::string proto = Protocol;
    switch (code) {
    case AVERROR(ECONNREFUSED):
        return "connection refused";
    case AVERROR(ECONNRESET):
        return "connection reset by the server";
    case AVERROR(EHOSTUNREACH):
        return "host unreachable";
    case AVERROR(ENETUNREACH):
        return "network unreachable";
    case AVERROR(ETIMEDOUT):
        return "timed out";
    case AVERROR_HTTP_BAD_REQUEST:
        return proto + " 400 Bad Request";
    case AVERROR_HTTP_UNAUTHORIZED:
        return proto + " 401 Unauthorized";
    case AVERROR_HTTP_FORBIDDEN:
        return proto + " 403 Forbidden";
    case AVERROR_HTTP_NOT_FOUND:
        return proto + " 404 Not Found";
    default:
        break;
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (LxFF.av_strerror && LxFF.av_strerror(code, text, sizeof text) == 0) return text;
    return "error " + std::to_string(code);
}

// FFmpeg's decoders refuse pictures past max_pixels (an option that reaches INT_MAX)
// before they allocate anything for them.
int64_t MaxPixelsOption(const TLxPictureLimits& limits)
{
    return static_cast<int64_t>(std::min<uint64_t>(limits.Area(), INT_MAX));
}

// One option set per stream for the decoders that probe the streams.
class TStreamOptions
{
  public:
    TStreamOptions(unsigned streams, const char* key, const std::string& value) : FSets(streams, nullptr)
    {
        for (AVDictionary*& set : FSets)
            LxFF.av_dict_set(&set, key, value.c_str(), 0);
    }
    ~TStreamOptions()
    {
        for (AVDictionary*& set : FSets)
            if (set) LxFF.av_dict_free(&set);
    }
    TStreamOptions(const TStreamOptions&) = delete;
    TStreamOptions& operator=(const TStreamOptions&) = delete;
    AVDictionary** Get() { return FSets.empty() ? nullptr : FSets.data(); }

  private:
    std::vector<AVDictionary*> FSets;
};

// A video stream whose picture size the probe found. Its pixel format may wait for
// the first decoded picture (a stream probed before its first key frame).
bool HasVideoSize(const AVFormatContext* fc)
{
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVCodecParameters* par = fc->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) return par->width > 0 && par->height > 0;
    }
    return false;
}

} // namespace

int FFMpegFilterFlag(TLxFFMpegFilter filter)
{
    int n = Ord(filter);
    return n == 0 ? 0 : 1 << (n - 1);
}

std::string FFMpegErrorMessage(int32_t number)
{
    if (number >= 1 && number < static_cast<int32_t>(std::size(cErrorMessages)))
        return cErrorMessages[number];
    if (number == 28) return "ffmpeg: Error format context";
    if (number == 29) return "ffmpeg: Error writable data";
    return {};
}

TLxMFFMPEG::TLxMFFMPEG(TObject* AOwner) : FOwner(AOwner), FDec(std::make_unique<TLxFFDecodeState>())
{
    if (IsFFMpegAvailable()) {
        InitFFMpegGlobal();
        FState = TLxFFMState::lxffmsInit;
    }
}

// The network layer stays initialised for the process (released at program end),
// so other players keep working when one is destroyed.
TLxMFFMPEG::~TLxMFFMPEG()
{
    if (IsFFMpegAvailable() && LxFF.avformat_network_deinit) SetState(TLxFFMState::lxffmsNone);
}

void TLxMFFMPEG::Lock()
{
    FFMpegGlobalLock().Enter();
}

void TLxMFFMPEG::Unlock()
{
    FFMpegGlobalLock().Leave();
}

std::string FFMpegOpenAddress(const std::string& Address, const std::string& User,
                              const std::string& Password, int32_t HTTPPort, int32_t RTSPPort)
{
    TLxUrl url;
    std::string problem;
    // Files, devices and addresses FFmpeg alone understands go as they are; an
    // address whose host or port is broken too, so FFmpeg names what it sees.
    if (!ParseUrl(Address, url, problem) || !url.HasAuthority) return Address;
    const bool http = url.Scheme == "http";
    const bool rtsp = url.Scheme == "rtsp";
    if (url.Port == 0 && http && HTTPPort > 0 && HTTPPort <= 65535)
        url.Port = static_cast<uint16_t>(HTTPPort);
    if (url.Port == 0 && rtsp && RTSPPort > 0 && RTSPPort <= 65535)
        url.Port = static_cast<uint16_t>(RTSPPort);
    // Credentials the address brings win; the camera's go only to schemes that log in.
    static const std::set<std::string> loginSchemes = {"http",  "https", "rtsp",   "rtsps", "rtmp",
                                                       "rtmps", "rtmpt", "rtmpts", "rtmpe", "rtmpte"};
    if (!url.HasUserInfo && !User.empty() && loginSchemes.count(url.Scheme)) {
        url.HasUserInfo = true;
        url.HasPassword = true;
        url.User = User;
        url.Password = Password;
    }
    return ComposeUrl(url);
}

std::string TLxMFFMPEG::GetUserInfo() const
{
    // FFmpeg percent-decodes the user-info before it logs in: encoded, a password
    // may hold "@", "/", "#" or ":" and still reach the camera as typed.
    return UserName.empty() ? std::string()
                            : EncodeUserInfo(UserName) + ":" + EncodeUserInfo(UserPassword) + "@";
}

std::string TLxMFFMPEG::GetPort() const
{
    if (StartsNoCase(filename, "rtsp://") && RTSPPort != 0) return ":" + std::to_string(RTSPPort);
    if (StartsNoCase(filename, "http://") && HTTPPort != 0) return ":" + std::to_string(HTTPPort);
    return {};
}

std::vector<std::pair<std::string, std::string>> TLxMFFMPEG::FFMpegOptions() const
{
    std::vector<std::pair<std::string, std::string>> options;
    if (!FUseFFMpegProperty) return options;
    auto number = [](int32_t v) { return std::to_string(v); };
    auto boolean = [](bool v) { return std::string(v ? "1" : "0"); };

    std::string transport;
    const std::pair<TLxProtocolEx, const char*> transports[] = {
        {TLxProtocolEx::lxpeTCP, "tcp"},
        {TLxProtocolEx::lxpeUDP, "udp"},
        {TLxProtocolEx::lxpeHTTP, "http"},
        {TLxProtocolEx::lxpeUDPMulticast, "udp_multicast"}};
    for (const auto& [member, name] : transports) {
        if (!RTSPTransport.Contains(member)) continue;
        if (!transport.empty()) transport += "+";
        transport += name;
    }
    options.emplace_back("rtsp_transport", transport);

    switch (RTSPFlags) {
    case TLxRTSPFlags::lxfPreferTCP:
        options.emplace_back("rtsp_flags", "prefer_tcp");
        break;
    case TLxRTSPFlags::lxfListen:
        options.emplace_back("rtsp_flags", "listen");
        break;
    case TLxRTSPFlags::lxfFilterSrc:
        options.emplace_back("rtsp_flags", "filter_src");
        break;
    case TLxRTSPFlags::lxfNone:
        break;
    }

    const char* media = "video+audio";
    if (IsVideo && !IsAudio) media = "video";
    if (IsAudio && !IsVideo) media = "audio";
    options.emplace_back("allowed_media_types", media);
    options.emplace_back("max_delay", number(MaxDelay));
    options.emplace_back("stimeout", number(STimeout));
    options.emplace_back("buffer_size", number(UdpFifoBufferSize));
    options.emplace_back("timeout", number(TimeOut));
    options.emplace_back("threads", number(CountThreads));
    options.emplace_back("recv_buffer_size", number(RecvBufferSize));
    options.emplace_back("tcp_nodelay", boolean(IsTcpNodelay));
    options.emplace_back("bitrate", number(BitrateValue));
    options.emplace_back("burst_bits", number(BitsValue));
    options.emplace_back("pkt_size", number(PktSize));
    options.emplace_back("overrun_nonfatal", boolean(IsOverrunNonfatal));
    return options;
}

void TLxMFFMPEG::SetState(TLxFFMState S)
{
    {
        std::lock_guard guard(FStateLock);
        if (S == FState.load()) return;
        FState = S;
    }
    if (OnChangeState) OnChangeState(FOwner, S);
    if ((S == TLxFFMState::lxffmsStopping || S == TLxFFMState::lxffmsError) && OnStopped) OnStopped(FOwner);
    if (S == TLxFFMState::lxffmsPlaying && OnPlayed) OnPlayed(FOwner);
}

void TLxMFFMPEG::DoError(int32_t N)
{
    Err = N;
    std::string message = FFMpegErrorMessage(N);
    SetState(TLxFFMState::lxffmsError);
    if (OnError) OnError(FOwner, N, message);
}

int TLxMFFMPEG::FFMpegInterrupt(void* opaque)
{
    auto* player = static_cast<TLxMFFMPEG*>(opaque);
    int why = cNotInterrupted;
    const uint32_t now = GetTick();
    if (player->Aborting.load())
        why = cInterruptAbort;
    else if (player->FWatchAllowedMs.load() != 0)
        why = player->WatchStalled(now) ? cInterruptStall : cNotInterrupted;
    else if (now - player->DecCurTime.load() > cLxFFMpegInterruptMs)
        why = cInterruptCallLimit;
    if (why == cNotInterrupted) return 0;
    player->FInterrupted = why;
    return 1;
}

void TLxMFFMPEG::BeginCall()
{
    DecCurTime = GetTick();
    FInterrupted = cNotInterrupted;
}

void TLxMFFMPEG::SetStreamTimeOuts(uint32_t FirstPictureMs, uint32_t StallMs)
{
    FWatch = TLxStreamWatch(FirstPictureMs, StallMs);
    FWatchOn = FirstPictureMs > 0 && StallMs > 0;
}

void TLxMFFMPEG::WatchStart()
{
    const uint32_t now = GetTick();
    FWatch.Start(now);
    FWatchLive = true;
    FWatchSince = now;
    FWatchAllowedMs = FWatchOn ? std::max<uint32_t>(FWatch.Allowed(), 1) : 0;
}

void TLxMFFMPEG::WatchPicture()
{
    const uint32_t now = GetTick();
    FWatch.Picture(now);
    FWatchSince = now;
    FWatchAllowedMs = FWatchOn && FWatchLive ? std::max<uint32_t>(FWatch.Allowed(), 1) : 0;
}

void TLxMFFMPEG::WatchInput(bool Live)
{
    // A file's pictures come as fast as they are read; its pacing pauses are no
    // silence of the source.
    FWatchLive = Live;
    if (!Live) FWatchAllowedMs = 0;
}

bool TLxMFFMPEG::WatchStalled(uint32_t Now) const
{
    const uint32_t allowed = FWatchAllowedMs.load();
    return allowed != 0 && Now - FWatchSince.load() >= allowed;
}

void TLxMFFMPEG::NoteFailure(TLxFFMStage Stage, int32_t Code, int32_t Number)
{
    const int why = FInterrupted.load();
    if (FEnd.Stage != TLxFFMStage::lxffsNone || why == cInterruptAbort || Aborting.load()) return;
    FEnd.Stage = Stage;
    FEnd.Code = Code;
    // An interrupted call may report its own code (an I/O error): the interrupt's
    // reason is the cause.
    std::string text;
    if (why == cInterruptStall) {
        FEnd.Failure = TLxFFMFailure::lxfffStalled;
        text = "timed out after " + SecondsText(FWatchAllowedMs.load()) + " without a picture";
    } else if (why == cInterruptCallLimit) {
        FEnd.Failure = TLxFFMFailure::lxfffTimedOut;
        text = "timed out after " + SecondsText(cLxFFMpegInterruptMs);
    } else if (Code == AVERROR_EOF) {
        FEnd.Failure = TLxFFMFailure::lxfffEnded;
        text = FEnd.Pictures == 0 ? "the stream ended before its first picture" : "the stream ended";
    } else if (Code < 0) {
        FEnd.Failure = FailureOfCode(Code);
        text = CodeText(Code, StartsNoCase(filename, "rtsp") ? "RTSP" : "HTTP");
        // FFmpeg reports a host name that does not resolve as a bare I/O error.
        if (Stage == TLxFFMStage::lxffsOpen && Code == AVERROR(EIO)) {
            const std::string host = UnresolvedHost(filename);
            if (!host.empty()) text = "host not found: " + host;
        }
    } else {
        FEnd.Failure = TLxFFMFailure::lxfffNoVideo;
        switch (Number) {
        case lxffeVideoStream:
            text = "no video stream";
            break;
        case lxffeOpenCodec:
            text = "cannot decode the video stream";
            break;
        case lxffeConversion:
            text = "cannot convert the pictures";
            break;
        default:
            text = "out of memory";
            break;
        }
    }
    FEnd.Text = (Stage == TLxFFMStage::lxffsOpen ? "FFmpeg open: " : "FFmpeg read: ") + text;
}

void TLxMFFMPEG::PlayVideoStream()
{
    if (!IsFFMpegAvailable() || State() != TLxFFMState::lxffmsInit) return;
    Err = 0;
    FEnd = TLxFFMEnd{};
    FInterrupted = cNotInterrupted;
    SetState(TLxFFMState::lxffmsStarting);

    filename = FFMpegOpenAddress(filename, UserName, UserPassword, HTTPPort, RTSPPort);
    PlayStream(filename); // our text is UTF-8 already
    SetState(TLxFFMState::lxffmsInit);
}

void TLxMFFMPEG::PlayStream(const std::string& address)
{
    if (DecodeInit(address))
        while (State() == TLxFFMState::lxffmsPlaying && DecodeFrame()) {
        }
    DecodeDone();
}

bool TLxMFFMPEG::OpenInput(void* context, const std::string& address)
{
    Err = -1;
    lxff::TDictionary options;
    const std::string scheme = LowerCopy(address.substr(0, address.find("://")));
    for (const auto& [key, value] : FFMpegOptions()) {
        // The set is tuned for RTSP. A value that another protocol's range refuses
        // would fail the whole open, so that protocol keeps its own default: a
        // negative timeout is "none" (tcp's and http's default; udp and srt take
        // 0 and up), and an SRT packet is at most 1456 bytes.
        if (key == "timeout" && value.starts_with('-')) continue;
        if (key == "pkt_size" && scheme == "srt" && std::stol(value) > 1456) continue;
        LxFF.av_dict_set(options.Address(), key.c_str(), value.c_str(), 0);
    }
    // What this input may reach: every protocol it goes through (an RTSP session's
    // RTP, a playlist's segments) and its demuxers. The decoders are held to their
    // list where the video decoder opens: FFmpeg's list on the input also refuses
    // the decoders that probe an audio stream, and an RTMP stream with AAC sound
    // then gave no picture.
    const std::pair<const char*, const std::string*> allowed[] = {{"protocol_whitelist", &Whitelist.Protocols},
                                                                  {"format_whitelist", &Whitelist.Formats}};
    for (const auto& [key, list] : allowed)
        if (!list->empty()) LxFF.av_dict_set(options.Address(), key, list->c_str(), 0);
    TakeFFMpegWhitelistRefusal();
    BeginCall();
    auto* ctx = static_cast<AVFormatContext*>(context);
    // On failure FFmpeg frees the context itself.
    Err = LxFF.avformat_open_input(&ctx, address.c_str(), nullptr, options.Address());
    if (Err < 0) {
        const std::string refused = TakeFFMpegWhitelistRefusal();
        if (!refused.empty() && FEnd.Stage == TLxFFMStage::lxffsNone) {
            FEnd.Stage = TLxFFMStage::lxffsOpen;
            FEnd.Code = Err;
            FEnd.Failure = TLxFFMFailure::lxfffUnsupported;
            FEnd.Text = "FFmpeg open: " + refused + " is not allowed here";
        }
        NoteFailure(TLxFFMStage::lxffsOpen, Err);
        DoError(lxffeOpenInput);
        return false;
    }
    lxff::TFormatContextPtr opened(ctx, lxff::TFormatContextCloser{true});
    FDec->FormatContext = std::move(opened);
    return true;
}

bool TLxMFFMPEG::DecodeInit(const std::string& address)
{
    TLxFFDecodeState& d = *FDec;
    d = TLxFFDecodeState{};
    IsDecodeStart = false;
    frame_timer = static_cast<double>(LxFF.av_gettime()) / 1000000.0;
    d.Packet.reset(LxFF.av_packet_alloc());

    TLxSectionGuard guard(FFMpegGlobalLock());
    // From here the first picture must come within the first-picture time.
    WatchStart();

    auto createFormatContext = [this]() {
        AVFormatContext* ctx = LxFF.avformat_alloc_context();
        if (ctx) {
            ctx->interrupt_callback.callback = &TLxMFFMPEG::FFMpegInterrupt;
            ctx->interrupt_callback.opaque = this;
        }
        return ctx;
    };

    auto openInput = [&](const std::string& url) {
        AVFormatContext* ctx = createFormatContext();
        if (ctx) return OpenInput(ctx, url);
        NoteFailure(TLxFFMStage::lxffsOpen, AVERROR(ENOMEM));
        DoError(lxffeOpenInput);
        return false;
    };
    const std::string& openedAddress = address;
    const bool opened = openInput(address);
    if (!opened) return false;
    AVFormatContext* fc = d.FormatContext.get();

    // The probing decoders keep to the bound too: they decode pictures to learn a
    // stream's size.
    const TLxPictureLimits limits{MaxPictureArea};
    auto probe = [&](bool brief) {
        TStreamOptions probing(fc->nb_streams, "max_pixels", std::to_string(MaxPixelsOption(limits)));
        if (brief) {
            fc->max_analyze_duration = static_cast<int64_t>(LiveProbeMs) * 1000;
            fc->fps_probe_size = 0;
        }
        BeginCall();
        return LxFF.avformat_find_stream_info(fc, probing.Get());
    };
    // A live input is probed briefly: FFmpeg's default waits up to 5 s of stream
    // (an RTMP stream) or 20 pictures to guess a frame rate (Motion-JPEG over HTTP)
    // before the first picture.
    const bool brief = LiveProbeMs > 0 && (!fc->pb || !(fc->pb->seekable & AVIO_SEEKABLE_NORMAL));
    Err = probe(brief);
    if (Err >= 0 && brief && !HasVideoSize(fc)) {
        // That left no picture size. A finished probe cannot go on: open again and
        // probe in full.
        d.FormatContext.reset();
        if (!openInput(openedAddress)) return false;
        fc = d.FormatContext.get();
        Err = probe(false);
    }
    if (Err < 0) {
        NoteFailure(TLxFFMStage::lxffsOpen, Err);
        DoError(lxffeStreamInfo);
        return false;
    }
    if (LxFF.av_dump_format) {
        BeginCall();
        LxFF.av_dump_format(fc, 0, MaskURLPassword(address).c_str(), 0);
    }

    for (unsigned i = 0; i < fc->nb_streams; ++i)
        if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            d.DecVideoStream = fc->streams[i];
            d.DecVideoStreamIndex = static_cast<int>(i);
            break;
        }
    if (!d.DecVideoStream) {
        NoteFailure(TLxFFMStage::lxffsOpen, 0, lxffeVideoStream);
        DoError(lxffeVideoStream);
        return false;
    }

    const AVCodecParameters* par = d.DecVideoStream->codecpar;
    const AVCodec* decoder = LxFF.avcodec_find_decoder(par->codec_id);
    d.VideoCodecContext.reset(LxFF.avcodec_alloc_context3(decoder));
    AVCodecContext* cc = d.VideoCodecContext.get();
    if (!cc || LxFF.avcodec_parameters_to_context(cc, par) < 0) {
        NoteFailure(TLxFFMStage::lxffsOpen, 0, lxffeOpenCodec);
        DoError(lxffeOpenCodec);
        return false;
    }
    cc->pkt_timebase = d.DecVideoStream->time_base;
    cc->max_pixels = MaxPixelsOption(limits);
    d.FrameDuration = FrameDurationOf(d.DecVideoStream);
    d.Live = !fc->pb || !(fc->pb->seekable & AVIO_SEEKABLE_NORMAL);
    d.NoTimestamps = fc->iformat && (fc->iformat->flags & AVFMT_NOTIMESTAMPS);
    FEnd.IsFile = !d.Live;
    // Image readers: one picture per input, found by name (image2) or by content.
    FEnd.SingleJpeg =
        fc->iformat && par->codec_id == AV_CODEC_ID_MJPEG &&
        (std::strcmp(fc->iformat->name, "image2") == 0 || std::strcmp(fc->iformat->name, "jpeg_pipe") == 0);
    WatchInput(d.Live);

    d.SrcWidth = cc->width;
    d.SrcHeight = cc->height;
    d.SrcPixFmt = cc->pix_fmt;
    OutVideoWidth = d.SrcWidth;
    OutVideoHeight = d.SrcHeight;
    // A stated size past the bound is refused before the converter and the bitmap
    // exist (FFmpeg's probing decoders, given the bound, mostly leave it 0 already).
    if (d.SrcWidth == 0 || d.SrcHeight == 0 || !limits.Fits(d.SrcWidth, d.SrcHeight)) {
        NoteFailure(TLxFFMStage::lxffsOpen, 0, lxffeOpenCodec);
        DoError(lxffeOpenCodec);
        return false;
    }
    lxff::TDictionary decoderOptions;
    if (!Whitelist.Decoders.empty())
        LxFF.av_dict_set(decoderOptions.Address(), "codec_whitelist", Whitelist.Decoders.c_str(), 0);
    TakeFFMpegWhitelistRefusal();
    Err = decoder ? LxFF.avcodec_open2(cc, decoder, decoderOptions.Address()) : -1;
    if (!decoder || Err < 0) {
        const std::string refused = TakeFFMpegWhitelistRefusal();
        if (!refused.empty() && FEnd.Stage == TLxFFMStage::lxffsNone) {
            FEnd.Stage = TLxFFMStage::lxffsOpen;
            FEnd.Failure = TLxFFMFailure::lxfffUnsupported;
            FEnd.Text = "FFmpeg open: " + refused + " is not allowed here";
        }
        NoteFailure(TLxFFMStage::lxffsOpen, 0, lxffeOpenCodec);
        DoError(lxffeOpenCodec);
        return false;
    }

    if (UseVideoScale && VideoWidth > 0 && VideoHeight > 0) {
        OutVideoWidth = VideoWidth;
        OutVideoHeight = VideoHeight;
    }
    // A live Motion-JPEG stream at its own size needs neither FFmpeg's decoder nor a
    // conversion: its packets are the pictures. A file keeps the decoder, which shows
    // every picture at the file's pace.
    d.PassJpeg = OnNewJpeg && d.Live && par->codec_id == AV_CODEC_ID_MJPEG && OutVideoWidth == d.SrcWidth &&
                 OutVideoHeight == d.SrcHeight;
    // A format the short probe left open is known at the first picture, which then
    // sets the converter up.
    if (d.SrcPixFmt != AV_PIX_FMT_NONE)
        d.DecSwsContext.reset(LxFF.sws_getCachedContext(
            nullptr, d.SrcWidth, d.SrcHeight, d.SrcPixFmt, OutVideoWidth, OutVideoHeight, AV_PIX_FMT_BGRA,
            FFMpegFilterFlag(VideoFilter), nullptr, nullptr, nullptr));
    if (d.SrcPixFmt != AV_PIX_FMT_NONE && !d.DecSwsContext) {
        NoteFailure(TLxFFMStage::lxffsOpen, 0, lxffeConversion);
        DoError(lxffeConversion);
        return false;
    }

    d.img = std::make_unique<TLxMBitmap>(OutVideoWidth, OutVideoHeight);
    d.DecFrame.reset(LxFF.av_frame_alloc());
    d.DecFrameBGRA.reset(LxFF.av_frame_alloc());
    if (!d.DecFrame || !d.DecFrameBGRA || !d.Packet) {
        NoteFailure(TLxFFMStage::lxffsOpen, 0, lxffeFrameAlloc);
        DoError(lxffeFrameAlloc);
        return false;
    }
    // The BGRA frame's plane is the bitmap's own memory, top row first.
    LxFF.av_image_fill_arrays(d.DecFrameBGRA->data, d.DecFrameBGRA->linesize,
                              reinterpret_cast<uint8_t*>(d.img->Data()), AV_PIX_FMT_BGRA, OutVideoWidth,
                              OutVideoHeight, 1);

    SetState(TLxFFMState::lxffmsPlaying);
    IsDecodeStart = true;
    return true;
}

namespace {

// The decoded frame kept (a reference, no copy) to be converted at its own size on
// demand. A frame that outlives the loaded libraries is left to the process's end.
TLxFullPicture FullPictureOf(const AVFrame* frame)
{
    AVFrame* ref = LxFF.av_frame_clone(frame);
    if (ref == nullptr) return nullptr;
    std::shared_ptr<AVFrame> held(ref, [](AVFrame* f) {
        if (IsFFMpegAvailable()) LxFF.av_frame_free(&f);
    });
    return [held](TLxMBitmap& Out) {
        if (!IsFFMpegAvailable()) return false;
        const AVFrame& f = *held;
        SwsContext* sws = LxFF.sws_getCachedContext(nullptr, f.width, f.height,
                                                    static_cast<AVPixelFormat>(f.format), f.width, f.height,
                                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (sws == nullptr) return false;
        Out.SetSize(f.width, f.height);
        uint8_t* data[4] = {reinterpret_cast<uint8_t*>(Out.Data()), nullptr, nullptr, nullptr};
        int linesize[4] = {static_cast<int>(Out.BytesPerLine()), 0, 0, 0};
        LxFF.sws_scale(sws, f.data, f.linesize, 0, f.height, data, linesize);
        LxFF.sws_freeContext(sws);
        return true;
    };
}

} // namespace

// Sets the converter up again when a picture's size or format, or the size wanted
// of it, differs from the one it was made for; the bitmap follows.
bool TLxMFFMPEG::ConvertPicture(void* picture)
{
    TLxFFDecodeState& d = *FDec;
    auto* frame = static_cast<AVFrame*>(picture);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    FFull = nullptr;
    if (frame->width <= 0 || frame->height <= 0) return false;
    if (!TLxPictureLimits{MaxPictureArea}.Fits(frame->width, frame->height)) {
        DecodeErrors.fetch_add(1);
        return false; // nothing is set up for it; the next picture may fit
    }
    const bool fixed = UseVideoScale && VideoWidth > 0 && VideoHeight > 0;
    int outW = fixed ? VideoWidth : frame->width;
    int outH = fixed ? VideoHeight : frame->height;
    int wantW = 0;
    int wantH = 0;
    if (!fixed && WantedSize && WantedSize(wantW, wantH) && wantW > 0 && wantH > 0 && wantW < frame->width &&
        wantH < frame->height) {
        outW = wantW;
        outH = wantH;
    }
    if (frame->width != d.SrcWidth || frame->height != d.SrcHeight || format != d.SrcPixFmt ||
        outW != OutVideoWidth || outH != OutVideoHeight || !d.DecSwsContext) {
        d.SrcWidth = frame->width;
        d.SrcHeight = frame->height;
        d.SrcPixFmt = format;
        OutVideoWidth = outW;
        OutVideoHeight = outH;
        d.DecSwsContext.reset(LxFF.sws_getCachedContext(
            d.DecSwsContext.release(), d.SrcWidth, d.SrcHeight, d.SrcPixFmt, OutVideoWidth, OutVideoHeight,
            AV_PIX_FMT_BGRA, FFMpegFilterFlag(VideoFilter), nullptr, nullptr, nullptr));
        d.img->SetSize(OutVideoWidth, OutVideoHeight);
        LxFF.av_image_fill_arrays(d.DecFrameBGRA->data, d.DecFrameBGRA->linesize,
                                  reinterpret_cast<uint8_t*>(d.img->Data()), AV_PIX_FMT_BGRA, OutVideoWidth,
                                  OutVideoHeight, 1);
    }
    if (!d.DecSwsContext) return false; // this picture is lost; a later one may fit again
    for (int i = 0; i < 8; ++i) {
        d.DecPictData[i] = i < AV_NUM_DATA_POINTERS ? d.DecFrameBGRA->data[i] : nullptr;
        d.DecPictLinesize[i] = i < AV_NUM_DATA_POINTERS ? d.DecFrameBGRA->linesize[i] : 0;
    }
    LxFF.sws_scale(d.DecSwsContext.get(), frame->data, frame->linesize, 0, d.SrcHeight, d.DecPictData,
                   d.DecPictLinesize);
    if (!fixed && (outW != frame->width || outH != frame->height)) FFull = FullPictureOf(frame);
    return true;
}

uint32_t TLxMFFMPEG::PaceFrame(int64_t T, int RepeatPict)
{
    TLxFFDecodeState& d = *FDec;
    const bool present = T != AV_NOPTS_VALUE && !d.NoTimestamps;
    pts = present ? static_cast<double>(T) * Seconds(d.DecVideoStream->time_base) : 0.0;

    // A present timestamp sets the clock; a picture without one takes the clock. The
    // clock then advances by one frame duration (half more per repeated field).
    if (present)
        video_clock = pts;
    else
        pts = video_clock;
    double frameDelay = d.FrameDuration;
    frameDelay += RepeatPict * (frameDelay * 0.5);
    video_clock += frameDelay;

    // Delay since the last picture; outside 0..1 s the last delay stands.
    double delay = pts - frame_last_pts;
    if (delay <= 0 || delay >= 1.0) delay = frame_last_delay;
    frame_last_delay = delay;
    frame_last_pts = pts;
    frame_timer += delay;
    const double now = static_cast<double>(LxFF.av_gettime()) / 1000000.0;
    // A live picture without any timestamp comes at the sender's pace: a frame rate
    // guessed for it must not hold it back (the stream would fall ever further behind).
    if (!present && d.Live) frame_timer = now;
    double actual = frame_timer - now;
    if (actual < 0.010) actual = 0.010;
    return UseFramePacing ? static_cast<uint32_t>(std::nearbyint(actual * 1000.0 + 0.5)) : 0;
}

bool TLxMFFMPEG::DeliverPicture(void* picture, uint32_t& waitMs)
{
    TLxFFDecodeState& d = *FDec;
    auto* frame = static_cast<AVFrame*>(picture);

    // Frame time: the decoding timestamp of its packet, else its presentation
    // timestamp, else those of the packet just read.
    int64_t T = AV_NOPTS_VALUE;
    for (int64_t candidate : {frame->pkt_dts, frame->pts, d.Packet->pts, d.Packet->dts})
        if (candidate != AV_NOPTS_VALUE) {
            T = candidate;
            break;
        }
    waitMs = PaceFrame(T, frame->repeat_pict);

    if (!ConvertPicture(frame)) return true;
    WatchPicture();
    ++FEnd.Pictures;
    if (!OnNewImage) return true;
    try {
        return OnNewImage(FOwner, d.img.get());
    } catch (...) {
        return true; // a failing handler costs only this picture
    }
}

bool TLxMFFMPEG::DeliverJpeg(uint32_t& waitMs)
{
    TLxFFDecodeState& d = *FDec;
    const AVPacket* packet = d.Packet.get();
    waitMs = PaceFrame(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts, 0);
    // A JPEG starts with its start-of-image marker; anything else is no picture.
    if (packet->size < 4 || packet->data[0] != 0xFF || packet->data[1] != 0xD8) {
        DecodeErrors.fetch_add(1);
        return true;
    }
    WatchPicture();
    ++FEnd.Pictures;
    try {
        return OnNewJpeg(FOwner, packet->data, static_cast<std::size_t>(packet->size));
    } catch (...) {
        return true; // a failing handler costs only this picture
    }
}

bool TLxMFFMPEG::DecodeFrame()
{
    TLxFFDecodeState& d = *FDec;
    uint32_t waitMs = 0;
    bool answer = true;
    {
        TLxSectionGuard guard(FFMpegGlobalLock());
        if (!d.FormatContext || !d.VideoCodecContext || !d.DecFrame) return false;
        if (!(d.PassJpeg ? ReadJpeg(waitMs, answer) : ReadPicture(waitMs, answer))) return false;
    }
    // The pause before the next picture of a file can be long (a 1 fps clip
    // waits a second): an abort ends it within a slice.
    const uint32_t until = GetTick() + waitMs;
    while (waitMs > 1 && !Aborting.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(waitMs, 20)));
        const uint32_t now = GetTick();
        waitMs = static_cast<int32_t>(until - now) > 0 ? until - now : 0;
    }
    return answer;
}

bool TLxMFFMPEG::NoPictureYet()
{
    if (!WatchStalled(GetTick())) return true;
    // Packets still come (other streams, broken pictures) but no picture.
    FInterrupted = cInterruptStall;
    Err = AVERROR_EXIT;
    NoteFailure(TLxFFMStage::lxffsRead, AVERROR_EXIT);
    return false;
}

bool TLxMFFMPEG::ReadJpeg(uint32_t& waitMs, bool& answer)
{
    TLxFFDecodeState& d = *FDec;
    BeginCall();
    const int r = LxFF.av_read_frame(d.FormatContext.get(), d.Packet.get());
    Err = r;
    if (r < 0) {
        NoteFailure(TLxFFMStage::lxffsRead, r);
        return false;
    }
    lxff::TPacketUnref release(d.Packet.get());
    IsDecodeStart = false;
    if (d.Packet->stream_index != d.DecVideoStreamIndex) return NoPictureYet();
    answer = DeliverJpeg(waitMs);
    return true;
}

bool TLxMFFMPEG::ReadPicture(uint32_t& waitMs, bool& answer)
{
    TLxFFDecodeState& d = *FDec;
    AVCodecContext* cc = d.VideoCodecContext.get();
    AVFrame* frame = d.DecFrame.get();
    // A packet can leave more than one picture in the decoder: those go first.
    bool got = LxFF.avcodec_receive_frame(cc, frame) == 0;
    bool read = false;
    if (!got) {
        if (d.Draining) {
            NoteFailure(TLxFFMStage::lxffsRead, AVERROR_EOF);
            return false; // Err keeps the end-of-file code
        }
        BeginCall();
        int r = LxFF.av_read_frame(d.FormatContext.get(), d.Packet.get());
        Err = r;
        read = r >= 0;
        if (!read) {
            // At the end of input the decoder still holds its delayed pictures.
            if (r != AVERROR_EOF || IsDecodeStart) {
                NoteFailure(TLxFFMStage::lxffsRead, r);
                return false;
            }
            d.Draining = true;
            LxFF.avcodec_send_packet(cc, nullptr);
            if (LxFF.avcodec_receive_frame(cc, frame) != 0) {
                NoteFailure(TLxFFMStage::lxffsRead, AVERROR_EOF);
                return false;
            }
            got = true;
        }
    }
    lxff::TPacketUnref release(read ? d.Packet.get() : nullptr);
    if (read) {
        IsDecodeStart = false;
        // An error of a single packet costs its picture only: the next packet goes on.
        if (d.Packet->stream_index == d.DecVideoStreamIndex) {
            int r = LxFF.avcodec_send_packet(cc, d.Packet.get());
            if (r >= 0) r = LxFF.avcodec_receive_frame(cc, frame);
            got = r == 0;
            if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) DecodeErrors.fetch_add(1);
        }
    }
    if (!got) return NoPictureYet();
    answer = DeliverPicture(frame, waitMs);
    return true;
}

void TLxMFFMPEG::DecodeDone()
{
    TLxSectionGuard guard(FFMpegGlobalLock());
    TLxFFDecodeState& d = *FDec;
    d.VideoCodecContext.reset();
    if (d.FormatContext) {
        BeginCall();
        d.FormatContext.reset();
    }
    if (IsDecodeStart && Err == cLxFFMpegErrEOF) Err = cLxFFMpegErrNoPacket;
    if (State() == TLxFFMState::lxffmsPlaying) SetState(TLxFFMState::lxffmsStopping);
    d.DecFrame.reset();
    d.DecFrameBGRA.reset();
    d.DecSwsContext.reset();
    d.Packet.reset();
    d.img.reset();
    d.DecVideoStream = nullptr;
    d.DecVideoStreamIndex = -1;
    d.Draining = false;
}

bool TLxMFFMPEG::Abort()
{
    if (!IsFFMpegAvailable()) return false;
    Aborting = true;
    while (State() == TLxFFMState::lxffmsStarting)
        SyncSleep(50);
    const bool wasPlaying = State() == TLxFFMState::lxffmsPlaying;
    if (wasPlaying) SetState(TLxFFMState::lxffmsStopping);
    while (State() != TLxFFMState::lxffmsInit && State() != TLxFFMState::lxffmsNone)
        SyncSleep(50);
    Aborting = false;
    return wasPlaying;
}
