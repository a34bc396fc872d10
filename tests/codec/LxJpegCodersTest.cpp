// Decoding and encoding through each coder: results against a bare
// libjpeg-turbo, streams cut short, streams and positions, error reporting.
#include "LxJpegTestUtil.h"

#include "lx/codec/LxIJpeg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

using lxtest::TCoderLibraries;

namespace {

// The tests run the same pictures through the libjpeg, IJL and compiled-in coders and compare the
// results with a directly linked libjpeg-turbo, or with the source picture within a tolerance. A
// TCoderLibraries scope binds the libraries of one table row, and a wrapper created inside it then
// picks the expected coder by itself. The input comes from BareEncode, partly patched or cut
// afterwards, so no picture files are needed. Besides pixels, the tests pin down what a failure
// leaves behind: the caller's bitmap, the error flag, the last message and the stream position.
struct TCoderCase
{
    const char* Name;
    bool LibJpeg, Intel;
    // The coder that a wrapper with the default lxctAuto picks once these libraries are bound.
    TLxCoderType Expected;
};

// No row binds both libraries, since libjpeg would win over IJL and the IJL coder would go
// untested.
const TCoderCase cCoders[] = {{"libjpeg", true, false, TLxCoderType::lxctLibJpeg},
                              {"ijl", false, true, TLxCoderType::lxctIntelJpeg},
                              {"compiled-in", false, false, TLxCoderType::lxctStandart}};

// Finds the frame header and writes new dimensions into it.
std::vector<std::uint8_t> WithSize(std::vector<std::uint8_t> jpeg, std::uint16_t w, std::uint16_t h)
{
    // A baseline frame header is FF C0, two length bytes, one precision byte, then height and
    // width, high byte first. So the height is at i + 5 and the width at i + 7; 20000 is written
    // as 4E 20. The bound keeps i + 8 inside the data. Progressive pictures use another marker and
    // are not matched.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(w);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

} // namespace

TEST(LxJpegCoders, LibJpegCoderEqualsBareLibjpegTurbo)
{
    // Odd sizes exercise partial blocks; the grey picture the grey path.
    const lxtest::TBareOptions grey{90, false, true, 0};
    // The values are quality, progressive, grey and rows between restart markers, in that order.
    const lxtest::TBareOptions progressive{80, true, false, 0};
    const struct
    {
        int w, h;
        lxtest::TBareOptions o;
    } cases[] = {
        {320, 240, {}}, {97, 45, {}}, {64, 48, grey}, {81, 33, progressive}, {50, 70, {75, false, false, 1}}};
    // One wrapper serves all the cases, so each picture after the first meets a decoder that has
    // just handled another size and coding mode.
    TLxImageWrapper img;
    ASSERT_EQ(img.CurCoderTypeL(), TLxCoderType::lxctLibJpeg);
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(lxtest::TestPicture(c.w, c.h), c.o);
        TLxMBitmap expected, got;
        // The reference needs the fast settings here: the comparison is exact, and another DCT or
        // upsampling method would change pixel values.
        ASSERT_TRUE(lxtest::BareDecode(jpeg, expected, true));
        ASSERT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &got));
        EXPECT_TRUE(lxtest::SamePixels(got, expected)) << c.w << "x" << c.h;
        EXPECT_EQ(LibJpegLastMessage(), "");
    }
}

TEST(LxJpegCoders, IntelCoderEqualsBareLibjpegTurbo)
{
    TCoderLibraries libs(false, true);
    TLxImageWrapper img;
    ASSERT_EQ(img.CurCoderTypeL(), TLxCoderType::lxctIntelJpeg);
    for (const bool grey : {false, true}) {
        const std::vector<std::uint8_t> jpeg =
            lxtest::BareEncode(lxtest::TestPicture(77, 41), {90, false, grey, 0});
        TLxMBitmap expected;
        // Unlike the libjpeg coder, this one is compared with the library's default DCT and smooth
        // upsampling, hence false for fast.
        ASSERT_TRUE(lxtest::BareDecode(jpeg, expected, false));
        ASSERT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size()));
        EXPECT_TRUE(lxtest::SamePixels(img.Bitmap(), expected)) << (grey ? "grey" : "colour");
    }
    // Reduced sizes of the read modes.
    const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(lxtest::TestPicture(77, 41));
    for (int scale = 1; scale <= 3; ++scale) {
        TBitmap small;
        ASSERT_TRUE(ReadJpegIntel(small, jpeg.data(), jpeg.size(), scale));
        // The scale is a power of two and sizes round up: 77 x 41 becomes 39 x 21 at scale 1 and
        // 10 x 6 at scale 3.
        const int d = 1 << scale;
        EXPECT_EQ(small.Width(), (77 + d - 1) / d);
        EXPECT_EQ(small.Height(), (41 + d - 1) / d);
    }
}

