// BMP writing and reading, and damaged BMP data.
#include "lx/graphics/LxBitmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace {

// Assembles a little-endian 32-bit value, so bytes 4E 00 00 00 give 78. Each char goes through
// uint8_t first, because a signed char above 0x7F would otherwise spread its sign bit over the
// higher bytes. The top byte is widened to uint32_t before its shift, which keeps bit 31 out of
// signed arithmetic. The caller must make sure that at + 3 lies inside the string.
std::uint32_t LE32(const std::string& s, std::size_t at)
{
    return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8) |
           (static_cast<std::uint8_t>(s[at + 2]) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}

// Counterpart of LE32: overwrites four bytes in place, lowest byte first, and leaves the length of
// the string alone. The tests use it to change one header field of an otherwise valid file.
void PutLE32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Fills all 32 bits of each pixel, alpha included, so a format that drops alpha shows up as a
// difference. The same seed gives the same picture again.
TLxMBitmap Sample(int w, int h, unsigned seed)
{
    TLxMBitmap bmp(w, h);
    std::mt19937 rng(seed);
    for (int i = 0; i < bmp.GetLength(); ++i)
        bmp.Data()[i] = static_cast<std::uint32_t>(rng());
    return bmp;
}

std::string Bmp24(const TLxMBitmap& bmp)
{
    std::ostringstream out;
    bmp.SaveToStream(out);
    return out.str();
}

std::string Bmp32(const TLxMBitmap& bmp)
{
    std::ostringstream out;
    bmp.SaveToStream32bit(out);
    return out.str();
}

// Builds a path without creating the file. The process id in the name keeps test processes that
// run at the same time from sharing a file.
std::filesystem::path TempFile(const char* name)
{
    return std::filesystem::temp_directory_path() /
           (std::string("lx_pict_") + std::to_string(::getpid()) + "_" + name);
}

} // namespace

TEST(LxBitmapFiles, Bmp24LayoutAndRoundTrip)
{
    const TLxMBitmap bmp = Sample(3, 2, 1);
    const std::string s = Bmp24(bmp);
    ASSERT_EQ(s.size(), 78u); // 54 + 2 rows of 12 bytes
    EXPECT_EQ(s.substr(0, 2), "BM");
    EXPECT_EQ(LE32(s, 2), 78u);
    EXPECT_EQ(LE32(s, 6), 0u);
    EXPECT_EQ(LE32(s, 10), 54u);
    EXPECT_EQ(LE32(s, 14), 40u);
    EXPECT_EQ(LE32(s, 18), 3u);
    EXPECT_EQ(LE32(s, 22), 2u);
    EXPECT_EQ(LE32(s, 26), 1u | (24u << 16)); // planes, bits per pixel
    EXPECT_EQ(LE32(s, 30), 0u);
    // Size of the pixel data: each row is 3 x 3 = 9 bytes, padded to 12, and there are two rows.
    EXPECT_EQ(LE32(s, 34), 24u);
    EXPECT_EQ(LE32(s, 38), 3780u);
    EXPECT_EQ(LE32(s, 42), 3780u);
    EXPECT_EQ(LE32(s, 46), 0u);
    EXPECT_EQ(LE32(s, 50), 0u);
    // Bottom row first, padding bytes zero.
    EXPECT_EQ(static_cast<std::uint8_t>(s[54]), bmp.Pixel(0, 1) & 0xFFu);
    // Byte 63 is 54 + 9, the first padding byte after the three pixels of the bottom row. The next
    // row starts at 54 + 12 = 66.
    EXPECT_EQ(static_cast<std::uint8_t>(s[63]), 0);
    EXPECT_EQ(static_cast<std::uint8_t>(s[66]), bmp.Pixel(0, 0) & 0xFFu);

    std::istringstream in(s);
    TLxMBitmap back;
    ASSERT_TRUE(back.LoadFromStream(in));
    ASSERT_EQ(back.Width(), 3);
    ASSERT_EQ(back.Height(), 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back.Data()[i], bmp.Data()[i] & 0x00FFFFFFu) << i; // alpha 0
}

