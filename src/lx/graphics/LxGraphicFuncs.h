// Frame routines on whole bitmaps: quarter-turn rotation and colour lookup.
#pragma once

#include "lx/core/LxType.h"
#include "lx/graphics/LxCustomBitmap.h"

// System colours: the high byte $FF and an index in the low byte.
inline constexpr TColor clSystemColor = 0xFF000000u;
inline constexpr TColor clBtnFace = clSystemColor | 15u;
inline constexpr TColor clWindow = clSystemColor | 5u;
inline constexpr TColor clWindowText = clSystemColor | 8u;
inline constexpr TColor clBlack = 0x000000u;
inline constexpr TColor clWhite = 0xFFFFFFu;

// The colour as $00BBGGRR: the visual style's value (StyledColor) and, for a
// system colour the style left alone, the default desktop value.
TColor ColorToRGB(TColor AColor);

// Frame pixel (alpha 255) of a toolkit colour.
std::uint32_t ColorToPixel(TColor AColor);

// Rotates in place by quarter turns, clockwise for lxr90; whole pixels move
// (alpha included).
void RotateBitmap(TLxMCustomBitmap& ABitmap, TLxRotation ARotation);
