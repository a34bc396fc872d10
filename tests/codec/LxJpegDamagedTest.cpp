// Damaged JPEG data, generated here: truncations, bit flips and random bytes
// decode or fail through every coder, never crash (run under the address
// sanitizer too).
#include "LxJpegTestUtil.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <random>

using lxtest::TCoderLibraries;

namespace {

// Four good pictures are the base of a fixed set of damaged data, which is run through one coder
// per test parameter: 0 binds libjpeg alone, 1 the IJL library alone, 2 neither. The first test
// sends the whole set through a single wrapper and afterwards asks it for a good picture. The
// second decodes two specially prepared pictures in a new and in a used wrapper, with differently
// filled heap memory, and wants the same result from both. The generator has a constant seed, so
// each run and each coder sees the same bytes.
std::vector<std::vector<std::uint8_t>> Originals()
{
    // Four kinds of stream reach different decoder paths: plain colour, grey, progressive, and one
    // with a restart marker after each row of blocks.
    return {lxtest::BareEncode(lxtest::TestPicture(64, 48, 1)),
            lxtest::BareEncode(lxtest::TestPicture(40, 30, 2), {85, false, true, 0}),
            lxtest::BareEncode(lxtest::TestPicture(48, 32, 3), {80, true, false, 0}),
            lxtest::BareEncode(lxtest::TestPicture(56, 40, 4), {75, false, false, 1})};
}

std::vector<std::vector<std::uint8_t>> Corpus()
{
    std::vector<std::vector<std::uint8_t>> corpus;
    // Entries depend on the order of the draws: an extra rng() call changes what comes after it in
    // the corpus.
    std::mt19937 rng(16122026);
    for (const auto& jpeg : Originals()) {
        // The step gives at most 60 prefixes per picture, beginning with the empty one. For 1200
        // bytes it is 21, and the lengths run 0, 21 and so on to 1197.
        for (std::size_t len = 0; len < jpeg.size(); len += 1 + jpeg.size() / 60)
            corpus.emplace_back(jpeg.begin(), jpeg.begin() + static_cast<long>(len));
        for (int i = 0; i < 150; ++i) {
            std::vector<std::uint8_t> v = jpeg;
            // One to four flips. Two can hit the same bit and cancel out, so an entry may still be
            // a good picture.
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                // Half of the flips in the headers (tables, frame and scan headers).
                const std::size_t at =
                    (rng() % 2) ? rng() % std::min<std::size_t>(v.size(), 700) : rng() % v.size();
                v[at] = static_cast<std::uint8_t>(v[at] ^ (1u << (rng() % 8)));
            }
            corpus.push_back(std::move(v));
        }
        // Markers dropped into the entropy-coded data.
        for (int i = 0; i < 20; ++i) {
            std::vector<std::uint8_t> v = jpeg;
            // The position lies between one half and five sixths of the data, which leaves room
            // for at + 1. With 600 bytes it is 300 to 499.
            const std::size_t at = v.size() / 2 + rng() % (v.size() / 3);
            v[at] = 0xFF;
            // The second byte ranges from 0xC0 to 0xFF, which takes in frame, table, restart and
            // end-of-image markers.
            v[at + 1] = static_cast<std::uint8_t>(0xC0 + rng() % 64);
            corpus.push_back(std::move(v));
        }
    }
    for (int i = 0; i < 60; ++i) {
        // Lengths run from 0 to 2999, so an empty entry is possible here too.
        std::vector<std::uint8_t> v(rng() % 3000);
        for (auto& b : v)
            b = static_cast<std::uint8_t>(rng());
        // Every second entry gets a valid start, so that decoders get past the signature and parse
        // the random bytes as markers.
        if (i % 2 == 0 && v.size() >= 4) {
            v[0] = 0xFF;
            v[1] = 0xD8;
            v[2] = 0xFF;
        }
        corpus.push_back(std::move(v));
    }
    return corpus;
}

// The picture without its quantization tables (DQT segments).
std::vector<std::uint8_t> WithoutTables(const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t pos = 2;
    // The walk ends at the scan header, because what follows it has no segment lengths. Four bytes
    // are needed to read a marker with its length.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        // The length includes its own two bytes but not the marker, hence the extra 2.
        const std::size_t end = pos + 2 + ((jpeg[pos + 2] << 8) | jpeg[pos + 3]);
        if (jpeg[pos + 1] != 0xDB)
            out.insert(out.end(), jpeg.begin() + static_cast<long>(pos),
                       jpeg.begin() + static_cast<long>(end));
        pos = end;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<long>(pos), jpeg.end());
    return out;
}

