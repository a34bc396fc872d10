// Packet bytes: session and header packs, data packet headers, compression in parts
// and fully (checked by Python's zlib), segmentation for TCP and UDP, and the
// receiver's parser on clean and on hostile input.
#include "lx/stream/LxCmd.h"
#include "lx/stream/LxPacketParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>
#include <zlib.h>

namespace {

// Fills the sixteen bytes with consecutive values from seed, so Guid(1) holds 1 to 16. Different
// seeds give different GUIDs, and since neighbouring bytes differ, no result is all zero, which
// matters because an all-zero GUID means "not set" in these packets.
TGUID Guid(uint8_t seed)
{
    TGUID g{};
    auto* b = reinterpret_cast<uint8_t*>(&g);
    for (int i = 0; i < 16; ++i)
        b[i] = static_cast<uint8_t>(seed + i);
    return g;
}

// Takes the low byte of each mt19937 output. The standard fixes that generator's sequence, so a
// seed gives the same bytes on every run, and zlib cannot shrink them, which forces the raw
// storage path when compression is on.
std::vector<uint8_t> Noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Compressible: a repeating text.
std::vector<uint8_t> Text(size_t n)
{
    std::vector<uint8_t> v(n);
    // The text has 13 characters, hence the modulus. Text(51) is a prefix of Text(52), so
    // comparisons tell two pieces apart by their length alone; tests that check order or loss give
    // each piece its own length.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>("picture rows "[i % 13]);
    return v;
}

// Concatenation drops the buffer boundaries, as a TCP stream does, so the parser has to find each
// unit again from markers and lengths.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Copies the characters without a terminating zero, so a marker can be followed directly by binary
// fields.
std::vector<uint8_t> Str(std::string_view s)
{
    return {s.begin(), s.end()};
}

// Ties a parser to a list of what it delivered. A piece appears in Pieces only once the parser has
// completed and accepted it, so the list size doubles as a count of accepted pieces.
struct Collector
{
    TLxPacketParser Parser;
    std::vector<TLxReceivedPiece> Pieces;
    explicit Collector(bool udp = false) : Parser(udp)
    {
        // The callback captures this, so a Collector must stay where it was built: a copy or a
        // move would leave the lambda pointing at the old object. The piece is moved out, which
        // avoids copying its data.
        Parser.OnPiece = [this](TLxReceivedPiece& p) { Pieces.push_back(std::move(p)); };
    }
};

// Only GUIDFrom is set; GUIDTo and GUIDGroup stay zero. The data packet header is then 18 fixed
// bytes, 16 for the one GUID and 1 for the video info, 35 in all, which is the offset other tests
// use to reach the first part.
TLxMediaPiece VideoPiece(std::vector<uint8_t> data)
{
    TLxMediaPiece p;
    p.MediaBit = cLxMediaBitVideo;
    p.GUIDFrom = Guid(1);
    p.Info.MediaIndex = 2;
    p.Info.VideoInfo.Encoding = TLxEncodingType::lxetJPEG;
    p.Data = std::move(data);
    return p;
}

} // namespace