TEST(LxJpegCoders, EncodersRoundTripThroughEveryDecoder)
{
    const TLxMBitmap picture = lxtest::TestPicture(120, 90, 3);
    for (const TCoderCase& enc : cCoders) {
        std::vector<std::uint8_t> jpeg;
        {
            // This scope must end before the decoders' loop. TCoderLibraries never binds libjpeg
            // on request, it only leaves it bound, so inside an open IJL scope the libjpeg row
            // would find no library.
            TCoderLibraries libs(enc.LibJpeg, enc.Intel);
            TLxImageWrapper img;
            ASSERT_EQ(img.CurCoderTypeS(), enc.Expected);
            ASSERT_TRUE(img.SaveToMemory(jpeg, &picture, 92)) << enc.Name;
            // Keeps the index size() - 2 below from wrapping around on an empty result.
            ASSERT_GE(jpeg.size(), 4u);
            EXPECT_EQ(jpeg[0], 0xFF);
            EXPECT_EQ(jpeg[1], 0xD8);
            EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF); // ends with the end-of-image marker
            EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
            // Quality matters.
            std::vector<std::uint8_t> low;
            ASSERT_TRUE(img.SaveToMemory(low, &picture, 10));
            EXPECT_LT(low.size(), jpeg.size()) << enc.Name;
        }
        for (const TCoderCase& dec : cCoders) {
            TCoderLibraries libs(dec.LibJpeg, dec.Intel);
            TLxImageWrapper img;
            TLxMBitmap out;
            ASSERT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &out)) << enc.Name << " -> " << dec.Name;
            ASSERT_EQ(out.Width(), 120);
            ASSERT_EQ(out.Height(), 90);
            EXPECT_LT(lxtest::MeanAbsDiff(out, picture), 4.0) << enc.Name << " -> " << dec.Name;
            // JPEG carries no alpha, so each decoder has to fill the top byte with 255 itself.
            EXPECT_EQ(out.Data()[0] >> 24, 255u);
        }
    }
}

TEST(LxJpegCoders, StreamCutShortDecodesAsFarAsTheDataReaches)
{
    const std::vector<std::uint8_t> full = lxtest::BareEncode(lxtest::TestPicture(320, 240, 4));
    TLxMBitmap whole;
    ASSERT_TRUE(lxtest::BareDecode(full, whole, true));
    // Keeps the first 60 percent of the bytes, which ends inside the entropy-coded data and drops
    // the end-of-image marker.
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(full.size() * 6 / 10));
    TLxImageWrapper img;
    TLxMBitmap out;
    ASSERT_TRUE(img.LoadFromMemory(cut.data(), cut.size(), &out));
    ASSERT_EQ(out.Width(), 320);
    ASSERT_EQ(out.Height(), 240);
    // With evenly spread data 60 percent would reach about row 144 of 240, so 60 rows leave a wide
    // margin. They must match the complete picture exactly.
    for (int y = 0; y < 60; ++y)
        ASSERT_TRUE(std::equal(out.ScanLine(y), out.ScanLine(y) + 320, whole.ScanLine(y))) << "row " << y;
    // The last row has to differ, which proves that the cut really took picture data away.
    EXPECT_FALSE(std::equal(out.ScanLine(239), out.ScanLine(239) + 320, whole.ScanLine(239)));
    // rfind with position 0 tests for a prefix. A stream that ends early leaves a message starting
    // with OUTPUT, while a failed decode leaves one starting with ERROR.
    EXPECT_EQ(LibJpegLastMessage().rfind("OUTPUT [", 0), 0u) << LibJpegLastMessage();

    // The same through an input stream, 4096 bytes at a time.
    std::istringstream in(std::string(cut.begin(), cut.end()));
    TLxMBitmap viaStream;
    ASSERT_TRUE(img.LoadFromStream(in, 0, &viaStream));
    EXPECT_TRUE(lxtest::SamePixels(viaStream, out));
}

