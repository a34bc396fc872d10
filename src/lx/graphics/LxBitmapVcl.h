// Frame bitmap with the exchange to and from the toolkit bitmap, for
// decoders that produce toolkit pictures and for painting.
#pragma once

#include "lx/graphics/LxCustomBitmap.h"

class TLxMBitmapVcl : public TLxMCustomBitmap
{
  public:
    TLxMBitmapVcl() = default;
    TLxMBitmapVcl(int AWidth, int AHeight) : TLxMCustomBitmap(AWidth, AHeight) {}
    TLxMBitmapVcl(const TLxMCustomBitmap& ABitmap) : TLxMCustomBitmap(ABitmap) {}
    TLxMBitmapVcl(const TLxMBitmapVcl& ABitmap) : TLxMCustomBitmap(ABitmap) {}
    TLxMBitmapVcl(TLxMBitmapVcl&& ABitmap) noexcept = default;
    explicit TLxMBitmapVcl(const TBitmap& ABitmap);
    TLxMBitmapVcl& operator=(const TLxMBitmapVcl& ABitmap)
    {
        TLxMCustomBitmap::operator=(ABitmap);
        return *this;
    }
    TLxMBitmapVcl& operator=(TLxMBitmapVcl&& ABitmap) noexcept = default;

    void AssignTo(TBitmap& Dest) override;
    using TLxMCustomBitmap::Assign;
    void Assign(const TBitmap& Source) { AssignGraphic(Source, false, false); }
    void AssignBitmap(const TBitmap& Source, bool Invert, bool InvertColor) override;
    // The cached 24-bit toolkit copy, refreshed when the pixels changed; it
    // stays owned by this bitmap.
    TBitmap* GetBitmap() override;
    void UpdateData() override;
    void UpdateBitmap() override;

    void AssignGraphic(const TBitmap& Source, bool Invert, bool InvertColor);

    using TLxMCustomBitmap::Draw;
    using TLxMCustomBitmap::StretchDraw;
    void Draw(int X, int Y, const TBitmap& ABitmap, bool IsTransparentColor = false,
              std::uint32_t IgnoreColor = 0);
    void StretchDraw(const TRect& ARect, const TBitmap& ABitmap, bool IsTransparentColor = false,
                     std::uint32_t IgnoreColor = 0);
};