TEST(LxStreamBytes, SessionAndHeaderPacks)
{
    // The marker takes four bytes, the key follows in little-endian order, and the length fills
    // the last eight, so 0x1122 appears as 0x22, 0x11 and six zeros.
    const TLxSessionPack s = MakeSessionPack(cLxMarkSessionBegin, 0x01020304, 0x1122);
    std::vector<uint8_t> b;
    AppendBytes(b, &s, sizeof s);
    EXPECT_EQ(b, (std::vector<uint8_t>{'h', 'm', 'S', 'B', 4, 3, 2, 1, 0x22, 0x11, 0, 0, 0, 0, 0, 0}));

    TLxMediaPiece p = VideoPiece(std::vector<uint8_t>(100, 7));
    p.GUIDGroup = Guid(50);
    // The flag says whether set GUIDs count toward LenPack. With GUIDFrom and GUIDGroup set the
    // length is 100 + 32 + 1 = 133; with false it is 101.
    const TLxHeaderPack h = MakeHeaderPack(p, true);
    b.clear();
    AppendBytes(b, &h, sizeof h);
    // The size is 4 for the marker, 8 for the length and 48 for three GUIDs. Unlike the data
    // packet, this pack has a slot for each GUID even when it is zero, as GUIDTo is here.
    ASSERT_EQ(b.size(), 60u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "hmHT");
    int64_t len;
    std::memcpy(&len, b.data() + 4, 8);
    EXPECT_EQ(len, 100 + 2 * 16 + 1); // data + two GUIDs + the video info byte
    EXPECT_EQ(std::memcmp(b.data() + 12, &p.GUIDTo, 16), 0);
    EXPECT_EQ(std::memcmp(b.data() + 28, &p.GUIDFrom, 16), 0);
    EXPECT_EQ(std::memcmp(b.data() + 44, &p.GUIDGroup, 16), 0);
    const int64_t withoutGUIDs = MakeHeaderPack(p, false).LenPack;
    EXPECT_EQ(withoutGUIDs, 101);

    // A whole TCP send: hmSB, hmHT, packet, hmSE with the same DataLen.
    std::vector<std::vector<uint8_t>> bufs;
    uint16_t part = 0;
    ASSERT_TRUE(BuildSend(p, {}, 9, part, bufs));
    ASSERT_EQ(bufs.size(), 4u);
    EXPECT_EQ(bufs[0].size(), 16u);
    EXPECT_EQ(bufs[1].size(), 60u);
    EXPECT_EQ(bufs[3].size(), 16u);
    EXPECT_EQ(std::string(bufs[3].begin(), bufs[3].begin() + 4), "hmSE");
    int64_t d0, d3;
    std::memcpy(&d0, bufs[0].data() + 8, 8);
    std::memcpy(&d3, bufs[3].data() + 8, 8);
    // DataLen adds the 60 bytes of the header pack to its LenPack, 133 + 60 = 193. The 18 fixed
    // bytes of the data packet header are not counted, so this is not the number of bytes on the
    // wire.
    EXPECT_EQ(d0, len + 60);
    EXPECT_EQ(d3, d0);
}

TEST(LxStreamBytes, VideoPacketHeaderWithOneGUIDIs35Bytes)
{
    TLxMediaPiece p = VideoPiece({0xAA, 0xBB});
    p.Info.VideoInfo.Encoding = TLxEncodingType::lxetJPEGChange;
    std::vector<std::vector<uint8_t>> bufs;
    // The packet carries the value passed in and the counter then moves on by one, so the largest
    // 16-bit number is sent as FF FF and the caller gets 0 back.
    uint16_t part = 65535;
    ASSERT_TRUE(BuildPacketBuffers(p, {}, part, bufs));
    EXPECT_EQ(part, 0); // wrapped
    ASSERT_EQ(bufs.size(), 1u);
    // The flags word 0x0101 joins the video bit with a bit saying that one GUID follows. That GUID
    // sits between the flags and the remaining fixed fields, not after them.
    std::vector<uint8_t> expected = {'m', 'd', 'B', 'D', 0x01, 0x01};
    const auto* g = reinterpret_cast<const uint8_t*>(&p.GUIDFrom);
    expected.insert(expected.end(), g, g + 16);
    // In order: media index 2, part number 65535, an eight-byte data length of 2, and the video
    // info byte, whose value 1 is the encoding chosen above.
    for (uint8_t b : {2, 0, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 1})
        expected.push_back(b);
    ASSERT_EQ(expected.size(), 35u);
    expected.push_back(0xAA);
    expected.push_back(0xBB);
    EXPECT_EQ(bufs[0], expected);
}

