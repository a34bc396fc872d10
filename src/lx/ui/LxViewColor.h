// Colour values of the view (0x00BBGGRR, the platform's system colours and "none")
// and their mapping to Qt through the active style's palette.
#pragma once

#include "lx/core/LxType.h"

#include <QColor>

// The none colour: a line or panel in this colour is not drawn.
inline constexpr TColor clNone = 0x1FFFFFFF;

// System colours: resolved by the active visual style.
inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor clInfoText = clSystemColor | 23;
inline constexpr TColor clInfoBk = clSystemColor | 24;

constexpr TColor RGBColor(int r, int g, int b)
{
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// Installs the StyledColor hook that resolves system colours through the application
// palette. Idempotent; needs a QGuiApplication.
void InstallQtStyledColors();

// The colour as Qt draws it, after the style; invalid for clNone.
QColor ToQColor(TColor color);

// Lightness (hue-lightness-saturation, 0 to 240) multiplied by factor, capped at 240.
QColor ScaleLightness(const QColor& color, double factor);
