#include "lx/ui/LxViewColor.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

TColor FromQColor(const QColor& c)
{
    return RGBColor(c.red(), c.green(), c.blue());
}

TColor ResolveSystemColor(TColor color)
{
    if ((color & 0xFF000000u) != clSystemColor)
        return color;
    const QPalette palette = QGuiApplication::palette();
    QPalette::ColorRole role = QPalette::Window;
    switch (color & 0xFFu) {
    case 5: role = QPalette::Base; break;
    case 8: role = QPalette::Text; break;
    case 15: role = QPalette::Button; break;
    case 16: role = QPalette::Dark; break;
    case 18: role = QPalette::ButtonText; break;
    case 20: role = QPalette::Light; break;
    case 23: role = QPalette::ToolTipText; break;
    case 24: role = QPalette::ToolTipBase; break;
    default: break;
    }
    return FromQColor(palette.color(QPalette::Active, role));
}

} // namespace

void InstallQtStyledColors()
{
    static std::once_flag once;
    std::call_once(once, [] { SetStyledColorHook(ResolveSystemColor); });
}

QColor ToQColor(TColor color)
{
    if (color == clNone)
        return {};
    // Without the hook installed the system colours are resolved here.
    const TColor c = ResolveSystemColor(StyledColor(color));
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QColor ScaleLightness(const QColor& color, double factor)
{
    int h = 0;
    int s = 0;
    int l = 0;
    color.getHsl(&h, &s, &l);
    // Qt keeps lightness on 0..255; the rule is written on 0..240.
    const double l240 = l * 240.0 / 255.0;
    const double scaled = std::min(240.0, std::round(l240 * factor));
    const int l255 = std::clamp(static_cast<int>(std::lround(scaled * 255.0 / 240.0)), 0, 255);
    // Through 8-bit RGB: the colour as it will land in the pixels.
    return QColor(QColor::fromHsl(h, s, l255).rgb());
}
