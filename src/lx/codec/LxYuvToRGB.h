// Conversion of raw YUV pictures, as capture devices deliver them, into
// 32-bit pixels R * 65536 + G * 256 + B with the top byte 0. Width and
// Height are even; the source holds one whole picture, rows top first.
#pragma once

#include <cstdint>

// R = Y + 1.4075 V', G = Y - 0.3455 U' - 0.7169 V', B = Y + 1.779 U' with
// U' = U - 128, V' = V - 128; rounded half to even, clipped to 0..255.
std::uint32_t YUVPixelToRGB(std::uint8_t Y, std::uint8_t U, std::uint8_t V);

// "I420", "IYUV": Y plane, then U plane, then V plane (each chroma plane
// (W / 2) x (H / 2)).
void I420ToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width);
// "YV12": as I420 with the V plane first.
void YV12ToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width);
// "YUY2", "YUYV": Y0 U Y1 V.
void YUY2ToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width);
// "UYVY": U Y0 V Y1.
void UYVYToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width);
// "YVYU": Y0 V Y1 U.
void YVYUToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width);
// "NV12": Y plane, then one row of U, V pairs per two picture rows.
void NV12ToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width);
