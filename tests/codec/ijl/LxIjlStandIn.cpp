// A small IJL-compatible library for the tests: the six entry points of the
// Intel JPEG Library interface implemented over libjpeg-turbo, so that the
// wrapper's IJL path really decodes and encodes.
#include "lx/codec/Lx_IJL.h"

#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t cMagic = 0x314C4A49; // "IJL1" marks an initialised record

// Pub must stay the first member: ErrorExit gets a pointer to it from libjpeg and casts that back
// to the whole struct.
struct TErrorMgr
{
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

// libjpeg does not expect its error handler to return, and the default one ends the process.
// Jumping back to the setjmp in Decode or Encode turns the error into a return code.
[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<TErrorMgr*>(cinfo->err)->Jump, 1);
}

void Silent(j_common_ptr) {}

const IJLibVersion cVersion = {1, 5, 4, "ijl15 stand-in", "1.5.4", "libjpeg-turbo", "", "cdecl"};

// Needs a non-null record, so callers test the pointer first. Copying the mark out with memcpy
// avoids any assumption about the alignment of jprops.
bool Initialised(const JPEG_CORE_PROPERTIES* p)
{
    std::uint32_t magic = 0;
    std::memcpy(&magic, p->jprops, sizeof magic);
    return magic == cMagic;
}

// Bytes from one row to the next: 5 pixels of 3 channels with 1 pad byte give 16.
std::uint32_t Stride(const JPEG_CORE_PROPERTIES* p)
{
    return p->DIBWidth * p->DIBChannels + p->DIBPadBytes;
}

// Maps a picture row counted from the top to its place in memory. With height 4 and a positive
// DIBHeight, row 0 lies at memory row 3. y must be below height, as the subtraction is unsigned.
std::uint8_t* DibRow(const JPEG_CORE_PROPERTIES* p, std::uint32_t y, std::uint32_t height)
{
    // Negative DIBHeight: rows top-down; positive: bottom-up.
    const std::uint32_t row = p->DIBHeight < 0 ? y : height - 1 - y;
    return p->DIBBytes + static_cast<std::size_t>(row) * Stride(p);
}

// Widens before negating, because the most negative 32-bit height has no positive 32-bit
// counterpart.
std::uint32_t AbsHeight(const JPEG_CORE_PROPERTIES* p)
{
    return static_cast<std::uint32_t>(p->DIBHeight < 0 ? -static_cast<std::int64_t>(p->DIBHeight)
                                                       : p->DIBHeight);
}

// Only trivially destructible locals live past setjmp.
IJLERR Decode(JPEG_CORE_PROPERTIES* p, std::FILE* file, unsigned denom, bool paramsOnly)
{
    jpeg_decompress_struct cinfo;
    TErrorMgr err;
    cinfo.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = ErrorExit;
    err.Pub.output_message = Silent;
    // Set before the decompressor is created, so that an error in any later libjpeg call lands
    // here and its memory is released. The file stays open for the caller to close.
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        return IJL_ERR_DATA;
    }
    jpeg_create_decompress(&cinfo);
    if (file)
        jpeg_stdio_src(&cinfo, file);
    else
        jpeg_mem_src(&cinfo, p->JPGBytes, p->JPGSizeBytes);
    jpeg_read_header(&cinfo, TRUE);
    // These are the full dimensions from the header, whatever scale was asked for. They are stored
    // before the DIB checks, so they are filled in even when the call is then refused.
    p->JPGWidth = cinfo.image_width;
    p->JPGHeight = cinfo.image_height;
    p->JPGChannels = static_cast<std::uint32_t>(cinfo.num_components);
    p->JPGColor = cinfo.num_components == 1 ? IJL_G : cinfo.num_components == 3 ? IJL_YCBCR : IJL_OTHER;
    // Leaves before any DIB field is examined, so a caller can ask for the dimensions first and
    // allocate its bitmap afterwards.
    if (paramsOnly) {
        jpeg_destroy_decompress(&cinfo);
        return IJL_OK;
    }
    if (p->DIBBytes == nullptr || (p->DIBChannels != 1 && p->DIBChannels != 3) ||
        (cinfo.num_components != 1 && cinfo.num_components != 3)) {
        jpeg_destroy_decompress(&cinfo);
        return IJL_INVALID_JPEG_PROPERTIES;
    }
    // libjpeg rounds scaled dimensions up: a width of 101 at one half becomes 51, and the caller's
    // DIBWidth must be 51 too.
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    cinfo.out_color_space = p->DIBChannels == 1      ? JCS_GRAYSCALE
                            : p->DIBColor == IJL_BGR ? JCS_EXT_BGR
                                                     : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::uint32_t height = AbsHeight(p);
    // The output size is known only after jpeg_start_decompress. Rows go straight into the
    // caller's memory, so a mismatch must be refused before the first one is written.
    if (cinfo.output_width != p->DIBWidth || cinfo.output_height != height) {
        jpeg_destroy_decompress(&cinfo);
        return IJL_INVALID_JPEG_PROPERTIES;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = DibRow(p, cinfo.output_scanline, height);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return IJL_OK;
}

