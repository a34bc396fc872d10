#include "lx/codec/LxFFMpeg.h"

#include "lx/net/LxAddress.h"
#include "lx/net/LxInetUtils.h"

#include "lx/codec/LxFFmpegFuncs.h"
#include "lx/core/LxType.h"
#include "lx/platform/LxPlatformThread.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

TLxFFMpegFuncs LxFF;

namespace {

constexpr std::size_t cLibCount = 5;

struct TLxFFLibInfo
{
    const char* Base;
    int Number; // the generation of the build's headers
    bool Required;
    const char* NotFound; // load error when it is missing
};

// Search and load order: avformat, avcodec, avutil, swscale, swresample.
constexpr std::array<TLxFFLibInfo, cLibCount> cLibs{{
    {"avformat", LIBAVFORMAT_VERSION_MAJOR, true, "Library not found avformat-"},
    {"avcodec", LIBAVCODEC_VERSION_MAJOR, true, "Library not found avcodec-"},
    {"avutil", LIBAVUTIL_VERSION_MAJOR, true, "Library not found avutil-"},
    {"swscale", LIBSWSCALE_VERSION_MAJOR, true, "Library not found swscale-"},
    {"swresample", LIBSWRESAMPLE_VERSION_MAJOR, false, "Library not found swresample-"},
}};

#define LX_FF_ENTRY(lib, name, rule) LX_LIBRARY_ENTRY(TLxFFMpegLibrary, LxFF, lib, name, rule)

// Binding order. Entries of swresample are skipped when that library is absent; when
// it is present they are bound by the same rules.
const TLxLibraryEntry<TLxFFMpegLibrary> cEntries[] = {
    LX_FF_ENTRY(avcodec, avcodec_version, Required),
    LX_FF_ENTRY(avcodec, avcodec_find_decoder, Required),
    LX_FF_ENTRY(avcodec, avcodec_alloc_context3, Required),
    LX_FF_ENTRY(avcodec, avcodec_free_context, Required),
    LX_FF_ENTRY(avcodec, avcodec_parameters_to_context, Required),
    LX_FF_ENTRY(avcodec, avcodec_open2, Required),
    LX_FF_ENTRY(avcodec, avcodec_send_packet, Required),
    LX_FF_ENTRY(avcodec, avcodec_receive_frame, Required),
    LX_FF_ENTRY(avcodec, av_packet_alloc, Required),
    LX_FF_ENTRY(avcodec, av_packet_free, Required),
    LX_FF_ENTRY(avcodec, av_packet_unref, Required),
    LX_FF_ENTRY(avformat, avformat_version, Required),
    LX_FF_ENTRY(avformat, avformat_network_init, Optional),
    LX_FF_ENTRY(avformat, avformat_network_deinit, Optional),
    LX_FF_ENTRY(avformat, avformat_alloc_context, Required),
    LX_FF_ENTRY(avformat, avformat_free_context, Required),
    LX_FF_ENTRY(avformat, avformat_open_input, Required),
    LX_FF_ENTRY(avformat, avformat_find_stream_info, Required),
    LX_FF_ENTRY(avformat, avformat_close_input, Required),
    LX_FF_ENTRY(avformat, av_read_frame, Required),
    LX_FF_ENTRY(avformat, av_dump_format, Optional),
    LX_FF_ENTRY(avformat, avio_enum_protocols, Optional),
    LX_FF_ENTRY(avutil, avutil_version, Required),
    LX_FF_ENTRY(avutil, av_frame_alloc, Required),
    LX_FF_ENTRY(avutil, av_frame_free, Required),
    LX_FF_ENTRY(avutil, av_frame_clone, Required),
    LX_FF_ENTRY(avutil, av_dict_set, Required),
    LX_FF_ENTRY(avutil, av_dict_free, Required),
    LX_FF_ENTRY(avutil, av_gettime, Required),
    LX_FF_ENTRY(avutil, av_image_fill_arrays, Required),
    LX_FF_ENTRY(avutil, av_strerror, Required),
    LX_FF_ENTRY(avutil, av_log_set_callback, Required),
    LX_FF_ENTRY(avutil, av_log_get_level, Required),
    LX_FF_ENTRY(avutil, av_log_format_line2, Required),
    LX_FF_ENTRY(swscale, swscale_version, Required),
    LX_FF_ENTRY(swscale, sws_getCachedContext, Required),
    LX_FF_ENTRY(swscale, sws_freeContext, Required),
    LX_FF_ENTRY(swscale, sws_scale, Required),
    LX_FF_ENTRY(swresample, swresample_version, Required),
};

#undef LX_FF_ENTRY

// Process-wide state of the binding. Every field is guarded by Lock; Tried and
// Loaded are also readable without it (IsFFMpegAvailable's fast path), and their
// release stores publish the slots of LxFF to the threads that read them.
struct TLxFFBinding
{
    std::mutex Lock;
    std::array<TLxLibrary, cLibCount> Libs;
    std::array<std::string, cLibCount> FileNames;
    std::string Folder;
    std::string Preferred; // the first load's first folder (PreloadFFMpeg)
    std::string LoadError;
    int AvformatNumber = -1;
    int ApiLevel = 0;
    bool Disabled = false;
    bool GlobalInit = false;
    std::atomic<bool> Tried{false};
    std::atomic<bool> Loaded{false};

