/*
 * Checks how a byte stream is cut into JPEG pictures, how a picture's structure is verified at
 * three levels, and when a buffer gives spare memory back. The cutter tests append a stream in
 * pieces of chosen sizes, take finished pictures with Front and PopFront, and compare bytes and
 * counters with what went in. Simple marker-and-filler pictures serve where exact byte counts
 * matter; encoded JPEGs serve where headers, thumbnails or decoding matter. The counters tell the
 * losses apart: Dropped for finished pictures given up in a backlog, CutShort for pictures ended
 * by the next start, Discarded for unfinished ones thrown away.
 */
#include "lx/pipeline/LxJpegFrameCutter.h"

#include "PipelineTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A marker-delimited picture of Size bytes whose body holds no marker.
Bytes FakePicture(std::size_t Size, uint8_t Fill)
{
    // Size must be at least 4 for both markers to fit, and Fill must not be 0xFF, or filler and
    // the byte after it could read as a marker.
    Bytes b(Size, Fill);
    b[0] = 0xFF;
    b[1] = 0xD8;
    b[Size - 2] = 0xFF;
    b[Size - 1] = 0xD9;
    return b;
}

// Drains the cutter after each piece, so pictures pile up inside it just when one piece completes
// several. A piece of 0 would loop for ever.
void Feed(TLxJpegFrameCutter& cut, const Bytes& stream, std::size_t piece, std::vector<Bytes>& out)
{
    for (std::size_t pos = 0; pos < stream.size(); pos += piece) {
        cut.Append(stream.data() + pos, std::min(piece, stream.size() - pos));
        const uint8_t* p;
        std::size_t n;
        while (cut.Front(p, n)) {
            // Copied before PopFront, which gives the picture up.
            out.emplace_back(p, p + n);
            cut.PopFront();
        }
    }
}

TEST(LxJpegFrameCutter, MultipartPiecesGiveEveryPictureOnceWithoutHeaders)
{
    // Real JPEGs larger than a reader's piece, with multipart headers between them.
    std::vector<Bytes> pictures;
    Bytes stream;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(lxtest::EncodeJpeg(lxtest::NumberedPicture(320, 240, i, 90), 95));
        // Larger than the 8192-byte piece used below, so each picture spans at least two Append
        // calls.
        ASSERT_GT(pictures.back().size(), 8192u);
        lxtest::AppendPart(stream, pictures.back());
    }
    TLxJpegFrameCutter cut;
    std::vector<Bytes> out;
    Feed(cut, stream, 8192, out);
    ASSERT_EQ(out.size(), pictures.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], pictures[i]) << "picture " << i;
    EXPECT_EQ(cut.Dropped(), 0u);
    // One byte is tolerated, since the last byte of a stream may be the first half of a marker.
    EXPECT_LE(cut.BufferedBytes(), 1u);
}

TEST(LxJpegFrameCutter, MarkersSplitAcrossEveryPieceSize)
{
    const Bytes a = FakePicture(40, 0x11), b = FakePicture(25, 0x22);
    // A lone 0xFF followed by 'y' is no marker and must not start a picture.
    Bytes stream = {'x', 0xFF, 'y'};
    stream.insert(stream.end(), a.begin(), a.end());
    // This 0xFF stands right before the start marker of b, giving FF FF D8: the search must still
    // find the marker at the second FF.
    stream.insert(stream.end(), {'-', '-', 0xFF});
    stream.insert(stream.end(), b.begin(), b.end());
    // The stream has 3 + 40 + 3 + 25 = 71 bytes, so sizes 1 to 71 put the piece borders in many
    // places. With 4, the first piece ends between the FF and D8 that open a.
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        TLxJpegFrameCutter cut;
        std::vector<Bytes> out;
        Feed(cut, stream, piece, out);
        ASSERT_EQ(out.size(), 2u) << "piece " << piece;
        EXPECT_EQ(out[0], a);
        EXPECT_EQ(out[1], b);
    }
}

