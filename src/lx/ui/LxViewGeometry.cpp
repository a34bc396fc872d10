#include "lx/ui/LxViewGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Nearest integer, halves to even (the default floating-point rounding mode).
int RoundEven(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

// Integer division truncating toward zero, as the placement rules are written.
constexpr int Div(int a, int b)
{
    return a / b;
}

} // namespace

int ScaleToDpi(int n, int dpi)
{
    if (dpi <= 0 || dpi == 96)
        return n;
    // MulDiv rounds half away from zero.
    const std::int64_t p = static_cast<std::int64_t>(n) * dpi;
    const std::int64_t q = p >= 0 ? (p + 48) / 96 : (p - 48) / 96;
    return static_cast<int>(q);
}

int CaptionBarHeight(int captionHeight, int dpi)
{
    return ScaleToDpi(std::max(captionHeight, 10), dpi);
}

QRect ClientRectOf(QSize control, bool showCaption, int captionHeight, int dpi)
{
    const int w = std::max(control.width(), 0);
    const int h = std::max(control.height(), 0);
    if (!showCaption)
        return {0, 0, w, h};
    const int top = std::min(CaptionBarHeight(captionHeight, dpi), h);
    return {0, top, w, h - top};
}

QRect PictureRect(TLxCamViewMode mode, const QRect& client, int pw, int ph)
{
    const int cw = client.width();
    const int ch = client.height();
    if (cw <= 0 || ch <= 0 || pw <= 0 || ph <= 0)
        return client;
    const int left = client.x();
    const int top = client.y();
    switch (mode) {
    case TLxCamViewMode::vvmNormal:
        return {left, top, pw, ph};
    case TLxCamViewMode::vvmCenter:
        return {left + Div(cw - pw, 2), top + Div(ch - ph, 2), pw, ph};
    case TLxCamViewMode::vvmCut: {
        // Pw/Cw > Ph/Ch, compared exactly.
        if (static_cast<std::int64_t>(pw) * ch > static_cast<std::int64_t>(ph) * cw) {
            const int w = RoundEven(static_cast<double>(ch) * pw / ph);
            return {left + Div(cw - w, 2), top, w, ch};
        }
        const int h = RoundEven(static_cast<double>(cw) * ph / pw);
        return {left, top + Div(ch - h, 2), cw, h};
    }
    case TLxCamViewMode::vvmAspect: {
        // Pw/Ph > Cw/Ch, compared exactly.
        if (static_cast<std::int64_t>(pw) * ch > static_cast<std::int64_t>(cw) * ph) {
            const int h = RoundEven(static_cast<double>(cw) * ph / pw);
            return {left, top + Div(ch - h, 2), cw, h};
        }
        const int w = RoundEven(static_cast<double>(ch) * pw / ph);
        return {left + Div(cw - w, 2), top, w, ch};
    }
    case TLxCamViewMode::vvmStretch:
        break;
    }
    return client;
}

int PowerOfTwoSize(int n)
{
    int result = 2;
    int v = n / 2;
    while (v > 1 && result < 1024) {
        result *= 2;
        v /= 2;
    }
    return result;
}

