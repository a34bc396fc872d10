/*
 * Converts between 32-bit frame pixels and toolkit bitmaps in both directions. AssignTo packs the
 * pixels into a 24-bit toolkit picture, dropping alpha, and AssignBitmap widens toolkit rows back
 * into pixels. GetBitmap keeps one cached toolkit copy and repacks it only when ModifiedData says
 * the pixels changed, while UpdateData pulls that copy back into the pixels. Drawing from a
 * toolkit picture first converts it to a temporary frame bitmap and leaves the rest to the base
 * class.
 */
#include "lx/graphics/LxBitmapVcl.h"

#include <cstring>

TLxMBitmapVcl::TLxMBitmapVcl(const TBitmap& ABitmap)
{
    AssignBitmap(ABitmap, false, false);
}

void TLxMBitmapVcl::AssignTo(TBitmap& Dest)
{
    if (Dest.Width() != FWidth || Dest.Height() != FHeight) Dest.SetSize(FWidth, FHeight);
    Dest.SetPixelFormat(TPixelFormat::pf24bit);
    TBitmapCanvasLock lock(Dest);
    for (int y = 0; y < FHeight; ++y) {
        const std::uint32_t* s = ScanLine(y);
        std::uint8_t* d = Dest.ScanLine(y);
        for (int x = 0; x < FWidth; ++x) {
            *d++ = static_cast<std::uint8_t>(s[x]);
            *d++ = static_cast<std::uint8_t>(s[x] >> 8);
            *d++ = static_cast<std::uint8_t>(s[x] >> 16);
        }
    }
}

void TLxMBitmapVcl::AssignBitmap(const TBitmap& Source, bool Invert, bool /*InvertColor: unused*/)
{
    SetSize(Source.Width(), Source.Height());
    // Set here because SetSize returns early, without raising the flag, when the size stays the
    // same.
    ModifiedData = true;
    TBitmapCanvasLock lock(Source);
    const int h = FHeight;
    for (int y = 0; y < h; ++y) {
        std::uint32_t* d = ScanLine(y);
        switch (Source.PixelFormat()) {
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit: {
            const std::uint8_t* s = Source.ScanLine(Invert ? h - 1 - y : y);
            for (int x = 0; x < FWidth; ++x, s += 3)
                d[x] = LxPixel(s[0], s[1], s[2]);
            break;
        }
        case TPixelFormat::pf32bit:
            std::memcpy(d, Source.ScanLine(y), static_cast<std::size_t>(FBytesPerLine));
            break;
        case TPixelFormat::pf8bit: {
            const std::uint8_t* s = Source.ScanLine(Invert ? h - 1 - y : y);
            for (int x = 0; x < FWidth; ++x)
                d[x] = LxPixel(s[x], s[x], s[x]);
            break;
        }
        }
    }
}

TBitmap* TLxMBitmapVcl::GetBitmap()
{
    if (!FBitmap) {
        FBitmap = std::make_unique<TBitmap>(0, 0, TPixelFormat::pf24bit);
        // A fresh copy is 0 by 0, so the flag is forced to make the next step size and fill it.
        ModifiedData = true;
    }
    if (ModifiedData) AssignTo(*FBitmap);
    Modified = false;
    ModifiedData = false;
    return FBitmap.get();
}

void TLxMBitmapVcl::UpdateData()
{
    if (!FBitmap) return;
    AssignBitmap(*FBitmap, false, false);
    // Cleared after AssignBitmap, which raises ModifiedData itself; otherwise the next GetBitmap
    // would repack unchanged pixels.
    Modified = false;
    ModifiedData = false;
}

void TLxMBitmapVcl::UpdateBitmap()
{
    GetBitmap();
}

void TLxMBitmapVcl::AssignGraphic(const TBitmap& Source, bool Invert, bool InvertColor)
{
    AssignBitmap(Source, Invert, InvertColor);
}

void TLxMBitmapVcl::Draw(int X, int Y, const TBitmap& ABitmap, bool IsTransparentColor,
                         std::uint32_t IgnoreColor)
{
    TLxMBitmapVcl tmp(ABitmap);
    TLxMCustomBitmap::Draw(X, Y, tmp, IsTransparentColor, IgnoreColor);
}

void TLxMBitmapVcl::StretchDraw(const TRect& ARect, const TBitmap& ABitmap, bool IsTransparentColor,
                                std::uint32_t IgnoreColor)
{
    TLxMBitmapVcl tmp(ABitmap);
    TLxMCustomBitmap::StretchDraw(ARect, tmp, IsTransparentColor, IgnoreColor);
}