TEST(LxJpegFrameCutter, RepeatedEndMarkerIsConsumedWithItsPicture)
{
    const Bytes a = FakePicture(30, 0x11), b = FakePicture(30, 0x22);
    Bytes stream = a;
    stream.insert(stream.end(), {0xFF, 0xD9});
    stream.insert(stream.end(), b.begin(), b.end());
    TLxJpegFrameCutter cut;
    // Appends 32 bytes: the 30 of a and the second end marker. Front must show 30, and PopFront
    // must leave nothing.
    cut.Append(stream.data(), a.size() + 2);
    // The repeated marker went with the picture: nothing is left behind it.
    const uint8_t* p;
    std::size_t n;
    // ASSERT, because p and n are uninitialised and must not be used if there is no picture.
    ASSERT_TRUE(cut.Front(p, n));
    EXPECT_EQ(Bytes(p, p + n), a);
    cut.PopFront();
    EXPECT_EQ(cut.BufferedBytes(), 0u);
    cut.Append(stream.data() + a.size() + 2, b.size());
    ASSERT_TRUE(cut.Front(p, n));
    EXPECT_EQ(Bytes(p, p + n), b);
}

TEST(LxJpegFrameCutter, PictureWithoutStartMarkerIsDroppedUnseen)
{
    const Bytes good = FakePicture(20, 0x33);
    Bytes stream = {0x01, 0x02, 0xAA, 0xFF, 0xD9, 0x05}; // an end without a start
    stream.insert(stream.end(), good.begin(), good.end());
    TLxJpegFrameCutter cut;
    std::vector<Bytes> out;
    // Pieces of 3 bring the orphan end marker as the head of the second piece, before any start
    // marker has been seen.
    Feed(cut, stream, 3, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], good);
}

TEST(LxJpegFrameCutter, ExifThumbnailDoesNotEndItsPicture)
{
    // The thumbnail's end marker lies in the header: the picture ends at its own.
    const Bytes thumb = lxtest::EncodeJpeg(lxtest::NumberedPicture(40, 30, 1), 70);
    std::vector<Bytes> pictures;
    Bytes stream;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(lxtest::WithExifThumbnail(lxtest::EncodeJpeg(lxtest::NumberedPicture(320, 240, i)), thumb));
        lxtest::AppendPart(stream, pictures.back());
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, stream.size()}) {
        TLxJpegFrameCutter cut;
        // Needed for the largest piece: it completes three pictures in one Append, and without
        // KeepAll just the newest two would stay.
        cut.KeepAll = true;
        std::vector<Bytes> out;
        Feed(cut, stream, piece, out);
        ASSERT_EQ(out.size(), pictures.size()) << "piece " << piece;
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], pictures[i]) << "piece " << piece << ", picture " << i;
    }
    TLxImageWrapper decoder;
    TLxMBitmap bmp;
    ASSERT_TRUE(decoder.LoadFromMemory(pictures[2].data(), pictures[2].size(), &bmp));
    // 320 is the width of the picture itself; the thumbnail is 40 wide. So the embedded image was
    // not decoded in its place.
    EXPECT_EQ(bmp.Width(), 320);
    EXPECT_EQ(lxtest::PictureNumber(bmp), 2);
}

