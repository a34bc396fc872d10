// Test pictures of the camera simulator: a moving pattern with the frame
// number and the time drawn in, encoded with the system libjpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes another size into a JPEG's baseline frame header (SOF0), so that a few
// kilobytes state a picture of any size; false when it has no such header.
bool SetFrameSize(std::vector<uint8_t>& jpeg, int width, int height);

class TCamSimPictures {
 public:
  TCamSimPictures(int width, int height, int quality);
  // A JPEG of frame n with the text drawn in.
  std::vector<uint8_t> Encode(uint64_t frame, uint64_t timeMs) const;

 private:
  void DrawText(std::vector<uint8_t>& rgb, const std::string& text, int x, int y, int scale) const;
  int FWidth, FHeight, FQuality;
  std::vector<uint8_t> FBase;  // RGB pattern drawn once
};
