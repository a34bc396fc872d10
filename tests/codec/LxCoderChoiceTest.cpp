// Coder choice of TLxImageWrapper: preference libjpeg, IJL library, compiled-in
// coder, and the fall-backs when libraries are missing.
#include "LxJpegTestUtil.h"

#include "lx/codec/LxIJpeg.h"

#include <gtest/gtest.h>

using lxtest::TCoderLibraries;

// The tests bind and unbind the optional JPEG libraries and check which coder TLxImageWrapper
// settles on for loading (CurCoderTypeL) and for saving (CurCoderTypeS). The bindings and the
// libjpeg use count are shared by the whole process, so tests that need another state hold a
// TCoderLibraries scope, whose end brings libjpeg back. A wrapper keeps its choice until
// SetCoderType is called, which is why it matters whether the scope or the wrapper is created
// first.
TEST(LxCoderChoice, LibJpegIsBoundAtStart)
{
    EXPECT_TRUE(TLxImageWrapper::IsLibJpegAvailable());
    EXPECT_TRUE(LibJpegHasExtColorspaces()); // libjpeg-turbo
    EXPECT_GE(LibJpegUseCount(), 1);
    EXPECT_FALSE(TLxImageWrapper::IsImgDecmpAvailable());
    // The bound entries are the library's own.
    EXPECT_EQ(reinterpret_cast<void*>(LibJpeg().jpeg_read_header),
              reinterpret_cast<void*>(&jpeg_read_header));
}

TEST(LxCoderChoice, BindingUseCountAndMissingFiles)
{
    // Counts are compared with the value found here, because the start binding already holds at
    // least one use. Loading again adds a use and freeing gives it back, so the library stays
    // available.
    const int before = LibJpegUseCount();
    EXPECT_TRUE(LoadLibJpeg(cLibJpegFileName));
    EXPECT_EQ(LibJpegUseCount(), before + 1);
    FreeLibJpeg();
    EXPECT_EQ(LibJpegUseCount(), before);
    EXPECT_TRUE(LibJpegAvailable());
    {
        // The inner block ends this scope before the last check, which needs libjpeg bound again.
        TCoderLibraries none(false, false);
        EXPECT_FALSE(LibJpegAvailable());
        EXPECT_EQ(LibJpeg().jpeg_read_header, nullptr); // slots cleared at zero
        // A failed load must not raise the count, or a later free would be out of step.
        EXPECT_FALSE(LoadLibJpeg("libjpeg-missing.so.62"));
        EXPECT_EQ(LibJpegUseCount(), 0);
        EXPECT_FALSE(LoadIntelJpeg("libijl15-missing.so"));
        EXPECT_FALSE(IntelJpegAvailable());
        // A library without the IJL entries loads but is not available.
        EXPECT_FALSE(LoadIntelJpeg(cLibJpegFileName));
        EXPECT_FALSE(IntelJpegAvailable());
    }
    EXPECT_TRUE(LibJpegAvailable());
}

TEST(LxCoderChoice, PreferenceAndFallBacks)
{
    using C = TLxCoderType;
    struct Case
    {
        bool libJpeg, intel;
        C requested, expected;
    };
    // An explicit request for a missing coder falls back to lxctStandart, not to the next library:
    // {false, true, lxctLibJpeg} gives lxctStandart although IJL is there. Only lxctAuto walks the
    // preference order.
    const Case cases[] = {
        {true, true, C::lxctAuto, C::lxctLibJpeg},        {true, false, C::lxctAuto, C::lxctLibJpeg},
        {false, true, C::lxctAuto, C::lxctIntelJpeg},     {false, false, C::lxctAuto, C::lxctStandart},
        {true, true, C::lxctIntelJpeg, C::lxctIntelJpeg}, {true, false, C::lxctIntelJpeg, C::lxctStandart},
        {true, true, C::lxctStandart, C::lxctStandart},   {false, true, C::lxctLibJpeg, C::lxctStandart},
        {true, true, C::lxctImgDecmp, C::lxctStandart},   {true, true, C::lxctLibJpeg, C::lxctLibJpeg},
    };
    for (const Case& c : cases) {
        TCoderLibraries libs(c.libJpeg, c.intel);
        ASSERT_EQ(libs.IntelLoaded(), c.intel);
        TLxImageWrapper img;
        EXPECT_EQ(img.CoderType(), C::lxctAuto);
        img.SetCoderType(c.requested);
        // CoderType returns the request unchanged, even where the coder in use is a different one.
        EXPECT_EQ(img.CoderType(), c.requested);
        EXPECT_EQ(img.CurCoderTypeL(), c.expected)
            << CoderTypeName(c.requested) << " libjpeg " << c.libJpeg << " ijl " << c.intel;
        EXPECT_EQ(img.CurCoderTypeS(), c.expected);
    }
}

TEST(LxCoderChoice, EveryChosenCoderDecodesAndEncodes)
{
    const TLxMBitmap picture = lxtest::TestPicture(96, 64);
    const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(picture);
    for (const bool libJpeg : {true, false})
        for (const bool intel : {true, false}) {
            TCoderLibraries libs(libJpeg, intel);
            TLxImageWrapper img;
            ASSERT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size())) << CoderTypeName(img.CurCoderTypeL());
            ASSERT_EQ(img.Bitmap().Width(), 96);
            EXPECT_LT(lxtest::MeanAbsDiff(img.Bitmap(), picture), 3.0) << CoderTypeName(img.CurCoderTypeL());
            std::vector<std::uint8_t> out;
            ASSERT_TRUE(img.SaveToMemory(out, nullptr, 90)) << CoderTypeName(img.CurCoderTypeS());
            TLxMBitmap back;
            // The picture has been through two lossy encodings by now, hence the wider limit of
            // 4.0 after 3.0 above.
            ASSERT_TRUE(lxtest::BareDecode(out, back, false));
            EXPECT_LT(lxtest::MeanAbsDiff(back, picture), 4.0) << CoderTypeName(img.CurCoderTypeS());
        }
}

TEST(LxCoderChoice, ChoiceIsMadeWhenTheWrapperIsCreated)
{
    TLxImageWrapper img; // libjpeg bound
    TCoderLibraries none(false, false);
    // The library went away after the choice: decoding fails cleanly.
    const std::vector<std::uint8_t> jpeg = lxtest::BareEncode(lxtest::TestPicture(16, 16));
    EXPECT_EQ(img.CurCoderTypeL(), TLxCoderType::lxctLibJpeg);
    EXPECT_FALSE(img.LoadFromMemory(jpeg.data(), jpeg.size()));
    // The request was lxctAuto already; setting it again still makes the choice anew, now with
    // nothing bound.
    img.SetCoderType(TLxCoderType::lxctAuto);
    EXPECT_EQ(img.CurCoderTypeL(), TLxCoderType::lxctStandart);
    EXPECT_TRUE(img.LoadFromMemory(jpeg.data(), jpeg.size()));
}