TEST(LxJpegFrameCutter, PictureCutShortEndsWhereTheNextBegins)
{
    // A camera that loses the rest of a picture goes on with the next one: the
    // short picture must not swallow it (that loses the whole next picture).
    const Bytes a = lxtest::EncodeJpeg(lxtest::NumberedPicture(320, 240, 1), 90);
    const Bytes b = lxtest::EncodeJpeg(lxtest::NumberedPicture(320, 240, 2), 90);
    // The first two thirds of a: a valid beginning whose end marker is missing.
    const Bytes shortA(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(a.size() * 2 / 3));
    Bytes stream;
    lxtest::AppendPart(stream, shortA);
    lxtest::AppendPart(stream, b);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
        TLxJpegFrameCutter cut;
        std::vector<Bytes> out;
        Feed(cut, stream, piece, out);
        ASSERT_EQ(out.size(), 2u) << "piece " << piece;
        EXPECT_EQ(out[1], b) << "piece " << piece;
        // Handed on as it came, the part behind it (a multipart head) included.
        EXPECT_TRUE(std::equal(shortA.begin(), shortA.end(), out[0].begin())) << "piece " << piece;
        EXPECT_EQ(cut.CutShort(), 1u);
    }
    TLxImageWrapper decoder;
    TLxMBitmap bmp;
    ASSERT_TRUE(decoder.LoadFromMemory(b.data(), b.size(), &bmp));
    EXPECT_EQ(lxtest::PictureNumber(bmp), 2);

    // A start marker inside a picture's header is not behind it: no cut there.
    const Bytes thumb = lxtest::EncodeJpeg(lxtest::NumberedPicture(40, 30, 1), 70);
    const Bytes withThumb = lxtest::WithExifThumbnail(a, thumb);
    TLxJpegFrameCutter cut;
    std::vector<Bytes> out;
    // The thumbnail brings a second start marker inside the header, in pieces that can split it;
    // the picture must still come out whole and uncounted.
    Feed(cut, withThumb, 5, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], withThumb);
    EXPECT_EQ(cut.CutShort(), 0u);
}

TEST(LxJpegFrameCutter, BreakDropsOnlyTheUnfinishedPicture)
{
    // Bytes lost: the rest of picture b never comes. Joined to what follows, b was
    // cut short at d's start, or, with the lost bytes ending inside c, took c's end.
    const Bytes a = FakePicture(300, 0x11), b = FakePicture(300, 0x22), c = FakePicture(300, 0x33),
                d = FakePicture(300, 0x44);
    // Resuming at 0 brings c complete, so a, c and d come out. Resuming at 150 brings the second
    // half of c, an end marker without a start, so a and d remain.
    for (const std::size_t resume : {std::size_t{0}, std::size_t{150}}) {
        TLxJpegFrameCutter cut;
        std::vector<Bytes> out;
        Bytes before = a;
        before.insert(before.end(), b.begin(), b.begin() + 150);
        // 450 bytes in one piece: a is taken at once and the first 150 bytes of b wait in the
        // cutter.
        Feed(cut, before, before.size(), out);
        cut.Break();
        Bytes after(c.begin() + static_cast<std::ptrdiff_t>(resume), c.end());
        after.insert(after.end(), d.begin(), d.end());
        Feed(cut, after, 64, out);
        const std::vector<Bytes> want = resume == 0 ? std::vector<Bytes>{a, c, d} : std::vector<Bytes>{a, d};
        EXPECT_EQ(out, want) << "resumed at " << resume;
        // One in both cases: b counts, the headless tail of c does not.
        EXPECT_EQ(cut.Discarded(), 1u);
    }
}

TEST(LxJpegFrameCutter, LiveBacklogKeepsTheNewestTwo)
{
    Bytes stream;
    std::vector<Bytes> pics;
    for (int i = 0; i < 5; ++i) {
        pics.push_back(FakePicture(50, static_cast<uint8_t>(i)));
        stream.insert(stream.end(), pics.back().begin(), pics.back().end());
    }
    TLxJpegFrameCutter cut;
    // All five pictures complete within a single Append, with no chance to take one in between.
    // Pictures 0, 1 and 2 are dropped, 3 and 4 wait.
    cut.Append(stream.data(), stream.size());
    EXPECT_EQ(cut.Waiting(), 2u);
    EXPECT_EQ(cut.Dropped(), 3u);
    const uint8_t* p;
    std::size_t n;
    ASSERT_TRUE(cut.Front(p, n));
    EXPECT_EQ(Bytes(p, p + n), pics[3]);
    cut.PopFront();
    ASSERT_TRUE(cut.Front(p, n));
    EXPECT_EQ(Bytes(p, p + n), pics[4]);
    cut.PopFront();
    EXPECT_EQ(cut.BufferedBytes(), 0u);
}

