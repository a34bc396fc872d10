// Helpers of the JPEG tests: test pictures, a bare libjpeg-turbo coder as the
// reference, and a scope that binds or unbinds the optional libraries.
#pragma once

#include "lx/codec/LxImg.h"
#include "lx/codec/Lx_IJL.h"
#include "lx/codec/Lx_libJPEG.h"

#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

namespace lxtest {

// Smooth gradients with a few hard edges and some noise: content that JPEG
// codes at a realistic size.
inline TLxMBitmap TestPicture(int w, int h, unsigned seed = 1)
{
    TLxMBitmap bmp(w, h);
    // The same size and seed give the same picture, so tests can rebuild a picture in place of
    // passing it around.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // One draw of 0 to 8 per pixel goes into all three channels, halved for red.
            const int n = static_cast<int>(rng() % 9);
            // Cells of 24 pixels form diagonal stripes: the cells at x = 0 and x = 72 of the top
            // row are boxes, those at 24 and 48 are not.
            const bool box = ((x / 24) + (y / 24)) % 3 == 0;
            // std::max(1, w - 1) avoids a division by zero for a picture one pixel wide. The other
            // channels do the same.
            const auto b = static_cast<std::uint8_t>(
                std::min(255, (x * 255) / std::max(1, w - 1) / 2 + n + (box ? 90 : 0)));
            const auto g =
                static_cast<std::uint8_t>(std::min(255, (y * 255) / std::max(1, h - 1) / 2 + n + 20));
            // Red reaches 255 + 4 in the last corner; without the limit, 259 would wrap to 3.
            const auto r =
                static_cast<std::uint8_t>(std::min(255, ((x + y) * 255) / std::max(1, w + h - 2) + n / 2));
            bmp.SetPixel(x, y, LxPixel(b, g, r));
        }
    return bmp;
}

struct TBareError
{
    // This has to stay the first member, because BareErrorExit casts the pointer to it back to the
    // whole structure.
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

[[noreturn]] inline void BareErrorExit(j_common_ptr cinfo)
{
    // The library requires that error_exit does not return. The jump runs no destructors, so the
    // encoders create their result vectors only after the last library call.
    std::longjmp(reinterpret_cast<TBareError*>(cinfo->err)->Jump, 1);
}

// Takes the place of the default output, which prints warnings to stderr.
inline void BareSilent(j_common_ptr) {}

// Tests fill this by position, as in {75, false, false, 1}, so reordering the fields would change
// their meaning.
struct TBareOptions
{
    int Quality = 90;
    bool Progressive = false;
    bool Grey = false;
    // Zero writes no restart markers.
    int RestartRows = 0;
};

// Encodes with libjpeg-turbo linked directly.
inline std::vector<std::uint8_t> BareEncode(const TLxMCustomBitmap& bmp, const TBareOptions& o = {})
{
    jpeg_compress_struct cinfo;
    TBareError err;
    cinfo.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = BareErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Control comes back here with a nonzero value after a fatal library error.
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error("bare encode failed");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(bmp.Width());
    cinfo.image_height = static_cast<JDIMENSION>(bmp.Height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    // The order counts: the colour space follows jpeg_set_defaults, which would reset it, and
    // comes before jpeg_simple_progression, whose scans depend on the number of components.
    if (o.Grey) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, o.Quality, TRUE);
    if (o.Progressive) jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = o.RestartRows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The row type is not const, but the compressor only reads the pixels.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            const_cast<std::uint32_t*>(bmp.ScanLine(static_cast<int>(cinfo.next_scanline))));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Decodes with libjpeg-turbo linked directly into BGRA; Fast picks the
// settings of the stream path (fast integer DCT, no fancy upsampling).
inline bool BareDecode(const std::vector<std::uint8_t>& jpeg, TLxMBitmap& out, bool fast)
{
    jpeg_decompress_struct cinfo;
    TBareError err;
    cinfo.err = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = BareErrorExit;
    err.Pub.output_message = BareSilent;
    // A fatal error gives false. If it comes after SetSize, the output has already been resized.
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Output settings belong between jpeg_read_header, which sets the defaults, and
    // jpeg_start_decompress, which puts them to use.
    cinfo.out_color_space = JCS_EXT_BGRA;
    if (fast) {
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    out.SetSize(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(out.ScanLine(static_cast<int>(cinfo.output_scanline)));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Mean absolute difference per channel (blue, green, red) of two pictures of
// the same size.
inline double MeanAbsDiff(const TLxMCustomBitmap& a, const TLxMCustomBitmap& b)
{
    // The loop runs over the length of a, so b must be no smaller. Shifts 0, 8 and 16 leave out
    // alpha. One pixel that is off by 3 in blue alone gives 3 / 3 = 1.
    double sum = 0;
    for (int i = 0; i < a.GetLength(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            sum += std::abs(static_cast<int>((a.Data()[i] >> shift) & 255) -
                            static_cast<int>((b.Data()[i] >> shift) & 255));
    return sum / (3.0 * a.GetLength());
}

inline bool SamePixels(const TLxMCustomBitmap& a, const TLxMCustomBitmap& b)
{
    // The sizes are compared first, so the pixel comparison cannot run past the end of b. Alpha
    // counts here.
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Data(), a.Data() + a.GetLength(), b.Data());
}

// Which optional libraries are bound, for one test; the start state
// (libjpeg bound, no IJL library) comes back afterwards.
class TCoderLibraries
{
  public:
    TCoderLibraries(bool libJpeg, bool intel)
    {
        // True leaves libjpeg as it is and does not bind it. False frees it down to a count of
        // zero, as a single remaining use would keep it available.
        if (!libJpeg)
            while (LibJpegUseCount() > 0) {
                FreeLibJpeg();
                ++FFreed;
            }
        if (intel)
            FIntelLoaded = LoadIntelJpeg(LX_IJL_STANDIN);
        else
            FreeIntelJpeg();
    }
    ~TCoderLibraries()
    {
        // Loads as often as the constructor freed, so the use count returns to its old value: two
        // frees, two loads.
        for (int i = 0; i < FFreed; ++i)
            LoadLibJpeg(cLibJpegFileName);
        FreeIntelJpeg();
    }
    // A copy would bind libjpeg a second time in its destructor and leave the count too high.
    TCoderLibraries(const TCoderLibraries&) = delete;
    TCoderLibraries& operator=(const TCoderLibraries&) = delete;
    bool IntelLoaded() const { return FIntelLoaded; }

  private:
    int FFreed = 0;
    bool FIntelLoaded = false;
};

} // namespace lxtest
