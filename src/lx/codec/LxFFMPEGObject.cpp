#include "lx/codec/LxFFMPEGObject.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/codec/LxFFMpegCommon.h"
#include "lx/core/LxBaseThread.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/net/LxInetUtils.h"

#include <chrono>
#include <cmath>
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

std::string TLxMFFMPEG::GetUserInfo() const
{
    return UserName.empty() ? std::string() : UserName + ":" + UserPassword + "@";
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
        if (S == FState.load() || !CanCallStateChanged.load()) return;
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
    uint32_t elapsed = GetTick() - player->DecCurTime.load();
    return elapsed > cLxFFMpegInterruptMs || player->Aborting.load() ? 1 : 0;
}

void TLxMFFMPEG::PlayVideoStream()
{
    if (!IsFFMpegAvailable() || State() != TLxFFMState::lxffmsInit) return;
    Err = 0;
    SetState(TLxFFMState::lxffmsStarting);

    const std::string scheme = filename.substr(0, 7);
    const std::string rest = filename.size() > 7 ? filename.substr(7, 9999) : std::string();
    const std::string lowerScheme = LowerCopy(scheme);
    const bool isHttp = lowerScheme == "http://";
    const bool isRtsp = lowerScheme == "rtsp://";
    const bool hasAt = filename.find('@') != std::string::npos;

    if (rest.find(':') == std::string::npos && !GetPort().empty() && (isHttp || isRtsp)) {
        std::string host;
        std::string path;
        uint16_t port = 0;
        SplitURL(filename, &host, &path, static_cast<uint16_t>(isHttp ? HTTPPort : RTSPPort), port);
        filename = scheme + host + ":" + std::to_string(port) + path;
    }
    if (!hasAt && !GetUserInfo().empty())
        filename = scheme + GetUserInfo() + filename.substr(std::min<size_t>(7, filename.size()));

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
    for (const auto& [key, value] : FFMpegOptions())
        LxFF.av_dict_set(options.Address(), key.c_str(), value.c_str(), 0);
    DecCurTime = GetTick();
    auto* ctx = static_cast<AVFormatContext*>(context);
    // On failure FFmpeg frees the context itself.
    Err = LxFF.avformat_open_input(&ctx, address.c_str(), nullptr, options.Address());
    if (Err < 0) {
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

    auto createFormatContext = [this]() {
        AVFormatContext* ctx = LxFF.avformat_alloc_context();
        if (ctx) {
            ctx->interrupt_callback.callback = &TLxMFFMPEG::FFMpegInterrupt;
            ctx->interrupt_callback.opaque = this;
        }
        return ctx;
    };

    const size_t at = address.find('@');
    const bool hasAt = at != std::string::npos;
    CanCallStateChanged = !hasAt;
    auto openInput = [&](const std::string& url) {
        AVFormatContext* ctx = createFormatContext();
        if (ctx) return OpenInput(ctx, url);
        DoError(lxffeOpenInput);
        return false;
    };
    bool opened = openInput(address);
    // A second try without the credentials, as an RTSP address.
    if (!opened && hasAt) opened = openInput("rtsp://" + address.substr(at + 1));
    CanCallStateChanged = true;
    if (!opened) return false;
    AVFormatContext* fc = d.FormatContext.get();

    DecCurTime = GetTick();
    Err = LxFF.avformat_find_stream_info(fc, nullptr);
    if (Err < 0) {
        DoError(lxffeStreamInfo);
        return false;
    }
    if (LxFF.av_dump_format) {
        DecCurTime = GetTick();
        LxFF.av_dump_format(fc, 0, MaskURLPassword(address).c_str(), 0);
    }

    for (unsigned i = 0; i < fc->nb_streams; ++i)
        if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            d.DecVideoStream = fc->streams[i];
            d.DecVideoStreamIndex = static_cast<int>(i);
            break;
        }
    if (!d.DecVideoStream) {
        DoError(lxffeVideoStream);
        return false;
    }

    const AVCodecParameters* par = d.DecVideoStream->codecpar;
    const AVCodec* decoder = LxFF.avcodec_find_decoder(par->codec_id);
    d.VideoCodecContext.reset(LxFF.avcodec_alloc_context3(decoder));
    AVCodecContext* cc = d.VideoCodecContext.get();
    if (!cc || LxFF.avcodec_parameters_to_context(cc, par) < 0) {
        DoError(lxffeOpenCodec);
        return false;
    }
    cc->pkt_timebase = d.DecVideoStream->time_base;
    d.FrameDuration = FrameDurationOf(d.DecVideoStream);
    d.Live = !fc->pb || !(fc->pb->seekable & AVIO_SEEKABLE_NORMAL);
    d.NoTimestamps = fc->iformat && (fc->iformat->flags & AVFMT_NOTIMESTAMPS);

    d.SrcWidth = cc->width;
    d.SrcHeight = cc->height;
    d.SrcPixFmt = cc->pix_fmt;
    OutVideoWidth = d.SrcWidth;
    OutVideoHeight = d.SrcHeight;
    if (d.SrcWidth == 0 || d.SrcHeight == 0 || d.SrcPixFmt == AV_PIX_FMT_NONE) {
        DoError(lxffeOpenCodec);
        return false;
    }
    Err = decoder ? LxFF.avcodec_open2(cc, decoder, nullptr) : -1;
    if (!decoder || Err < 0) {
        DoError(lxffeOpenCodec);
        return false;
    }

    if (UseVideoScale && VideoWidth > 0 && VideoHeight > 0) {
        OutVideoWidth = VideoWidth;
        OutVideoHeight = VideoHeight;
    }
    d.DecSwsContext.reset(LxFF.sws_getCachedContext(
        nullptr, d.SrcWidth, d.SrcHeight, d.SrcPixFmt, OutVideoWidth, OutVideoHeight, AV_PIX_FMT_BGRA,
        FFMpegFilterFlag(VideoFilter), nullptr, nullptr, nullptr));
    if (!d.DecSwsContext) {
        DoError(lxffeConversion);
        return false;
    }

    d.img = std::make_unique<TLxMBitmap>(OutVideoWidth, OutVideoHeight);
    d.DecFrame.reset(LxFF.av_frame_alloc());
    d.DecFrameBGRA.reset(LxFF.av_frame_alloc());
    if (!d.DecFrame || !d.DecFrameBGRA || !d.Packet) {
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

// Sets the converter up again when a picture's size or format differs from the one
// it was made for; the bitmap follows unless a fixed output size was asked for.
bool TLxMFFMPEG::ConvertPicture(void* picture)
{
    TLxFFDecodeState& d = *FDec;
    auto* frame = static_cast<AVFrame*>(picture);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (frame->width <= 0 || frame->height <= 0) return false;
    if (frame->width != d.SrcWidth || frame->height != d.SrcHeight || format != d.SrcPixFmt) {
        d.SrcWidth = frame->width;
        d.SrcHeight = frame->height;
        d.SrcPixFmt = format;
        if (!(UseVideoScale && VideoWidth > 0 && VideoHeight > 0)) {
            OutVideoWidth = d.SrcWidth;
            OutVideoHeight = d.SrcHeight;
        }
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
    return true;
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
    const bool present = T != AV_NOPTS_VALUE && !d.NoTimestamps;
    pts = present ? static_cast<double>(T) * Seconds(d.DecVideoStream->time_base) : 0.0;

    // A present timestamp sets the clock; a picture without one takes the clock. The
    // clock then advances by one frame duration (half more per repeated field).
    if (present)
        video_clock = pts;
    else
        pts = video_clock;
    double frameDelay = d.FrameDuration;
    frameDelay += frame->repeat_pict * (frameDelay * 0.5);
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
    waitMs = UseFramePacing ? static_cast<uint32_t>(std::nearbyint(actual * 1000.0 + 0.5)) : 0;

    if (!ConvertPicture(frame) || !OnNewImage) return true;
    try {
        return OnNewImage(FOwner, d.img.get());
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
        AVCodecContext* cc = d.VideoCodecContext.get();
        AVFrame* frame = d.DecFrame.get();
        if (!d.FormatContext || !cc || !frame) return false;

        // A packet can leave more than one picture in the decoder: those go first.
        bool got = LxFF.avcodec_receive_frame(cc, frame) == 0;
        bool read = false;
        if (!got) {
            if (d.Draining) return false; // Err keeps the end-of-file code
            DecCurTime = GetTick();
            int r = LxFF.av_read_frame(d.FormatContext.get(), d.Packet.get());
            Err = r;
            read = r >= 0;
            if (!read) {
                // At the end of input the decoder still holds its delayed pictures.
                if (r != AVERROR_EOF || IsDecodeStart) return false;
                d.Draining = true;
                LxFF.avcodec_send_packet(cc, nullptr);
                if (LxFF.avcodec_receive_frame(cc, frame) != 0) return false;
                got = true;
            }
        }
        lxff::TPacketUnref release(read ? d.Packet.get() : nullptr);
        if (read) {
            IsDecodeStart = false;
            // Errors of single packets are not examined: the next packet goes on.
            if (d.Packet->stream_index == d.DecVideoStreamIndex &&
                LxFF.avcodec_send_packet(cc, d.Packet.get()) >= 0)
                got = LxFF.avcodec_receive_frame(cc, frame) == 0;
        }
        if (got) answer = DeliverPicture(frame, waitMs);
    }
    if (waitMs > 1) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return answer;
}

void TLxMFFMPEG::DecodeDone()
{
    TLxSectionGuard guard(FFMpegGlobalLock());
    TLxFFDecodeState& d = *FDec;
    d.VideoCodecContext.reset();
    if (d.FormatContext) {
        DecCurTime = GetTick();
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