TEST(LxJpegFrameCutter, MemoryFollowsThePicturesNotTheLargestBurst)
{
    // 307200 bytes, which makes 38 pieces of up to 8192, the last one 4096.
    const Bytes pic = FakePicture(300 * 1024, 0x11); // a 1080p picture
    TLxJpegFrameCutter cut;
    // Steady input: pieces of 8 KiB, each picture taken as it completes. The
    // smallest capacity seen after any piece shows a shrink that grew back.
    std::size_t least = 0;
    const auto steady = [&](int Pictures) {
        for (int i = 0; i < Pictures; ++i)
            for (std::size_t pos = 0; pos < pic.size(); pos += 8192) {
                cut.Append(pic.data() + pos, std::min<std::size_t>(8192, pic.size() - pos));
                while (cut.Waiting() > 0) cut.PopFront();
                least = std::min(least, cut.Capacity());
            }
    };
    // Warm-up: ten pictures let the capacity reach its steady value. The minimum is still 0 here
    // and says nothing yet.
    steady(10);
    const std::size_t settled = cut.Capacity();
    // Starts the minimum at the settled value, so a dip after any later piece shows even if the
    // capacity has grown back by the end.
    least = settled;
    steady(100);
    EXPECT_EQ(least, settled); // no shrink and grow again on every picture
    EXPECT_EQ(cut.Capacity(), settled);
    // A stalled reader hands on sixty pictures at once.
    Bytes burst;
    for (int i = 0; i < 60; ++i) burst.insert(burst.end(), pic.begin(), pic.end());
    // 60 × 307200 = 18432000 bytes in one call. The cutter has to hold them before it can drop
    // pictures, hence the large capacity checked next.
    cut.Append(burst.data(), burst.size());
    EXPECT_GE(cut.Capacity(), burst.size());
    EXPECT_EQ(cut.Waiting(), 2u);
    while (cut.Waiting() > 0) cut.PopFront();
    steady(5);
    // Room for twelve pictures, 3686400 bytes, is a fifth of the burst. Five ordinary pictures
    // must be enough to bring the memory down that far.
    EXPECT_LE(cut.Capacity(), 4 * 3 * pic.size());
}

TEST(LxJpegFrameCutter, FilePlaybackKeepsEveryPicture)
{
    Bytes stream;
    for (int i = 0; i < 7; ++i) {
        Bytes pic = FakePicture(50, static_cast<uint8_t>(i));
        stream.insert(stream.end(), pic.begin(), pic.end());
    }
    TLxJpegFrameCutter cut;
    // Set before the data comes, because the backlog is trimmed during Append. In live mode the
    // same input would keep two pictures and drop five.
    cut.KeepAll = true;
    cut.Append(stream.data(), stream.size());
    EXPECT_EQ(cut.Waiting(), 7u);
    EXPECT_EQ(cut.Dropped(), 0u);
}

TEST(LxJpegFrameCutter, OverlongUnfinishedPictureIsDiscardedUpToTheNextStart)
{
    TLxJpegFrameCutter cut;
    const Bytes start = {0xFF, 0xD8};
    cut.Append(start.data(), start.size());
    const Bytes filler(1 << 20, 0x00);
    // The start marker and 17 MiB of zeros without an end exceed what an unfinished picture may
    // take. No other start follows, so nothing is worth keeping, and the zeros after the discard
    // do not count as another picture.
    for (int i = 0; i < 17; ++i) cut.Append(filler.data(), filler.size());
    EXPECT_EQ(cut.Discarded(), 1u);
    EXPECT_LE(cut.BufferedBytes(), 1u);
    const Bytes good = FakePicture(64, 0x44);
    cut.Append(good.data(), good.size());
    const uint8_t* p;
    std::size_t n;
    ASSERT_TRUE(cut.Front(p, n));
    EXPECT_EQ(Bytes(p, p + n), good);

    // A new start marker inside the overlong picture is where the next one begins.
    TLxJpegFrameCutter cut2;
    cut2.Append(start.data(), start.size());
    // 15 MiB stay below the limit, so the new start marker arrives while the first picture is
    // still held, and nothing is discarded yet.
    for (int i = 0; i < 15; ++i) cut2.Append(filler.data(), filler.size());
    const Bytes restart = {0xFF, 0xD8, 0x10, 0x20};
    cut2.Append(restart.data(), restart.size());
    EXPECT_EQ(cut2.Discarded(), 0u);
    cut2.Append(filler.data(), filler.size());
    cut2.Append(filler.data(), filler.size());
    EXPECT_EQ(cut2.Discarded(), 1u);
    // What remains begins at the second start marker: its 4 bytes and the two fillers that came
    // after it. The 15 MiB before it are gone.
    EXPECT_EQ(cut2.BufferedBytes(), 4u + 2 * filler.size());
    const Bytes end = {0xFF, 0xD9};
    cut2.Append(end.data(), end.size());
    ASSERT_TRUE(cut2.Front(p, n));
    // 4 + 2097152 + 2 = 2097158 bytes. The 0x10 behind the marker proves that the picture starts
    // at restart; the first one has a zero there.
    EXPECT_EQ(n, 4u + 2 * filler.size() + 2u);
    EXPECT_EQ(p[2], 0x10);
}

