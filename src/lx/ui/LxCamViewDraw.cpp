// TLxCamView: one view update, the software back-end and the overlays.
#include "lx/ui/LxCamView.h"

#include "lx/source/LxMediaSource.h"
#include "lx/ui/LxCanvas.h"
#include "lx/ui/LxViewBackend.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The frame bitmap's memory seen as a picture, without copying: BGRA in memory is
// 0xAARRGGBB per 32-bit pixel, which RGB32 reads with alpha ignored.
QImage WrapBitmap(const TLxMBitmap& bmp)
{
    // The image only points at the bitmap's pixels, so it must not outlive the bitmap or a change
    // of its buffer. The stride is passed on because rows may be longer than four bytes times the
    // width.
    return QImage(reinterpret_cast<const uchar*>(bmp.Data()), bmp.Width(), bmp.Height(), bmp.BytesPerLine(),
                  QImage::Format_RGB32);
}

void FillIfVisible(QPainter& p, const QRect& r, TColor color)
{
    // isValid() is false for a width or height of zero or less, so callers may pass strips that
    // came out empty. With clNone the pixels already there stay as they are.
    if (color != clNone && r.isValid())
        p.fillRect(r, ToQColor(color));
}

// A one-line text with an ellipsis when it does not fit.
void DrawOneLine(QPainter& p, const QRect& r, const QString& text, int flags)
{
    const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, std::max(r.width(), 0));
    p.drawText(r, flags | Qt::TextSingleLine, shown);
}

} // namespace

// The lock is held for the whole update, handlers included, so the frame and the back-end can't be
// exchanged halfway by code that takes the same lock. An owner-draw handler replaces everything
// else, but the pending flags are still cleared.
void TLxCamView::DrawView(QPainter& p, int OffX, int OffY)
{
    std::lock_guard lock(FCriticalSection);
    ++FPaintCount;
    if (OnOwnerDraw) {
        OnOwnerDraw(this);
        RepaintBG = false;
        isViewerImage = 0;
        return;
    }
    // This exit leaves RepaintBG and isViewerImage untouched, so the request stays pending for a
    // later update.
    if (IsMultiView || Locked())
        return;
    bool canDrawFrame = true;
    if (isImage) {
        p.save();
        p.setFont(font());
        // Must come before the back-end is tried: the result decides whether the back-end may draw
        // at all. If the frame is refused, the update takes the software path, which then draws
        // margins and overlays without the picture.
        DrawInit(p, OffX, OffY, canDrawFrame);
        p.restore();
    }
    // A back-end draws the whole control on its own surface over the view.
    if (FBackend && canDrawFrame && OffX == 0 && OffY == 0 && DrawBackendFrame())
        return;
    // Also reached when the back-end has just failed, so the same update still produces a software
    // picture.
    p.save();
    // The translation carries the offset, which is why PaintLayers passes 0, 0 to the drawing
    // routines; passing it again would shift them twice.
    p.translate(OffX, OffY);
    PaintLayers(p, canDrawFrame);
    p.restore();
    RepaintBG = false;
    isViewerImage = 0;
}

// The picture or background goes first and the overlays after it, because both fill areas that the
// overlays lie on.
void TLxCamView::PaintLayers(QPainter& p, bool CanDrawFrame)
{
    p.save();
    p.setFont(font());
    if (isImage)
        DrawSoftware(p, 0, 0, CanDrawFrame);
    else
        DrawBGToSoftware(p, 0, 0);
    DrawInfoSoftware(p, 0, 0);
    p.restore();
}

void TLxCamView::DrawInit(QPainter& p, int OffX, int OffY, bool& CanDrawPaint)
{
    // Starts as true, so a view without paint handlers draws its frame.
    CanDrawPaint = true;
    if (OnPaint || OnMultiPaint) {
        TCanvas canvas(p);
        TBitmap* frame = FLastFrame.GetBitmap();
        if (OnPaint)
            OnPaint(this, frame, &canvas, CanDrawPaint);
        if (OnMultiPaint)
            OnMultiPaint(this, frame, &canvas, OffX, OffY, CanDrawPaint);
    }
    // isViewerImage is zeroed at the end of a finished update, so repaints with no new image since
    // then are not counted as frames.
    if (isViewerImage.load() > 0)
        UpdateFPS(1, _FPS);
}

