/*
 * Checks the basic types that the rest of the library builds on: enumeration and set names, the
 * byte layout of a packet header, GUID text, the frame-rate meter, the tick counter, run-time
 * loading of libraries, the error class and the colour hook. Enumerations and sets share one table
 * of names per type, in which the position of a name is its ordinal and its bit in a set, so
 * declaration order matters. The meter gets its time as an argument in most tests, which makes its
 * windows exact without waiting.
 */
#include "lx/core/LxType.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Enumeration names: the stored form.

TEST(LxEnum, NamesFollowDeclarationOrder)
{
    struct Case
    {
        const TLxEnumTypeInfo& Info;
        std::size_t Count;
        std::string_view First, Last;
    };
    // Count, first and last name together pin the ends of each table. A name added or removed
    // would shift the ordinals behind it, and with them the bits of stored sets.
    const Case cases[] = {
        {EnumTypeInfo<TLxThreadState>(), 4, "lxtsNotInit", "lxtsFinish"},
        {EnumTypeInfo<TLxDeviceType>(), 7, "lxdtIPCamera", "lxdtUserData"},
        {EnumTypeInfo<TLxVideoFormat>(), 6, "lxvfMJPEG", "lxvfMP4_MPEG"},
        {EnumTypeInfo<TLxCameraType>(), 15, "lxctFoscam", "lxctUnknown"},
        {EnumTypeInfo<TLxVideoResolution>(), 7, "lxDefault", "lx1900_1280"},
        {EnumTypeInfo<TLxMRenderMode>(), 4, "lxmrmSoftware", "lxmrmAuto"},
        {EnumTypeInfo<TLxCamViewMode>(), 5, "vvmNormal", "vvmStretch"},
        {EnumTypeInfo<TLxEncodingType>(), 10, "lxetJPEG", "lxetMixFormatChange"},
        {EnumTypeInfo<TLxCamPropertyGroup>(), 12, "lxcpNone", "lxcpParameters"},
        {EnumTypeInfo<TLxCamMethod>(), 11, "lxul_dtpGetTimeZoneStr", "lxcm_Move"},
        {EnumTypeInfo<TLxCamCommand>(), 22, "lxcmdNone", "lxcmdSubVideoFormat"},
        {EnumTypeInfo<TLxSamplesPerSec>(), 7, "lxsps8000", "lxsps192000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Info.TypeName);
        // Has to be fatal: front() and back() on an empty table are undefined.
        ASSERT_EQ(c.Info.Names.size(), c.Count);
        EXPECT_EQ(c.Info.Names.front(), c.First);
        EXPECT_EQ(c.Info.Names.back(), c.Last);
        // An enumerator without a name would leave a gap in the table, which the count alone does
        // not reveal.
        for (std::string_view n : c.Info.Names)
            EXPECT_FALSE(n.empty());
    }
    EXPECT_EQ(EnumName(TLxVideoFormat::lxvfH264), "lxvfH264");
    EXPECT_EQ(Ord(TLxVideoFormat::lxvfH264), 1);
    EXPECT_EQ(EnumName(TLxCamCommand::lxcmdFlipHorizontallyFlipVertically),
              "lxcmdFlipHorizontallyFlipVertically");
    EXPECT_EQ(Ord(TLxCamCommand::lxcmdFlipHorizontallyFlipVertically), 11);
    EXPECT_EQ(TLxEnumInfo<TLxRTSPFlags>::TypeName, "TLxRTSPFlags");
}

TEST(LxEnum, ValueFromNameIgnoresCaseAndRejectsUnknownNames)
{
    EXPECT_EQ(EnumFromName<TLxVideoFormat>("lxvfH264"), TLxVideoFormat::lxvfH264);
    EXPECT_EQ(EnumFromName<TLxVideoFormat>("LXVFh264"), TLxVideoFormat::lxvfH264);
    EXPECT_FALSE(EnumFromName<TLxVideoFormat>("lxvfH265").has_value());
    EXPECT_FALSE(EnumFromName<TLxVideoFormat>("").has_value());
    // A trailing space is not trimmed here, so the caller has to pass the bare name. The set
    // parser tested below does accept spaces around its names.
    EXPECT_FALSE(EnumFromName<TLxVideoFormat>("lxvfH264 ").has_value());
    // The six formats have the ordinals 0 to 5, so 6 is the first value outside the table. It
    // gives an empty name and not a read past the end.
    EXPECT_EQ(EnumName(static_cast<TLxVideoFormat>(6)), "");
    EXPECT_EQ(EnumIndexOf(EnumTypeInfo<TLxRotation>(), "lxr270"), 3);
    EXPECT_EQ(EnumIndexOf(EnumTypeInfo<TLxRotation>(), "lxr45"), -1);
}

TEST(LxSet, MembersAreBitsByOrdinal)
{
    TLxCameraTypes s{TLxCameraType::lxctFoscam, TLxCameraType::lxctAxis};
    // Foscam has ordinal 0 and Axis ordinal 6, so the bits are 1 + 64 = 65.
    EXPECT_EQ(s.Bits(), (1u << 0) | (1u << 6));
    EXPECT_TRUE(s.Contains(TLxCameraType::lxctAxis));
    EXPECT_FALSE(s.Contains(TLxCameraType::lxctDLink));
    // Include returns the set itself, so calls can be chained. Unknown is the last of 15 types and
    // has ordinal 14, which leaves 64 + 16384.
    s.Include(TLxCameraType::lxctUnknown).Exclude(TLxCameraType::lxctFoscam);
    EXPECT_EQ(s.Bits(), (1u << 6) | (1u << 14));
    EXPECT_EQ(TLxCameraCaptionParts::All().Bits(), 0xFu);
    EXPECT_EQ(TLxMediaTypes::All().Bits(), 0x1Fu);
    // Five media types give the mask 0x1F, so 0xFFFF shrinks to 31. Bits without a name never get
    // into the set this way.
    EXPECT_EQ(TLxMediaTypes::FromBits(0xFFFF).Bits(), 0x1Fu); // bits beyond the type are dropped
    EXPECT_TRUE(TLxProtocolsEx{}.Empty());
    // Plus is the union, and the order in which members are listed makes no difference.
    EXPECT_EQ(TLxCameraTypes{TLxCameraType::lxctAxis} + TLxCameraTypes{TLxCameraType::lxctACTi},
              (TLxCameraTypes{TLxCameraType::lxctACTi, TLxCameraType::lxctAxis}));
}

TEST(LxSet, TextFormRoundTripsAndRejectsBadInput)
{
    // Time is given first but written last: the text follows the ordinals, so equal sets have
    // equal texts.
    TLxCameraCaptionParts parts{TLxCameraCaptionPart::lxccpTime, TLxCameraCaptionPart::lxccpAddress};
    EXPECT_EQ(SetToText(parts), "[lxccpAddress, lxccpTime]");
    EXPECT_EQ(SetToText(TLxCameraCaptionParts{}), "[]");
    EXPECT_EQ(SetFromText<TLxCameraCaptionPart>("[lxccpAddress, lxccpTime]"), parts);
    EXPECT_EQ(SetFromText<TLxCameraCaptionPart>(" [ LXCCPTIME ,lxccpAddress ] "), parts);
    EXPECT_EQ(SetFromText<TLxCameraCaptionPart>("[]"), TLxCameraCaptionParts{});

    // Both brackets are required, and a comma must have a name on either side. "[]" is fine
    // because it has no comma.
    for (const char* bad : {"", "lxccpTime", "[lxccpTime", "[lxccpTime,]", "[,]", "[lxccpWeather]"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SetFromText<TLxCameraCaptionPart>(bad).has_value());
    }
    std::string badName;
    // The offending name is passed back so that an error message can quote it; lxccpDate before it
    // is valid and is not reported.
    EXPECT_FALSE(
        SetBitsFromText(EnumTypeInfo<TLxCameraCaptionPart>(), "[lxccpDate, lxccpWeather]", &badName));
    EXPECT_EQ(badName, "lxccpWeather");
}

// ---------------------------------------------------------------------------
// Records: the byte layouts are checked at compile time in LxType.h; here the
// wire bytes of a header.

TEST(LxRecords, HeaderPackFieldsLandAtTheirOffsets)
{
    TLxHeaderPack h{};
    // Four bytes are copied, without the terminating zero of the literal.
    std::memcpy(h.MARKER, "LXHP", 4);
    // Each byte of the value is different, so a swapped order cannot go unnoticed: the lowest
    // byte, 08, stands at offset 4 and the highest, 01, at 4 + 7 = 11.
    h.LenPack = 0x0102030405060708;
    h.GUIDFrom = AnsiToGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    unsigned char raw[60];
    std::memcpy(raw, &h, sizeof raw);
    EXPECT_EQ(std::memcmp(raw, "LXHP", 4), 0);
    EXPECT_EQ(raw[4], 0x08); // little-endian, right after the marker
    EXPECT_EQ(raw[11], 0x01);
    EXPECT_EQ(raw[28], 0x33); // D1 of GUIDFrom, little-endian
    // D4 starts 4 + 2 + 2 = 8 bytes into the GUID and is a plain byte array, so its bytes keep the
    // order of the text: 88 comes first and FF last.
    EXPECT_EQ(raw[28 + 8], 0x88);
    EXPECT_EQ(raw[28 + 15], 0xFF);
}

// ---------------------------------------------------------------------------
// GUIDs

TEST(LxGUID, EmptyTextIsTheZeroGUIDAndBackAgain)
{
    TGUID g = AnsiToGUID("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    EXPECT_FALSE(IsEmptyGUID(g));
    ClearGUID(g);
    EXPECT_TRUE(IsEmptyGUID(g));
    EXPECT_TRUE(SameGUID(AnsiToGUID(""), g));
    // The zero GUID is written out in full, with braces and dashes.
    EXPECT_EQ(GUIDToAnsi(g), "{00000000-0000-0000-0000-000000000000}");
}

TEST(LxGUID, RegistryFormRoundTrips)
{
    const std::string text = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    TGUID g = AnsiToGUID(text);
    EXPECT_EQ(g.D1, 0x6F9619FFu);
    EXPECT_EQ(g.D2, 0x8B86);
    EXPECT_EQ(g.D3, 0xD011);
    // The fourth group of the text, B42D, fills D4[0] and D4[1]; the last group fills the other
    // six bytes.
    EXPECT_EQ(g.D4[0], 0xB4);
    EXPECT_EQ(g.D4[7], 0xFF);
    // The text comes back in upper case, while reading accepts either case.
    EXPECT_EQ(GUIDToAnsi(g), text);
    EXPECT_TRUE(SameGUID(AnsiToGUID("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), g));
}

TEST(LxGUID, MalformedTextRaisesConversionError)
{
    // Each text breaks one rule or more: missing braces, a digit too few or too many, a letter
    // that is not hexadecimal, a space in front, a plus sign that a general number conversion
    // would accept. In the fifth one a dash has moved to the end, so its length is right and the
    // position of each dash has to be checked.
    for (const char* bad :
         {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964F}",
          "{6F9619FF-8B86-D011-B42D-00C04FC964FFF}", "{6F9619FF-8B86-D011-B42D-00C04FC964FG}",
          "{6F9619FF8B86-D011-B42D-00C04FC964FF-}", "{6F9619FF-8B86-D011-B42D-00C04FC964FF",
          " {6F9619FF-8B86-D011-B42D-00C04FC964FF}", "{+F9619FF-8B86-D011-B42D-00C04FC964FF}", "{}", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(AnsiToGUID(bad), EConvertError);
    }
}

TEST(LxGUID, ComparisonSeesEveryByte)
{
    TGUID a = AnsiToGUID("{00000000-0000-0000-0000-000000000000}");
    // Sets one byte at a time, so a comparison that skips a field or stops early fails for the
    // bytes it misses, and the message names them.
    for (std::size_t i = 0; i < sizeof(TGUID); ++i) {
        TGUID b = a;
        reinterpret_cast<unsigned char*>(&b)[i] = 1;
        EXPECT_FALSE(SameGUID(a, b)) << "byte " << i;
        EXPECT_FALSE(IsEmptyGUID(b)) << "byte " << i;
    }
    EXPECT_TRUE(SameGUID(a, a));
}

// ---------------------------------------------------------------------------
// Frame-rate meter

TEST(LxFPS, CountsFramesOfTheLastWindow)
{
    TLxFPS m;
    InitFPS(m);
    const uint32_t start = 5000;
    // Replaces the tick taken by InitFPS with a fixed one, so the rest of the test does not depend
    // on the clock.
    m.LastUpdate = start;
    // The 40 frames fall between 0 and 780 ms. Until the first window closes, the meter keeps
    // returning the last finished result, which is still 0.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(UpdateFPS(1, m, start + 20 * static_cast<uint32_t>(i)), 0.0);
    // 1.2 s after the window began: it closes with 40 frames; this frame opens the next.
    EXPECT_EQ(UpdateFPS(1, m, start + 1200), 40.0);
    // The frame that closes a window is not part of it but counts as the first of the next. The
    // result is the bare count, not scaled to the 1200 ms that passed.
    EXPECT_EQ(m.nCount, 1);
    EXPECT_EQ(m.LastUpdate, start + 1200);
    // A reading 1.1 s later closes that window: one frame.
    EXPECT_EQ(UpdateFPS(0, m, start + 2300), 1.0);
    // Exactly 1000 ms later is still inside the window.
    EXPECT_EQ(UpdateFPS(0, m, start + 3300), 1.0);
    // 3301 - 2300 = 1001 ms, which is over the limit. The window closes without a frame, and the
    // rate drops to 0.
    EXPECT_EQ(UpdateFPS(0, m, start + 3301), 0.0);
}

TEST(LxFPS, NegativeCountsNeverGoBelowZero)
{
    // The fields are the last rate, the tick of the last update and the running count. A negative
    // count is taken off both numbers: 3 - 5 and 2 - 5 fall below zero and are held at 0, and the
    // window starts again at 200.
    TLxFPS m{3.0, 100, 2};
    EXPECT_EQ(UpdateFPS(-5, m, 200), 0.0);
    EXPECT_EQ(m.LastFPS, 0.0);
    EXPECT_EQ(m.nCount, 0);
    EXPECT_EQ(m.LastUpdate, 200u);

    TLxFPS n{10.0, 100, 7};
    // Nothing is cut off here: the rate goes from 10 to 7 and the count from 7 to 4.
    EXPECT_EQ(UpdateFPS(-3, n, 150), 7.0);
    EXPECT_EQ(n.nCount, 4);
}

TEST(LxFPS, WindowSurvivesTickWrapAround)
{
    TLxFPS m{0.0, 0xFFFFFF00u, 5};
    // 0x100 + 0x10 ms later across the wrap: still inside the window.
    EXPECT_EQ(UpdateFPS(1, m, 0x10), 0.0);
    EXPECT_EQ(m.nCount, 6);
    // The distance is now 272 + 1000 = 1272 ms, so the window closes with its six frames. The
    // difference has to be formed in unsigned 32-bit arithmetic; comparing the two ticks directly
    // would put the new one before the old.
    EXPECT_EQ(UpdateFPS(0, m, 0x10 + 1000), 6.0);
}

TEST(LxFPS, InitUsesTheCurrentTick)
{
    TLxFPS m{9.0, 0, 9};
    uint32_t before = GetTick();
    InitFPS(m);
    EXPECT_EQ(m.LastFPS, 0.0);
    EXPECT_EQ(m.nCount, 0);
    // The unsigned difference stays correct if the tick wraps between the two readings.
    EXPECT_LE(m.LastUpdate - before, 1000u);
    EXPECT_EQ(UpdateFPS(1, m), 0.0);
}

TEST(LxTick, FollowsTheMonotonicClockInMilliseconds)
{
    // This tick is read just before t0, and b before the second clock reading, so the two spans
    // differ slightly; the 5 ms cover that and the rounding to whole milliseconds.
    uint32_t a = GetTick();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(120ms);
    uint32_t b = GetTick();
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_GE(b - a, 110u);
    EXPECT_LE(b - a, static_cast<uint32_t>(elapsed.count()) + 5u);
}

// ---------------------------------------------------------------------------
// Run-time libraries

TEST(LxLibrary, MissingLibraryGivesNullWithoutRaising)
{
    EXPECT_EQ(TryLoadLibrary("/nonexistent/libnothing.so.1"), nullptr);
    EXPECT_EQ(TryLoadLibrary("libdoes-not-exist-lx.so"), nullptr);
    EXPECT_EQ(TryLoadLibrary(""), nullptr);
    EXPECT_EQ(GetLibraryProc(nullptr, "zlibVersion"), nullptr);
    // Freeing a null handle reports false and does nothing else, so the result of a failed load
    // can be passed on without a check.
    EXPECT_FALSE(FreeLibraryHandle(nullptr));
}

TEST(LxLibrary, LoadsLooksUpAndFrees)
{
    TLxLibHandle h = TryLoadLibrary("libz.so.1");
    ASSERT_NE(h, nullptr);
    using VersionFn = const char* (*)();
    // The lookup returns an untyped address. The type named here has to match the real signature
    // of zlibVersion, since nothing checks it.
    auto version = reinterpret_cast<VersionFn>(GetLibraryProc(h, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version()[0], '1');
    EXPECT_EQ(GetLibraryProc(h, "no_such_entry_lx"), nullptr);
    // From here on the function pointer obtained above must not be called.
    EXPECT_TRUE(FreeLibraryHandle(h));

    TLxLibrary lib("libz.so.1");
    EXPECT_TRUE(lib.Loaded());
    EXPECT_NE(lib.Proc("zlibVersion"), nullptr);
    // The move hands over the handle and leaves lib without one, so the two destructors do not
    // free the library twice.
    TLxLibrary moved(std::move(lib));
    EXPECT_FALSE(lib.Loaded());
    EXPECT_TRUE(moved.Loaded());
    // A failed Load does not keep the previous library: the object is empty afterwards, and
    // addresses obtained from it earlier can no longer be relied on.
    EXPECT_FALSE(moved.Load("libnothing-lx.so"));
    EXPECT_FALSE(moved.Loaded());
}

// ---------------------------------------------------------------------------

TEST(LxError, CarriesItsMessage)
{
    try {
        throw ELyxoraError("Too old version of FFmpeg");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Too old version of FFmpeg");
    }
}

TEST(LxColor, StyledColorIsUnchangedWithoutAStyle)
{
    EXPECT_EQ(StyledColor(0x00123456u), 0x00123456u);
    // The hook inverts the lowest byte, so 0x56 becomes 0xA9 and the other bytes stay as they are.
    SetStyledColorHook([](TColor c) { return c ^ 0xFFu; });
    EXPECT_EQ(StyledColor(0x00123456u), 0x001234A9u);
    // The hook outlives this test, so it is removed with an empty function; later callers then get
    // their colours back unchanged.
    SetStyledColorHook({});
    EXPECT_EQ(StyledColor(0x00123456u), 0x00123456u);
}