    // Program end: release the network layer, then the libraries.
    ~TLxFFBinding()
    {
        std::lock_guard guard(Lock);
        DoneGlobalLocked();
        if (Tried.load()) UnloadLocked();
        FileNames = {};
        LoadError.clear();
        Folder.clear();
    }

    void DoneGlobalLocked()
    {
        if (!GlobalInit) return;
        GlobalInit = false;
        if (Loaded.load() && LxFF.avformat_network_deinit) LxFF.avformat_network_deinit();
    }

    void UnloadLocked()
    {
        Loaded.store(false, std::memory_order_release);
        LxFF = TLxFFMpegFuncs{};
        ApiLevel = 0;
        // Free order: avcodec, avformat, avutil, swscale, swresample.
        for (TLxFFMpegLibrary lib :
             {TLxFFMpegLibrary::avcodec, TLxFFMpegLibrary::avformat, TLxFFMpegLibrary::avutil,
              TLxFFMpegLibrary::swscale, TLxFFMpegLibrary::swresample})
            Libs[static_cast<std::size_t>(lib)].Reset();
    }

    // Last: a failure is final (the tried flag is set); otherwise the caller tries
    // another folder and only a success sets it.
    void LoadLocked(const std::string& folder, bool last = true);

    // The first load in the process: the preferred folder, then the system's search
    // (Folder, empty at start). The tried flag stays clear between the two, so no
    // caller of IsFFMpegAvailable sees the first one's failure.
    void FirstLoadLocked()
    {
        if (!Preferred.empty()) LoadLocked(Preferred, false);
        if (!Loaded.load()) LoadLocked(Folder);
    }
};

TLxFFBinding& Binding()
{
    static TLxFFBinding binding;
    return binding;
}

unsigned HeaderMajor(TLxFFMpegLibrary lib)
{
    return static_cast<unsigned>(cLibs[static_cast<std::size_t>(lib)].Number);
}

// The run-time library's own version must be of the headers' generation: a file
// of another generation under this name would have other structure layouts.
bool SameGeneration(std::string& badBase)
{
    struct Check
    {
        TLxFFMpegLibrary Lib;
        unsigned Version;
    };
    const Check checks[] = {
        {TLxFFMpegLibrary::avformat, LxFF.avformat_version()},
        {TLxFFMpegLibrary::avcodec, LxFF.avcodec_version()},
        {TLxFFMpegLibrary::avutil, LxFF.avutil_version()},
        {TLxFFMpegLibrary::swscale, LxFF.swscale_version()},
        {TLxFFMpegLibrary::swresample, LxFF.swresample_version ? LxFF.swresample_version() : 0u},
    };
    for (const Check& c : checks) {
        if (c.Lib == TLxFFMpegLibrary::swresample && !LxFF.swresample_version) continue;
        if ((c.Version >> 16) != HeaderMajor(c.Lib)) {
            badBase = cLibs[static_cast<std::size_t>(c.Lib)].NotFound;
            return false;
        }
    }
    return true;
}

void TLxFFBinding::LoadLocked(const std::string& folder, bool last)
{
    UnloadLocked();
    LoadError.clear(); // an earlier attempt's cause is no longer true
    if (Disabled) {
        LoadError = "FFmpeg disabled";
        Tried.store(true, std::memory_order_release);
        return;
    }

    // 1. Version search.
    for (std::size_t i = 0; i < cLibCount; ++i) {
        int found = -1;
        FileNames[i] = FindFFMpegLibrary(folder, cLibs[i].Base, cLibs[i].Number, found);
        if (i == static_cast<std::size_t>(TLxFFMpegLibrary::avformat)) AvformatNumber = found;
    }

    // 2. and 3. Load the required libraries in order, then swresample.
    bool ok = true;
    for (std::size_t i = 0; i < cLibCount && ok; ++i) {
        if (Libs[i].Load(FileNames[i]) || !cLibs[i].Required) continue;
        LoadError = cLibs[i].NotFound;
        ok = false;
    }

    // 4. Bind in table order.
    for (const auto& e : cEntries) {
        if (!ok) break;
        const TLxLibrary& lib = Libs[static_cast<std::size_t>(e.Lib)];
        if (!lib.Loaded()) continue; // only swresample can be absent here
        void* address = lib.Proc(e.Name);
        if (address) {
            e.Bind(address);
            continue;
        }
        LoadError = std::string("Procedure \"") + e.Name + "\" not found!";
        if (e.Rule == TLxEntryRule::Required) ok = false;
    }

    std::string badGeneration;
    if (ok && !SameGeneration(badGeneration)) {
        LoadError = badGeneration;
        ok = false;
    }

    if (ok) {
        Folder = folder;
        ApiLevel = 3;
        Loaded.store(true, std::memory_order_release);
    } else {
        // Handles stay loaded until the next unload; the slots are cleared so that no
        // caller can reach a half-bound set.
        LxFF = TLxFFMpegFuncs{};
    }
    if (ok || last) Tried.store(true, std::memory_order_release);
}

thread_local int tPrintPrefix = 1;
// Set by the program at start, read by FFmpeg's logging threads.
std::atomic<bool> gLogToStderr{true};

thread_local std::string tWhitelistRefusal;

// The refused name of FFmpeg's whitelist messages, "Protocol 'gopher' not on
// whitelist '…'!", "Format not on whitelist '…'" and "Codec (theora) not on
// whitelist '…'", in words; empty for any other line.
std::string WhitelistRefusal(std::string_view line)
{
    if (line.find(" not on whitelist ") == std::string_view::npos) return {};
    auto between = [&line](char open, char close) {
        const std::size_t a = line.find(open);
        const std::size_t b = a == std::string_view::npos ? a : line.find(close, a + 1);
        return b == std::string_view::npos ? std::string() : std::string(line.substr(a + 1, b - a - 1));
    };
    if (line.find("Protocol '") != std::string_view::npos) return "protocol '" + between('\'', '\'') + "'";
    if (line.find("Codec (") != std::string_view::npos) return "decoder '" + between('(', ')') + "'";
    return "the input's format";
}

// Replaces FFmpeg's default output so that an address with credentials (which
// FFmpeg prints in its format dump and in some errors) never shows its password.
// A whitelist's refusal is kept for the player whose call caused it (the same
// thread), whatever the log level and whether the log is shown.
void MaskingLogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    if (!LxFF.av_log_get_level || !LxFF.av_log_format_line2) return;
    const bool refusal = std::strstr(fmt, "not on whitelist") != nullptr;
    const bool shown = gLogToStderr.load(std::memory_order_relaxed) && level <= LxFF.av_log_get_level();
    if (!refusal && !shown) return;
    char line[2048];
    line[0] = 0;
    LxFF.av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &tPrintPrefix);
    if (refusal) {
        std::string words = WhitelistRefusal(line);
        if (!words.empty()) tWhitelistRefusal = std::move(words);
    }
    if (!shown) return;
    std::string text = MaskAddressesInText(line);
    std::fputs(text.c_str(), stderr);
}