TEST(LxJpegFrameCutter, BytesWithoutAnyMarkerDoNotAccumulate)
{
    TLxJpegFrameCutter cut;
    const Bytes junk(1 << 16, 0x7F);
    // 64 pieces of 64 KiB are 4 MiB without a single 0xFF, so there is nothing to wait for and the
    // buffer must stay empty but for one byte.
    for (int i = 0; i < 64; ++i) cut.Append(junk.data(), junk.size());
    EXPECT_LE(cut.BufferedBytes(), 1u);
}

TEST(LxJpegFrameCutter, ClearForgetsEverything)
{
    TLxJpegFrameCutter cut;
    const Bytes a = FakePicture(30, 1);
    cut.Append(a.data(), a.size());
    // Leaves one finished picture and 10 bytes of a second, so Clear has both kinds of content to
    // forget.
    cut.Append(a.data(), 10); // unfinished
    cut.Clear();
    EXPECT_EQ(cut.Waiting(), 0u);
    EXPECT_EQ(cut.BufferedBytes(), 0u);
    // If Clear had kept the first 10 bytes, these 20 would complete the picture and Waiting would
    // be 1.
    cut.Append(a.data() + 10, a.size() - 10); // the tail alone is no picture
    EXPECT_EQ(cut.Waiting(), 0u);
}

// ---------------------------------------------------------------------------

class LxJpegIntegrity : public ::testing::Test
{
protected:
    // Runs before each test of the fixture, so a test may change its jpeg without affecting the
    // others. A failed ASSERT here skips the test body, which relies on the size and the start
    // marker.
    void SetUp() override
    {
        jpeg = lxtest::EncodeJpeg(lxtest::NumberedPicture(160, 120, 5, 20));
        ASSERT_GT(jpeg.size(), 100u);
        ASSERT_EQ(jpeg[0], 0xFF);
        ASSERT_EQ(jpeg[1], 0xD8);
    }
    std::vector<uint8_t> jpeg;
};

TEST_F(LxJpegIntegrity, CompletePictureAtBothLevels)
{
    EXPECT_TRUE(CheckJpegIntegrity(jpeg.data(), jpeg.size(), TLxJpegIntegrity::lxjiFast));
    EXPECT_TRUE(CheckJpegIntegrity(jpeg.data(), jpeg.size(), TLxJpegIntegrity::lxjiFull));
}

TEST_F(LxJpegIntegrity, TruncatedPictureFailsAtBothLevels)
{
    // The first length removes exactly the end marker; the others end halfway, near the beginning,
    // and one byte after the start marker.
    for (std::size_t cut : {jpeg.size() - 2, jpeg.size() / 2, std::size_t{20}, std::size_t{3}}) {
        EXPECT_FALSE(CheckJpegIntegrity(jpeg.data(), cut, TLxJpegIntegrity::lxjiFast)) << cut;
        EXPECT_FALSE(CheckJpegIntegrity(jpeg.data(), cut, TLxJpegIntegrity::lxjiFull)) << cut;
    }
}

