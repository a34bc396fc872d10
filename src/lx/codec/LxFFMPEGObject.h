// TLxMFFMPEG: plays one stream address through FFmpeg on the calling thread. It
// completes the address with port and credentials, opens it with FFmpeg options,
// decodes the first video stream, converts each picture to BGRA straight into one
// TLxMBitmap, paces the pictures by their timestamps and hands the bitmap to
// OnNewImage.
//
//   TLxMFFMPEG player(camera);                 // state lxffmsInit when FFmpeg is available
//   player.filename = "rtmp://127.0.0.1:1935/live/cam";
//   player.OnNewImage = [](TObject*, TLxMBitmap* img) { use(*img); return true; };
//   player.PlayVideoStream();                  // returns when the stream ends
//   // another thread: player.Abort();
#pragma once

#include "lx/codec/LxFFMpeg.h"
#include "lx/core/LxType.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/net/LxRetryPacer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

LX_ENUM(TLxFFMState, lxffmsNone, lxffmsInit, lxffmsStarting, lxffmsPlaying, lxffmsStopping, lxffmsError);
LX_ENUM(TLxFFMpegFilter, lxffNone, lxffFastBilinear, lxffBilinear, lxffBicubic, lxffX, lxffPoint, lxffArea,
        lxffBicublin, lxffGauss, lxffSinc, lxffLaczos, lxffSpline);

// The swscale flag of a filter: lxffNone 0, then 1, 2, 4 ... 1024 in declaration order.
int FFMpegFilterFlag(TLxFFMpegFilter filter);

using TLxFFMChangeStateEvent = std::function<void(TObject* Sender, TLxFFMState State)>;
using TLxFFMErrorEvent = std::function<void(TObject* Sender, int32_t ErrorCode, const std::string& strError)>;
// Answering false stops playing after this picture.
using TLxFFMNewImageEvent = std::function<bool(TObject* Sender, TLxMBitmap* img)>;
// One whole JPEG picture as the input carries it; answering false stops playing.
using TLxFFMNewJpegEvent = std::function<bool(TObject* Sender, const uint8_t* Data, std::size_t Size)>;

// FFmpeg's end-of-file code (AVERROR_EOF).
constexpr int32_t cLxFFMpegErrEOF = static_cast<int32_t>(0xDFB9B0BBu);
// Err after an input that ended before its first packet: not played again.
constexpr int32_t cLxFFMpegErrNoPacket = static_cast<int32_t>(0xA0475542u);
// A blocking FFmpeg call that lasts longer than this is interrupted, unless the
// stream watch (SetStreamTimeOuts) governs it.
constexpr uint32_t cLxFFMpegInterruptMs = 20000;

// Where the last PlayVideoStream ended: opening (probing included) or reading.
LX_ENUM(TLxFFMStage, lxffsNone, lxffsOpen, lxffsRead);
// What ended it, as far as a caller deciding on another attempt cares.
LX_ENUM(TLxFFMFailure,
        lxfffNone,        // nothing failed: aborted, or a picture was declined
        lxfffRefused,     // connection refused, host or network unreachable
        lxfffTimedOut,    // FFmpeg's own time-out or the per-call limit
        lxfffStalled,     // the stream watch: no picture within the allowed time
        lxfffEnded,       // end of input
        lxfffServerError, // HTTP/RTSP 5xx
        lxfffRejected,    // HTTP/RTSP 4xx: wrong address or credentials
        lxfffUnsupported, // no protocol or format for the address, no such file
        lxfffNoVideo,     // opened, but no video stream that can be decoded
        lxfffIOError);    // anything else FFmpeg reported

// How the last PlayVideoStream ended.
struct TLxFFMEnd
{
    TLxFFMStage Stage = TLxFFMStage::lxffsNone;
    TLxFFMFailure Failure = TLxFFMFailure::lxfffNone;
    int32_t Code = 0;        // FFmpeg's code (negative), 0 when it gave none
    bool IsFile = false;     // the input could seek: a file, not a live stream
    bool SingleJpeg = false; // the input was one JPEG picture: a snapshot address
    uint64_t Pictures = 0;   // pictures handed to OnNewImage
    // Plain words for the user, "FFmpeg open: connection refused"; no address in it.
    std::string Text;
};

// Error numbers reported through OnError (1..6 on the playing path).
enum : int32_t
{
    lxffeOpenInput = 1,
    lxffeStreamInfo = 2,
    lxffeVideoStream = 3,
    lxffeOpenCodec = 4,
    lxffeConversion = 5,
    lxffeFrameAlloc = 6
};
// "ffmpeg: ..." message of an error number; empty for an unknown number.
std::string FFMpegErrorMessage(int32_t number);

// The address FFmpeg opens for Address, composed from its parsed parts: the
// camera's HTTPPort (http) or RTSPPort (rtsp) when it names no port, and User
// and Password as its user-info when it has none and its scheme logs in.
// Addresses that are not "scheme://authority..." are returned unchanged.
std::string FFMpegOpenAddress(const std::string& Address, const std::string& User,
                              const std::string& Password, int32_t HTTPPort, int32_t RTSPPort);

