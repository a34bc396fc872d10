// Reading and writing JPEG through the bound libjpeg: the error manager,
// the source manager that ends a dry stream with an end-of-image marker,
// and the destination manager. The compressor is kept between pictures; the
// decompressor is made anew for each, so that no table of an earlier picture
// decodes a later one.
#pragma once

#include "lx/codec/Lx_libJPEG.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/graphics/LxPictureLimits.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

// Error manager: fatal errors jump back to the running read or write.
struct TLxJpegErrorMgr
{
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

// Source manager over a memory block (handed over whole) or an input stream
// (read 4096 bytes at a time).
struct TLxJpegSourceMgr
{
    jpeg_source_mgr Pub;
    std::istream* Stream = nullptr;
    JOCTET Buffer[4096];
};

// Destination manager: a 4096-byte buffer emptied into a byte vector or an
// output stream.
struct TLxJpegDestMgr
{
    jpeg_destination_mgr Pub;
    std::vector<std::uint8_t>* Out = nullptr;
    std::ostream* Stream = nullptr;
    bool Failed = false;
    JOCTET Buffer[4096];
};

// One decompressor; not thread-safe.
class TLxJpegDecoder
{
  public:
    TLxJpegDecoder();
    ~TLxJpegDecoder();
    TLxJpegDecoder(const TLxJpegDecoder&) = delete;
    TLxJpegDecoder& operator=(const TLxJpegDecoder&) = delete;

    // ReadJpegLibJpeg. False when libjpeg is unavailable or no picture came
    // out (not a JPEG, no frame header, unsupported colour space, a size past
    // Limits, aborted). The header's size is checked against Limits before the
    // bitmap is touched; the abort flag is looked at between bands of rows. A
    // fatal error among the rows ends the picture early and still answers
    // true: the rows not reached keep their earlier content.
    bool ReadMemory(const std::uint8_t* Data, std::size_t Size, TLxMBitmap& Bitmap, bool Accurate = false,
                    const TLxPictureLimits& Limits = {});
    bool ReadStream(std::istream& Stream, TLxMBitmap& Bitmap, bool Accurate = false,
                    const TLxPictureLimits& Limits = {});
    // How the last read ended.
    TLxDecodeStatus Status() const { return FStatus; }
    // The reduction of the last read (1: full size; see TLxPictureLimits::MinWidth).
    int ScaleDenom() const { return FScaleDenom; }

    // Rows decoded between two looks at the abort flag.
    static constexpr JDIMENSION cAbortBandRows = 16;

  private:
    bool Create();
    void Destroy();
    bool Decode(TLxMBitmap& Bitmap, bool Accurate, const TLxPictureLimits& Limits);

    jpeg_decompress_struct FInfo{};
    TLxJpegErrorMgr FError{};
    TLxJpegSourceMgr FSource{};
    bool FCreated = false;
    unsigned FGeneration = 0;
    TLxDecodeStatus FStatus = TLxDecodeStatus::lxdsFailed;
    int FScaleDenom = 1;
    std::vector<JSAMPROW> FRows;
    std::vector<JSAMPLE> FRowBuffer; // RGB rows where BGRA output is missing
};

// One compressor; not thread-safe.
class TLxJpegEncoder
{
  public:
    TLxJpegEncoder();
    ~TLxJpegEncoder();
    TLxJpegEncoder(const TLxJpegEncoder&) = delete;
    TLxJpegEncoder& operator=(const TLxJpegEncoder&) = delete;

    // WriteJpegLibJpeg: appends the JPEG to Out / writes it to Stream. False
    // when libjpeg is unavailable, the bitmap is empty or libjpeg failed.
    bool WriteMemory(const TLxMCustomBitmap& Bitmap, std::vector<std::uint8_t>& Out, int Quality);
    bool WriteStream(const TLxMCustomBitmap& Bitmap, std::ostream& Stream, int Quality);

  private:
    bool Create();
    void Destroy();
    bool Encode(const TLxMCustomBitmap& Bitmap, int Quality);

    jpeg_compress_struct FInfo{};
    TLxJpegErrorMgr FError{};
    TLxJpegDestMgr FDest{};
    bool FCreated = false;
    unsigned FGeneration = 0;
    std::vector<JSAMPLE> FRowBuffer;
};