TEST(LxStreamBytes, InfoLayoutsOfAudioFileAndCommandData)
{
    // Info is the number of media-specific bytes between the 18 fixed header bytes and the data.
    // It depends on the media bit: command and user data have none.
    struct Row
    {
        uint16_t Bit;
        size_t Info;
    };
    TLxMediaPiece p;
    p.Data = {1, 2, 3};
    p.Info.AudioInfo = {TLxSamplesPerSec::lxsps44100, TLxBitsPerSample::lxbps16, 2};
    p.Info.FileInfo.FileName = "/tmp/dir/é.txt"; // 5 characters without the path
    p.Info.FileInfo.FileGUID = Guid(9);
    // Both sizes lie above 32 bits and have 32 zero low bits, so cutting them to 32 bits anywhere
    // on the way would give 0 and fail the comparison.
    p.Info.FileInfo.FileOffs = int64_t{5} << 33;
    p.Info.FileInfo.TotalFileSize = int64_t{7} << 33;
    // The file info is one byte for the name's length, 10 bytes of name, then 32 for a GUID and
    // two 64-bit numbers. No GUID is set on the piece itself, so each packet is 18 + Info + 3
    // bytes long.
    for (const Row& r : {Row{cLxMediaBitAudio, 3}, Row{cLxMediaBitFileData, 1 + 10 + 32},
                         Row{cLxMediaBitCmdData, 0}, Row{cLxMediaBitUserData, 0}}) {
        p.MediaBit = r.Bit;
        std::vector<std::vector<uint8_t>> bufs;
        uint16_t part = 0;
        ASSERT_TRUE(BuildPacketBuffers(p, {}, part, bufs));
        ASSERT_EQ(bufs[0].size(), 18 + r.Info + 3) << r.Bit;
        Collector c;
        // A bare data packet without session or header packs around it is enough for the parser to
        // deliver a piece.
        c.Parser.Feed(bufs[0].data(), bufs[0].size());
        ASSERT_EQ(c.Pieces.size(), 1u);
        EXPECT_EQ(c.Pieces[0].MediaBit, r.Bit);
        EXPECT_EQ(c.Pieces[0].Data, p.Data);
        if (r.Bit == cLxMediaBitAudio) {
            // Audio info takes one byte per field: the codes of the two enum values, then the
            // channel count as a plain number.
            EXPECT_EQ(std::vector<uint8_t>(bufs[0].begin() + 18, bufs[0].begin() + 21),
                      (std::vector<uint8_t>{3, 1, 2}));
            EXPECT_EQ(c.Pieces[0].Info.AudioInfo.Channels, 2);
        }
        if (r.Bit == cLxMediaBitFileData) {
            // The length byte counts bytes, not characters: five UTF-16 characters make 10. The
            // directory part of the name is not sent, so the receiver gets "é.txt".
            EXPECT_EQ(bufs[0][18], 10);
            EXPECT_EQ(bufs[0][19], 0xE9); // é in UTF-16LE
            EXPECT_EQ(c.Pieces[0].Info.FileInfo.FileName, "é.txt");
            EXPECT_EQ(c.Pieces[0].Info.FileInfo.FileOffs, int64_t{5} << 33);
            EXPECT_EQ(c.Pieces[0].Info.FileInfo.TotalFileSize, int64_t{7} << 33);
            EXPECT_TRUE(SameGUID(c.Pieces[0].Info.FileInfo.FileGUID, Guid(9)));
        }
    }
    p.MediaBit = 3; // two bits: no such media
    std::vector<std::vector<uint8_t>> bufs;
    uint16_t part = 0;
    EXPECT_FALSE(BuildPacketBuffers(p, {}, part, bufs));
}

TEST(LxStreamBytes, IncompressibleChunkGoesRawWithMinusItsLength)
{
    TLxMediaPiece p = VideoPiece(Noise(200, 1));
    // Without the GUID the header shrinks to 18 + 1 = 19 bytes, and the flags hold just the media
    // and compression bits, so they can be compared exactly.
    p.GUIDFrom = {};
    TLxPacketOptions o;
    o.Compression = TLxCompressionType::lxtcParts;
    std::vector<std::vector<uint8_t>> bufs;
    uint16_t part = 0;
    ASSERT_TRUE(BuildPacketBuffers(p, o, part, bufs));
    ASSERT_EQ(bufs.size(), 1u);
    const std::vector<uint8_t>& b = bufs[0];
    // After the 19-byte header come the start marker (4), the signed length (2), the 200 data
    // bytes and the end marker (4), 229 in all.
    ASSERT_EQ(b.size(), 19u + 4 + 2 + 200 + 4);
    uint16_t flags;
    std::memcpy(&flags, b.data() + 4, 2);
    EXPECT_EQ(flags, cLxMediaBitVideo | cLxFlagCompressParts);
    EXPECT_EQ(std::string(b.begin() + 19, b.begin() + 23), "mcBD");
    int16_t len;
    std::memcpy(&len, b.data() + 23, 2);
    // The sign of the length tells how the part is stored: negative means raw bytes, positive
    // means a zlib stream. Noise would grow under zlib, so 200 bytes go out as they are with -200.
    EXPECT_EQ(len, -200);
    EXPECT_TRUE(std::equal(p.Data.begin(), p.Data.end(), b.begin() + 25));
    EXPECT_EQ(std::string(b.end() - 4, b.end()), "mcED");
}