void TLxCamView::DrawSoftware(QPainter& p, int OffX, int OffY, bool CanDrawPaint)
{
    const QRect client = ClientRect().translated(OffX, OffY);
    // The picture is placed in unshifted client coordinates and then moved by the same offset as
    // the client area, so the two stay comparable below.
    const QRect r = PictureRect(FViewMode.load(), ClientRect(), OldImageWidth, OldImageHeight).translated(OffX, OffY);
    // When this fails, the picture area is left as it was, but the margins are still filled.
    if ((NewFrame || FRememberLastFrame) && CanDrawPaint) {
        if (FLastFrame.IsEmpty()) {
            FillIfVisible(p, r, FColor);
        } else if (FLastFrame.Width() == r.width() && FLastFrame.Height() == r.height()) {
            // Equal sizes are copied pixel for pixel; only the other branch pays for smooth
            // scaling.
            p.drawImage(r.topLeft(), WrapBitmap(FLastFrame));
        } else {
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(r, WrapBitmap(FLastFrame));
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        }
    }
    if (r == client)
        return;
    // Only the margins between the picture and the client area.
    const int cTop = client.y();
    const int cBottom = client.y() + client.height();
    const int cLeft = client.x();
    const int cRight = client.x() + client.width();
    // Clamping keeps the strips inside the client area even if the picture is larger. For a
    // 640x480 client at 0,0 and a picture of 640x360 at 0,60, top is 60 and bottom 420, giving two
    // strips 60 high; left is 0 and right 640, so the side strips are empty and skipped.
    const int top = std::clamp(r.y(), cTop, cBottom);
    const int bottom = std::clamp(r.y() + r.height(), cTop, cBottom);
    FillIfVisible(p, QRect(cLeft, cTop, client.width(), top - cTop), FColor);
    FillIfVisible(p, QRect(cLeft, bottom, client.width(), cBottom - bottom), FColor);
    const int left = std::clamp(r.x(), cLeft, cRight);
    const int right = std::clamp(r.x() + r.width(), cLeft, cRight);
    // The side strips run only from top to bottom of the picture, so no margin pixel is filled
    // twice.
    FillIfVisible(p, QRect(cLeft, top, left - cLeft, bottom - top), FColor);
    FillIfVisible(p, QRect(right, top, cRight - right, bottom - top), FColor);
}

void TLxCamView::DrawBGToSoftware(QPainter& p, int OffX, int OffY)
{
    const QRect client = ClientRect().translated(OffX, OffY);
    FillIfVisible(p, client, FColor);
    // Measures with the painter's current font, so the caller has to set it first.
    const QFontMetrics fm(p.font());
    QString text = LocalizedText(FLanguage, lxtxtNoVideo);
    if (fm.horizontalAdvance(text) > client.width())
        text = fm.elidedText(text, Qt::ElideRight, std::max(client.width(), 0));
    const int tw = fm.horizontalAdvance(text);
    const int th = fm.height();
    const int left = client.x() + (client.width() - tw) / 2;
    const int top = client.y() + (client.height() - th) / 2;
    p.setPen(ToQColor(FFontColor));
    // Drawing at a point places the baseline there, not the top edge, hence the added ascent.
    p.drawText(QPoint(left, top + fm.ascent()), text);
    if (FStatusText.isEmpty())
        return;
    // The status line goes under "No Video", centred, one line, cut with an ellipsis.
    const int margin = 8;
    const QString status =
        fm.elidedText(FStatusText, Qt::ElideRight, std::max(client.width() - 2 * margin, 0));
    const int sw = fm.horizontalAdvance(status);
    // Leaves half a line of space between the texts. With a client 200 high and a line height of
    // 16, "No Video" starts at 92 and the status line at 92 + 16 + 8 = 116.
    p.drawText(QPoint(client.x() + (client.width() - sw) / 2, top + th + th / 2 + fm.ascent()), status);
}

// Later calls paint over earlier ones, so the full-screen button ends up on top.
void TLxCamView::DrawInfoSoftware(QPainter& p, int OffX, int OffY)
{
    DrawSearchPanel(p, OffX, OffY);
    DrawFrameLine(p, OffX, OffY);
    DrawCaptionBar(p, OffX, OffY);
    DrawFullScreenButton(p, OffX, OffY);
}

// ---------------------------------------------------------------------------
// Overlays

