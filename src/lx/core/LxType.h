// The shared vocabulary of the pack: enumerations and sets with their value names,
// records exchanged between threads and over the wire, callback types, the pack's
// exception, GUIDs, the millisecond tick, the frame-rate meter and run-time libraries.
#pragma once

#include "lx/platform/LxObject.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// ---------------------------------------------------------------------------
// Basic types

using TLxMAnsiString = std::string;    // 8-bit text (GUID texts, protocol fields)
using TLxMUnicodeString = std::string; // the program's own text: UTF-8
using TLxSessionKey = uint32_t;

// ---------------------------------------------------------------------------
// Enumerations. Value names are the stored form of component settings: names and
// order are fixed. Each LX_ENUM declares `enum class T : uint8_t` and a table of its
// value names in declaration order (TLxEnumInfo<T>).

template <typename E> struct TLxEnumInfo; // specialised by LX_ENUM

// Type-erased view of one enumeration's names, for the form reader and writer.
struct TLxEnumTypeInfo
{
    std::string_view TypeName;
    std::span<const std::string_view> Names;
};

namespace lxdetail {
constexpr std::size_t CountEnumNames(std::string_view list)
{
    std::size_t n = 1;
    for (char c : list)
        if (c == ',') ++n;
    return n;
}

constexpr std::string_view TrimName(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

template <std::size_t N> constexpr std::array<std::string_view, N> SplitEnumNames(std::string_view list)
{
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t p = list.find(',');
        out[i] = TrimName(list.substr(0, p));
        if (p == std::string_view::npos) break;
        list.remove_prefix(p + 1);
    }
    return out;
}

bool SameNameNoCase(std::string_view a, std::string_view b);
} // namespace lxdetail