TEST(LxBitmapFiles, Bmp32BitFieldsLayoutAndRoundTrip)
{
    const TLxMBitmap bmp = Sample(3, 2, 2);
    const std::string s = Bmp32(bmp);
    // 14 bytes of file header and 124 of info header make 138. Rows of 3 x 4 = 12 bytes need no
    // padding.
    ASSERT_EQ(s.size(), 138u + 24u);
    EXPECT_EQ(LE32(s, 2), 162u);
    EXPECT_EQ(LE32(s, 10), 138u);
    EXPECT_EQ(LE32(s, 14), 124u);
    EXPECT_EQ(LE32(s, 18), 3u);
    EXPECT_EQ(LE32(s, 22), 2u);
    EXPECT_EQ(LE32(s, 26), 1u | (32u << 16));
    EXPECT_EQ(LE32(s, 30), 3u);
    EXPECT_EQ(LE32(s, 34), 24u);
    // The four channel masks, in the order red, green, blue, alpha. They describe a pixel whose
    // lowest byte is blue.
    EXPECT_EQ(LE32(s, 14 + 40), 0x00FF0000u);
    EXPECT_EQ(LE32(s, 14 + 44), 0x0000FF00u);
    EXPECT_EQ(LE32(s, 14 + 48), 0x000000FFu);
    EXPECT_EQ(LE32(s, 14 + 52), 0xFF000000u);
    EXPECT_EQ(LE32(s, 138), bmp.Pixel(0, 1)); // bottom row first, alpha written
    std::istringstream in(s);
    TLxMBitmap back;
    ASSERT_TRUE(back.LoadFromStream(in));
    // The file does hold alpha, yet loading gives 0 there, just as for 24 bits.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back.Data()[i], bmp.Data()[i] & 0x00FFFFFFu) << i;
}

TEST(LxBitmapFiles, SaveToFileTruncatesAnExistingFile)
{
    const auto path = TempFile("trunc.bmp");
    Sample(50, 50, 3).SaveToFile(path.string(), TLxMTypeBitmap::lxmtb32);
    // 50 x 50 pixels of 4 bytes are 10000 bytes before any header. The second, 78-byte file would
    // keep a stale tail if saving did not truncate.
    ASSERT_GT(std::filesystem::file_size(path), 10000u);
    const TLxMBitmap small = Sample(3, 2, 4);
    small.SaveToFile(path.string(), TLxMTypeBitmap::lxmtb24);
    EXPECT_EQ(std::filesystem::file_size(path), 78u);
    TLxMBitmap back;
    ASSERT_TRUE(back.LoadFromFile(path.string()));
    EXPECT_EQ(back.Width(), 3);
    EXPECT_EQ(back.Pixel(2, 1), small.Pixel(2, 1) & 0x00FFFFFFu);
    std::filesystem::remove(path);
}

TEST(LxBitmapFiles, FileErrorsPassThrough)
{
    const TLxMBitmap bmp = Sample(2, 2, 5);
    // A path that cannot be opened throws, while unusable contents make LoadFromStream return
    // false. Callers have to handle both.
    EXPECT_THROW(bmp.SaveToFile("/nonexistent-dir/x.bmp", TLxMTypeBitmap::lxmtb24), std::system_error);
    TLxMBitmap back;
    EXPECT_THROW(back.LoadFromFile("/nonexistent-dir/x.bmp"), std::system_error);
}