TEST(LxJpegCoders, StreamWithSizeZeroDecodesTheWholeStream)
{
    const TLxMBitmap picture = lxtest::TestPicture(64, 40, 5);
    const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(picture);
    const std::string bytes(jpeg.begin(), jpeg.end());
    for (const TCoderCase& c : cCoders) {
        TCoderLibraries libs(c.LibJpeg, c.Intel);
        TLxImageWrapper img;
        std::istringstream in(bytes);
        ASSERT_TRUE(img.LoadFromStream(in, 0)) << c.Name;
        EXPECT_EQ(img.Bitmap().Width(), 64);
        EXPECT_LT(lxtest::MeanAbsDiff(img.Bitmap(), picture), 3.0) << c.Name;
        if (c.Expected == TLxCoderType::lxctIntelJpeg) {
            // Reading up to the end can leave the fail bit set, and tellg would then return -1
            // instead of the position.
            in.clear();
            EXPECT_EQ(static_cast<std::size_t>(in.tellg()), bytes.size());
        }
    }
    // With a size, the IJL coder takes that many bytes and leaves the rest.
    TCoderLibraries libs(false, true);
    TLxImageWrapper img;
    // Two pictures back to back: the second load succeeds only if the first stopped exactly at the
    // border between them.
    std::istringstream two(bytes + bytes);
    ASSERT_TRUE(img.LoadFromStream(two, static_cast<std::int64_t>(bytes.size())));
    EXPECT_EQ(static_cast<std::size_t>(two.tellg()), bytes.size());
    ASSERT_TRUE(img.LoadFromStream(two, static_cast<std::int64_t>(bytes.size())));
}

TEST(LxJpegCoders, FailuresAndTheErrorFlag)
{
    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g', 0, 1, 2, 3};
    // libjpeg: no picture is a failure; the flag is left alone; the message says why.
    {
        TLxImageWrapper img;
        // The 3 x 3 size is a mark: a failed load must leave the caller's bitmap as it was.
        TLxMBitmap out(3, 3);
        EXPECT_FALSE(img.LoadFromMemory(junk.data(), junk.size(), &out));
        EXPECT_FALSE(img.IsImgError);
        EXPECT_EQ(out.Width(), 3);
        const std::string msg = LibJpegLastMessage();
        EXPECT_EQ(msg.rfind("ERROR [", 0), 0u) << msg;
        EXPECT_NE(msg.find("Not a JPEG file"), std::string::npos) << msg;
        // Null data of length zero has to fail like any other input without a picture.
        EXPECT_FALSE(img.LoadFromMemory(nullptr, 0, &out));
        // The decompressor is reused after a failure.
        const std::vector<std::uint8_t> good = lxtest::BareEncode(lxtest::TestPicture(30, 20));
        EXPECT_TRUE(img.LoadFromMemory(good.data(), good.size(), &out));
        EXPECT_EQ(out.Width(), 30);
        // A successful decode clears the message of the failure before it.
        EXPECT_EQ(LibJpegLastMessage(), "");
    }
    // Compiled-in coder: failure sets the flag.
    {
        TCoderLibraries libs(false, false);
        TLxImageWrapper img;
        EXPECT_FALSE(img.LoadFromMemory(junk.data(), junk.size()));
        EXPECT_TRUE(img.IsImgError);
    }
    // IJL coder: from memory the flag stays; through a stream it is set.
    {
        TCoderLibraries libs(false, true);
        TLxImageWrapper img;
        EXPECT_FALSE(img.LoadFromMemory(junk.data(), junk.size()));
        EXPECT_FALSE(img.IsImgError);
        std::istringstream in(std::string(junk.begin(), junk.end()));
        EXPECT_FALSE(img.LoadFromStream(in, 0));
        EXPECT_TRUE(img.IsImgError);
        // Write errors raise.
        TLxImageWrapper empty;
        std::vector<std::uint8_t> out;
        EXPECT_THROW(empty.SaveToMemory(out, nullptr, 90), EWriteError);
        TBitmap b32(4, 4, TPixelFormat::pf32bit);
        // EXPECT_THROW would check only the type; the catch block checks the text as well.
        try {
            WriteJpegIntel(b32, out, 90);
            ADD_FAILURE() << "no raise";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "Error: Cannot save with PixelFormat");
        }
        // Neither of the two failed writes may leave bytes in the output.
        EXPECT_TRUE(out.empty());
    }
}

