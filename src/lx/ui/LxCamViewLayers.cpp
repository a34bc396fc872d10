// TLxCamView: the layers that the drawing back-ends put on their surfaces, drawn by
// the same routines as the software back-end, and the choice of back-end.
#include "lx/ui/LxCamView.h"

#include "lx/ui/LxViewBackend.h"

#include <QMetaObject>
#include <QPainter>

#include <mutex>

std::string TLxCamView::BackendDescription() const
{
    // Keeps the back-end from being dropped or replaced while it is asked for its description.
    std::lock_guard lock(FCriticalSection);
    return FBackend ? FBackend->Description() : std::string("software");
}

// Takes no lock itself. Frame points at the live FLastFrame, not a copy, so the result is good
// only while the caller keeps that frame from changing.
TLxCamView::TLayers TLxCamView::Layers() const
{
    TLayers l;
    l.Size = size();
    l.Client = ClientRect();
    l.Picture = PictureRect(FViewMode.load(), l.Client, OldImageWidth, OldImageHeight);
    l.IsImage = isImage;
    // The same condition as in DrawSoftware, plus a frame that isn't empty. A paint handler's
    // refusal isn't seen here; DrawView handles it by not using the back-end.
    l.DrawPicture = isImage && (NewFrame || FRememberLastFrame) && !FLastFrame.IsEmpty();
    l.Frame = &FLastFrame;
    l.Color = FColor;
    // clNone also stands for a frame line that is switched off, so one field carries both.
    l.LineColor = FShowFrameRect ? ViewLineColor() : clNone;
    return l;
}

QImage TLxCamView::TextPicture()
{
    const QRect client = ClientRect();
    QImage img(client.size(), QImage::Format_RGB32);
    img.fill(ToQColor(FColor));
    QPainter p(&img);
    p.setFont(font());
    // The negative offset moves the client's corner to the image's 0,0: with a client at y 24, the
    // text is drawn 24 higher.
    DrawBGToSoftware(p, -client.x(), -client.y());
    return img;
}

QImage TLxCamView::CaptionPicture(QRect& at)
{
    at = CaptionRect();
    if (at.isEmpty()) return {};
    QImage img(at.size(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, and DrawCaptionBar fills nothing when the caption colour
    // is clNone.
    img.fill(Qt::black);
    QPainter p(&img);
    p.setFont(font());
    DrawCaptionBar(p, 0, 0);
    return img;
}

QImage TLxCamView::SearchPicture(QRect& at)
{
    // Cleared first, so a null picture comes with an empty rectangle.
    at = {};
    if (!FPnlCameraSearch || FDestroying) return {};
    const TLxSearchPanelLayout l = SearchPanelLayout();
    if (!l.Visible || l.Panel.isEmpty()) return {};
    at = l.Panel;
    QImage img(at.size(), QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    DrawSearchPanel(p, -at.x(), -at.y());
    return img;
}

QImage TLxCamView::FullScreenButtonPicture(QRect& at)
{
    at = {};
    if (!FFullScreenVisible) return {};
    // The pen reaches past the button's rectangle by half its width.
    const int pen = ScaleToDpi(5, Dpi());
    // With a pen of 5, a 40-wide button needs 40 + 5 + 5 + 1 = 51 pixels, less whatever the view's
    // edge cuts off.
    at = FullScreenButtonRect().adjusted(-pen, -pen, pen + 1, pen + 1).intersected(rect());
    if (at.isEmpty()) return {};
    // Needs alpha, since only the marks are drawn and the rest must stay transparent.
    QImage img(at.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    DrawFullScreenButton(p, -at.x(), -at.y());
    return img;
}

// Needs a non-null FBackend and the lock held, as in both callers. False means that the back-end
// is gone and software has to draw.
bool TLxCamView::DrawBackendFrame()
{
    if (!FBackend->DrawFrame(*this)) {
        // Dropped at once; the next back-end starts from the event loop, not from
        // inside a paint.
        const TLxMRenderMode failed = FCurRenderMode;
        // Only modes listed after the failed one are tried, so failures can't go round in circles.
        // If B fails in the order A, B, C, only C is left; if C fails, the list is empty and
        // software stays.
        std::vector<TLxMRenderMode> next;
        bool after = false;
        for (TLxMRenderMode m : ViewBackendOrder(TLxMRenderMode::lxmrmAuto)) {
            if (after) next.push_back(m);
            after = after || m == failed;
        }
        // Logged before the shutdown, because the error text comes from the back-end itself.
        ViewBackendLog(std::string("view: ") + ViewBackendName(failed) + " drawing failed (" +
                       FBackend->Error() + "); using " +
                       (next.empty() ? "software" : ViewBackendName(next.front())));
        ShutdownBackend();
        FRenderMode = FCurRenderMode;
        if (!next.empty())
            QMetaObject::invokeMethod(
                this,
                [this, next] {
                    // Checked again because the view may have begun closing, or gained another
                    // back-end, while the call was queued.
                    if (FDestroying || FBackend) return;
                    {
                        std::lock_guard lock(FCriticalSection);
                        StartBackend(next);
                    }
                    ViewerRepaint();
                },
                Qt::QueuedConnection);
        // RedrawBackend has no painter to fall back on, so a normal paint is requested.
        update();
        return false;
    }
    RepaintBG = false;
    isViewerImage = 0;
    return true;
}

// Draws outside a paint event, so the paint handlers and the frame rate count are skipped.
void TLxCamView::RedrawBackend()
{
    if (Locked() || FDestroying) return;
    std::lock_guard lock(FCriticalSection);
    if (FBackend && !IsMultiView && !OnOwnerDraw) DrawBackendFrame();
}

void TLxCamView::StartBackend(const std::vector<TLxMRenderMode>& order)
{
    // Stays software for a multi-view or an empty order, and both mode fields then report that.
    TLxMRenderMode started = TLxMRenderMode::lxmrmSoftware;
    if (!IsMultiView && !order.empty()) FBackend = StartViewBackend(*this, order, started);
    FCurRenderMode = started;
    FRenderMode = started;
}