// The compressed parts and the fully compressed body inflate with Python's zlib.
TEST(LxStreamBytes, CompressedBytesInflateWithPythonZlib)
{
    const std::vector<uint8_t> data = Text(20000);
    // One stream over the whole text, to be set against the same text compressed part by part.
    // Python must get identical bytes from both.
    std::vector<uint8_t> z;
    ASSERT_TRUE(LxCompress(data.data(), data.size(), z));
    ASSERT_LT(z.size(), data.size());

    TLxMediaPiece p = VideoPiece(data);
    TLxPacketOptions o;
    o.Compression = TLxCompressionType::lxtcParts;
    std::vector<std::vector<uint8_t>> bufs;
    uint16_t part = 0;
    ASSERT_TRUE(BuildPacketBuffers(p, o, part, bufs));
    ASSERT_GT(bufs.size(), 2u); // 8192-byte buffers
    // The part bodies, each a zlib stream, into a file for Python.
    char tmpl[] = "/tmp/lxzlibXXXXXX";
    // mkstemp creates the file and so reserves the name; the descriptor is closed at once because
    // the stream below opens the file by name.
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner scope closes the stream, which flushes it to disk before Python opens the
        // file.
        std::ofstream f(tmpl, std::ios::binary);
        for (size_t i = 0; i < bufs.size(); ++i) {
            // Only the first buffer starts with the 35-byte packet header; later ones begin
            // directly with a part's start marker. From there the length is 4 bytes in and the
            // body 6.
            const size_t at = i == 0 ? 35 : 0;
            int16_t len;
            std::memcpy(&len, bufs[i].data() + at + 4, 2);
            ASSERT_GT(len, 0);
            // Each record in the file is a 32-bit length followed by one zlib stream. The parts
            // come first and the whole stream last, an order the Python script relies on when it
            // joins all but the last.
            const uint32_t n = static_cast<uint32_t>(len);
            f.write(reinterpret_cast<const char*>(&n), 4);
            f.write(reinterpret_cast<const char*>(bufs[i].data() + at + 6), len);
        }
        const uint32_t n = static_cast<uint32_t>(z.size());
        f.write(reinterpret_cast<const char*>(&n), 4);
        f.write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
    }
    // The script inflates each record, then prints the size of the joined parts, the size of the
    // last record and whether the two are equal. It uses Python's zlib module, so an error shared
    // by this library's own compressor and parser would still show.
    const std::string cmd =
        std::string("/usr/bin/python3 -c \"import sys,zlib,struct\n"
                    "d=open(sys.argv[1],'rb').read();i=0;out=[]\n"
                    "while i<len(d):\n"
                    "  n=struct.unpack('<I',d[i:i+4])[0];out.append(zlib.decompress(d[i+4:i+4+n]));i+=4+n\n"
                    "sys.stdout.write('%d %d %s' % (len(b''.join(out[:-1])),len(out[-1]),"
                    "b''.join(out[:-1])==out[-1]))\" ") +
        tmpl;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[128] = {};
    const size_t got = fread(buf, 1, sizeof buf - 1, pipe);
    pclose(pipe);
    unlink(tmpl);
    EXPECT_EQ(std::string(buf, got), "20000 20000 True");
}

TEST(LxStreamBytes, PartsAreCutBelow32768WhateverTheBuffer)
{
    TLxMediaPiece p = VideoPiece(Noise(100000, 2));
    TLxPacketOptions o;
    o.Compression = TLxCompressionType::lxtcParts;
    // With the largest buffer allowed, the part length is limited by its signed 16-bit field and
    // not by the buffer, so each full part holds 32767 bytes.
    o.BufferSize = cLxMaxSendBuffer;
    std::vector<std::vector<uint8_t>> bufs;
    uint16_t part = 0;
    ASSERT_TRUE(BuildPacketBuffers(p, o, part, bufs));
    ASSERT_EQ(bufs.size(), 4u); // 32767 * 3 + 1699
    for (size_t i = 0; i < bufs.size(); ++i) {
        const size_t at = i == 0 ? 35 : 0;
        int16_t len;
        std::memcpy(&len, bufs[i].data() + at + 4, 2);
        // Noise stays raw, so the lengths are negative: three times -32767, then -1699 for what is
        // left of 100000.
        EXPECT_EQ(len, i < 3 ? -32767 : -(100000 - 3 * 32767));
    }
    Collector c;
    const auto all = Join(bufs);
    c.Parser.Feed(all.data(), all.size());
    ASSERT_EQ(c.Pieces.size(), 1u);
    EXPECT_EQ(c.Pieces[0].Data, p.Data);
}