TEST(LxJpegCoders, HeadersOfAbsurdSizeFailCleanly)
{
    // Only the header is patched, the data still describes 32 x 32 pixels. The cases exceed the
    // limits with both sides, the width alone, the height alone by one pixel (16385), and the area
    // alone: 16384 x 16384 is 268,435,456 pixels, or 1 GiB at four bytes each.
    const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(lxtest::TestPicture(32, 32));
    // The last: a kilobyte whose sides pass but whose area (a gigabyte of pixels) does not.
    const std::vector<std::uint8_t> cases[] = {WithSize(jpeg, 20000, 20000), WithSize(jpeg, 65000, 8),
                                               WithSize(jpeg, 8, 16385), WithSize(jpeg, 16384, 16384)};
    for (const TCoderCase& c : cCoders) {
        TCoderLibraries libs(c.LibJpeg, c.Intel);
        TLxImageWrapper img;
        for (const auto& bad : cases) {
            TLxMBitmap out(2, 2);
            // The case before left the flag set, which would hide a load that fails without
            // setting it.
            img.IsImgError = false;
            EXPECT_FALSE(img.LoadFromMemory(bad.data(), bad.size(), &out)) << c.Name;
            EXPECT_EQ(out.Width(), 2) << c.Name;
            // Too large is reported alike by the three coders, whereas junk from memory leaves the
            // flag alone in the libjpeg and IJL coders.
            EXPECT_EQ(img.LastStatus(), TLxDecodeStatus::lxdsTooLarge) << c.Name;
            EXPECT_TRUE(img.IsImgError) << c.Name; // counted like a damaged picture
        }
    }
}

TEST(LxJpegCoders, FilesThroughEveryCoder)
{
    const TLxMBitmap picture = lxtest::TestPicture(40, 30, 6);
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's file.
    const auto path =
        std::filesystem::temp_directory_path() / ("lx_pict_" + std::to_string(::getpid()) + ".jpg");
    for (const TCoderCase& c : cCoders) {
        TCoderLibraries libs(c.LibJpeg, c.Intel);
        TLxImageWrapper img;
        ASSERT_TRUE(img.SaveToFile(path.string(), &picture, 90)) << c.Name;
        TLxMBitmap back;
        ASSERT_TRUE(img.LoadFromFile(path.string(), &back)) << c.Name;
        EXPECT_LT(lxtest::MeanAbsDiff(back, picture), 4.0) << c.Name;
    }
    std::filesystem::remove(path);
    // With the file gone, loading has to return false; an exception would fail the test.
    TLxImageWrapper img;
    EXPECT_FALSE(img.LoadFromFile(path.string()));
}

