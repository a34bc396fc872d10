// TLxMBitmap: the frame bitmap used everywhere.
//
// Pixels are 32-bit values, bytes blue, green, red, alpha in memory; rows
// are top-down without filler: pixel (x, y) is Data()[y * Width() + x] and
// BytesPerLine() == Width() * 4. Decoders set alpha to 255.
//
//   TLxMBitmap bmp(1920, 1080);          // all pixels 0
//   bmp.SetSize(w, h);                   // keeps leading values, new ones 0
//   std::uint32_t* row = bmp.ScanLine(y);
//   other.Assign(bmp);                   // or: TLxMBitmap copy(bmp);
#pragma once

#include "lx/graphics/LxBitmapVcl.h"

#include <functional>

class TLxMBitmap : public TLxMBitmapVcl
{
  public:
    using TLxMBitmapVcl::TLxMBitmapVcl;
    TLxMBitmap() = default;
    TLxMBitmap(const TLxMBitmap& ABitmap) : TLxMBitmapVcl(static_cast<const TLxMCustomBitmap&>(ABitmap)) {}
    TLxMBitmap(TLxMBitmap&& ABitmap) noexcept = default;
    TLxMBitmap& operator=(const TLxMBitmap& ABitmap)
    {
        TLxMBitmapVcl::operator=(ABitmap);
        return *this;
    }
    TLxMBitmap& operator=(TLxMBitmap&& ABitmap) noexcept = default;
};

// Makes a picture that was handed on smaller than its source again at the source's
// size (its JPEG decoded again, its decoded frame converted again), for the getters
// that want the whole picture; false when it cannot. Callable from any thread.
using TLxFullPicture = std::function<bool(TLxMBitmap& Out)>;