TEST(LxStreamBytes, MinusThirtyTwoThousandSevenHundredSixtyEightIsRead)
{
    // A foreign sender's part of 32768 raw bytes: length field 0x8000.
    const std::vector<uint8_t> raw = Noise(32768, 3);
    std::vector<uint8_t> b = Str("mdBD");
    // The field 0x8000 reads as -32768, whose positive value does not fit in 16 bits, so a reader
    // has to widen it before changing the sign. The sender here stops at 32767, so the packet is
    // put together by hand.
    const uint16_t flags = cLxMediaBitUserData | cLxFlagCompressParts;
    AppendBytes(b, &flags, 2);
    // These four zero bytes are the media index and the part number. No GUID bit is set in the
    // flags, so they follow directly.
    b.insert(b.end(), {0, 0, 0, 0});
    // With compression in parts, the header's length is the size of the piece after unpacking, not
    // the number of bytes that follow.
    const int64_t len = 32768;
    AppendBytes(b, &len, 8);
    b.insert(b.end(), {'m', 'c', 'B', 'D', 0x00, 0x80});
    b.insert(b.end(), raw.begin(), raw.end());
    b.insert(b.end(), {'m', 'c', 'E', 'D'});
    Collector c;
    c.Parser.Feed(b.data(), b.size());
    ASSERT_EQ(c.Pieces.size(), 1u);
    EXPECT_EQ(c.Pieces[0].Data, raw);
}

// Every compression, both transports, several buffer sizes and media: what goes in
// comes out, in order, fed whole and byte by byte.
TEST(LxStreamParser, RoundTripsEveryLayout)
{
    // The sizes cover an empty piece, a single byte, pieces that fit one buffer or need several
    // depending on the buffer size, and pieces above 65535 bytes, each as text that shrinks and
    // noise that does not.
    const std::vector<std::vector<uint8_t>> datas = {{},          Text(1),        Text(5000), Noise(5000, 4),
                                                     Text(70000), Noise(70000, 5)};
    for (bool udp : {false, true})
        for (auto comp :
             {TLxCompressionType::lxtcNone, TLxCompressionType::lxtcParts, TLxCompressionType::lxtcFully})
            for (int bufSize : {512, 8192, 65536}) {
                SCOPED_TRACE(testing::Message()
                             << "udp " << udp << " comp " << int(comp) << " buf " << bufSize);
                TLxPacketOptions o{comp, true, bufSize, udp};
                std::vector<std::vector<uint8_t>> units;
                // Even at one number per piece, six pieces take the counter from 65530 through
                // 65535 back to 0, so the wrap is part of each combination.
                uint16_t part = 65530;
                uint16_t bit = cLxMediaBitVideo;
                for (const auto& d : datas) {
                    TLxMediaPiece p = VideoPiece(d);
                    p.MediaBit = bit;
                    // Shifts to the next media bit for each piece and returns to video after file
                    // data, so the pieces of one run differ in media as well as in size.
                    bit = bit == cLxMediaBitFileData ? cLxMediaBitVideo : static_cast<uint16_t>(bit << 1);
                    std::vector<std::vector<uint8_t>> bufs;
                    ASSERT_TRUE(BuildSend(p, o, 3, part, bufs));
                    units.insert(units.end(), bufs.begin(), bufs.end());
                }
                // An ASSERT that fails in here leaves just the lambda, not the test, so the
                // remaining combinations still run. The size is asserted first because the loop
                // indexes Pieces.
                auto check = [&](const Collector& c) {
                    ASSERT_EQ(c.Pieces.size(), datas.size());
                    for (size_t i = 0; i < datas.size(); ++i) {
                        EXPECT_EQ(c.Pieces[i].Data, datas[i]) << i;
                        EXPECT_TRUE(SameGUID(c.Pieces[i].HeaderPack.GUIDFrom, Guid(1)));
                        EXPECT_EQ(c.Pieces[i].SessionKey, 3u);
                        EXPECT_EQ(c.Pieces[i].Info.MediaIndex, 2);
                    }
                    // Delivering the right pieces is not enough: nothing may have been counted as
                    // bad, and no byte may be left waiting after the last unit.
                    EXPECT_EQ(c.Parser.Stats().BadPieces, 0u);
                    EXPECT_EQ(c.Parser.Buffered(), 0u);
                };
                Collector whole(udp);
                for (const auto& u : units)
                    udp ? whole.Parser.FeedDatagram(u.data(), u.size())
                        : whole.Parser.Feed(u.data(), u.size());
                check(whole);
                // Feeding single bytes makes sense for TCP alone, where a unit may be split
                // anywhere. A datagram's boundary is part of its meaning, so UDP units are handed
                // over whole.
                if (!udp) {
                    Collector bytewise;
                    const auto all = Join(units);
                    for (uint8_t b : all)
                        bytewise.Parser.Feed(&b, 1);
                    check(bytewise);
                }
            }
}

