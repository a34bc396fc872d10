// Damaged JPEG data, generated here: truncations, bit flips and random bytes
// decode or fail through every coder, never crash (run under the address
// sanitizer too).
#include "LxJpegTestUtil.h"

#include <gtest/gtest.h>

#include <random>

using lxtest::TCoderLibraries;

namespace {

std::vector<std::vector<std::uint8_t>> Originals()
{
    return {lxtest::BareEncode(lxtest::TestPicture(64, 48, 1)),
            lxtest::BareEncode(lxtest::TestPicture(40, 30, 2), {85, false, true, 0}),
            lxtest::BareEncode(lxtest::TestPicture(48, 32, 3), {80, true, false, 0}),
            lxtest::BareEncode(lxtest::TestPicture(56, 40, 4), {75, false, false, 1})};
}

std::vector<std::vector<std::uint8_t>> Corpus()
{
    std::vector<std::vector<std::uint8_t>> corpus;
    std::mt19937 rng(16122026);
    for (const auto& jpeg : Originals()) {
        for (std::size_t len = 0; len < jpeg.size(); len += 1 + jpeg.size() / 60)
            corpus.emplace_back(jpeg.begin(), jpeg.begin() + static_cast<long>(len));
        for (int i = 0; i < 150; ++i) {
            std::vector<std::uint8_t> v = jpeg;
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
            const std::size_t at = v.size() / 2 + rng() % (v.size() / 3);
            v[at] = 0xFF;
            v[at + 1] = static_cast<std::uint8_t>(0xC0 + rng() % 64);
            corpus.push_back(std::move(v));
        }
    }
    for (int i = 0; i < 60; ++i) {
        std::vector<std::uint8_t> v(rng() % 3000);
        for (auto& b : v)
            b = static_cast<std::uint8_t>(rng());
        if (i % 2 == 0 && v.size() >= 4) {
            v[0] = 0xFF;
            v[1] = 0xD8;
            v[2] = 0xFF;
        }
        corpus.push_back(std::move(v));
    }
    return corpus;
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
    for (const auto& jpeg : originals) {
        TLxMBitmap out;
        ASSERT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size(), &out)) << CoderTypeName(img.CurCoderTypeL());
    }
    int decoded = 0, failed = 0;
    TLxMBitmap out;
    for (const auto& v : Corpus()) {
        if (img.LoadFromMemory(v.data(), v.size(), &out)) {
            ++decoded;
            ASSERT_FALSE(out.IsEmpty());
            ASSERT_LE(out.Width(), cLxMaxImageSide);
            ASSERT_LE(out.Height(), cLxMaxImageSide);
        } else {
            ++failed;
        }
    }
    EXPECT_GT(decoded, 0);
    EXPECT_GT(failed, 0);
    // Still decodes good pictures afterwards.
    ASSERT_TRUE(img.LoadFromMemory(originals[0].data(), originals[0].size(), &out));
    EXPECT_EQ(out.Width(), 64);
}

std::string CoderName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"LibJpeg", "Intel", "CompiledIn"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Coders, LxJpegDamaged, ::testing::Values(0, 1, 2), CoderName);