// A sequential picture coded one component per scan, cut after the first scan:
// the colour components are never written.
std::vector<std::uint8_t> FirstScanOnly(const TLxMBitmap& bmp)
{
    // Each entry names one component and the full coefficient range 0 to 63 without successive
    // approximation, which makes the scans sequential.
    static const jpeg_scan_info scans[3] = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    jpeg_compress_struct cinfo;
    lxtest::TBareError err;
    cinfo.err = jpeg_std_error(&err.Pub);
    // The default handler ends the process, so it is replaced before the first library call that
    // can fail.
    err.Pub.error_exit = lxtest::BareErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error("encode failed");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(bmp.Width());
    cinfo.image_height = static_cast<JDIMENSION>(bmp.Height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    // The script is set after jpeg_set_defaults, which would otherwise reset it to a single scan.
    cinfo.scan_info = scans;
    cinfo.num_scans = 3;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            const_cast<std::uint32_t*>(bmp.ScanLine(static_cast<int>(cinfo.next_scanline))));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer and size are final only after jpeg_finish_compress. The buffer belongs to the
    // caller, so it is copied and then freed.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    const std::uint8_t sos[2] = {0xFF, 0xDA};
    // The search cannot stop inside the entropy-coded data, where a zero byte is stuffed after
    // each FF. The second search starts behind the first marker.
    const auto first = std::search(out.begin(), out.end(), sos, sos + 2);
    const auto second = std::search(first + 2, out.end(), sos, sos + 2);
    out.erase(second, out.end());
    // With an end-of-image marker added the stream looks finished, so the decoder meets missing
    // components and not a cut file.
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

} // namespace

class LxJpegDamaged : public ::testing::TestWithParam<int>
{
};

TEST_P(LxJpegDamaged, DecodesOrFailsWithoutCrashing)
{
    const bool libJpeg = GetParam() == 0, intel = GetParam() == 1;
    TCoderLibraries libs(libJpeg, intel);
    TLxImageWrapper img;
    const auto originals = Originals();
    // The undamaged pictures have to decode first, or the failures counted below would prove
    // nothing.
    for (const auto& jpeg : originals) {
        TLxMBitmap out;
        ASSERT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &out)) << CoderTypeName(img.CurCoderTypeL());
    }
    int decoded = 0, failed = 0;
    TLxMBitmap out;
    for (const auto& v : Corpus()) {
        if (img.LoadFromMemory(v.data(), v.size(), &out)) {
            ++decoded;
            // A success must deliver a picture within the limits, even when the flips hit the
            // width or height in the header.
            ASSERT_FALSE(out.IsEmpty());
            ASSERT_LE(out.Width(), cLxMaxImageSide);
            ASSERT_LE(out.Height(), cLxMaxImageSide);
        } else {
            ++failed;
        }
    }
    // Both outcomes must occur, otherwise the corpus would exercise only one side of the decoder.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(failed, 0);
    // Still decodes good pictures afterwards.
    ASSERT_TRUE(img.LoadFromMemory(originals[0].data(), originals[0].size(), &out));
    EXPECT_EQ(out.Width(), 64);
}

// A damaged picture decodes (or fails) the same whatever the coder decoded
// before it and whatever the heap held: nothing of an earlier picture or of
// freed memory shows in it.
TEST_P(LxJpegDamaged, APictureDecodesTheSameWhateverCameBefore)
{
    const bool libJpeg = GetParam() == 0, intel = GetParam() == 1;
    TCoderLibraries libs(libJpeg, intel);
    const TLxMBitmap picture = lxtest::TestPicture(48, 32, 5);
    // Quality 20 gives quantization tables far from those of quality 90, so a table left over from
    // this picture would show in the next.
    const std::vector<std::uint8_t> other = lxtest::BareEncode(lxtest::TestPicture(40, 24, 6), {20});
    const std::vector<std::uint8_t> damaged[] = {WithoutTables(lxtest::BareEncode(picture)),
                                                 FirstScanOnly(picture)};
    for (const auto& jpeg : damaged) {
        TLxImageWrapper fresh, used;
        TLxMBitmap a, b, o;
        // glibc now fills freed memory with this byte and new blocks with its complement: 0x55
        // gives new blocks of 0xAA. The later 0xAA turns this round, so any use of uninitialised
        // memory differs between the two decodes.
        mallopt(M_PERTURB, 0x55);
        const bool okFresh = fresh.LoadFromMemory(jpeg.data(), jpeg.size(), &a);
        ASSERT_TRUE(used.LoadFromMemory(other.data(), other.size(), &o));
        mallopt(M_PERTURB, 0xAA);
        const bool okUsed = used.LoadFromMemory(jpeg.data(), jpeg.size(), &b);
        // Zero switches the filling off again; the setting holds for the whole process.
        mallopt(M_PERTURB, 0);
        // Whether the picture decodes is left to the coder, but both wrappers have to agree.
        EXPECT_EQ(okFresh, okUsed) << CoderTypeName(used.CurCoderTypeL());
        if (okFresh && okUsed) {
            EXPECT_TRUE(lxtest::SamePixels(a, b)) << CoderTypeName(used.CurCoderTypeL());
        }
    }
}

std::string CoderName(const ::testing::TestParamInfo<int>& info)
{
    // The order matches the parameter values 0, 1 and 2. Test names allow no hyphen, hence
    // CompiledIn.
    static const char* const names[] = {"LibJpeg", "Intel", "CompiledIn"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Coders, LxJpegDamaged, ::testing::Values(0, 1, 2), CoderName);
