// Command records: the parameter values, the record bytes and the payload reader.
#include "lx/stream/LxCmd.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The check is an EXPECT because a function that returns a value can't use ASSERT; after a failed
// save the caller still gets whatever was written.
std::vector<uint8_t> Save(const TLxCmd& c)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(c.SaveToStream(out));
    return out;
}

} // namespace

TEST(LxCmdRecord, FourCharacterNameWithoutParametersIsSixBytes)
{
    TLxCmd c("PING");
    EXPECT_EQ(Save(c), (std::vector<uint8_t>{4, 'P', 'I', 'N', 'G', 0}));
}

TEST(LxCmdRecord, NineteenByteRecordWithOneStringParameter)
{
    TLxCmd c("MOVE");
    c.AddString("Dir", "Left");
    // Name 1 + 4 bytes, parameter count 1, parameter name 1 + 3, type 1, value size 4 with the low
    // byte first, value 4: 19 bytes, with no terminators.
    const std::vector<uint8_t> expected = {4, 'M', 'O', 'V', 'E', 1,   3,   'D', 'i', 'r',
                                           1, 4,   0,   0,   0,   'L', 'e', 'f', 't'};
    ASSERT_EQ(expected.size(), 19u);
    EXPECT_EQ(Save(c), expected);

    TLxCmd back;
    // pos goes in as the offset of the record and comes out just past it, so records can be read
    // one after another.
    size_t pos = 0;
    ASSERT_TRUE(back.LoadFromStream(expected.data(), expected.size(), pos));
    EXPECT_EQ(pos, 19u);
    EXPECT_EQ(back.Cmd, "MOVE");
    ASSERT_EQ(back.ParamCount(), 1u);
    EXPECT_EQ(back.GetAsStringSafe("Dir"), "Left");
    EXPECT_EQ(back.Params.Items(0).ParamType, TLxParamType::lxptString);
}