#define LX_ENUM(T, ...)                                                                                      \
    enum class T : uint8_t                                                                                   \
    {                                                                                                        \
        __VA_ARGS__                                                                                          \
    };                                                                                                       \
    template <> struct TLxEnumInfo<T>                                                                        \
    {                                                                                                        \
        static constexpr std::string_view TypeName = #T;                                                     \
        static constexpr auto Names =                                                                        \
            lxdetail::SplitEnumNames<lxdetail::CountEnumNames(#__VA_ARGS__)>(#__VA_ARGS__);                  \
    }

template <typename E> constexpr std::size_t EnumCount()
{
    return TLxEnumInfo<E>::Names.size();
}

template <typename E> constexpr int Ord(E v)
{
    return static_cast<int>(v);
}

// The value name; empty for an ordinal outside the type.
template <typename E> constexpr std::string_view EnumName(E v)
{
    auto i = static_cast<std::size_t>(v);
    return i < EnumCount<E>() ? TLxEnumInfo<E>::Names[i] : std::string_view{};
}

// Value by name (letter case ignored, as identifiers of the stored form); none when unknown.
template <typename E> std::optional<E> EnumFromName(std::string_view name)
{
    for (std::size_t i = 0; i < EnumCount<E>(); ++i)
        if (lxdetail::SameNameNoCase(TLxEnumInfo<E>::Names[i], name)) return static_cast<E>(i);
    return std::nullopt;
}

template <typename E> const TLxEnumTypeInfo& EnumTypeInfo()
{
    static const TLxEnumTypeInfo info{TLxEnumInfo<E>::TypeName,
                                      std::span<const std::string_view>(TLxEnumInfo<E>::Names)};
    return info;
}

// Index of a name in a type-erased table (letter case ignored); -1 when unknown.
int EnumIndexOf(const TLxEnumTypeInfo& info, std::string_view name);

LX_ENUM(TLxThreadState, lxtsNotInit, lxtsInit, lxtsRun, lxtsFinish);
LX_ENUM(TLxDeviceType, lxdtIPCamera, lxdtWebCamera, lxdtDesktop, lxdtFile, lxdtRTSP, lxdtHTTP, lxdtUserData);
LX_ENUM(TLxVideoFormat, lxvfMJPEG, lxvfH264, lxvfAVI_H264, lxvfMP4_H264, lxvfAVI_MPEG, lxvfMP4_MPEG);
LX_ENUM(TLxCameraType, lxctFoscam, lxctPanasonic, lxctAviosys, lxctSmartec, lxctACTi, lxctArcVision, lxctAxis,
        lxctDLink, lxctBeward, lxctGenius, lxctPlanet, lxctSamsung, lxctTrendnet, lxctVivotek, lxctUnknown);
LX_ENUM(TLxVideoResolution, lxDefault, lx160_120, lx320_240, lx640_480, lx1024_768, lx1280_720, lx1900_1280);
LX_ENUM(TLxJpegIntegrity, lxjiNone, lxjiFast, lxjiFull);
LX_ENUM(TLxRotation, lxrNone, lxr90, lxr180, lxr270);
LX_ENUM(TLxBoundsTestMode, lxstmNone, lxstmChangedFragments);
LX_ENUM(TLxMRenderMode, lxmrmSoftware, lxmrmOpenGL, lxmrmDirectX, lxmrmAuto);
LX_ENUM(TLxCamViewMode, vvmNormal, vvmCenter, vvmCut, vvmAspect, vvmStretch);
LX_ENUM(TLxCamMoveMode, vcmmNone, vcmmToCursor, vcmmDrag);
LX_ENUM(TLxCameraCaptionPart, lxccpAddress, lxccpAlias, lxccpDate, lxccpTime);
LX_ENUM(TLxColorModel, lxcmARGB, lxcmRGB, lxcmYV, lxcmOther);
LX_ENUM(TLxProtocol, lxpTCP, lxpUDP, lxpHTTP);
LX_ENUM(TLxProtocolEx, lxpeTCP, lxpeUDP, lxpeHTTP, lxpeUDPMulticast);
LX_ENUM(TLxRTSPFlags, lxfNone, lxfPreferTCP, lxfListen, lxfFilterSrc);
LX_ENUM(TLxProtocolVersion, lxpvVer1, lxpvVer1_2);
LX_ENUM(TLxSendMode, lxsmWait, lxsmNoWait);
LX_ENUM(TLxUserAccess, uaNone, uaPresent, uaVisitor, uaOperator, uaAdmin);
LX_ENUM(TLxCamFocus, lxcfFocusAuto, lxcfFocusNear, lxcfFocusFar);
LX_ENUM(TLxVideoMode, vm50HZ, vm60HZ, vmOutdoor);
LX_ENUM(TLxDesktopMode, lxdmFull, lxdmRect, lxdmWindow);
LX_ENUM(TLxDeviceOperation, lxdoInit, lxdoOpen, lxdoClose);
LX_ENUM(TLxMediaType, lxmtVideo, lxmtAudio, lxmtUserData, lxmtFileData, lxmtCmdData);
LX_ENUM(TLxEncodingType, lxetJPEG, lxetJPEGChange, lxetHWL, lxetHWLChange, lxetBMP, lxetBMPChange, lxetPNG,
        lxetPNGChange, lxetMixFormat, lxetMixFormatChange);
LX_ENUM(TLxStreamType, lxstMemory, lxstFile);
LX_ENUM(TLxCompressionType, lxtcNone, lxtcParts, lxtcFully);
LX_ENUM(TLxMState, lxmsDisconnect, lxmsConnecting, lxmsConnect, lxmsDisconnecting);
LX_ENUM(TLxTCPConnectionType, lxtcpSenderToReceiver, lxtcpReceiverToSender);
LX_ENUM(TLxCamPropertyGroup, lxcpNone, lxcpAll, lxcpDateTimeParameter, lxcpNetwork, lxcpWirelessLan, lxcpADSL,
        lxcpMailService, lxcpFtpService, lxcpAlarmService, lxcpDecoder, lxcpPTZSettings, lxcpParameters);
LX_ENUM(TLxCamMethod, lxul_dtpGetTimeZoneStr, lxcm_wlScan, lxcm_dmUpgradeDeviceFirmware, lxcm_dmBackup,
        lxcm_dmRestore, lxcm_dmRestoreFactorySettings, lxcm_dmRebootDevice, lxcm_dmLog, lxcm_VideoStream,
        lxcm_SnapShot, lxcm_Move);
LX_ENUM(TLxCamCommand, lxcmdNone, lxcmdMoveLeft, lxcmdMoveRight, lxcmdMoveUp, lxcmdMoveDown, lxcmdMoveLeftUp,
        lxcmdMoveLeftDown, lxcmdMoveRightUp, lxcmdMoveRightDown, lxcmdMoveHPatrol, lxcmdMoveVPatrol,
        lxcmdFlipHorizontallyFlipVertically, lxcmdVideoResolution, lxcmdVideoMode, lxcmdBrightness,
        lxcmdContrast, lxcmdHue, lxcmdSaturation, lxcmdSharpness, lxcmdBitrate, lxcmdFrameRate,
        lxcmdSubVideoFormat);
// Audio enumerations, for the audio parts.
LX_ENUM(TLxSamplesPerSec, lxsps8000, lxsps11025, lxsps22050, lxsps44100, lxsps48000, lxsps96000, lxsps192000);
LX_ENUM(TLxBitsPerSample, lxbps8, lxbps16);
LX_ENUM(TLxSampleFormat, lxsf8, lxsf16, lxsf32, lxsfFloat, lxsfDouble);
// Picture quality a camera is asked for (composed stream addresses).
LX_ENUM(TLxQualityType, qtStandard, qtFavorMotion, qtFavorClarity);

// ---------------------------------------------------------------------------
// Sets: one bit per member, bit number = ordinal.

template <typename E> class TLxSet
{
    static_assert(EnumCount<E>() <= 64, "set members must fit 64 bits");

  public:
    constexpr TLxSet() = default;
    constexpr TLxSet(std::initializer_list<E> members)
    {
        for (E m : members)
            Include(m);
    }

    static constexpr TLxSet All()
    {
        TLxSet s;
        for (std::size_t i = 0; i < EnumCount<E>(); ++i)
            s.FBits |= uint64_t{1} << i;
        return s;
    }
    static constexpr TLxSet FromBits(uint64_t bits) { return TLxSet(bits & All().FBits, 0); }

    constexpr uint64_t Bits() const { return FBits; }
    constexpr bool Contains(E m) const { return (FBits >> static_cast<unsigned>(m)) & 1u; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TLxSet& Include(E m)
    {
        FBits |= uint64_t{1} << static_cast<unsigned>(m);
        return *this;
    }
    constexpr TLxSet& Exclude(E m)
    {
        FBits &= ~(uint64_t{1} << static_cast<unsigned>(m));
        return *this;
    }
    friend constexpr TLxSet operator+(TLxSet a, TLxSet b) { return TLxSet(a.FBits | b.FBits, 0); }
    friend constexpr TLxSet operator-(TLxSet a, TLxSet b) { return TLxSet(a.FBits & ~b.FBits, 0); }
    friend constexpr TLxSet operator*(TLxSet a, TLxSet b) { return TLxSet(a.FBits & b.FBits, 0); }
    friend constexpr bool operator==(TLxSet a, TLxSet b) { return a.FBits == b.FBits; }

  private:
    constexpr TLxSet(uint64_t bits, int) : FBits(bits) {}
    uint64_t FBits = 0;
};

using TLxCameraTypes = TLxSet<TLxCameraType>;
using TLxCameraCaptionParts = TLxSet<TLxCameraCaptionPart>;
using TLxMediaTypes = TLxSet<TLxMediaType>;
using TLxProtocolsEx = TLxSet<TLxProtocolEx>;
using TLxCamMethods = TLxSet<TLxCamMethod>;

// Stored form of a set: "[a, b]" in ordinal order; "[]" when empty.
std::string SetBitsToText(const TLxEnumTypeInfo& info, uint64_t bits);
// Parses "[a, b]" (spaces free, letter case ignored); none when malformed or a name is unknown.
// On failure *badName (if given) receives the offending name, empty for a syntax fault.
std::optional<uint64_t> SetBitsFromText(const TLxEnumTypeInfo& info, std::string_view text,
                                        std::string* badName = nullptr);

template <typename E> std::string SetToText(TLxSet<E> s)
{
    return SetBitsToText(EnumTypeInfo<E>(), s.Bits());
}

template <typename E> std::optional<TLxSet<E>> SetFromText(std::string_view text)
{
    auto bits = SetBitsFromText(EnumTypeInfo<E>(), text);
    if (!bits) return std::nullopt;
    return TLxSet<E>::FromBits(*bits);
}

// ---------------------------------------------------------------------------
// GUIDs: 16 bytes, compared as raw bytes; registry text form with braces.

struct TGUID
{
    uint32_t D1;
    uint16_t D2;
    uint16_t D3;
    uint8_t D4[8];
};
static_assert(sizeof(TGUID) == 16);

// The conversion error of malformed text.
class EConvertError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

void ClearGUID(TGUID& g);
bool IsEmptyGUID(const TGUID& g);
bool SameGUID(const TGUID& a, const TGUID& b);
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case hex.
TLxMAnsiString GUIDToAnsi(const TGUID& g);
// Empty text gives the zero GUID; anything but the registry form raises EConvertError.
TGUID AnsiToGUID(std::string_view text);

// ---------------------------------------------------------------------------
// Records

// Frame-rate meter: frames counted per window of at least one second.
struct TLxFPS
{
    double LastFPS;      // frames of the last completed window
    uint32_t LastUpdate; // tick at which the current window began
    int32_t nCount;      // frames of the current window
};
static_assert(sizeof(TLxFPS) == 16);

#pragma pack(push, 1)
struct TLxHeaderPack
{
    uint8_t MARKER[4];
    int64_t LenPack;
    TGUID GUIDTo;
    TGUID GUIDFrom; // the pipeline's source key
    TGUID GUIDGroup;
};
static_assert(sizeof(TLxHeaderPack) == 60);
static_assert(offsetof(TLxHeaderPack, LenPack) == 4 && offsetof(TLxHeaderPack, GUIDTo) == 12 &&
              offsetof(TLxHeaderPack, GUIDFrom) == 28 && offsetof(TLxHeaderPack, GUIDGroup) == 44);

struct TLxSessionPack
{
    uint8_t MARKER[4];
    TLxSessionKey SessionKey;
    int64_t DataLen;
};
static_assert(sizeof(TLxSessionPack) == 16);

struct TLxItemFrom
{
    TGUID GUIDFrom;
    uint16_t Index;
};
static_assert(sizeof(TLxItemFrom) == 18);

struct TLxDesktopVideoMode
{
    int32_t Width;
    int32_t Height;
    uint8_t ColorDepth;
};
static_assert(sizeof(TLxDesktopVideoMode) == 9);
#pragma pack(pop)

struct TLxCamVideoMode
{
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t ColorDepth = 0; // bits per pixel
    TLxColorModel ColorModel = TLxColorModel::lxcmARGB;
    std::string VideoFormat;
};

// One row of the camera model address table.
struct TLxCamFormat
{
    TLxCameraTypes Device;
    std::string Model;
    std::string VideoFormat; // such as "MJPEG"
    std::string URL;         // address template
};

struct TLxVideoInfo
{
    TLxEncodingType Encoding = TLxEncodingType::lxetJPEG;
};

struct TLxAudioInfo
{
    TLxSamplesPerSec SamplesPerSec = TLxSamplesPerSec::lxsps8000;
    TLxBitsPerSample BitsPerSample = TLxBitsPerSample::lxbps8;
    int32_t Channels = 0;
};

struct TLxFileInfo
{
    TLxMUnicodeString FileName;
    TGUID FileGUID{};
    int64_t FileOffs = 0;
    int64_t TotalFileSize = 0;
};

struct TLxInfo
{
    uint16_t MediaIndex = 0;
    TLxVideoInfo VideoInfo;
    TLxAudioInfo AudioInfo;
    TLxFileInfo FileInfo;
};

// ---------------------------------------------------------------------------
// Callback types: "set" means non-empty.

class TLxMBitmap;        // frame bitmap
class TLxMotionDetector; // motion detection
class TBitmap;           // toolkit bitmap
class TCanvas;           // drawing surface of the view layer

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TLxCamGetImageEvent = std::function<void(TObject* Sender, TLxMBitmap* img)>;
using TLxNewImageEvent = std::function<void(TObject* Sender, TLxMBitmap* img)>;
using TLxGetRegionsEvent =
    std::function<void(TObject* Sender, TLxMBitmap* AImg, TLxMotionDetector* ARegionObject)>;
using TLxCamProgressEvent = std::function<void(TObject* Sender, int32_t BytesRead)>;
using TLxCamDownloadEvent = std::function<void(TObject* Sender, int32_t Size, int32_t BytesRead)>;
using TLxCamDoneEvent = std::function<void(TObject* Sender, int32_t AStatus)>;
using TLxCamPaintEvent =
    std::function<void(TObject* Sender, TBitmap* VideoFrame, TCanvas* ACanvas, bool& CanDrawFrame)>;
using TLxMultiCamPaintEvent = std::function<void(TObject* Sender, TBitmap* VideoFrame, TCanvas* ACanvas,
                                                 int32_t offX, int32_t offY, bool& CanDrawFrame)>;
using TLxDeviceOperationEvent = std::function<void(TObject* Sender, TLxDeviceOperation AOperation)>;
using TLxDataReadDebugEvent =
    std::function<void(TObject* Sender, int64_t TotalSize, const TLxMUnicodeString& Text)>;
using TLxMGStreamerLogEvent = std::function<void(TObject* Sender, const TLxMUnicodeString& strLog)>;

// ---------------------------------------------------------------------------
// The pack's exception: message text only.

class ELyxoraError : public std::exception
{
  public:
    explicit ELyxoraError(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const { return FMessage; }

  private:
    std::string FMessage;
};

// ---------------------------------------------------------------------------
// Time and frame rate

// Milliseconds of the monotonic clock, truncated to 32 bits (wraps after about 49.7 days).
uint32_t GetTick();

void InitFPS(TLxFPS& meter);
// Adds `frames` (1 per delivered frame, 0 to read, negative to take back) and returns LastFPS.
double UpdateFPS(int32_t frames, TLxFPS& meter);
// The same at an explicit tick.
double UpdateFPS(int32_t frames, TLxFPS& meter, uint32_t now);

// ---------------------------------------------------------------------------
// Run-time libraries (dlopen); none of these raises.

using TLxLibHandle = void*;

// Handle or nullptr on any failure.
TLxLibHandle TryLoadLibrary(const std::string& fileName) noexcept;
// Entry address or nullptr.
void* GetLibraryProc(TLxLibHandle handle, const char* entryName) noexcept;
// True on success; false for nullptr or a failing close.
bool FreeLibraryHandle(TLxLibHandle handle) noexcept;

// Owns one loaded library; frees it when destroyed.
class TLxLibrary
{
  public:
    TLxLibrary() = default;
    explicit TLxLibrary(const std::string& fileName) : FHandle(TryLoadLibrary(fileName)) {}
    TLxLibrary(TLxLibrary&& other) noexcept : FHandle(std::exchange(other.FHandle, nullptr)) {}
    TLxLibrary& operator=(TLxLibrary&& other) noexcept
    {
        if (this != &other) {
            Reset();
            FHandle = std::exchange(other.FHandle, nullptr);
        }
        return *this;
    }
    ~TLxLibrary() { Reset(); }

    bool Load(const std::string& fileName)
    {
        Reset();
        FHandle = TryLoadLibrary(fileName);
        return FHandle != nullptr;
    }
    void Reset() noexcept
    {
        if (FHandle) FreeLibraryHandle(FHandle);
        FHandle = nullptr;
    }
    bool Loaded() const { return FHandle != nullptr; }
    TLxLibHandle Handle() const { return FHandle; }
    void* Proc(const char* entryName) const { return GetLibraryProc(FHandle, entryName); }

  private:
    TLxLibHandle FHandle = nullptr;
};

// A run-time library's entry table: each row names an entry, the library it lives in
// and whether the library set is usable without it; its binder stores the address
// in the slot of the same name. Each loader walks its table in order and decides
// what a missing row means for it.
enum class TLxEntryRule
{
    Required, // missing: the library set is not available (or, for a group, that group)
    Optional  // missing: the slot stays empty
};

template <class TLib> struct TLxLibraryEntry
{
    TLib Lib;
    const char* Name;
    void (*Bind)(void* address);
    TLxEntryRule Rule;
};

// One row: LX_LIBRARY_ENTRY(TLibEnum, slots, lib, name, Required|Optional) binds
// slots.name to the entry "name" of library TLibEnum::lib.
#define LX_LIBRARY_ENTRY(TLibEnum, slots, lib, name, rule)                                                 \
    TLxLibraryEntry<TLibEnum>                                                                              \
    {                                                                                                      \
        TLibEnum::lib, #name, [](void* p) { slots.name = reinterpret_cast<decltype(slots.name)>(p); },     \
            TLxEntryRule::rule                                                                             \
    }

// Binds every row of a one-library table from Handle (a slot stays empty where its
// entry is missing); false when a required entry is missing.
template <class TLib, std::size_t N>
bool BindLibraryEntries(TLxLibHandle Handle, const TLxLibraryEntry<TLib> (&Entries)[N])
{
    bool all = true;
    for (const auto& e : Entries) {
        void* address = GetLibraryProc(Handle, e.Name);
        e.Bind(address);
        if (e.Rule == TLxEntryRule::Required && address == nullptr) all = false;
    }
    return all;
}

// ---------------------------------------------------------------------------
// Colours: 0x00BBGGRR as the toolkit's colour values.

using TColor = uint32_t;

// The active visual style's colour for `color`, or `color` unchanged when no style
// hook is installed (the view layer installs one).
TColor StyledColor(TColor color);
void SetStyledColorHook(std::function<TColor(TColor)> hook);