// Names of the camera viewer's set (FFmpeg's own names: the MPEG program stream
// demuxer is "mpeg", the piped JPEG one "jpeg_pipe", the MPEG-4 part 2 Microsoft
// decoder "msmpeg4"). image2 reads a single picture file by its name.
constexpr const char* cCameraProtocols = "file,pipe,tcp,udp,unix,http,https,tls,httpproxy,rtmp,rtmps,rtmpt,"
                                         "rtmpts,rtp,srtp,srt,hls,crypto";
constexpr const char* cCameraFormats = "rtsp,sdp,rtp,flv,live_flv,mjpeg,mpjpeg,mov,matroska,avi,mpegts,h264,"
                                       "hevc,hls,m4v,mpeg,asf,jpeg_pipe,png_pipe,image2";
constexpr const char* cCameraDecoders =
    "h264,hevc,mjpeg,mpeg4,h263,mpeg1video,mpeg2video,msmpeg4,vp8,vp9,rawvideo,png";

struct TLxDefaultWhitelist
{
    std::mutex Lock;
    TLxFFMpegWhitelist Value = FFMpegCameraWhitelist();
};

TLxDefaultWhitelist& DefaultWhitelist()
{
    static TLxDefaultWhitelist w;
    return w;
}

bool InList(std::string_view list, std::string_view name)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