TEST(LxCmdRecord, EveryParameterTypeRoundTrips)
{
    TLxCmd c("ALL");
    c.AddString("s", "text");
    c.AddInteger("i", -1234567890123LL);
    TLxCmdParamItem& f = c.Params.Add();
    f.Name = "f";
    f.ParamType = TLxParamType::lxptFloat;
    f.SetFloat(2.5);
    TLxCmdParamItem& d = c.Params.Add();
    d.Name = "d";
    d.ParamType = TLxParamType::lxptDateTime;
    d.SetDateTime(45000.75); // 2023-03-15 18:00
    TLxCmdParamItem& b = c.Params.Add();
    b.Name = "b";
    b.ParamType = TLxParamType::lxptBin;
    // The length is passed because the value starts with a zero byte, which would end a C string
    // at once.
    b.WriteValue("\x00\x01\x02", 3);
    c.AddBoolean("o", true);
    // Only the name is set, so the record must carry a parameter of type lxptNone with no value
    // bytes.
    TLxCmdParamItem& n = c.Params.Add();
    n.Name = "n";

    const std::vector<uint8_t> bytes = Save(c);
    TLxCmd back;
    size_t pos = 0;
    ASSERT_TRUE(back.LoadFromStream(bytes.data(), bytes.size(), pos));
    ASSERT_EQ(back.ParamCount(), 7u);
    struct Row
    {
        const char* Name;
        TLxParamType Type;
        size_t Size;
        const char* Text;
    };
    // Text is what AsString gives after loading: true reads as -1, and the date loses its 18:00,
    // which is why the full double is compared separately below.
    const Row rows[] = {{"s", TLxParamType::lxptString, 4, "text"},
                        {"i", TLxParamType::lxptInteger, 8, "-1234567890123"},
                        {"f", TLxParamType::lxptFloat, 8, "2.5"},
                        {"d", TLxParamType::lxptDateTime, 8, "2023-03-15"},
                        {"b", TLxParamType::lxptBin, 3, "[Binary data]"},
                        {"o", TLxParamType::lxptBoolean, 1, "-1"},
                        {"n", TLxParamType::lxptNone, 0, "Unknown"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        const TLxCmdParamItem* p = back.ParamByName(r.Name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ParamType, r.Type);
        EXPECT_EQ(p->ValueSize(), r.Size);
        EXPECT_EQ(p->AsString(), r.Text);
    }
    EXPECT_DOUBLE_EQ(back.ParamByName("d")->AsDateTime(), 45000.75);
    EXPECT_EQ(back.GetAsInt64Safe("i", 0), -1234567890123LL);
}

// Reading goes by the number of stored bytes: the type stays lxptInteger through the table, and
// AsFloat still finds 1.5 in four of them.
TEST(LxCmdParam, ValuesBySize)
{
    TLxCmdParamItem p;
    p.ParamType = TLxParamType::lxptInteger;
    p.SetInteger(5);
    EXPECT_EQ(p.ValueSize(), 8u);
    EXPECT_EQ(p.AsInteger(), 5);
    EXPECT_EQ(p.AsString(), "5");

    struct Row
    {
        std::vector<uint8_t> Value;
        int64_t Integer;
        double Float;
        bool Boolean;
    };
    float one = 1.5f;
    std::vector<uint8_t> f4(4);
    std::memcpy(f4.data(), &one, 4);
    // Short integers are sign-extended: FF FF gives -1 and 80 gives -128. The bits of 1.5f are
    // 3FC00000, which AsInteger returns as they are. Three bytes match no integer width and give
    // 0.
    const Row rows[] = {
        {{0xFF, 0xFF}, -1, 0, false}, {{0x80}, -128, 0, true},  {{0x01}, 1, 0, true},
        {f4, 0x3FC00000, 1.5, false}, {{1, 2, 3}, 0, 0, false},
    };
    for (const Row& r : rows) {
        p.WriteValue(r.Value.data(), r.Value.size());
        EXPECT_EQ(p.AsInteger(), r.Integer);
        EXPECT_DOUBLE_EQ(p.AsFloat(), r.Float);
        EXPECT_EQ(p.AsBoolean(), r.Boolean);
    }
    // Size 4 is a 32-bit integer for AsInteger (above), a single float for AsFloat.
    const uint8_t minusTwo[] = {0xFE, 0xFF, 0xFF, 0xFF};
    p.WriteValue(minusTwo, 4);
    EXPECT_EQ(p.AsInteger(), -2);
    // Setters leave the type alone.
    p.ParamType = TLxParamType::lxptBin;
    p.SetString("abc");
    EXPECT_EQ(p.ParamType, TLxParamType::lxptBin);
    char buf[2];
    // The value has three bytes and the buffer two: the copy stops at the buffer size, and the
    // result is the number copied.
    EXPECT_EQ(p.ReadValue(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
}

TEST(LxCmdRecord, SafeGettersAndCaseSensitiveNames)
{
    TLxCmd c("X");
    c.AddInteger("Count", int64_t{1} << 32 | 7);
    c.AddBoolean("On", true);
    EXPECT_EQ(c.ParamByName("count"), nullptr);
    EXPECT_EQ(c.GetAsIntegerSafe("Count", 9), 7); // low 32 bits
    EXPECT_EQ(c.GetAsIntegerSafe("None", 9), 9);
    EXPECT_TRUE(c.GetAsBooleanSafe("On", false));
    EXPECT_TRUE(c.GetAsBooleanSafe("Off", true));
    EXPECT_EQ(c.GetAsStringSafe("Off"), "");

    TLxCmd copy;
    copy.MediaIndex = 3;
    c.SessionKey = 11;
    c.MediaIndex = 4;
    copy.AddString("first", "1");
    // copy already holds one parameter and c brings two, so 1 + 2 = 3 remain.
    copy.Assign(c);
    EXPECT_EQ(copy.Cmd, "X");
    EXPECT_EQ(copy.SessionKey, 11u);
    EXPECT_EQ(copy.MediaIndex, 3);    // not copied
    EXPECT_EQ(copy.ParamCount(), 3u); // appended, not replaced
}

// Name lengths and the parameter count take one byte each in the record, so 255 is the largest and
// 256 has to be refused instead of wrapping to 0.
TEST(LxCmdRecord, TooLongNamesAndListsAreRefused)
{
    std::vector<uint8_t> out;
    TLxCmd longName(std::string(256, 'a'));
    EXPECT_FALSE(longName.SaveToStream(out));
    TLxCmd manyParams("P");
    for (int i = 0; i < 256; ++i)
        manyParams.AddBoolean("b", true);
    EXPECT_FALSE(manyParams.SaveToStream(out));
    TLxCmd longParam("P");
    longParam.AddBoolean(std::string(256, 'p'), true);
    EXPECT_FALSE(longParam.SaveToStream(out));
    // The three refused saves share out; it must still be empty, since a caller may be appending
    // to records already there.
    EXPECT_TRUE(out.empty());
    TLxCmd limit(std::string(255, 'a'));
    for (int i = 0; i < 255; ++i)
        limit.AddBoolean(std::string(255, 'p'), true);
    EXPECT_TRUE(limit.SaveToStream(out));
}

TEST(LxCmdRecord, EveryTruncationLoadsDamaged)
{
    TLxCmd c("MOVE");
    c.AddString("Dir", "Left");
    c.AddInteger("Speed", 3);
    const std::vector<uint8_t> full = Save(c);
    // The full record has 38 bytes: 6 for the command, 13 for Dir and 19 for Speed, so the cuts
    // run from 0 to 37. From cut 5 on the name is complete, yet it must not remain when the rest
    // fails.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        TLxCmd back("OLD");
        size_t pos = 0;
        EXPECT_FALSE(back.LoadFromStream(full.data(), cut, pos));
        // Only a cut inside the name leaves the command as it was.
        if (cut < 5)
            EXPECT_EQ(back.Cmd, "OLD");
        else
            EXPECT_EQ(back.Cmd, "");
        EXPECT_LE(pos, cut);
    }
}

TEST(LxCmdPayload, CountAndRecordsWithDamageStoppingTheRead)
{
    const uint8_t zero = 0;
    EXPECT_TRUE(ReadCmdPayload(&zero, 1, 5).empty());
    EXPECT_TRUE(ReadCmdPayload(nullptr, 0, 5).empty());

    TLxCmd a("A"), b("B");
    b.AddInteger("n", 2);
    std::vector<uint8_t> payload;
    ASSERT_TRUE(BuildCmdPayload(a, payload));
    EXPECT_EQ(payload, (std::vector<uint8_t>{1, 1, 'A', 0}));
    // Raises the count to 3 by hand, since BuildCmdPayload writes just one command; SaveToStream
    // then appends after the bytes already there.
    payload[0] = 3;
    ASSERT_TRUE(b.SaveToStream(payload));
    payload.push_back(9); // a third record that ends at once
    // The last record claims a name of 9 bytes with none behind it. The read stops there and keeps
    // the two commands before it.
    auto cmds = ReadCmdPayload(payload.data(), payload.size(), 77);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0]->Cmd, "A");
    EXPECT_EQ(cmds[1]->Cmd, "B");
    EXPECT_EQ(cmds[1]->GetAsIntegerSafe("n", 0), 2);
    EXPECT_EQ(cmds[1]->SessionKey, 77u);

    // A damaged first record: nothing is delivered, not a half-read command.
    const std::vector<uint8_t> bad = {2, 3, 'A', 'B', 'C', 1, 1};
    // ABC promises one parameter whose name of length 1 is missing, so even a complete command
    // name isn't enough for delivery.
    EXPECT_TRUE(ReadCmdPayload(bad.data(), bad.size(), 1).empty());
    TLxCmd refused(std::string(300, 'x'));
    EXPECT_FALSE(BuildCmdPayload(refused, payload));
}

TEST(LxCmdPrefix, SendingAndReceivingRules)
{
    struct Row
    {
        const char* Name;
        bool Uncompressed;
        bool System;
    };
    // LXSU_ is a system prefix for sending but not for receiving. Matching is case-sensitive and
    // needs the underscore, so lxs_low and LXS are ordinary.
    const Row rows[] = {{"LX_A", true, true},      {"LXS_GROUP_JOIN", true, true}, {"LXSU_MINE", true, false},
                        {"lxs_low", false, false}, {"HELLO", false, false},        {"LXS", false, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(HasSendSystemPrefix(r.Name), r.Uncompressed) << r.Name;
        EXPECT_EQ(IsReceiverSystemCmd(r.Name), r.System) << r.Name;
    }
}