TColor TLxCamView::ViewLineColor() const
{
    // Focus wins over hover, and hover over the caption colour. A line colour of clNone falls
    // through to the next choice; if the caption colour is clNone too, DrawFrameLine draws
    // nothing.
    if (FIsInFocus && FCanFocus && FFocusLineColor != clNone)
        return FFocusLineColor;
    if (FHover && FCanFocus && FHoverLineColor != clNone)
        return FHoverLineColor;
    return FCaptionColor;
}

void TLxCamView::DrawFrameLine(QPainter& p, int OffX, int OffY)
{
    const TColor color = ViewLineColor();
    if (!FShowFrameRect || color == clNone)
        return;
    const QRect c = ClientRect().translated(OffX, OffY);
    if (c.width() <= 0 || c.height() <= 0)
        return;
    const int l = c.x();
    const int t = c.y();
    // The last pixel inside the area: at x 0 and width 100 the right line is at 99. Without the
    // subtraction it would fall outside the client area.
    const int r = c.x() + c.width() - 1;
    const int b = c.y() + c.height() - 1;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Width 0 is a cosmetic pen, one pixel wide under any painter transform.
    p.setPen(QPen(ToQColor(color), 0));
    const QPoint pts[] = {{l, t}, {r, t}, {r, b}, {l, b}, {l, t}};
    p.drawPolyline(pts, 5);
    p.restore();
}

QString TLxCamView::CaptionText() const
{
    return ComposeCaptionText(QString::fromStdString(FTitle), FCaptionParts, CaptionSource(), FLanguage,
                              QDateTime::currentDateTime());
}

void TLxCamView::DrawCaptionBar(QPainter& p, int OffX, int OffY)
{
    if (!FShowCaption)
        return;
    // The bar is the space above the client area, so its height is the client's top edge; at zero
    // the fill is skipped.
    const QRect bar(OffX, OffY, width(), ClientRect().y());
    FillIfVisible(p, bar, FCaptionColor);
    const QString text = CaptionText();
    if (text.isEmpty())
        return;
    p.save();
    p.setFont(FCaptionFont);
    p.setPen(ToQColor(FCaptionFontColor));
    const QRect tr(QPoint(OffX + 5, OffY + 4), QPoint(bar.right(), bar.bottom()));
    DrawOneLine(p, tr, text, Qt::AlignLeft | Qt::AlignVCenter);
    p.restore();
}

TLxSearchPanelLayout TLxCamView::SearchPanelLayout() const
{
    if (!FPnlCameraSearch)
        return {};
    // The layout is measured with font() and with the text for the current abort state.
    // DrawSearchPanel has to use the same font and text, or they won't fit the rectangles.
    const bool aborting = SourceAborting();
    const QFontMetrics fm(font());
    const QString text = aborting ? LocalizedText(FLanguage, lxtxtAborting) : FTxtCameraSearch;
    const QString abort = LocalizedText(FLanguage, lxtxtAbort);
    TLxSearchPanelInput in;
    in.Client = ClientRect();
    in.Border = FShowFrameRect ? 1 : 0;
    in.Text = QSize(fm.horizontalAdvance(text), fm.height());
    in.ButtonText = QSize(fm.horizontalAdvance(abort), fm.height());
    in.Icon = FIconStyle == TLxMIconStyle::lxisClassic ? cLxClassicIconSize : cLxModernIconSize;
    in.Aborting = aborting;
    return LayoutSearchPanel(in);
}