struct TLxFFDecodeState; // FFmpeg objects of one open input

class TLxMFFMPEG : public TObject
{
  public:
    explicit TLxMFFMPEG(TObject* AOwner);
    ~TLxMFFMPEG() override;
    TLxMFFMPEG(const TLxMFFMPEG&) = delete;
    TLxMFFMPEG& operator=(const TLxMFFMPEG&) = delete;

    // Settings: written by the owner before PlayVideoStream, on the playing thread.
    std::string filename; // completed in place by PlayVideoStream
    std::string UserName;
    std::string UserPassword;
    int32_t HTTPPort = 0;
    int32_t RTSPPort = 0;
    int32_t CountThreads = 0;
    TLxProtocolsEx RTSPTransport{TLxProtocolEx::lxpeTCP, TLxProtocolEx::lxpeUDP};
    TLxRTSPFlags RTSPFlags = TLxRTSPFlags::lxfNone;
    int32_t TimeOut = -1;
    bool IsVideo = true;
    bool IsAudio = true;
    int32_t MaxDelay = 0;
    int32_t STimeout = 0;
    int32_t RecvBufferSize = 65535;
    bool IsTcpNodelay = false;
    int32_t UdpFifoBufferSize = 1000000;
    int32_t BitrateValue = 8000;
    int32_t BitsValue = 32;
    int32_t PktSize = 65535;
    bool IsOverrunNonfatal = true;
    bool UseVideoScale = false;
    int32_t VideoWidth = 0;
    int32_t VideoHeight = 0;
    TLxFFMpegFilter VideoFilter = TLxFFMpegFilter::lxffBilinear;
    // How much of a live input FFmpeg probes before playing, in ms of stream (0:
    // FFmpeg's own bound, up to 5 s). Should it leave no decodable video, the
    // probe goes on to FFmpeg's bound. Files are always probed in full.
    uint32_t LiveProbeMs = 500;
    // False: every picture is handed on as soon as it is decoded (measurements).
    bool UseFramePacing = true;
    // Largest picture area in pixels; 0: LxMaxPictureArea(). FFmpeg's decoders are
    // given it (max_pixels) while probing and playing; a stream that states a size
    // past it does not open, and a picture past it is dropped before the bitmap and
    // the converter are set up for it.
    uint64_t MaxPictureArea = 0;
    bool UseVideo = true; // not used by the playing path
    bool UseAudio = true; // not used by the playing path
    bool ErrInit = false; // not used by the playing path

    // Stream watch of live inputs, in ms (both 0, the default: no watch). An open
    // (probing included) and the reads up to the first picture may take
    // FirstPictureMs; afterwards the longest silence is the longer of StallMs and
    // three observed picture intervals. A watched call is interrupted by the watch
    // instead of cLxFFMpegInterruptMs. The picture interval learnt is kept across
    // runs. Set before PlayVideoStream.
    void SetStreamTimeOuts(uint32_t FirstPictureMs, uint32_t StallMs);
    // Written by PlayVideoStream; read on the playing thread or after it returned.
    const TLxFFMEnd& LastEnd() const { return FEnd; }

    bool UseFFMpegProperty() const { return FUseFFMpegProperty; }
    void SetUseFFMpegProperty(bool value) { FUseFFMpegProperty = value; }
    // What FFmpeg may open for this player, whatever UseFFMpegProperty says; starts as
    // FFMpegDefaultWhitelist(). Set before PlayVideoStream.
    TLxFFMpegWhitelist Whitelist = FFMpegDefaultWhitelist();

    // Events, all with Owner as Sender; they fire on the playing thread, except the
    // state events caused by Abort, which fire on the aborting thread.
    TLxFFMChangeStateEvent OnChangeState;
    TNotifyEvent OnPlayed;
    TNotifyEvent OnStopped;
    TLxFFMErrorEvent OnError;
    TLxFFMNewImageEvent OnNewImage;
    // Set: a live Motion-JPEG input at its own size hands each picture's JPEG here,
    // undecoded, instead of to OnNewImage, so the owner decodes it with its own coder
    // (one decode straight into its frame bitmap, no conversion).
    TLxFFMNewJpegEvent OnNewJpeg;
    // Set: the size the owner's consumers draw the picture at (false: the whole
    // picture). Asked on the playing thread for each picture; when smaller both
    // ways, the converter makes that size at once instead of the whole picture
    // that would be scaled down afterwards. Not with UseVideoScale.
    std::function<bool(int& W, int& H)> WantedSize;
    // During OnNewImage, for a picture made smaller than its source: makes it again
    // at the source's size (for snapshots); empty otherwise. Playing thread.
    const TLxFullPicture& FullPicture() const { return FFull; }