TLxSearchPanelLayout LayoutSearchPanel(const TLxSearchPanelInput& in)
{
    TLxSearchPanelLayout out;
    const int cw = in.Client.width();
    const int ch = in.Client.height();
    const int aw = cw - 2 * in.Border - 16;
    const int ah = ch - 2 * in.Border - 16;
    const int bh = in.ButtonText.height() + 20;
    int bw = in.ButtonText.width() + 20;
    auto fits = [&](int w, int h) { return w <= aw && h <= ah; };

    if (fits(bw, bh)) {
        out.DrawButtonText = true;
    } else if (fits(20, bh)) {
        bw = 20;
    } else {
        return out;
    }
    out.Visible = true;

    const int tw = in.Text.width();
    const int th = in.Text.height();
    if (in.Aborting) {
        out.DrawButtonText = false;
        out.Panel = QRect(Div(cw - 2 * tw, 2), Div(ch - bh - 6, 2), 2 * tw, bh + 12);
        out.TextRect = QRect(out.Panel.x() + Div(out.Panel.width() - tw, 2),
                             out.Panel.y() + Div(out.Panel.height() - th, 2), tw, th);
        out.DrawText = tw > 0;
    } else {
        QRect button(0, 0, bw, bh);
        QRect icon(button.x() + button.width() + 5, 0, in.Icon.width(), in.Icon.height());
        out.DrawIcon = fits(icon.x() + icon.width(), std::max(bh, icon.height()));
        int right = out.DrawIcon ? icon.x() + icon.width() : button.x() + button.width();
        const int textLeft = right + 5;
        const int textWidth = std::min(tw, aw - textLeft);
        QRect text(textLeft, 0, std::max(textWidth, 0), std::min(th, ah));
        out.DrawText = textWidth > 0;

        QRect united = button;
        if (out.DrawIcon)
            united = united.united(icon);
        if (out.DrawText)
            united = united.united(text);
        const int pw = united.width() + 6;
        const int ph = united.height() + 6;
        QRect panel(Div(cw - pw, 2), Div(ch - ph, 2), pw, ph);

        // Items keep their spacing, start 3 pixels in from the panel's left and are
        // each centred vertically.
        const int dx = panel.x() + 3;
        const int panelBottom = panel.y() + panel.height();
        auto place = [&](QRect r) {
            return QRect(r.x() + dx, Div(panel.y() + panelBottom - r.height() + 6, 2), r.width(),
                         r.height());
        };
        out.ButtonRect = place(button);
        out.IconRect = out.DrawIcon ? place(icon) : QRect();
        out.TextRect = out.DrawText ? place(text) : QRect();
        panel.setHeight(panel.height() + 6);
        out.Panel = panel;
    }

    const QPoint origin = in.Client.topLeft();
    out.Panel.translate(origin);
    if (!out.TextRect.isNull())
        out.TextRect.translate(origin);
    if (!out.IconRect.isNull())
        out.IconRect.translate(origin);
    if (!out.ButtonRect.isNull())
        out.ButtonRect.translate(origin);
    return out;
}

QRect FullScreenButtonRect(const QRect& client, int dpi)
{
    const int size = ScaleToDpi(30, dpi);
    const int gap = ScaleToDpi(10, dpi);
    const int right = client.x() + client.width() - gap;
    return {right - size, client.y() + gap, size, size};
}

TLxMoveDirections MoveDirectionsAt(QPoint p, QPoint ref, int centreRadius)
{
    TLxMoveDirections d;
    const int dx = p.x() - ref.x();
    const int dy = p.y() - ref.y();
    if (centreRadius > 0 && std::hypot(double(dx), double(dy)) < centreRadius) {
        d.Center = true;
        return d;
    }
    static const double tan60 = std::tan(60.0 * 3.14159265358979323846 / 180.0);
    const int sx = RoundEven(tan60 * std::abs(dx));
    const int sy = RoundEven(tan60 * std::abs(dy));
    d.Left = dx < 0 && std::abs(dy) <= sx;
    d.Right = dx > 0 && std::abs(dy) <= sx;
    d.Up = dy < 0 && std::abs(dx) <= sy;
    d.Down = dy > 0 && std::abs(dx) <= sy;
    return d;
}

int MoveCursorNumber(const TLxMoveDirections& d)
{
    if (d.Center)
        return 1990;
    if (d.Left && d.Down)
        return 1986;
    if (d.Left && d.Up)
        return 1987;
    if (d.Right && d.Down)
        return 1988;
    if (d.Right && d.Up)
        return 1989;
    if (d.Left)
        return 1982;
    if (d.Right)
        return 1983;
    if (d.Up)
        return 1984;
    if (d.Down)
        return 1985;
    return 0;
}
