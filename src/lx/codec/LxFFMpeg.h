// The FFmpeg binding: finds the FFmpeg shared objects of the generation whose headers
// the build used, binds the entry points that the player calls into the table of
// LxFFmpegFuncs.h, and decides once whether FFmpeg is available to the process.
// Nothing here links FFmpeg: every call goes through the table.
#pragma once

// Log lines are masked with MaskAddressesInText.
#include "lx/net/LxAddress.h"

#include <string>
#include <string_view>

enum class TLxFFMpegLibrary
{
    avformat,
    avcodec,
    avutil,
    swscale,
    swresample
};

// True when the libraries are loaded and every required entry point is bound.
// The first call in the process loads them from the system's library path (folder
// prefix FFMpegFolder(), empty at start); a failed attempt is not repeated.
bool IsFFMpegAvailable();

// Starts the first load on a worker thread and returns at once: loading FFmpeg's
// libraries takes a few hundred ms, which a program start hides better than the
// first press of a button. A caller of IsFFMpegAvailable meanwhile waits for it.
// The worker is joined at process exit. A program that ships its own FFmpeg names
// its folder prefix: those libraries are tried first, the system's when they do
// not load.
void PreloadFFMpeg(const std::string& PreferredFolder = {});

// Unloads what an earlier attempt loaded, then searches, loads and binds with the
// given folder prefix ("" = system search; "/opt/ff/" = that folder). On success the
// prefix becomes FFMpegFolder(). Not to be called while a player is running.
void LoadFFMpegLibraries(const std::string& Folder);

// Frees the library handles (avcodec, avformat, avutil, swscale, swresample) and
// clears every slot and the loaded flag.
void UnloadFFMpegLibraries();

// Makes FFmpeg unavailable for the rest of the process (the application's
// --no-ffmpeg): IsFFMpegAvailable answers false from now on, without loading.
// Meant for program start, before any player exists.
void DisableFFMpeg();

// The last load or bind failure: "Library not found avformat-",
// Procedure "name" not found!, or empty.
std::string FFMpegLoadError();
// Folder prefix of the last successful load.
std::string FFMpegFolder();
// Generation of the bound interface: 3 (send/receive decoding, codec parameters)
// when loaded, 0 otherwise.
int FFMpegApiLevel();
// The file name chosen for a library by the last search ("libavformat.so.59").
std::string FFMpegLibraryFileName(TLxFFMpegLibrary lib);
enum class TLxFFProtocol
{
    Present,
    Absent,
    Unknown // FFmpeg not loaded, or too old to list its protocols
};
// Whether the loaded FFmpeg reads the input protocol Name ("rtmp", "srt", ...) and
// FFMpegDefaultWhitelist() lets it, so that an address's scheme can be refused
// before anything connects. Loads FFmpeg (or waits for PreloadFFMpeg) when that
// has not been tried yet.
TLxFFProtocol FFMpegInputProtocol(std::string_view Name);

// What a player lets FFmpeg open, as comma-separated names: FFmpeg's
// protocol_whitelist (every protocol an input goes through, nested ones included),
// format_whitelist (demuxers) and codec_whitelist (decoders, probing ones
// included). An empty list leaves that kind unrestricted.
struct TLxFFMpegWhitelist
{
    std::string Protocols;
    std::string Formats;
    std::string Decoders;
    bool operator==(const TLxFFMpegWhitelist&) const = default;
};
// A camera viewer's set: what cameras and streaming servers send (RTSP, RTMP,
// HTTP(S), HLS, UDP, SRT; H.264, H.265, Motion-JPEG, MPEG-4, VP8/9 in MP4,
// Matroska, AVI, MPEG-TS, FLV) and the single pictures of snapshot files. The
// rest of a distribution's FFmpeg (hundreds of demuxers and decoders of old or
// rare formats) is parsing code that a camera address has no reason to reach.
TLxFFMpegWhitelist FFMpegCameraWhitelist();
// The whitelist every new player starts with: FFMpegCameraWhitelist() unless the
// program set another (an empty one: all that the loaded FFmpeg reads).
TLxFFMpegWhitelist FFMpegDefaultWhitelist();
void SetFFMpegDefaultWhitelist(const TLxFFMpegWhitelist& Whitelist);
// What FFmpeg refused by a whitelist on the calling thread since the last call,
// in words ("protocol 'gopher'", "the input's format", "decoder 'theora'"); empty
// when nothing was. Clears it. FFmpeg reports these only through its log.
std::string TakeFFMpegWhitelistRefusal();

// Version number in the avformat file name that was found; -1 when none.
int FFMpegAvformatNumber();

// Version search for one library: folder + "lib" + base + ".so." + number, for the
// one number that the build's headers define (other generations have other
// structure layouts, so they count as absent). Returns the file name tried and sets
// found to the number, or -1 when the file does not load.
std::string FindFFMpegLibrary(const std::string& Folder, std::string_view Base, int Number, int& Found);

// Once per process, after a successful load: network initialisation and the
// binding's log callback (which masks passwords in addresses). No-op otherwise.
void InitFFMpegGlobal();
// Releases what InitFFMpegGlobal set up (network de-initialisation) when it ran.
void DoneFFMpegGlobal();
// Whether FFmpeg's own log lines reach stderr (true at start). A window program
// without a terminal turns them off: the cause of a failure is the camera's LastError.
void SetFFMpegLogToStderr(bool On);
