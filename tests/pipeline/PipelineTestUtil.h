// Pictures that carry their number, a Motion-JPEG stream made of them, and a view
// that records what it is handed.
#pragma once

#include "lx/codec/LxImg.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/pipeline/LxConsumer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lxtest {

// A W x H picture whose number (0..255) is written as eight black or white 16 x 16
// blocks along the top; Noise > 0 adds texture so the JPEG gets big.
inline TLxMBitmap NumberedPicture(int W, int H, int Number, int Noise = 0)
{
    TLxMBitmap bmp(W, H);
    uint32_t seed = 2654435761u * static_cast<uint32_t>(Number + 1);
    for (int y = 0; y < H; ++y) {
        uint32_t* row = bmp.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            int v = 64 + ((x + y) & 63);
            if (Noise > 0) {
                seed = seed * 1664525u + 1013904223u;
                v += static_cast<int>((seed >> 24) % static_cast<uint32_t>(Noise)) - Noise / 2;
            }
            const auto c = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            row[x] = LxPixel(c, static_cast<uint8_t>(255 - c), c);
        }
    }
    for (int b = 0; b < 8; ++b) {
        const uint32_t color = ((Number >> b) & 1) ? LxPixel(255, 255, 255) : LxPixel(0, 0, 0);
        for (int y = 0; y < 16 && y < H; ++y)
            for (int x = b * 16; x < b * 16 + 16 && x < W; ++x) bmp.SetPixel(x, y, color);
    }
    return bmp;
}

// The number written by NumberedPicture (works on decoded JPEGs).
inline int PictureNumber(const TLxMBitmap& bmp)
{
    if (bmp.Width() < 128 || bmp.Height() < 16) return -1;
    int n = 0;
    for (int b = 0; b < 8; ++b) {
        const uint32_t p = bmp.Pixel(b * 16 + 8, 8);
        const int grey = (static_cast<int>(p & 0xFF) + static_cast<int>((p >> 8) & 0xFF) +
                          static_cast<int>((p >> 16) & 0xFF)) / 3;
        if (grey > 128) n |= 1 << b;
    }
    return n;
}

inline std::vector<uint8_t> EncodeJpeg(const TLxMBitmap& bmp, int Quality = 85)
{
    TLxImageWrapper w;
    std::vector<uint8_t> out;
    w.SaveToMemory(out, &bmp, Quality);
    return out;
}

// The same JPEG with another size written into its frame header: a few kilobytes
// that declare a picture of any size (the data ends long before its rows do).
inline std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> jpeg, uint16_t W, uint16_t H)
{
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<uint8_t>(H >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(H);
            jpeg[i + 7] = static_cast<uint8_t>(W >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(W);
            return jpeg;
        }
    throw std::runtime_error("no frame header");
}

// The JPEG with an Exif segment (APP1) behind its start marker that carries Thumb
// as its thumbnail, as cameras and phones write it: the thumbnail's own start and
// end markers then lie inside the picture's header.
inline std::vector<uint8_t> WithExifThumbnail(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& thumb)
{
    std::vector<uint8_t> tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0}; // little-endian, first directory at 8
    auto u16 = [&](unsigned v) { tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) { tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    u16(0);  // first directory: no entries,
    u32(14); // the thumbnail's directory next
    u16(2);
    u16(0x0201); u16(4); u32(1); u32(44);                             // where the thumbnail's JPEG starts
    u16(0x0202); u16(4); u32(1); u32(static_cast<uint32_t>(thumb.size())); // and its length
    u32(0);
    tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    const std::size_t len = 2 + 6 + tiff.size();
    if (len > 0xFFFF) throw std::runtime_error("thumbnail too large for one segment");
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Multipart Motion-JPEG: boundary and part headers before every picture.
inline void AppendPart(std::vector<uint8_t>& stream, const std::vector<uint8_t>& jpeg)
{
    const std::string head = "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(jpeg.size()) + "\r\n\r\n";
    stream.insert(stream.end(), head.begin(), head.end());
    stream.insert(stream.end(), jpeg.begin(), jpeg.end());
    stream.push_back('\r');
    stream.push_back('\n');
}

// Records the number of every picture handed to it.
class TRecordingViewer : public TLxHeadlessViewer
{
public:
    void ViewerGetImageBMP(TObject*, const TLxMBitmap& bmp, const TGUID&, uint16_t, bool IsCamera) override
    {
        std::lock_guard lock(FLock);
        Numbers.push_back(PictureNumber(bmp));
        Times.push_back(std::chrono::steady_clock::now());
        Centres.push_back(bmp.IsEmpty() ? 0u : bmp.Pixel(bmp.Width() / 2, bmp.Height() / 2));
        Widths.push_back(bmp.Width());
        Heights.push_back(bmp.Height());
        Camera = Camera && IsCamera;
        if (Throw) throw std::runtime_error("viewer failed");
    }
    bool IsFullScreen() const override { return FullScreen; }
    // Draws pictures at WantW x WantH when both are set, else at full size.
    bool WantedPictureSize(int, int, int& W, int& H) const override
    {
        W = WantW;
        H = WantH;
        return W > 0 && H > 0;
    }

    std::vector<int> Received()
    {
        std::lock_guard lock(FLock);
        return Numbers;
    }
    // When each picture was handed in.
    std::vector<std::chrono::steady_clock::time_point> HandedTimes()
    {
        std::lock_guard lock(FLock);
        return Times;
    }
    std::size_t Count()
    {
        std::lock_guard lock(FLock);
        return Numbers.size();
    }
    uint32_t Centre(std::size_t i)
    {
        std::lock_guard lock(FLock);
        return Centres.at(i);
    }
    std::pair<int, int> Size(std::size_t i)
    {
        std::lock_guard lock(FLock);
        return {Widths.at(i), Heights.at(i)};
    }

    std::atomic<bool> FullScreen{false};
    std::atomic<bool> Throw{false};
    std::atomic<int> WantW{0}, WantH{0};
    bool Camera = true;     // guarded by FLock
    std::vector<int> Widths, Heights; // guarded by FLock

private:
    std::mutex FLock;
    std::vector<int> Numbers;
    std::vector<std::chrono::steady_clock::time_point> Times;
    std::vector<uint32_t> Centres;
};

} // namespace lxtest