// Memory used by Encode but owned by ijlWrite. Kept outside Encode, it is still reachable after a
// longjmp and is freed in one place.
struct TOutput
{
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    JSAMPLE* Grey = nullptr; // grey rows widened to RGB
};

// Only trivially destructible locals live past setjmp.
IJLERR Encode(JPEG_CORE_PROPERTIES* p, std::FILE* file, TOutput* out)
{
    jpeg_compress_struct cinfo;
    TErrorMgr err;
    cinfo.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = ErrorExit;
    err.Pub.output_message = Silent;
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        return IJL_ERR_DATA;
    }
    jpeg_create_compress(&cinfo);
    if (file)
        jpeg_stdio_dest(&cinfo, file);
    else
        jpeg_mem_dest(&cinfo, &out->Buffer, &out->Size);
    const std::uint32_t height = AbsHeight(p);
    cinfo.image_width = p->DIBWidth;
    cinfo.image_height = height;
    // Grey input is coded as RGB with three equal channels. The record's JPGColor, JPGChannels and
    // JPGSubsampling play no part; jpeg_set_defaults picks those settings.
    cinfo.input_components = 3;
    cinfo.in_color_space = p->DIBChannels == 3 && p->DIBColor == IJL_BGR ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, static_cast<int>(p->jquality), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = DibRow(p, cinfo.next_scanline, height);
        if (p->DIBChannels == 1) {
            // Pixel x fills bytes 3x to 3x + 2, so pixel 2 fills 6, 7 and 8. Grey must hold
            // DIBWidth * 3 bytes, which ijlWrite allocates for one-channel input.
            for (std::uint32_t x = 0; x < p->DIBWidth; ++x)
                out->Grey[3 * x] = out->Grey[3 * x + 1] = out->Grey[3 * x + 2] = row[x];
            row = out->Grey;
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return IJL_OK;
}

// Modes without a scale, including the parameter reads, fall through to 1.
unsigned Denominator(IJLIOTYPE mode)
{
    switch (mode) {
    case IJL_JFILE_READONEHALF:
    case IJL_JBUFF_READONEHALF:
        return 2;
    case IJL_JFILE_READONEQUARTER:
    case IJL_JBUFF_READONEQUARTER:
        return 4;
    case IJL_JFILE_READONEEIGHTH:
    case IJL_JBUFF_READONEEIGHTH:
        return 8;
    default:
        return 1;
    }
}

// Depends on the numbering of IJLIOTYPE: file modes must be even and buffer modes odd.
bool IsFileMode(IJLIOTYPE mode)
{
    return mode >= 0 && mode % 2 == 0;
}

} // namespace