    // Last result: 0, an FFmpeg error code (negative), an error number 1..6,
    // cLxFFMpegErrEOF or cLxFFMpegErrNoPacket. The owner may prime it before playing.
    std::atomic<int32_t> Err{0};
    // Set by Abort; watched by the interrupt callback.
    std::atomic<bool> Aborting{false};
    // Tick taken just before every blocking FFmpeg call (playing thread).
    std::atomic<uint32_t> DecCurTime{0};
    // Pictures lost since construction: packets the decoder refused (damaged, or
    // past MaxPictureArea) and pictures too large to convert. Written on the
    // playing thread, read anywhere.
    std::atomic<uint32_t> DecodeErrors{0};

    // Plays filename until it ends, fails, is aborted or OnNewImage declines. Does
    // nothing unless FFmpeg is available and the state is lxffmsInit.
    void PlayVideoStream();
    // From another thread: stops a running PlayVideoStream and waits until it has
    // returned the state to lxffmsInit. Answers whether the player was playing.
    bool Abort();

    // The steps of PlayVideoStream on an already completed address.
    void PlayStream(const std::string& address);
    bool DecodeInit(const std::string& address);
    bool DecodeFrame();
    void DecodeDone();

    TLxFFMState State() const { return FState.load(); }
    bool IsStart() const { return State() == TLxFFMState::lxffmsStarting; }
    bool IsPlaying() const { return State() == TLxFFMState::lxffmsPlaying; }
    TObject* GetOwner() const { return FOwner; }
    int32_t GetOutputVideoWidth() const { return OutVideoWidth; }
    int32_t GetOutputVideoHeight() const { return OutVideoHeight; }

    // UserName + ":" + UserPassword + "@", or empty without a user name.
    std::string GetUserInfo() const;
    // ":" + RTSPPort for rtsp:// addresses, ":" + HTTPPort for http:// ones, when set.
    std::string GetPort() const;
    // The options that the next open passes, as (key, value) in passing order;
    // empty when UseFFMpegProperty is false.
    std::vector<std::pair<std::string, std::string>> FFMpegOptions() const;

    // The process-wide lock of all players (FFMpegGlobalLock).
    static void Lock();
    static void Unlock();

    // Interrupt callback of FFmpeg's blocking calls; opaque is the player.
    static int FFMpegInterrupt(void* opaque);

  private:
    // Why the interrupt callback ended a call (FInterrupted).
    enum : int
    {
        cNotInterrupted,
        cInterruptAbort,
        cInterruptStall,
        cInterruptCallLimit
    };

    bool OpenInput(void* context, const std::string& address);
    // Before every blocking FFmpeg call.
    void BeginCall();
    // Records the first failure of a run in FEnd: FFmpeg's code and/or one of our
    // error numbers (1..6).
    void NoteFailure(TLxFFMStage Stage, int32_t Code, int32_t Number = 0);
    // Starts the watch for an open, or re-arms it after a picture.
    void WatchStart();
    void WatchPicture();
    bool WatchStalled(uint32_t Now) const;
    // After the open: a file is not watched.
    void WatchInput(bool Live);
    bool DeliverPicture(void* frame, uint32_t& waitMs);
    bool DeliverJpeg(uint32_t& waitMs);
    // One step of DecodeFrame under the global lock; false ends playing, answer
    // false stops after this picture.
    bool ReadPicture(uint32_t& waitMs, bool& answer);
    bool ReadJpeg(uint32_t& waitMs, bool& answer);
    // No picture came: false (and the failure noted) once the stream watch says stalled.
    bool NoPictureYet();
    // The wait before the picture with time T (a stream timestamp, or AV_NOPTS_VALUE).
    uint32_t PaceFrame(int64_t T, int RepeatPict);
    bool ConvertPicture(void* frame);
    void SetState(TLxFFMState S);
    void DoError(int32_t N);

    TObject* FOwner;
    bool FUseFFMpegProperty = false;

    // FState changes under FStateLock (any thread); reads need no lock.
    std::mutex FStateLock;
    std::atomic<TLxFFMState> FState{TLxFFMState::lxffmsNone};

    // Owned by the playing thread; used under FFMpegGlobalLock.
    std::unique_ptr<TLxFFDecodeState> FDec;
    bool IsDecodeStart = false;
    int32_t OutVideoWidth = 0;
    int32_t OutVideoHeight = 0;
    // Pacing state in seconds: zero at creation; only frame_timer is reset per open.
    double video_clock = 0;
    double frame_timer = 0;
    double frame_last_pts = 0;
    double frame_last_delay = 0;
    double pts = 0;

    // Playing thread only.
    TLxFFMEnd FEnd;
    TLxFullPicture FFull; // see FullPicture
    TLxStreamWatch FWatch{0, 0};
    bool FWatchOn = false;
    bool FWatchLive = true; // the open input is live (reads are watched)
    // Published by the playing thread for the interrupt callback, which may also
    // run on FFmpeg's own threads: the tick of the last picture or open, and the
    // silence allowed from it (0: not watched now).
    std::atomic<uint32_t> FWatchSince{0};
    std::atomic<uint32_t> FWatchAllowedMs{0};
    // Set by the interrupt callback when it answers 1; reset per call.
    std::atomic<int> FInterrupted{cNotInterrupted};
};
