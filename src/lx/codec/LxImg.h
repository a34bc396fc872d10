// TLxImageWrapper: JPEG decoding into and encoding from a TLxMBitmap with a
// choice of coder. Preference with lxctAuto: libjpeg (libjpeg.so.62), then
// an IJL-compatible library, then the compiled-in coder, which always exists.
//
//   TLxImageWrapper img;                         // one per thread
//   if (img.LoadFromMemory(jpeg.data(), jpeg.size(), &frame)) ...
//   std::vector<std::uint8_t> out;
//   img.SaveToMemory(out, &frame, 95);
//
// Decoding never throws: it answers false when no picture came out. With
// libjpeg, damaged data after the header yields a picture as far as the data
// reaches (answer true; LibJpegLastMessage() tells what went wrong).
//
// Every coder reads the picture's declared size first and refuses a picture
// past MaxPictureArea() before anything of its size is allocated (a damaged
// picture: IsImgError is set). A decode in progress ends when the flag given
// to SetAbortFlag reads true: libjpeg looks at it between bands of rows, the
// other coders before they start.
#pragma once

#include "lx/graphics/LxBitmap.h"
#include "lx/graphics/LxPictureLimits.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TLxCoderType
{
    lxctAuto,
    lxctStandart,
    lxctLibJpeg,
    lxctIntelJpeg,
    lxctImgDecmp
};

// Name of a coder type as stored in settings ("lxctAuto", ...).
std::string_view CoderTypeName(TLxCoderType Value);

class TLxJpegDecoder;
class TLxJpegEncoder;

// Not thread-safe: each wrapper belongs to one thread.
class TLxImageWrapper
{
  public:
    TLxImageWrapper();
    ~TLxImageWrapper();
    TLxImageWrapper(const TLxImageWrapper&) = delete;
    TLxImageWrapper& operator=(const TLxImageWrapper&) = delete;

    // The wrapper's own picture, target and source when none is given.
    TLxMBitmap& Bitmap() { return *FBitmap; }

    TLxCoderType CoderType() const { return FCoderType; }
    // Chooses the coders for loading and saving (libraries are looked for
    // once per process; later arrivals are not noticed).
    void SetCoderType(TLxCoderType Value);
    TLxCoderType CurCoderTypeL() const { return FCurCoderTypeL; }
    TLxCoderType CurCoderTypeS() const { return FCurCoderTypeS; }

    // Decodes the JPEG in Data[0, Size) (a memory stream) into ABitmap, or
    // into Bitmap() when ABitmap is null.
    bool LoadFromMemory(const std::uint8_t* Data, std::size_t Size, TLxMBitmap* ABitmap = nullptr);
    // Decodes the JPEG that starts at the stream's position; Size < 1 means
    // to the end of the stream.
    bool LoadFromStream(std::istream& Stream, std::int64_t Size, TLxMBitmap* ABitmap = nullptr);
    bool LoadFromFile(const std::string& SrcFile, TLxMBitmap* ABitmap = nullptr);

    // Encodes Bmp (Bitmap() when null) at Quality 1..100. SaveToMemory
    // appends to Out. The IJL coder throws std::runtime_error on write failures.
    bool SaveToMemory(std::vector<std::uint8_t>& Out, const TLxMBitmap* Bmp, int Quality);
    bool SaveToStream(std::ostream& Stream, const TLxMBitmap* Bmp, int Quality);
    bool SaveToFile(const std::string& DstFile, const TLxMBitmap* Bmp, int Quality);

    // Largest picture area in pixels; 0 (the start value): LxMaxPictureArea().
    std::uint64_t MaxPictureArea() const { return FLimits.MaxArea; }
    void SetMaxPictureArea(std::uint64_t Pixels) { FLimits.MaxArea = Pixels; }
    // The smallest picture the caller needs (0 x 0: full size); libjpeg then decodes
    // at 1/2, 1/4 or 1/8 when that still covers it. LastScaleDenom: the reduction
    // of the last decode.
    void SetMinPictureSize(int Width, int Height)
    {
        FLimits.MinWidth = Width;
        FLimits.MinHeight = Height;
    }
    int LastScaleDenom() const { return FLastScaleDenom; }
    // The caller's flag that ends a running decode (null: none); it must outlive
    // the decodes that use it.
    void SetAbortFlag(const std::atomic<bool>* Flag) { FLimits.Abort = Flag; }
    // How the last decode ended.
    TLxDecodeStatus LastStatus() const { return FLastStatus; }

    static bool IsLibJpegAvailable();
    static bool IsIntelJpegAvailable();
    static bool IsImgDecmpAvailable() { return false; }

    // Set when a decode failed in the coders that report so (compiled-in
    // coder; IJL decoding from a non-memory stream) and, with every coder,
    // when a picture was refused for its size. The reader clears it.
    bool IsImgError = false;

  private:
    bool LoadStandard(const std::uint8_t* Data, std::size_t Size, TLxMBitmap& Target);
    bool LoadIntel(const std::uint8_t* Data, std::size_t Size, TLxMBitmap& Target);
    bool LoadLibJpeg(const std::uint8_t* Data, std::size_t Size, std::istream* Stream, TLxMBitmap& Target);
    // Notes how a decode ended; a refused size counts as a damaged picture.
    bool Finish(bool Ok, TLxDecodeStatus Status);

    std::unique_ptr<TLxMBitmap> FBitmap;
    TLxCoderType FCoderType = TLxCoderType::lxctAuto;
    TLxCoderType FCurCoderTypeL = TLxCoderType::lxctStandart;
    TLxCoderType FCurCoderTypeS = TLxCoderType::lxctStandart;
    // libjpeg decompressor and compressor, kept between pictures.
    std::unique_ptr<TLxJpegDecoder> FDecoder;
    std::unique_ptr<TLxJpegEncoder> FEncoder;
    TLxPictureLimits FLimits;
    TLxDecodeStatus FLastStatus = TLxDecodeStatus::lxdsFailed;
    int FLastScaleDenom = 1;
};
