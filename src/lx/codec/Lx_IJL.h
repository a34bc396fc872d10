// Run-time binding of an optional IJL-compatible JPEG library (the Intel JPEG
// Library interface, version 1.5): its properties record, modes, colours,
// error codes and six entry points. Normal systems have no such library; the
// system runs without it.
#pragma once

#include <cstdint>
#include <string>

// The file name looked for at program start.
inline constexpr const char* cIntelJpegFileName = "libijl15.so";

enum IJLIOTYPE : int
{
    IJL_SETUP = -1,
    IJL_JFILE_READPARAMS = 0,
    IJL_JBUFF_READPARAMS = 1,
    IJL_JFILE_READWHOLEIMAGE = 2,
    IJL_JBUFF_READWHOLEIMAGE = 3,
    IJL_JFILE_READHEADER = 4,
    IJL_JBUFF_READHEADER = 5,
    IJL_JFILE_READENTROPY = 6,
    IJL_JBUFF_READENTROPY = 7,
    IJL_JFILE_WRITEWHOLEIMAGE = 8,
    IJL_JBUFF_WRITEWHOLEIMAGE = 9,
    IJL_JFILE_WRITEHEADER = 10,
    IJL_JBUFF_WRITEHEADER = 11,
    IJL_JFILE_WRITEENTROPY = 12,
    IJL_JBUFF_WRITEENTROPY = 13,
    IJL_JFILE_READONEHALF = 14,
    IJL_JBUFF_READONEHALF = 15,
    IJL_JFILE_READONEQUARTER = 16,
    IJL_JBUFF_READONEQUARTER = 17,
    IJL_JFILE_READONEEIGHTH = 18,
    IJL_JBUFF_READONEEIGHTH = 19,
    IJL_JFILE_READTHUMBNAIL = 20,
    IJL_JBUFF_READTHUMBNAIL = 21
};

enum IJL_COLOR : int
{
    IJL_RGB = 1,
    IJL_BGR = 2,
    IJL_YCBCR = 3,
    IJL_G = 4,
    IJL_RGBA_FPX = 5,
    IJL_YCBCRA_FPX = 6,
    IJL_OTHER = 255
};

enum IJL_JPGSUBSAMPLING : int
{
    IJL_NONE = 0,
    IJL_411 = 1,
    IJL_422 = 2,
    IJL_4114 = 3,
    IJL_4224 = 4
};

enum IJL_DIBSUBSAMPLING : int
{
    IJL_DIB_NONE = 0,
    IJL_DIB_422 = 2
};

using IJLERR = int;
inline constexpr IJLERR IJL_OK = 0;
inline constexpr IJLERR IJL_EXCEPTION_DETECTED = -1;
inline constexpr IJLERR IJL_INVALID_ENCODER = -2;
inline constexpr IJLERR IJL_UNSUPPORTED_BYTES_PER_PIXEL = -4;
inline constexpr IJLERR IJL_MEMORY_ERROR = -5;
inline constexpr IJLERR IJL_INVALID_JPEG_PROPERTIES = -8;
inline constexpr IJLERR IJL_INVALID_FILENAME = -10;
inline constexpr IJLERR IJL_ERR_NOT_JPEG = -13;
inline constexpr IJLERR IJL_ERR_DATA = -21;
inline constexpr IJLERR IJL_FILE_ERROR = -23;
inline constexpr IJLERR IJL_INTERNAL_ERROR = -24;
inline constexpr IJLERR IJL_BUFFER_TOO_SMALL = -28;
inline constexpr IJLERR IJL_UNSUPPORTED_FRAME = -29;

// The library's JPEG core properties record. The tail is the library's own
// state; callers never touch it.
struct JPEG_CORE_PROPERTIES
{
    std::uint32_t UseJPEGPROPERTIES;
    std::uint8_t* DIBBytes;
    std::uint32_t DIBWidth;
    std::int32_t DIBHeight; // negative: rows top-down
    std::uint32_t DIBPadBytes;
    std::uint32_t DIBChannels;
    IJL_COLOR DIBColor;
    IJL_DIBSUBSAMPLING DIBSubsampling;
    const char* JPGFile;
    std::uint8_t* JPGBytes;
    std::uint32_t JPGSizeBytes;
    std::uint32_t JPGWidth;
    std::uint32_t JPGHeight;
    std::uint32_t JPGChannels;
    IJL_COLOR JPGColor;
    IJL_JPGSUBSAMPLING JPGSubsampling;
    std::uint32_t JPGThumbWidth;
    std::uint32_t JPGThumbHeight;
    std::uint32_t cconversion_reqd;
    std::uint32_t upsampling_reqd;
    std::uint32_t jquality;
    alignas(8) std::uint8_t jprops[20000];
};

struct IJLibVersion
{
    int major;
    int minor;
    int build;
    const char* Name;
    const char* Version;
    const char* InternalVersion;
    const char* BuildDate;
    const char* CallConv;
};

using TIjlInit = IJLERR (*)(JPEG_CORE_PROPERTIES* jcprops);
using TIjlFree = IJLERR (*)(JPEG_CORE_PROPERTIES* jcprops);
using TIjlRead = IJLERR (*)(JPEG_CORE_PROPERTIES* jcprops, IJLIOTYPE iotype);
using TIjlWrite = IJLERR (*)(JPEG_CORE_PROPERTIES* jcprops, IJLIOTYPE iotype);
using TIjlErrorStr = const char* (*)(IJLERR code);
using TIjlGetLibVersion = const IJLibVersion* (*)();

// Entry slots; empty when missing. Written only by LoadIntelJpeg and
// FreeIntelJpeg (program start and end); read without a lock.
struct TLxIntelJpegApi
{
    TIjlInit ijlInit = nullptr;
    TIjlFree ijlFree = nullptr;
    TIjlRead ijlRead = nullptr;
    TIjlWrite ijlWrite = nullptr;
    TIjlErrorStr ijlErrorStr = nullptr;
    TIjlGetLibVersion ijlGetLibVersion = nullptr;
};

const TLxIntelJpegApi& IntelJpeg();

// Frees a library loaded before, loads FileName and binds the six entries.
// True when the library is available (ijlInit, ijlFree, ijlRead, ijlWrite).
bool LoadIntelJpeg(const std::string& FileName);
void FreeIntelJpeg();
bool IntelJpegAvailable();
