/*
 * Makes the simulator's JPEG pictures. The constructor draws one RGB pattern into FBase; Encode
 * copies it shifted sideways by the frame number, has DrawText stamp number and time into the
 * copy, and compresses that with libjpeg in memory. SetFrameSize is separate and patches the size
 * stated in a finished JPEG. FBase is only read after construction, so several threads can call
 * Encode at once.
 */
#include "CamSimPictures.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <jpeglib.h>

namespace {

// 5x7 glyphs, one row per byte, bit 4 = leftmost column.
const std::map<char, std::array<uint8_t, 7>>& Glyphs() {
  static const std::map<char, std::array<uint8_t, 7>> g = {
      {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
      {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
      {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
      {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
      {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
      {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
      {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
      {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
      {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
      {' ', {0, 0, 0, 0, 0, 0, 0}},
  };
  return g;
}

// Mgr must stay the first member: libjpeg knows only the jpeg_error_mgr pointer, and OnJpegError
// casts it back to the whole struct.
struct TJpegError {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return, so this one jumps
// back to the setjmp in Encode.
void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  std::longjmp(err->Jump, 1);
}

// Owns the compressor and its memory destination.
struct TJpegCompressor {
  // Zeroed, so that the destructor can call jpeg_destroy_compress even when an error comes before
  // the compressor is set up.
  jpeg_compress_struct Info{};
  TJpegError Err{};
  unsigned char* Out = nullptr;
  unsigned long OutSize = 0;
  ~TJpegCompressor() {
    jpeg_destroy_compress(&Info);
    // jpeg_mem_dest allocates this buffer with malloc and leaves freeing it to the caller.
    std::free(Out);
  }
};

}  // namespace

TCamSimPictures::TCamSimPictures(int width, int height, int quality)
    : FWidth(width), FHeight(height), FQuality(quality),
      FBase(static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
  // Colour bars over gradients with a fine texture: enough detail that the
  // pictures have the size of a real camera's (~100 KB at 1280x720).
  uint32_t seed = 12345;
  // Finer texture on larger pictures, as a real scene shows more detail there.
  const uint32_t range = width >= 640 ? static_cast<uint32_t>(width / 110) : 1;
  // Used as a bit mask on x ^ y: 31 adds 0 to 31 to blue, 0 adds nothing.
  const int texture = width >= 960 ? 31 : 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &FBase[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
      // Eight bars, 0 to 7, whose three bits switch red, green and blue: at width 640, x = 400 is
      // bar 5 (binary 101), so red and blue are 200 and green is 40.
      const int bar = x * 8 / width;
      const int r = (bar & 1) ? 200 : 40, g = (bar & 2) ? 200 : 40, b = (bar & 4) ? 200 : 40;
      seed = seed * 1103515245u + 12345u;
      // Noise centred on zero: width 1280 gives range 11 and values -5 to 5, while range 1 gives
      // no noise. The upper bits of seed are taken because the low bits of such a generator repeat
      // quickly.
      const int noise = static_cast<int>((seed >> 16) % range) - static_cast<int>(range / 2);
      const int grad = y * 60 / height;
      p[0] = static_cast<uint8_t>(std::clamp(r - grad + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g + grad / 2 + noise, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b + ((x ^ y) & texture) + noise, 0, 255));
    }
  }
}

// Draws into rgb, which must hold FWidth x FHeight x 3 bytes. Pixels outside the picture are
// skipped, so long text is cut at the edge, and a character without a glyph leaves a blank cell.
void TCamSimPictures::DrawText(std::vector<uint8_t>& rgb, const std::string& text, int x0, int y0,
                               int scale) const {
  const auto& glyphs = Glyphs();
  // A dark box behind the text keeps it readable.
  const int boxW = static_cast<int>(text.size()) * 6 * scale + 2 * scale;
  // Seven glyph rows plus a margin of one scaled pixel above and below.
  const int boxH = 9 * scale;
  for (int y = y0 - scale; y < y0 - scale + boxH; ++y)
    for (int x = x0 - scale; x < x0 - scale + boxW; ++x)
      if (x >= 0 && y >= 0 && x < FWidth && y < FHeight)
        std::memset(&rgb[(static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)) * 3], 0, 3);
  int cx = x0;
  for (char c : text) {
    auto it = glyphs.find(c);
    if (it != glyphs.end()) {
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col) {
          // Column 0 tests 0x10 and column 4 tests 0x01.
          if (!(it->second[static_cast<size_t>(row)] & (0x10 >> col))) continue;
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) {
              const int x = cx + col * scale + dx, y = y0 + row * scale + dy;
              if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) continue;
              std::memset(&rgb[(static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)) * 3], 255, 3);
            }
        }
    }
    cx += 6 * scale;
  }
}

bool SetFrameSize(std::vector<uint8_t>& jpeg, int width, int height) {
  // Marker segments up to the frame header: FF C0, length, precision, height, width.
  size_t i = 2;
  // The bound keeps i + 8, the last byte written below, inside the data.
  while (i + 9 < jpeg.size() && jpeg[i] == 0xFF) {
    const uint8_t marker = jpeg[i + 1];
    if (marker == 0xC0) {
      // Sizes are stored high byte first in 16 bits: 480 becomes 01 E0, and anything above 65535
      // loses its upper bits.
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      return true;
    }
    // The stated length includes its own two bytes but not the two marker bytes, so a length of 16
    // moves i by 18.
    i += 2 + ((static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3]);
  }
  return false;
}

// Returns an empty vector when libjpeg reports an error.
std::vector<uint8_t> TCamSimPictures::Encode(uint64_t frame, uint64_t timeMs) const {
  std::vector<uint8_t> rgb(FBase.size());
  // The pattern moves eight columns (one block) per frame so that consecutive pictures differ.
  const size_t row = static_cast<size_t>(FWidth) * 3;
  // In bytes, and less than a row: at width 640 frame 3 shifts 24 columns (72 bytes), and frame 80
  // is back at 0.
  const size_t shift = ((frame * 8) % static_cast<uint64_t>(FWidth)) * 3;
  for (int y = 0; y < FHeight; ++y) {
    const uint8_t* src = &FBase[static_cast<size_t>(y) * row];
    uint8_t* dst = &rgb[static_cast<size_t>(y) * row];
    std::memcpy(dst, src + shift, row - shift);
    std::memcpy(dst + row - shift, src, shift);
  }
  // At height 480 the scale is 4. The first text box covers rows 4 to 39 and the second starts at
  // row 44, so they do not overlap.
  const int scale = std::max(1, FHeight / 120);
  DrawText(rgb, "FRAME " + std::to_string(frame), 2 * scale, 2 * scale, scale);
  DrawText(rgb, "T " + std::to_string(timeMs), 2 * scale, 12 * scale, scale);

  TJpegCompressor c;
  c.Info.err = jpeg_std_error(&c.Err.Mgr);
  c.Err.Mgr.error_exit = OnJpegError;
  // A libjpeg error lands here a second time with a nonzero value; the return then runs c's
  // destructor, which frees compressor and buffer.
  if (setjmp(c.Err.Jump)) return {};
  jpeg_create_compress(&c.Info);
  jpeg_mem_dest(&c.Info, &c.Out, &c.OutSize);
  c.Info.image_width = static_cast<JDIMENSION>(FWidth);
  c.Info.image_height = static_cast<JDIMENSION>(FHeight);
  c.Info.input_components = 3;
  c.Info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c.Info);
  jpeg_set_quality(&c.Info, FQuality, TRUE);
  jpeg_start_compress(&c.Info, TRUE);
  while (c.Info.next_scanline < c.Info.image_height) {
    JSAMPROW r = const_cast<JSAMPROW>(&rgb[c.Info.next_scanline * row]);
    jpeg_write_scanlines(&c.Info, &r, 1);
  }
  // Out and OutSize are final only after this call, so the copy must follow it.
  jpeg_finish_compress(&c.Info);
  return std::vector<uint8_t>(c.Out, c.Out + c.OutSize);
}