void TLxCamView::DrawSearchPanel(QPainter& p, int OffX, int OffY)
{
    if (!FPnlCameraSearch || FDestroying)
        return;
    const TLxSearchPanelLayout l = SearchPanelLayout();
    // Stored without the offset, so it stays in view coordinates when SearchPicture draws with a
    // negative one. It is set before the visibility check so that an old rectangle isn't kept.
    FBtnAbortRect = l.ButtonRect;
    if (!l.Visible || l.Panel.isEmpty())
        return;
    const bool classic = FIconStyle == TLxMIconStyle::lxisClassic;
    const TColor panelColor =
        FSearchPanelColor != clNone ? FSearchPanelColor : (classic ? clInfoBk : cLxModernPanelColor);
    const TColor textColor =
        FSearchPanelTextColor != clNone ? FSearchPanelTextColor : (classic ? clInfoText : cLxModernPanelTextColor);
    const QPoint off(OffX, OffY);

    p.save();
    p.setFont(font());
    p.fillRect(l.Panel.translated(off), ToQColor(panelColor));
    if (!l.ButtonRect.isNull()) {
        // Pressed takes priority over hot.
        const TColor face = FbtnAbortClick ? clBtnShadow : (FbtnAbortHot ? clBtnHighlight : clBtnFace);
        const QRect b = l.ButtonRect.translated(off);
        p.fillRect(b, ToQColor(face));
        p.setPen(QPen(ToQColor(classic ? clBtnShadow : face), 0));
        p.setBrush(Qt::NoBrush);
        // A one-pixel outline covers one pixel more than the rectangle's size, so it is shrunk by
        // one to stay on the button face.
        p.drawRect(b.adjusted(0, 0, -1, -1));
        if (l.DrawButtonText) {
            p.setPen(ToQColor(clBtnText));
            const QString abort = LocalizedText(FLanguage, lxtxtAbort);
            p.drawText(QRect(b.x() + 10, b.y() + 10, b.width() - 10, b.height() - 10),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, abort);
        }
    }
    if (l.DrawText) {
        p.setPen(ToQColor(textColor));
        const QString text = SourceAborting() ? LocalizedText(FLanguage, lxtxtAborting) : FTxtCameraSearch;
        const QRect tr = l.TextRect.translated(off);
        p.setClipRect(tr, Qt::IntersectClip);
        p.drawText(tr, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        // Without this the icon would be clipped to the text rectangle.
        p.setClipping(false);
    }
    if (l.DrawIcon) {
        const TLxViewPictures& pics = TLxViewPictures::Instance();
        const QPoint at = l.IconRect.topLeft() + off;
        if (classic) {
            p.drawImage(at, pics.Picture(LastIcoFrame));
        } else {
            // Frame 0 is the base, and the current animation frame is laid over it.
            p.drawImage(at, pics.Picture(TLxViewPictures::ModernFrameName(0)));
            p.drawImage(at, pics.Picture(LastAniFrame2));
        }
    }
    p.restore();
}

void TLxCamView::DrawFullScreenButton(QPainter& p, int OffX, int OffY)
{
    if (!FFullScreenVisible)
        return;
    const int dpi = Dpi();
    auto S = [dpi](int n) { return ScaleToDpi(n, dpi); };
    // Kept in view coordinates; only the copy used for drawing is shifted.
    FFSBtnRect = FullScreenButtonRect();
    const QRect b = FFSBtnRect.translated(OffX, OffY);
    const QColor color = ScaleLightness(ToQColor(FColor), FFSBtnHot ? 1.3 : 1.2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(color, FFSBtnHot ? S(5) : S(4), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    const int l = b.x();
    const int t = b.y();
    const int r = b.x() + b.width();
    const int btm = b.y() + b.height();
    if (!FIsFullScreenCopy) {
        // Four corner marks.
        const int lx = static_cast<int>(std::nearbyint(b.width() / 2.0 - S(5)));
        const int ly = static_cast<int>(std::nearbyint(b.height() / 2.0 - S(5)));
        p.drawLine(l, t, l + lx, t);
        p.drawLine(l, t, l, t + ly);
        p.drawLine(r, t, r - lx, t);
        p.drawLine(r, t, r, t + ly);
        p.drawLine(l, btm, l + lx, btm);
        p.drawLine(l, btm, l, btm - ly);
        p.drawLine(r, btm, r - lx, btm);
        p.drawLine(r, btm, r, btm - ly);
    } else {
        // Four inward marks around the centre.
        const int cx = b.x() + b.width() / 2;
        const int cy = b.y() + b.height() / 2;
        // Each pair of lines meets in a corner near the centre. For a 40x40 button at 0,0 with
        // S(5) equal to 5, the upper left pair meets at 15,15 and the lower right pair at 25,25.
        p.drawLine(cx - S(5), t, cx - S(5), cy - S(5));
        p.drawLine(cx + S(5), t, cx + S(5), cy - S(5));
        p.drawLine(cx - S(5), btm, cx - S(5), cy + S(5));
        p.drawLine(cx + S(5), btm, cx + S(5), cy + S(5));
        p.drawLine(l, cy - S(5), cx - S(5), cy - S(5));
        p.drawLine(l, cy + S(5), cx - S(5), cy + S(5));
        p.drawLine(r, cy - S(5), cx + S(5), cy - S(5));
        p.drawLine(r, cy + S(5), cx + S(5), cy + S(5));
    }
    p.restore();
}