TEST_F(LxJpegIntegrity, NoneLevelDoesNotLook)
{
    const uint8_t junk[] = {1, 2, 3};
    // The same three bytes fail the fast check below, so it is the level that lets them pass.
    EXPECT_TRUE(CheckJpegIntegrity(junk, sizeof junk, TLxJpegIntegrity::lxjiNone));
    EXPECT_FALSE(CheckJpegIntegrity(junk, sizeof junk, TLxJpegIntegrity::lxjiFast));
}

TEST_F(LxJpegIntegrity, MarkerInsideSegmentPayloadFailsOnlyTheFullCheck)
{
    // The first segment after the start marker carries a payload; put a marker in it.
    ASSERT_EQ(jpeg[2], 0xFF);
    // A segment's length is stored high byte first and counts its own two bytes: 00 10 means 16,
    // with 14 bytes of payload.
    const std::size_t len = (static_cast<std::size_t>(jpeg[4]) << 8) | jpeg[5];
    // With at least 6, bytes 6 and 7 belong to the payload, so overwriting them leaves the length
    // and the next segment's place intact.
    ASSERT_GE(len, 6u);
    jpeg[6] = 0xFF;
    jpeg[7] = 0x01;
    EXPECT_TRUE(CheckJpegIntegrity(jpeg.data(), jpeg.size(), TLxJpegIntegrity::lxjiFast));
    EXPECT_FALSE(CheckJpegIntegrity(jpeg.data(), jpeg.size(), TLxJpegIntegrity::lxjiFull));
}

TEST_F(LxJpegIntegrity, SegmentLengthPastTheEndFails)
{
    // The length 0x4000 claims 16384 bytes in an array of 11. The end marker at the back must not
    // make up for that.
    std::vector<uint8_t> bad = {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 1, 2, 3, 0xFF, 0xD9};
    EXPECT_FALSE(CheckJpegIntegrity(bad.data(), bad.size(), TLxJpegIntegrity::lxjiFast));
    // Length 4 covers itself and the bytes 1 and 2, so the next marker is expected at index 8,
    // where the end marker stands. Both levels accept this although it holds no image data.
    std::vector<uint8_t> minimal = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2, 0xFF, 0xD9};
    EXPECT_TRUE(CheckJpegIntegrity(minimal.data(), minimal.size(), TLxJpegIntegrity::lxjiFast));
    EXPECT_TRUE(CheckJpegIntegrity(minimal.data(), minimal.size(), TLxJpegIntegrity::lxjiFull));
}

TEST(LxReleaseSpareCapacity, GivesBackOnlyWhatABurstLeft)
{
    struct Case
    {
        // The room reserved, the bytes held at the call, what the last round needed, and a
        // capacity the caller wants to keep.
        std::size_t capacity, size, used, keep;
        bool released;
    };
    const Case cases[] = {
        {8u << 20, 0, 64u << 10, 0, true}, // an 8 MiB burst, then a 64 KiB batch
        {8u << 20, 100u << 10, 100u << 10, 0, true},
        {8u << 20, 0, 3u << 20, 0, false},         // pictures of 3 MiB need it
        {200u << 10, 0, 1u << 10, 0, false},       // small buffers stay as they are
        {1u << 20, 0, 64u << 10, 1u << 20, false}, // what a live stream's bound was given stays
        {8u << 20, 0, 64u << 10, 1u << 20, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf;
        // Reserved before the resize, so the vector has its large capacity whatever the size of
        // its content.
        buf.reserve(c.capacity);
        buf.resize(c.size, 7);
        LxReleaseSpareCapacity(buf, c.used, c.keep);
        EXPECT_EQ(buf.capacity() < c.capacity, c.released) << c.capacity << " " << c.used;
        // What the next rounds need stays: no regrowth piece by piece.
        if (c.released) {
            // The larger of need, kept bound and 256 KiB: the first case needs 64 KiB and must
            // keep at least 256 KiB, the last must keep at least 1 MiB.
            EXPECT_GE(buf.capacity(), std::max({c.used, c.keep, std::size_t{256} << 10}));
        }
        EXPECT_EQ(buf.size(), c.size);
        // Shrinking moves the content to a smaller block; the sevens show that the bytes held came
        // along.
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 7; }));
    }
}

} // namespace