TEST(LxBitmapFiles, ShortStreamLeavesTheRemainingPixels)
{
    const TLxMBitmap bmp = Sample(3, 2, 6);
    // 54 + 12 + 3 = 69 bytes cover the headers, the bottom row and pixel (0, 0). The 70th byte is
    // a lone first byte of pixel (1, 0), which must not be written as a partial pixel.
    const std::string s = Bmp24(bmp).substr(0, 70); // bottom row and one pixel of the top row
    TLxMBitmap back(3, 2);
    // Loaded pixels get alpha 0, so a value of 0xFFFFFFFF afterwards can only be left over from
    // this Reset. The bitmap already has the size of the picture.
    back.Reset();
    std::istringstream in(s);
    ASSERT_TRUE(back.LoadFromStream(in));
    EXPECT_EQ(back.Pixel(2, 1), bmp.Pixel(2, 1) & 0x00FFFFFFu);
    EXPECT_EQ(back.Pixel(0, 0), bmp.Pixel(0, 0) & 0x00FFFFFFu);
    EXPECT_EQ(back.Pixel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(back.Pixel(2, 0), 0xFFFFFFFFu);
}

TEST(LxBitmapFiles, OutOfBoundsSizesFailCleanly)
{
    const std::string good = Bmp24(Sample(4, 4, 7));
    struct Case
    {
        const char* what;
        // Signed, so that a negative height can be listed. The cast to uint32_t below keeps the
        // bit pattern that goes into the header.
        std::int32_t w, h;
    };
    const Case cases[] = {{"absurd", 20000, 20000},
                          {"wide", 16385, 1},
                          {"negative", 4, -4},
                          {"more than the file holds", 1000, 1000},
                          {"huge", 0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        std::string s = good;
        PutLE32(s, 18, static_cast<std::uint32_t>(c.w));
        PutLE32(s, 22, static_cast<std::uint32_t>(c.h));
        // Differs in size from the 4 x 4 file, so the width check reveals a resize done before the
        // refusal.
        TLxMBitmap bmp(2, 2);
        std::istringstream in(s);
        EXPECT_FALSE(bmp.LoadFromStream(in)) << c.what;
        EXPECT_EQ(bmp.Width(), 2) << c.what; // untouched
    }
    std::string notBmp = good;
    notBmp[0] = 'X';
    TLxMBitmap bmp;
    std::istringstream in(notBmp);
    EXPECT_FALSE(bmp.LoadFromStream(in));
    // No bytes at all: even the header cannot be read, and the result is false rather than an
    // exception.
    std::istringstream empty("");
    EXPECT_FALSE(bmp.LoadFromStream(empty));
}

TEST(LxBitmapFiles, AreaBoundDecidesBeforeTheRowsAreRead)
{
    // A stream that cannot seek: only the header's size and the bound decide.
    struct TForwardOnly : std::streambuf
    {
        // Sets up only the get area. The seek functions stay those of std::streambuf, which report
        // failure. The buffer reads straight from the string's storage, so the string must outlive
        // it.
        explicit TForwardOnly(std::string& s) { setg(s.data(), s.data(), s.data() + s.size()); }
    };
    struct Case
    {
        const char* what;
        std::int32_t w, h;
        // Largest accepted width x height, inclusive: 4 x 4 = 16 passes with 16 and fails with 15.
        // The case with 0 relies on the process-wide bound, which 8000 x 5001 = 40,008,000 pixels
        // exceeds.
        std::uint64_t maxArea;
        bool loads;
    };
    const Case cases[] = {{"at the bound", 4, 4, 16, true},
                          {"one pixel past the bound", 4, 4, 15, false},
                          {"past the process-wide bound", 8000, 5001, 0, false},
                          {"a bound raised past it", 4, 4, 100'000'000, true}};
    for (const Case& c : cases) {
        std::string s = Bmp24(Sample(4, 4, 7));
        PutLE32(s, 18, static_cast<std::uint32_t>(c.w));
        PutLE32(s, 22, static_cast<std::uint32_t>(c.h));
        TForwardOnly buf(s);
        std::istream in(&buf);
        TLxMBitmap bmp(2, 2);
        // The string still holds just the rows of a 4 x 4 picture, but the stream cannot tell its
        // length. The refusal of 8000 x 5001 therefore has to come from the bound.
        EXPECT_EQ(bmp.LoadFromStream(in, c.maxArea), c.loads) << c.what;
        EXPECT_EQ(bmp.Width(), c.loads ? c.w : 2) << c.what;
    }
}

TEST(LxBitmapFiles, PixelsStartingInsideTheHeadersAreRefused)
{
    // The headers take bytes 0 to 53, so 53 is the last offset that still overlaps them; 54 is the
    // regular value.
    for (std::uint32_t offset : {0u, 1u, 14u, 53u}) {
        std::string s = Bmp24(Sample(4, 4, 7));
        PutLE32(s, 10, offset);
        TLxMBitmap bmp(2, 2);
        std::istringstream in(s);
        EXPECT_FALSE(bmp.LoadFromStream(in)) << offset;
        EXPECT_EQ(bmp.Width(), 2) << offset; // untouched
    }
}

TEST(LxBitmapFiles, DamagedCorpusNeverCrashes)
{
    const std::string originals[] = {Bmp24(Sample(17, 9, 8)), Bmp32(Sample(13, 5, 9))};
    // A fixed seed makes a failing input come back on the next run.
    std::mt19937 rng(20261216);
    int loaded = 0, refused = 0;
    // Accepts either outcome for a damaged input and only counts it. The test is about surviving
    // the load and about not producing a picture larger than its data could justify.
    auto tryLoad = [&](const std::string& data) {
        TLxMBitmap bmp;
        std::istringstream in(data);
        if (bmp.LoadFromStream(in)) {
            ++loaded;
            // Whatever came out fits in the data it came from.
            EXPECT_LE(static_cast<std::size_t>(bmp.GetLength()), data.size());
        } else {
            ++refused;
        }
    };
    for (const std::string& original : originals) {
        // Cuts the file at every third length, starting with the empty string and stopping short
        // of the full file.
        for (std::size_t len = 0; len < original.size(); len += 3)
            tryLoad(original.substr(0, len));
        for (int i = 0; i < 400; ++i) {
            std::string s = original;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                // Mostly in the headers, where sizes and offsets live.
                const std::size_t at = (rng() % 2) ? rng() % 54 : rng() % s.size();
                // Flips one bit. Two flips may hit the same bit and cancel out, which leaves a
                // valid file and does no harm here.
                s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
            }
            tryLoad(s);
        }
    }
    for (int i = 0; i < 200; ++i) {
        std::string s(static_cast<std::size_t>(rng() % 400), '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        // Half of the random strings get the signature, since without it they would be refused
        // before the later header fields matter. The length can be 0 or 1, hence the size check.
        if (i % 2 == 0 && s.size() >= 2) {
            s[0] = 'B';
            s[1] = 'M';
        }
        tryLoad(s);
    }
    // Both counts must be positive, otherwise the corpus would have exercised just one of the two
    // outcomes.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}
