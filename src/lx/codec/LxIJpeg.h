// JPEG reading and writing through the bound IJL-compatible library, into and
// from toolkit bitmaps of 8 (grey) or 24 (BGR) bits per pixel.
#pragma once

#include "lx/codec/Lx_IJL.h"
#include "lx/graphics/LxPictureLimits.h"
#include "lx/platform/LxToolkitBitmap.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The toolkit's stream write error.
class EWriteError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// Decodes Size bytes at Bytes into Bitmap. Scale 0 is full size, 1, 2 and 3
// are one half, one quarter and one eighth. With SetFormat the bitmap gets
// 8 bits per pixel for a grey JPEG and 24 for a colour one; JPEGs with other
// channel counts fail. A JPEG whose declared size is past Limits fails before
// the bitmap is touched; the library decodes a picture in one call, so the
// abort flag is looked at only before it starts. Status (when given) tells how
// it ended. Never throws.
bool ReadJpegIntel(TBitmap& Bitmap, const std::uint8_t* Bytes, std::size_t Size, int Scale = 0,
                   bool SetFormat = true, const TLxPictureLimits& Limits = {},
                   TLxDecodeStatus* Status = nullptr);

// Appends the JPEG of an 8- or 24-bit bitmap to Out. Throws EWriteError
// ("Error: Cannot save with PixelFormat" for other formats, "Error writing
// JPEG to stream" when the library fails).
void WriteJpegIntel(const TBitmap& Bitmap, std::vector<std::uint8_t>& Out, int Quality);

// The same into a file ("Cannot save bitmap as JPEG with specified
// PixelFormat", "Error writing JPEG to file").
void WriteJpegIntelFile(const TBitmap& Bitmap, const std::string& FileName, int Quality);