TEST(LxJpegCoders, WrappersOnSeveralThreads)
{
    // One wrapper per thread, as the decode stages of several cameras.
    std::vector<std::vector<std::uint8_t>> jpegs;
    // The references are complete before the first thread starts, so the threads only read them
    // and need no lock.
    std::vector<TLxMBitmap> expected(3);
    for (int i = 0; i < 3; ++i) {
        jpegs.push_back(lxtest::BareEncode(lxtest::TestPicture(48 + 16 * i, 32, static_cast<unsigned>(i))));
        ASSERT_TRUE(lxtest::BareDecode(jpegs.back(), expected[static_cast<std::size_t>(i)], true));
    }
    const std::vector<std::uint8_t> junk(100, 0x55);
    // Each thread counts in its own element, and the sum is looked at after the joins.
    std::vector<int> mismatches(3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            TLxImageWrapper img;
            TLxMBitmap out;
            for (int k = 0; k < 30; ++k) {
                // The threads start on different pictures and move on at each step: thread 1 takes
                // 1, 2, 0 and so on. The widths 48, 64 and 80 make the wrapper change size each
                // time.
                const std::size_t i = static_cast<std::size_t>((t + k) % 3);
                if (!img.LoadFromMemory(jpegs[i].data(), jpegs[i].size(), &out) ||
                    !lxtest::SamePixels(out, expected[i]))
                    ++mismatches[static_cast<std::size_t>(t)];
                // A failure after each good picture runs the error path in several threads at
                // once, and the next round shows whether the wrapper recovers.
                img.LoadFromMemory(junk.data(), junk.size(), &out);
                (void)LibJpegLastMessage();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(3, 0));
}

TEST(LxJpegCoders, HuffmanTableWithTooManyCodesFailsCleanly)
{
    // Code counts adding up to more than 256 symbols in a DHT segment.
    std::vector<std::uint8_t> jpeg = lxtest::BareEncode(lxtest::TestPicture(32, 32));
    bool patched = false;
    // A DHT segment is FF C4, two length bytes, a class and number byte, then 16 counts starting
    // at i + 5. Sixteen counts of 0x20 add up to 512 codes. The bound keeps i + 20 inside the
    // data, and only the first table is changed.
    for (std::size_t i = 0; i + 21 < jpeg.size() && !patched; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4) {
            for (std::size_t k = 0; k < 16; ++k)
                jpeg[i + 5 + k] = 0x20;
            patched = true;
        }
    ASSERT_TRUE(patched);
    for (const TCoderCase& c : cCoders) {
        TCoderLibraries libs(c.LibJpeg, c.Intel);
        TLxImageWrapper img;
        TLxMBitmap out;
        EXPECT_FALSE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &out)) << c.Name;
    }
}

TEST(LxJpegCoders, MotionJpegWithoutHuffmanTablesDecodesWithTheStandardOnes)
{
    // Cameras and capture devices leave the tables out of every picture of a
    // Motion-JPEG stream; the standard tables of the JPEG norm are meant.
    const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(lxtest::TestPicture(96, 64));
    // The start-of-image marker has no length field, so it is copied before the walk over the
    // segments.
    std::vector<std::uint8_t> bare(jpeg.begin(), jpeg.begin() + 2);
    for (std::size_t i = 2; i + 3 < jpeg.size();) {
        // The length counts its own two bytes but not the marker, so a segment spans 2 + len
        // bytes. With a length of 16 at i = 2 the next marker is at 20.
        const std::size_t len = static_cast<std::size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
        // Entropy-coded data follows the scan header without any length, so the walk ends here and
        // the rest is copied in one piece.
        if (jpeg[i + 1] == 0xDA) {
            bare.insert(bare.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
            break;
        }
        if (jpeg[i + 1] != 0xC4)
            bare.insert(bare.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i),
                        jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + len));
        i += 2 + len;
    }
    // The four standard tables take 432 bytes as separate segments: 33 for each of the two DC
    // tables and 183 for each of the two AC tables. The check stops the test from passing with the
    // tables still in place.
    ASSERT_LT(bare.size() + 400, jpeg.size()) << "no tables were taken out";
    for (const TCoderCase& c : cCoders) {
        TCoderLibraries libs(c.LibJpeg, c.Intel);
        TLxImageWrapper img;
        TLxMBitmap withTables, without;
        ASSERT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &withTables)) << c.Name;
        ASSERT_TRUE(img.LoadFromMemory(bare.data(), bare.size(), &without)) << c.Name;
        // Each coder is compared with itself, because the coders may round differently. Equality
        // is possible since BareEncode leaves the encoder on its default tables, which are the
        // standard ones.
        EXPECT_TRUE(lxtest::SamePixels(without, withTables)) << c.Name;
    }
}