extern "C" {

// Must come before the other calls that take a record: they refuse one without the mark written
// here. Every pointer in it becomes null, so callers set their buffers afterwards. The extern "C"
// linkage and default visibility keep the symbol findable by its plain name.
__attribute__((visibility("default"))) IJLERR ijlInit(JPEG_CORE_PROPERTIES* p)
{
    if (p == nullptr) return IJL_INVALID_JPEG_PROPERTIES;
    std::memset(p, 0, sizeof *p);
    p->DIBColor = IJL_BGR;
    p->DIBChannels = 3;
    p->JPGColor = IJL_YCBCR;
    p->JPGChannels = 3;
    p->JPGSubsampling = IJL_411;
    p->jquality = 75;
    std::memcpy(p->jprops, &cMagic, sizeof cMagic);
    return IJL_OK;
}

// Removes only the mark. The picture and JPEG buffers remain the caller's, and a second ijlFree on
// the same record returns IJL_INVALID_JPEG_PROPERTIES.
__attribute__((visibility("default"))) IJLERR ijlFree(JPEG_CORE_PROPERTIES* p)
{
    if (p == nullptr || !Initialised(p)) return IJL_INVALID_JPEG_PROPERTIES;
    std::memset(p->jprops, 0, sizeof(std::uint32_t));
    return IJL_OK;
}

__attribute__((visibility("default"))) IJLERR ijlRead(JPEG_CORE_PROPERTIES* p, IJLIOTYPE mode)
{
    if (p == nullptr || !Initialised(p)) return IJL_INVALID_JPEG_PROPERTIES;
    const bool params = mode == IJL_JFILE_READPARAMS || mode == IJL_JBUFF_READPARAMS;
    // The range test needs the scaled read modes to stay contiguous in the enum, from one half to
    // one eighth.
    const bool whole = mode == IJL_JFILE_READWHOLEIMAGE || mode == IJL_JBUFF_READWHOLEIMAGE ||
                       (mode >= IJL_JFILE_READONEHALF && mode <= IJL_JBUFF_READONEEIGHTH);
    if (!params && !whole) return IJL_INVALID_ENCODER;
    if (IsFileMode(mode)) {
        if (p->JPGFile == nullptr) return IJL_INVALID_FILENAME;
        std::FILE* f = std::fopen(p->JPGFile, "rb");
        if (f == nullptr) return IJL_INVALID_FILENAME;
        // Decode returns a code even after a libjpeg error, so the file is closed on both
        // outcomes.
        const IJLERR r = Decode(p, f, Denominator(mode), params);
        std::fclose(f);
        return r;
    }
    if (p->JPGBytes == nullptr || p->JPGSizeBytes == 0) return IJL_INVALID_JPEG_PROPERTIES;
    return Decode(p, nullptr, Denominator(mode), params);
}

__attribute__((visibility("default"))) IJLERR ijlWrite(JPEG_CORE_PROPERTIES* p, IJLIOTYPE mode)
{
    if (p == nullptr || !Initialised(p)) return IJL_INVALID_JPEG_PROPERTIES;
    if (mode != IJL_JFILE_WRITEWHOLEIMAGE && mode != IJL_JBUFF_WRITEWHOLEIMAGE) return IJL_INVALID_ENCODER;
    if (p->DIBBytes == nullptr || p->DIBWidth == 0 || p->DIBHeight == 0 ||
        (p->DIBChannels != 1 && p->DIBChannels != 3) || p->jquality < 1 || p->jquality > 100)
        return IJL_INVALID_JPEG_PROPERTIES;
    TOutput out;
    if (p->DIBChannels == 1) {
        // Allocated with malloc and passed in, since Encode may not hold locals with destructors
        // across its setjmp.
        out.Grey = static_cast<JSAMPLE*>(std::malloc(static_cast<std::size_t>(p->DIBWidth) * 3));
        if (out.Grey == nullptr) return IJL_MEMORY_ERROR;
    }
    IJLERR r = IJL_OK;
    if (mode == IJL_JFILE_WRITEWHOLEIMAGE) {
        std::FILE* f = p->JPGFile ? std::fopen(p->JPGFile, "wb") : nullptr;
        if (f == nullptr) {
            r = IJL_INVALID_FILENAME;
        } else {
            r = Encode(p, f, &out);
            // Closing flushes buffered output, so a full disk may show up only here. An earlier
            // encoding error keeps its own code.
            if (std::fclose(f) != 0 && r == IJL_OK) r = IJL_FILE_ERROR;
        }
    } else if (p->JPGBytes == nullptr) {
        r = IJL_INVALID_JPEG_PROPERTIES;
    } else {
        r = Encode(p, nullptr, &out);
        if (r == IJL_OK) {
            // JPGSizeBytes is the buffer's capacity on entry and the JPEG's length on success.
            // With a capacity of 1000, a 1200-byte result copies nothing and leaves the field at
            // 1000.
            if (out.Size > p->JPGSizeBytes) {
                r = IJL_BUFFER_TOO_SMALL;
            } else {
                std::memcpy(p->JPGBytes, out.Buffer, out.Size);
                p->JPGSizeBytes = static_cast<std::uint32_t>(out.Size);
            }
        }
    }
    // Reached by every path after the allocation; freeing a null pointer does nothing, so unused
    // members need no test.
    std::free(out.Buffer);
    std::free(out.Grey);
    return r;
}

__attribute__((visibility("default"))) const char* ijlErrorStr(IJLERR code)
{
    switch (code) {
    case IJL_OK:
        return "No error";
    case IJL_INVALID_ENCODER:
        return "Invalid encoder";
    case IJL_MEMORY_ERROR:
        return "Memory error";
    case IJL_INVALID_JPEG_PROPERTIES:
        return "Invalid JPEG properties";
    case IJL_INVALID_FILENAME:
        return "Invalid file name";
    case IJL_ERR_DATA:
        return "Corrupt or unsupported JPEG data";
    case IJL_FILE_ERROR:
        return "File error";
    case IJL_BUFFER_TOO_SMALL:
        return "Buffer too small";
    default:
        return "Unknown error";
    }
}

__attribute__((visibility("default"))) const IJLibVersion* ijlGetLibVersion()
{
    return &cVersion;
}

} // extern "C"