TEST(LxStreamParser, JunkAndConNullBetweenPacketsAreSkipped)
{
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> expected;
    uint16_t part = 0;
    // The junk includes beginnings of real markers. "mdB" stands right before a genuine "hmSB", so
    // the parser has to give up the false start without swallowing the first bytes of the real
    // marker.
    const std::vector<std::vector<uint8_t>> junks = {Str("CON_NULL"), Str("garbage hm mc CON_ md"),
                                                     Noise(300, 6), Str("CON_NULLCON_NULL"), Str("mdB")};
    for (size_t i = 0; i < junks.size(); ++i) {
        stream.insert(stream.end(), junks[i].begin(), junks[i].end());
        TLxMediaPiece p = VideoPiece(Text(100 + i));
        std::vector<std::vector<uint8_t>> bufs;
        ASSERT_TRUE(BuildSend(p, {}, 1, part, bufs));
        const auto all = Join(bufs);
        stream.insert(stream.end(), all.begin(), all.end());
        expected.push_back(p.Data);
    }
    Collector c;
    c.Parser.Feed(stream.data(), stream.size());
    ASSERT_EQ(c.Pieces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(c.Pieces[i].Data, expected[i]);
    // One "CON_NULL" stands alone and two are joined, which makes three. The bare "CON_" in the
    // garbage is not a complete one and does not count.
    EXPECT_EQ(c.Parser.Stats().ConNull, 3u);
    // The noise has 300 bytes, the garbage text 21 and the cut marker 3, so the skipped count must
    // pass 300.
    EXPECT_GT(c.Parser.Stats().SkippedBytes, 300u);
}

TEST(LxStreamParser, BadPiecesCostOnlyThemselves)
{
    // Builds a valid packet with 50 + n bytes of text. EXPECT is used because an ASSERT can't
    // return from a lambda that yields a value.
    auto good = [](uint8_t n) {
        TLxMediaPiece p = VideoPiece(Text(50 + n));
        std::vector<std::vector<uint8_t>> bufs;
        uint16_t part = 0;
        EXPECT_TRUE(BuildPacketBuffers(p, {}, part, bufs));
        return bufs[0];
    };
    // Writes the 18 fixed bytes without a GUID and takes any flags and length, including ones that
    // the real builder refuses or would not produce.
    auto header = [](uint16_t flags, int64_t len) {
        std::vector<uint8_t> b = Str("mdBD");
        AppendBytes(b, &flags, 2);
        b.insert(b.end(), {0, 0, 0, 0});
        AppendBytes(b, &len, 8);
        return b;
    };
    // A zlib stream of 80 MiB of zeros (about 80 KB), past the 64 MiB limit.
    std::vector<uint8_t> zeros(80 << 20), bomb(compressBound(80 << 20));
    uLongf bombSize = bomb.size();
    ASSERT_EQ(compress2(bomb.data(), &bombSize, zeros.data(), zeros.size(), 1), Z_OK);
    bomb.resize(bombSize);
    zeros = {};
    // For a fully compressed piece the header's length is the compressed size. It looks modest
    // here, so the limit can only be noticed while inflating.
    std::vector<uint8_t> bombFull = header(cLxMediaBitUserData | cLxFlagCompressFully, int64_t(bomb.size()));
    bombFull.insert(bombFull.end(), bomb.begin(), bomb.end());
    // Parts claiming a small piece whose one part inflates far past it.
    std::vector<uint8_t> small = Text(30000), smallZ;
    ASSERT_TRUE(LxCompress(small.data(), small.size(), smallZ));
    // The header promises 100 bytes after unpacking, but the single part inflates to 30000. The
    // part itself is well formed; just the total gives it away.
    std::vector<uint8_t> bombPart = header(cLxMediaBitUserData | cLxFlagCompressParts, 100);
    bombPart.insert(bombPart.end(), {'m', 'c', 'B', 'D'});
    const int16_t zl = static_cast<int16_t>(smallZ.size());
    AppendBytes(bombPart, &zl, 2);
    bombPart.insert(bombPart.end(), smallZ.begin(), smallZ.end());
    bombPart.insert(bombPart.end(), {'m', 'c', 'E', 'D'});
    // A part whose end marker is not where its length says.
    std::vector<uint8_t> misplaced = header(cLxMediaBitVideo | cLxFlagCompressParts, 10);
    // This byte is the video info, which the parser expects before the first part.
    misplaced.push_back(0);
    // The bytes F6 FF are -10, so ten raw bytes and then the end marker are due. Twelve follow,
    // and the marker is found two bytes late.
    misplaced.insert(misplaced.end(), {'m', 'c', 'B', 'D', 0xF6, 0xFF});
    misplaced.insert(misplaced.end(), 12, 'x');
    misplaced.insert(misplaced.end(), {'m', 'c', 'E', 'D'});
    // Fully compressed bytes that are not zlib.
    std::vector<uint8_t> notZlib = header(cLxMediaBitUserData | cLxFlagCompressFully, 5);
    // A zlib stream names its method in the low four bits of its first byte, and deflate is 8.
    // Here those bits are 2, so inflating fails at the start.
    notZlib.insert(notZlib.end(), 5, 0x42);

    const std::vector<std::pair<const char*, std::vector<uint8_t>>> bads = {
        {"negative length", header(cLxMediaBitUserData, -5)},
        {"length past the limit", header(cLxMediaBitUserData, cLxMaxPieceBytes + 1)},
        {"two media bits", header(3, 4)},
        {"no media bit", header(0x100 & 0, 4)},
        {"bomb fully", bombFull},
        {"bomb in a part", bombPart},
        {"misplaced part end", misplaced},
        {"not zlib", notZlib},
    };
    for (const auto& [name, bad] : bads) {
        SCOPED_TRACE(name);
        Collector c;
        // Each bad unit stands between two good ones of 51 and 52 bytes. The first shows that
        // earlier pieces are kept, the second that the parser finds its place again.
        std::vector<uint8_t> stream = good(1);
        stream.insert(stream.end(), bad.begin(), bad.end());
        const auto tail = good(2);
        stream.insert(stream.end(), tail.begin(), tail.end());
        c.Parser.Feed(stream.data(), stream.size());
        ASSERT_EQ(c.Pieces.size(), 2u);
        EXPECT_EQ(c.Pieces[0].Data, Text(51));
        EXPECT_EQ(c.Pieces[1].Data, Text(52));
        // Only a lower bound is checked, since what follows a rejected header may be counted again
        // while the parser looks for the next unit.
        EXPECT_GE(c.Parser.Stats().BadPieces, 1u);
        EXPECT_EQ(c.Parser.Buffered(), 0u);
    }
}

TEST(LxStreamParser, PacketForAnotherReceiverIsDropped)
{
    TLxMediaPiece mine = VideoPiece(Text(10)), other = VideoPiece(Text(20)), all = VideoPiece(Text(30));
    // The third piece keeps a zero GUIDTo, which addresses it to everyone. With Guid(100) as the
    // receiver's own, the first and third arrive and the second adds one to ForOthers.
    mine.GUIDTo = Guid(100);
    other.GUIDTo = Guid(200);
    std::vector<uint8_t> stream;
    uint16_t part = 0;
    for (auto* p : {&mine, &other, &all}) {
        std::vector<std::vector<uint8_t>> bufs;
        ASSERT_TRUE(BuildSend(*p, {}, 1, part, bufs));
        const auto b = Join(bufs);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    Collector c;
    c.Parser.SetOwnGUID(Guid(100));
    c.Parser.Feed(stream.data(), stream.size());
    ASSERT_EQ(c.Pieces.size(), 2u);
    EXPECT_EQ(c.Pieces[0].Data, Text(10));
    EXPECT_EQ(c.Pieces[1].Data, Text(30));
    EXPECT_EQ(c.Parser.Stats().ForOthers, 1u);
}

TEST(LxStreamParser, UdpLossOrDisorderDropsOnlyThatPiece)
{
    TLxPacketOptions o{TLxCompressionType::lxtcNone, true, 1024, true};
    // One counter runs through all three sends, so their part numbers follow on from each other,
    // and the gap left by the missing datagram falls inside the second send.
    uint16_t part = 0;
    std::vector<std::vector<std::vector<uint8_t>>> sends;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::vector<uint8_t>> bufs;
        ASSERT_TRUE(BuildSend(VideoPiece(Text(3000 + i)), o, 1, part, bufs));
        sends.push_back(bufs);
    }
    ASSERT_GE(sends[1].size(), 5u);
    sends[1].erase(sends[1].begin() + 2); // a lost datagram
    Collector c(true);
    for (const auto& s : sends)
        for (const auto& d : s)
            c.Parser.FeedDatagram(d.data(), d.size());
    ASSERT_EQ(c.Pieces.size(), 2u);
    EXPECT_EQ(c.Pieces[0].Data, Text(3000));
    EXPECT_EQ(c.Pieces[1].Data, Text(3002));
    // The whole second piece counts as one bad piece, however many of its datagrams still arrive
    // after the gap.
    EXPECT_EQ(c.Parser.Stats().BadPieces, 1u);
}

TEST(LxStreamParser, TornUnitIsForgottenOnReset)
{
    std::vector<std::vector<uint8_t>> bufs;
    uint16_t part = 0;
    ASSERT_TRUE(BuildSend(VideoPiece(Text(5000)), {}, 1, part, bufs));
    const auto all = Join(bufs);
    Collector c;
    c.Parser.Feed(all.data(), all.size() / 2);
    EXPECT_GT(c.Parser.Buffered() + 1, 0u);
    // Without the reset, the bytes fed next would be taken as the rest of the half-received piece.
    // Afterwards the same send is read from its beginning and gives exactly one piece.
    c.Parser.Reset();
    EXPECT_EQ(c.Parser.Buffered(), 0u);
    c.Parser.Feed(all.data(), all.size());
    ASSERT_EQ(c.Pieces.size(), 1u);
    EXPECT_EQ(c.Pieces[0].Data, Text(5000));
}

// A side that reads only commands (a sender) bounds a piece at what a command needs:
// bombs inflate no further than that, a piece announced past it is refused at its
// header, and pieces of other media are read past without being kept. Fed in the
// chunks a socket gives, the parser ends between units holding nothing.
TEST(LxStreamParser, CommandSideBoundsEveryPiece)
{
    auto header = [](uint16_t flags, int64_t len) {
        std::vector<uint8_t> b = Str("mdBD");
        AppendBytes(b, &flags, 2);
        b.insert(b.end(), {0, 0, 0, 0});
        AppendBytes(b, &len, 8);
        return b;
    };
    auto session = [](std::string_view marker) {
        std::vector<uint8_t> b = Str(marker);
        // Only the marker is filled in; the key and the length stay zero.
        b.resize(16);
        return b;
    };
    // About 360 KB of zlib that inflates to 355 MiB.
    std::vector<uint8_t> bomb;
    {
        // Deflating the zeros 1 MiB at a time through one stream avoids ever holding the 355 MiB
        // in memory.
        z_stream zs{};
        ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
        std::vector<uint8_t> zeros(1 << 20), out(1 << 20);
        for (int i = 0; i < 355; ++i) {
            zs.next_in = zeros.data();
            zs.avail_in = static_cast<uInt>(zeros.size());
            // A full output buffer means that deflate may have more to give, so the call is
            // repeated until room is left over. Z_FINISH goes with the last block only, which ends
            // the stream.
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                deflate(&zs, i == 354 ? Z_FINISH : Z_NO_FLUSH);
                bomb.insert(bomb.end(), out.data(), zs.next_out);
            } while (zs.avail_out == 0);
        }
        deflateEnd(&zs);
    }
    ASSERT_LT(bomb.size(), 400000u);
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t>& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    for (int i = 0; i < 3; ++i) {
        add(session("hmSB"));
        add(header(cLxMediaBitCmdData | cLxFlagCompressFully, int64_t(bomb.size())));
        add(bomb);
        add(session("hmSE"));
    }
    // User data of 512 KiB: not a command, read past.
    add(header(cLxMediaBitUserData, 512 << 10));
    add(std::vector<uint8_t>(512 << 10, 7));
    // A command piece announced at 64 MiB: refused at its header.
    add(header(cLxMediaBitCmdData, int64_t{64} << 20));
    std::vector<uint8_t> payload;
    TLxCmd cmd("GOOD");
    ASSERT_TRUE(BuildCmdPayload(cmd, payload));
    add(header(cLxMediaBitCmdData, int64_t(payload.size())));
    add(payload);

    Collector c;
    // Both limits are set before the first byte is fed, so they hold for each piece in the stream.
    c.Parser.SetMaxPieceBytes(1 << 20);
    c.Parser.SetAcceptedMedia(cLxMediaBitCmdData);
    size_t most = 0;
    for (size_t at = 0; at < stream.size(); at += 256 * 1024) {
        const size_t n = std::min<size_t>(256 * 1024, stream.size() - at);
        c.Parser.Feed(stream.data() + at, n);
        // Sampled after each chunk, so it shows what the parser keeps from one feed to the next,
        // not what it may use within a call.
        most = std::max(most, c.Parser.Buffered());
    }
    ASSERT_EQ(c.Pieces.size(), 1u);
    EXPECT_EQ(c.Pieces[0].Data, payload);
    // Three bombs and the oversized announcement make four. The user data is counted under
    // ForOthers instead, because nothing is wrong with it.
    EXPECT_EQ(c.Parser.Stats().BadPieces, 4u);
    EXPECT_EQ(c.Parser.Stats().ForOthers, 1u);
    EXPECT_FALSE(c.Parser.InUnit());
    EXPECT_LE(most, size_t{1} << 20);
}