std::string FindFFMpegLibrary(const std::string& Folder, std::string_view Base, int Number, int& Found)
{
    std::string name = Folder + "lib" + std::string(Base) + ".so." + std::to_string(Number);
    TLxLibrary probe(name);
    Found = probe.Loaded() ? Number : -1;
    return name;
}

bool IsFFMpegAvailable()
{
    TLxFFBinding& b = Binding();
    if (b.Tried.load(std::memory_order_acquire)) return b.Loaded.load(std::memory_order_acquire);
    std::lock_guard guard(b.Lock);
    if (!b.Tried.load()) b.FirstLoadLocked();
    return b.Loaded.load();
}

void LoadFFMpegLibraries(const std::string& Folder)
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    b.DoneGlobalLocked();
    b.LoadLocked(Folder);
}

void UnloadFFMpegLibraries()
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    b.DoneGlobalLocked();
    b.UnloadLocked();
}

void PreloadFFMpeg(const std::string& PreferredFolder)
{
    struct TPreload
    {
        std::thread Worker;
        ~TPreload()
        {
            if (Worker.joinable()) Worker.join();
        }
    };
    // The binding is made first, so it is destroyed after the worker is joined.
    TLxFFBinding& b = Binding();
    static TPreload preload;
    static std::once_flag started;
    std::call_once(started, [&b, &PreferredFolder] {
        std::lock_guard guard(b.Lock);
        if (b.Tried.load()) return;
        // Set before the worker starts: a caller of IsFFMpegAvailable that comes
        // first makes the same first load.
        b.Preferred = PreferredFolder;
        preload.Worker = std::thread([] {
            LxSetCurrentThreadName("lx-ffmpeg-load");
            IsFFMpegAvailable();
        });
    });
}

void DisableFFMpeg()
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    b.Disabled = true;
    b.Loaded.store(false, std::memory_order_release);
    b.LoadError = "FFmpeg disabled";
    b.Tried.store(true, std::memory_order_release);
}

std::string FFMpegLoadError()
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    return b.LoadError;
}

std::string FFMpegFolder()
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    return b.Folder;
}

TLxFFProtocol FFMpegInputProtocol(std::string_view Name)
{
    if (!IsFFMpegAvailable()) return TLxFFProtocol::Unknown;
    const std::string lower = LowerCase(Name);
    const std::string allowed = FFMpegDefaultWhitelist().Protocols;
    if (!allowed.empty() && !InList(allowed, lower)) return TLxFFProtocol::Absent;
    if (!LxFF.avio_enum_protocols) return TLxFFProtocol::Unknown;
    void* opaque = nullptr;
    while (const char* name = LxFF.avio_enum_protocols(&opaque, 0)) {
        if (lower == name) return TLxFFProtocol::Present;
    }
    return TLxFFProtocol::Absent;
}

TLxFFMpegWhitelist FFMpegCameraWhitelist()
{
    return {cCameraProtocols, cCameraFormats, cCameraDecoders};
}

TLxFFMpegWhitelist FFMpegDefaultWhitelist()
{
    TLxDefaultWhitelist& w = DefaultWhitelist();
    std::lock_guard guard(w.Lock);
    return w.Value;
}

void SetFFMpegDefaultWhitelist(const TLxFFMpegWhitelist& Whitelist)
{
    TLxDefaultWhitelist& w = DefaultWhitelist();
    std::lock_guard guard(w.Lock);
    w.Value = Whitelist;
}

std::string TakeFFMpegWhitelistRefusal()
{
    return std::exchange(tWhitelistRefusal, {});
}

int FFMpegApiLevel()
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    return b.ApiLevel;
}

std::string FFMpegLibraryFileName(TLxFFMpegLibrary lib)
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    return b.FileNames[static_cast<std::size_t>(lib)];
}

int FFMpegAvformatNumber()
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    return b.AvformatNumber;
}

void InitFFMpegGlobal()
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    if (b.GlobalInit || !b.Loaded.load()) return;
    if (LxFF.avformat_network_init) LxFF.avformat_network_init();
    LxFF.av_log_set_callback(MaskingLogCallback);
    b.GlobalInit = true;
}

void SetFFMpegLogToStderr(bool On)
{
    gLogToStderr.store(On, std::memory_order_relaxed);
}

void DoneFFMpegGlobal()
{
    TLxFFBinding& b = Binding();
    std::lock_guard guard(b.Lock);
    b.DoneGlobalLocked();
}
