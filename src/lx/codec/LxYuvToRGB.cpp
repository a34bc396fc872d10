/*
 * Turns planar, semi-planar and packed YUV pictures into 32-bit RGB pixels through lookup tables
 * shared by the whole process. Most entry points only choose a plane or byte order for two common
 * loops, while NV12 has a loop of its own; the loops pass each pixel's Y, U and V to Convert,
 * which yields what YUVPixelToRGB computes directly. Two neighbouring pixels share one chroma
 * sample, and in the planar and NV12 layouts two rows do as well. Sizes and pointers are not
 * checked, so the caller must supply buffers that hold the whole picture.
 */
#include "lx/codec/LxYuvToRGB.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace {

constexpr double cRV = 1.4075;
constexpr double cGU = 0.3455;
constexpr double cGV = 0.7169;
constexpr double cBU = 1.779;

// Takes a signed value because the formula leaves the byte range at both ends: Y 255 with V 255
// gives 433.75, rounded to 434 and cut to 255.
inline std::uint32_t Clip(long v)
{
    return v < 0 ? 0u : v > 255 ? 255u : static_cast<std::uint32_t>(v);
}

// R depends on (Y, V) and B on (Y, U) only: whole tables of the formula's
// results. G keeps the formula's own products and order of subtraction, so
// every result is the per-pixel formula's to the last bit.
struct TYuvTables
{
    std::array<std::uint8_t, 65536> R; // [Y * 256 + V]
    std::array<std::uint8_t, 65536> B; // [Y * 256 + U]
    std::array<double, 256> GU;        // 0.3455 * U'
    std::array<double, 256> GV;        // 0.7169 * V'

    TYuvTables()
    {
        for (int c = 0; c < 256; ++c) {
            GU[static_cast<std::size_t>(c)] = cGU * (c - 128);
            GV[static_cast<std::size_t>(c)] = cGV * (c - 128);
        }
        for (int y = 0; y < 256; ++y)
            for (int c = 0; c < 256; ++c) {
                const std::size_t i = static_cast<std::size_t>(y * 256 + c);
                // R and B are rounded here, once, under the rounding mode in force at that moment;
                // G is rounded per pixel in Convert.
                R[i] = static_cast<std::uint8_t>(Clip(std::lrint(y + cRV * (c - 128))));
                B[i] = static_cast<std::uint8_t>(Clip(std::lrint(y + cBU * (c - 128))));
            }
    }
};

const TYuvTables& Tables()
{
    // Built on the first call; the language makes concurrent first callers wait until construction
    // is done, and the tables are read-only afterwards.
    static const TYuvTables tables;
    return tables;
}

inline std::uint32_t Convert(const TYuvTables& t, unsigned y, unsigned u, unsigned v)
{
    const std::uint32_t r = t.R[y * 256 + v];
    const std::uint32_t b = t.B[y * 256 + u];
    // G depends on all three inputs, so only its products are tabulated and the final difference
    // is rounded: Y 100, U 128, V 228 gives 100 - 0 - 71.69 = 28.31, hence 28.
    const std::uint32_t g = Clip(std::lrint(static_cast<double>(y) - t.GU[u] - t.GV[v]));
    return (r << 16) | (g << 8) | b;
}

void PlanarToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width, bool VFirst)
{
    const TYuvTables& t = Tables();
    const std::size_t w = static_cast<std::size_t>(Width), h = static_cast<std::size_t>(Height);
    const std::uint8_t* first = Source + w * h;
    // For a 4 x 2 picture Y takes bytes 0 to 7, the first chroma plane 8 and 9, the second 10 and
    // 11.
    const std::uint8_t* second = first + (w * h) / 4;
    const std::uint8_t* uPlane = VFirst ? second : first;
    const std::uint8_t* vPlane = VFirst ? first : second;
    for (std::size_t i = 0; i < h; ++i) {
        const std::uint8_t* yRow = Source + i * w;
        const std::uint8_t* uRow = uPlane + (i / 2) * (w / 2);
        const std::uint8_t* vRow = vPlane + (i / 2) * (w / 2);
        std::uint32_t* d = Dest + i * w;
        for (std::size_t j = 0; j < w; ++j)
            d[j] = Convert(t, yRow[j], uRow[j / 2], vRow[j / 2]);
    }
}

// Packed 4-byte groups of two pixels; Y0, Y1, U, V give the byte offsets.
template <int Y0, int Y1, int U, int V>
void PackedToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width)
{
    const TYuvTables& t = Tables();
    const std::size_t w = static_cast<std::size_t>(Width), h = static_cast<std::size_t>(Height);
    for (std::size_t i = 0; i < h; ++i) {
        const std::uint8_t* g = Source + i * 2 * w;
        std::uint32_t* d = Dest + i * w;
        // Four source bytes yield two pixels, and the bound keeps the second write inside the row.
        for (std::size_t j = 0; j + 1 < w; j += 2, g += 4) {
            d[j] = Convert(t, g[Y0], g[U], g[V]);
            d[j + 1] = Convert(t, g[Y1], g[U], g[V]);
        }
    }
}

} // namespace

// Constants, subtraction order and rounding must match TYuvTables and Convert, or single pixels
// and whole pictures would differ.
std::uint32_t YUVPixelToRGB(std::uint8_t Y, std::uint8_t U, std::uint8_t V)
{
    const double u = U - 128.0, v = V - 128.0;
    const std::uint32_t r = Clip(std::lrint(Y + cRV * v));
    const std::uint32_t g = Clip(std::lrint(Y - cGU * u - cGV * v));
    const std::uint32_t b = Clip(std::lrint(Y + cBU * u));
    return (r << 16) | (g << 8) | b;
}

void I420ToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width)
{
    PlanarToRGB(Source, Dest, Height, Width, false);
}

void YV12ToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width)
{
    PlanarToRGB(Source, Dest, Height, Width, true);
}

void YUY2ToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width)
{
    PackedToRGB<0, 2, 1, 3>(Source, Dest, Height, Width);
}

void UYVYToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width)
{
    PackedToRGB<1, 3, 0, 2>(Source, Dest, Height, Width);
}

void YVYUToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width)
{
    PackedToRGB<0, 2, 3, 1>(Source, Dest, Height, Width);
}

void NV12ToRGB(const std::uint8_t* Source, std::uint32_t* Dest, int Height, int Width)
{
    const TYuvTables& t = Tables();
    const std::size_t w = static_cast<std::size_t>(Width), h = static_cast<std::size_t>(Height);
    const std::uint8_t* chroma = Source + w * h;
    for (std::size_t i = 0; i < h; ++i) {
        const std::uint8_t* yRow = Source + i * w;
        // Interleaved pairs make a chroma row w bytes long, twice that of a separate plane.
        const std::uint8_t* cRow = chroma + (i / 2) * w;
        std::uint32_t* d = Dest + i * w;
        for (std::size_t j = 0; j < w; ++j) {
            // Rounds j down to even, so pixels 4 and 5 both read the pair at bytes 4 and 5.
            const std::uint8_t* uv = cRow + 2 * (j / 2);
            d[j] = Convert(t, yRow[j], uv[0], uv[1]);
        }
    }
}
