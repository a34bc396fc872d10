#include "lx/pipeline/LxThreads.h"

#include "PipelineTestUtil.h"

#include "lx/graphics/LxGraphicFuncs.h"
#include "lx/platform/LxMainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using lxtest::NumberedPicture;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> v(static_cast<std::size_t>(to - from));
    std::iota(v.begin(), v.end(), from);
    return v;
}

class TRecordingSender : public TLxCamSender
{
public:
    void SenderBeginVideoStream(TObject*) override {}
    void SenderDoneVideoStream(TObject*, int32_t) override {}
    void SenderGetImage(TObject*, TLxImageWrapper& Img, const TGUID&, uint16_t) override
    {
        std::lock_guard lock(FLock);
        Numbers.push_back(lxtest::PictureNumber(Img.Bitmap()));
    }
    std::vector<int> Received()
    {
        std::lock_guard lock(FLock);
        return Numbers;
    }

private:
    std::mutex FLock;
    std::vector<int> Numbers;
};

class TRecordingRecorder : public TLxCamRecorder
{
public:
    void RecorderGetImageBMP(TObject*, const TLxMBitmap& bmp, uint16_t, const TGUID&) override
    {
        std::lock_guard lock(FLock);
        Numbers.push_back(lxtest::PictureNumber(bmp));
    }
    std::vector<int> Received()
    {
        std::lock_guard lock(FLock);
        return Numbers;
    }

private:
    std::mutex FLock;
    std::vector<int> Numbers;
};

class LxPipeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearGUID(guid);
        getdata = new TLxGetData(&owner, &views, &senders, &recorders, guid, 8912);
        decode = getdata->Decode;
        draw = decode->paint;
    }
    void TearDown() override
    {
        FreeThread(getdata);
        EXPECT_EQ(getdata, nullptr);
    }

    void AddViewer(TLxCamViewer* v)
    {
        TLxDisplayLock lock(*draw);
        views.push_back(v);
    }
    // Serves main-thread calls (the start notification) while waiting.
    static bool WaitUntil(const std::function<bool()>& pred, uint32_t ms = 15000)
    {
        return RunMainLoopUntil(pred, ms);
    }
    bool Idle() { return getdata->HasRoom(1); }
    void Feed(const std::vector<uint8_t>& bytes) { getdata->CopyFromBuffer(bytes.data(), bytes.size()); }
    // Waits (up to 5 s) until the get stage handed on every byte, without serving the
    // main thread: a decode thread that waits on it stays stalled.
    bool Relayed()
    {
        return SpinUntil([&] { return getdata->PendingBytes() == 0; });
    }
    // The same until the decode stage took its input into the cutter.
    bool DecodeTookInput()
    {
        return SpinUntil([&] { return decode->PendingInput() == 0; });
    }
    static bool SpinUntil(const std::function<bool()>& pred)
    {
        for (int ms = 0; ms < 5000 && !pred(); ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pred();
    }
    // Count 640 x 480 pictures numbered from 0, each a multipart part.
    static std::vector<std::vector<uint8_t>> NumberedParts(int Count)
    {
        std::vector<std::vector<uint8_t>> parts(static_cast<std::size_t>(Count));
        for (int i = 0; i < Count; ++i)
            lxtest::AppendPart(parts[static_cast<std::size_t>(i)],
                               lxtest::EncodeJpeg(NumberedPicture(640, 480, i)));
        return parts;
    }

    TObject owner;
    TGUID guid{};
    TLxCamViewList views;
    TLxCamSenderList senders;
    TLxCamRecorderList recorders;
    lxtest::TRecordingViewer viewer;
    TLxGetData* getdata = nullptr;
    TLxDecodeImage* decode = nullptr;
    TLxDrawImage* draw = nullptr;
};

TEST_F(LxPipeline, MultipartPiecesBiggerPicturesDecodedOnceInOrder)
{
    std::vector<std::vector<uint8_t>> parts;
    std::vector<uint8_t> stream;
    for (int i = 0; i < 12; ++i) {
        std::vector<uint8_t> jpeg = lxtest::EncodeJpeg(NumberedPicture(320, 240, i, 90), 95);
        ASSERT_GT(jpeg.size(), 8192u);
        lxtest::AppendPart(stream, jpeg);
    }
    std::atomic<int> fps{0};
    decode->SetOnFPS([&](TObject* sender) {
        EXPECT_EQ(sender, decode);
        ++fps;
    });
    decode->SetFramePerSec(0);
    AddViewer(&viewer);
    getdata->Run();
    // A reader's pieces; the next piece goes once the pictures it completed are shown.
    for (std::size_t pos = 0; pos < stream.size(); pos += 8192) {
        getdata->CopyFromBuffer(stream.data() + pos, std::min<std::size_t>(8192, stream.size() - pos));
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 12; }));
    ProcessMainLoop(100);
    EXPECT_EQ(viewer.Received(), Range(0, 12));
    EXPECT_EQ(decode->DecodedFrames(), 12u);
    EXPECT_EQ(fps.load(), 12);
    EXPECT_EQ(decode->DroppedFrames(), 0u);
    EXPECT_FALSE(decode->IsImgError.load());
}

TEST_F(LxPipeline, SmallPicturesAtCameraRateAreAllShown)
{
    // Pictures far smaller than the reader's 8192-byte pieces, arriving at 10 per
    // second with FramePerSec 25: every one is shown, none waits for the next piece.
    std::vector<uint8_t> stream;
    std::vector<std::size_t> ends;
    const int count = 15;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> jpeg = lxtest::EncodeJpeg(NumberedPicture(320, 240, i), 70);
        ASSERT_LT(jpeg.size(), 8192u);
        lxtest::AppendPart(stream, jpeg);
        ends.push_back(stream.size());
    }
    decode->SetFramePerSec(25);
    AddViewer(&viewer);
    getdata->Run();
    std::size_t sent = 0;
    for (int i = 0; i < count; ++i) {
        while (sent < ends[static_cast<std::size_t>(i)]) {
            const std::size_t piece = std::min<std::size_t>(8192, stream.size() - sent);
            getdata->CopyFromBuffer(stream.data() + sent, piece);
            sent += piece;
        }
        ProcessMainLoop(100);
    }
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= static_cast<std::size_t>(count); }));
    EXPECT_EQ(viewer.Received(), Range(0, count));
    EXPECT_EQ(decode->DroppedFrames(), 0u);
}

TEST_F(LxPipeline, CameraFasterThanTheRateIsShownAtTheRate)
{
    // 40 pictures/s for 2 s into a stage set to 10/s: about 20 are shown, the rest
    // dropped. Counting each interval from before the previous sleep let every
    // paced decode be followed by an unpaced one, nearly doubling the rate.
    std::vector<std::vector<uint8_t>> parts;
    for (int i = 0; i < 80; ++i) {
        std::vector<uint8_t> part;
        lxtest::AppendPart(part, lxtest::EncodeJpeg(NumberedPicture(160, 120, i), 70));
        parts.push_back(std::move(part));
    }
    decode->SetFramePerSec(10);
    AddViewer(&viewer);
    getdata->Run();
    const uint32_t start = GetTick();
    for (int i = 0; i < 80; ++i) {
        getdata->CopyFromBuffer(parts[static_cast<std::size_t>(i)].data(), parts[static_cast<std::size_t>(i)].size());
        while (GetTick() - start < static_cast<uint32_t>((i + 1) * 25)) ProcessMainLoop(5);
    }
    const std::size_t shown = viewer.Count();
    EXPECT_GE(shown, 12u);
    EXPECT_LE(shown, 26u) << "decodes ran faster than FramePerSec";
    EXPECT_GT(decode->DroppedFrames(), 40u);
}

TEST_F(LxPipeline, APictureThatCameLateIsCaughtUpOn)
{
    // A camera at the paced rate (5/s) whose picture 3 comes late, together with
    // picture 4 (a network hiccup). Both are due, so both are shown at once, and
    // every later picture as it arrives: the lateness is not kept. Pacing counted
    // from each decode's start showed every later picture one interval late.
    const int count = 10, periodMs = 200;
    std::vector<std::vector<uint8_t>> parts(count);
    for (int i = 0; i < count; ++i)
        lxtest::AppendPart(parts[static_cast<std::size_t>(i)],
                           lxtest::EncodeJpeg(NumberedPicture(160, 120, i), 70));
    decode->SetFramePerSec(1000.0 / periodMs);
    AddViewer(&viewer);
    getdata->Run();
    const uint32_t start = GetTick();
    int late = 0;
    for (int i = 0; i < count; ++i) {
        if (i == 3) continue;
        while (GetTick() - start < static_cast<uint32_t>(i * periodMs))
            ProcessMainLoop(2);
        if (i == 4) Feed(parts[3]);
        Feed(parts[static_cast<std::size_t>(i)]);
        if (!WaitUntil([&] { return viewer.Count() >= static_cast<std::size_t>(i + 1); }, periodMs / 2) &&
            i > 4)
            ++late;
    }
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= static_cast<std::size_t>(count); }));
    EXPECT_EQ(viewer.Received(), Range(0, count));
    EXPECT_EQ(decode->DroppedFrames(), 0u);
    EXPECT_LE(late, 1) << "pictures after the late one were shown an interval late";
}

// A streaming server that sends in bursts: 6 pictures within 5 ms every 240 ms, 25
// pictures/s on average, as raw Motion-JPEG or as ready pictures. Every picture is
// shown, spread out at the camera's rate, with a bounded delay. Counting waiting
// pictures instead of time showed 2 of every 6, and replaying the arrival spacing
// flashed each burst by and then froze.
struct TBurstRoad
{
    const char* Name;
    bool Jpeg; // through the get stage, else handed to the draw stage
};

class LxPipelineBursts : public LxPipeline, public ::testing::WithParamInterface<TBurstRoad>
{
};

// Timed to the millisecond: kept out of the sanitizer runs, which run ten times slower.
TEST_P(LxPipelineBursts, Slow_EveryPictureIsShownEvenlyWithinABoundedDelay)
{
    const int bursts = 25, perBurst = 6, count = bursts * perBurst, warmUp = 3 * perBurst;
    const std::vector<std::vector<uint8_t>> parts = NumberedParts(count);
    decode->SetFramePerSec(25);
    AddViewer(&viewer);
    getdata->Run();
    std::vector<Clock::time_point> fed(count);
    std::thread camera([&] {
        const auto start = Clock::now();
        for (int b = 0; b < bursts; ++b) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(240 * b));
            for (int k = 0; k < perBurst; ++k) {
                const int i = b * perBurst + k;
                fed[static_cast<std::size_t>(i)] = Clock::now();
                if (GetParam().Jpeg)
                    Feed(parts[static_cast<std::size_t>(i)]);
                else
                    draw->Draw(NumberedPicture(640, 480, i));
                std::this_thread::sleep_for(std::chrono::microseconds(800));
            }
        }
    });
    const bool all = WaitUntil([&] { return viewer.Count() >= static_cast<std::size_t>(count); }, 20000);
    camera.join();
    ASSERT_TRUE(all) << "shown " << viewer.Count() << " of " << count;
    ProcessMainLoop(100);
    ASSERT_EQ(viewer.Received(), Range(0, count));
    const auto shown = viewer.HandedTimes();
    // The first bursts teach the rhythm.
    std::vector<long long> gaps;
    long long most = 0;
    for (int i = 0; i < count; ++i) {
        const auto at = shown[static_cast<std::size_t>(i)];
        most = std::max<long long>(
            most, std::chrono::duration_cast<std::chrono::milliseconds>(at - fed[static_cast<std::size_t>(i)]).count());
        if (i > warmUp)
            gaps.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(at - shown[static_cast<std::size_t>(i - 1)])
                    .count());
    }
    std::sort(gaps.begin(), gaps.end());
    const long long p95 = gaps[gaps.size() * 95 / 100];
    EXPECT_GE(p95, 20);
    EXPECT_LE(p95, 60) << "pictures were not spread out";
    EXPECT_LE(most, 300) << "delay added to spread them out";
    EXPECT_EQ(decode->DroppedFrames(), 0u);
}

const TBurstRoad cBurstRoads[] = {{"MotionJpeg", true}, {"ReadyPictures", false}};
INSTANTIATE_TEST_SUITE_P(Roads, LxPipelineBursts, ::testing::ValuesIn(cBurstRoads),
                         [](const ::testing::TestParamInfo<TBurstRoad>& info) { return info.param.Name; });

TEST_F(LxPipeline, ABurstLongerThanTheBoundKeepsWhatCanBeShownWithinIt)
{
    // 30 pictures at once at 10 per second with Latency 1000: the newest 10 can be
    // shown within the bound, the older 20 could not.
    std::vector<uint8_t> burst;
    for (int i = 0; i < 30; ++i) lxtest::AppendPart(burst, lxtest::EncodeJpeg(NumberedPicture(320, 240, i)));
    decode->SetFramePerSec(10);
    AddViewer(&viewer);
    getdata->Run();
    Feed(burst);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 10 && Idle(); }));
    ProcessMainLoop(300);
    EXPECT_EQ(viewer.Received(), Range(20, 30));
    EXPECT_EQ(decode->DroppedFrames(), 20u);

    // The delay does not grow: the next burst again shows its newest ten.
    std::vector<uint8_t> burst2;
    for (int i = 40; i < 70; ++i) lxtest::AppendPart(burst2, lxtest::EncodeJpeg(NumberedPicture(320, 240, i)));
    Feed(burst2);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 20 && Idle(); }));
    ProcessMainLoop(300);
    std::vector<int> want = Range(20, 30);
    for (int i = 60; i < 70; ++i) want.push_back(i);
    EXPECT_EQ(viewer.Received(), want);
}

TEST_F(LxPipeline, AStalledLiveDecodeHoldsOnlyAFewPicturesOfInput)
{
    // The decode thread waits on the main thread for the stream's start notification
    // (nothing serves it yet), as a thread starved of the processor would: what the
    // camera sends meanwhile must not pile up in its input.
    const std::vector<std::vector<uint8_t>> parts = NumberedParts(60);
    AddViewer(&viewer);
    getdata->Run();
    Feed(parts[0]);
    ASSERT_TRUE(Relayed());
    ASSERT_TRUE(DecodeTookInput());
    // The buffers got what the bound needs with the first picture, not with bursts.
    const std::size_t held = decode->BufferBytes();
    EXPECT_GE(held, 2 * cLxLiveInputFloor);
    std::size_t most = 0;
    std::size_t fed = 0;
    for (int i = 1; i < 60; ++i) {
        Feed(parts[i]);
        fed += parts[i].size();
        ASSERT_TRUE(Relayed());
        most = std::max(most, decode->PendingInput());
    }
    ASSERT_GT(fed, 2 * cLxLiveInputFloor);
    EXPECT_LE(most, std::max(cLxLiveInputFloor, cLxLiveInputPictures * parts[59].size()) + parts[59].size());
    EXPECT_GT(decode->DiscardedInput(), 0u);
    // Running again, it shows the newest pictures.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<int> got = viewer.Received();
        return !got.empty() && got.back() == 59;
    }));
    EXPECT_EQ(decode->BufferBytes(), held);
}

// Bytes lost between the stages (a starved decode thread's input discarded, or a
// new connection) end the unfinished picture: joined to the next bytes it showed as
// a picture cut short, or as two pictures mixed.
TEST_F(LxPipeline, LostBytesNeverCompleteTheUnfinishedPicture)
{
    const std::vector<std::vector<uint8_t>> parts = NumberedParts(60);
    // Picture A whole and the first half of picture B, and the rest of B.
    const auto wholeAndHalf = [&](int a, int b) {
        std::vector<uint8_t> v = parts[a];
        v.insert(v.end(), parts[b].begin(),
                 parts[b].begin() + static_cast<std::ptrdiff_t>(parts[b].size() / 2));
        return v;
    };
    const auto secondHalf = [&](int b) {
        return std::vector<uint8_t>(parts[b].begin() + static_cast<std::ptrdiff_t>(parts[b].size() / 2),
                                    parts[b].end());
    };
    AddViewer(&viewer);
    getdata->Run();

    // The decode thread takes picture 0 and half of 1, then stalls (on the main
    // thread, not served yet); the rest of 1 and the pictures after it pile up until
    // they are discarded as backlog.
    Feed(wholeAndHalf(0, 1));
    ASSERT_TRUE(Relayed());
    ASSERT_TRUE(DecodeTookInput());
    Feed(secondHalf(1));
    int last = 1;
    while (decode->DiscardedInput() == 0 && last < 40) {
        Feed(parts[++last]);
        ASSERT_TRUE(Relayed());
    }
    ASSERT_GT(decode->DiscardedInput(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() > 0 && viewer.Received().back() == last && Idle(); }));
    // Whole pictures that still waited after the discard may be shown too; the one
    // whose bytes were lost never is.
    const std::vector<int> afterDiscard = viewer.Received();
    EXPECT_EQ(afterDiscard.front(), 0);
    EXPECT_TRUE(std::is_sorted(afterDiscard.begin(), afterDiscard.end()));
    EXPECT_EQ(std::count(afterDiscard.begin(), afterDiscard.end(), 1), 0);
    const auto shownSince = [&](std::size_t from) {
        const std::vector<int> all = viewer.Received();
        return std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    };

    // A new connection: the half picture before it stays unseen.
    Feed(wholeAndHalf(50, 51));
    ASSERT_TRUE(WaitUntil([&] { return viewer.Received().back() == 50 && Idle(); }));
    getdata->MarkGap();
    Feed(parts[52]);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Received().back() == 52 && Idle(); }));
    EXPECT_EQ(shownSince(afterDiscard.size()), (std::vector<int>{50, 52}));

    // The new connection starts while the half picture still waits in the get stage.
    const std::vector<uint8_t> half54(parts[54].begin(),
                                      parts[54].begin() + static_cast<std::ptrdiff_t>(parts[54].size() / 2));
    getdata->CopyFromBuffer(half54.data(), half54.size(), false);
    getdata->MarkGap();
    Feed(parts[55]);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Received().back() == 55 && Idle(); }));
    EXPECT_EQ(shownSince(afterDiscard.size()), (std::vector<int>{50, 52, 55}));
}

TEST_F(LxPipeline, FilePlaybackShowsEveryPictureInOrderAtTheRate)
{
    // Mixed sizes, fed in pieces of the first picture's size with back-pressure.
    std::vector<uint8_t> file;
    const int count = 30;
    std::size_t firstSize = 0;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> jpeg =
            lxtest::EncodeJpeg(NumberedPicture(320, 240, i, i % 3 == 0 ? 0 : 120), 90);
        if (i == 0) firstSize = jpeg.size();
        lxtest::AppendPart(file, jpeg);
    }
    decode->SetFramePerSec(50);
    AddViewer(&viewer);
    getdata->Run();
    getdata->SetFilePlayback(true);
    std::atomic<bool> fedAll{false};
    const auto start = Clock::now();
    std::thread player([&] {
        for (std::size_t pos = 0; pos < file.size(); pos += firstSize) {
            getdata->CopyFromBuffer(file.data() + pos, std::min(firstSize, file.size() - pos));
            while (!getdata->WaitForRoom(2, 100)) {
            }
        }
        fedAll = true;
    });
    const bool done = WaitUntil([&] { return viewer.Count() >= static_cast<std::size_t>(count); });
    player.join();
    ASSERT_TRUE(done) << "shown " << viewer.Count() << ", decoded " << decode->DecodedFrames() << ", handed out "
                      << draw->HandedOut() << ", waiting " << decode->WaitingPictures() << ", queued "
                      << draw->tmp.Count() << ", first " << (viewer.Count() ? viewer.Received()[0] : -1)
                      << ", last " << (viewer.Count() ? viewer.Received().back() : -1);
    EXPECT_TRUE(fedAll.load());
    EXPECT_EQ(viewer.Received(), Range(0, count));
    EXPECT_EQ(decode->DroppedFrames(), 0u);
    // Paced: decodes at least about 20 ms apart (shorter only after a late picture).
    EXPECT_GE(MsSince(start), (count - 1) * 10);
    // The end of playback returns to live mode.
    getdata->StopThread();
    EXPECT_FALSE(decode->FilePlayback());
}

TEST_F(LxPipeline, CopyFromReadsTheStreamAsAsked)
{
    std::vector<uint8_t> first, both;
    lxtest::AppendPart(first, lxtest::EncodeJpeg(NumberedPicture(160, 120, 1)));
    both = first;
    lxtest::AppendPart(both, lxtest::EncodeJpeg(NumberedPicture(160, 120, 2)));
    std::istringstream file(std::string(both.begin(), both.end()));
    decode->SetFramePerSec(0);
    getdata->SetFilePlayback(true);
    AddViewer(&viewer);
    getdata->Run();
    // A piece from the current position, then the rest (more than is left).
    getdata->CopyFrom(file, first.size());
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 1; }));
    getdata->CopyFrom(file, both.size());
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 2; }));
    // Size 0: the whole stream from its start.
    getdata->CopyFrom(file, 0);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 4; }));
    ProcessMainLoop(100);
    EXPECT_EQ(viewer.Received(), (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(LxPipeline, DrawStageHandsOutTheNewest26Of30WithTheirSpacing)
{
    TLxHeaderPack header{};
    for (int i = 0; i < 30; ++i)
        draw->tmp.AddImageGUID(header, 0, NumberedPicture(160, 120, i), 0, static_cast<uint32_t>(i * 40), 40);
    AddViewer(&viewer);
    const auto start = Clock::now();
    getdata->Run();
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 26; }));
    const long long took = MsSince(start);
    ProcessMainLoop(200);
    EXPECT_EQ(viewer.Received(), Range(4, 30));
    EXPECT_EQ(draw->HandedOut(), 26u);
    EXPECT_EQ(draw->LatencyDropped(), 4u);
    // Replayed with pacing: each interval counts from before the previous sleep, so a
    // queue plays up to twice as fast as it arrived (25 gaps of 40 ms, half slept).
    EXPECT_GE(took, 12 * 40 - 50);
}

TEST_F(LxPipeline, FirstPictureAfterAPauseGoesOutAlone)
{
    draw->Draw(NumberedPicture(160, 120, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    draw->Draw(NumberedPicture(160, 120, 2));
    // The earlier picture is older than the gap: it would never be shown.
    ASSERT_EQ(draw->tmp.Count(), 1);
    EXPECT_EQ(draw->tmp.Item(0).DiffTime, 0u);
    AddViewer(&viewer);
    getdata->Run();
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 1; }));
    ProcessMainLoop(100);
    EXPECT_EQ(viewer.Received(), (std::vector<int>{2}));
}

TEST_F(LxPipeline, PicturesInTheSameMillisecondAreNotAGap)
{
    // Only the first picture (and one after a pause) has DiffTime 0; a 0 in between
    // would make the next pass drop every picture before it.
    const TLxMBitmap pic = NumberedPicture(128, 16, 1);
    for (int i = 0; i < 20; ++i) draw->Draw(pic);
    ASSERT_EQ(draw->tmp.Count(), 20);
    EXPECT_EQ(draw->tmp.Item(0).DiffTime, 0u);
    for (int i = 1; i < 20; ++i) EXPECT_GE(draw->tmp.Item(i).DiffTime, 1u) << i;
    AddViewer(&viewer);
    getdata->Run();
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 20; }));
}

TEST_F(LxPipeline, WithoutConsumersTheStartIsNotifiedButNothingDecoded)
{
    std::atomic<int> started{0};
    std::atomic<bool> onMain{false};
    decode->SetOnStartVideo([&](TObject* sender) {
        EXPECT_EQ(sender, &owner);
        onMain = IsMainThread();
        ++started;
    });
    decode->SetFramePerSec(0);
    getdata->Run();
    std::vector<uint8_t> stream;
    for (int i = 0; i < 3; ++i) lxtest::AppendPart(stream, lxtest::EncodeJpeg(NumberedPicture(320, 240, i)));
    Feed(stream);
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 1 && Idle(); }));
    ProcessMainLoop(100);
    EXPECT_TRUE(onMain.load());
    EXPECT_TRUE(decode->isStartVideo.load());
    EXPECT_EQ(decode->DecodedFrames(), 0u);
    EXPECT_EQ(draw->HandedOut(), 0u);

    // A per-frame callback counts as a consumer.
    std::atomic<int> got{-1};
    draw->SetOnGetImage([&](TObject* sender, TLxMBitmap* img) {
        EXPECT_EQ(sender, &owner);
        got = lxtest::PictureNumber(*img);
    });
    Feed(lxtest::EncodeJpeg(NumberedPicture(320, 240, 7)));
    ASSERT_TRUE(WaitUntil([&] { return got.load() == 7; }));
    EXPECT_EQ(started.load(), 1); // once per stream
}

TEST_F(LxPipeline, StopThreadEmptiesEveryStageAndTheNextStreamPlays)
{
    // A long replay in the draw stage and pictures waiting in the decode stage.
    TLxHeaderPack header{};
    for (int i = 0; i < 30; ++i)
        draw->tmp.AddImageGUID(header, 0, NumberedPicture(160, 120, i), 0, static_cast<uint32_t>(i * 200), 200);
    draw->SetLatency(10000);
    decode->SetFramePerSec(2);
    AddViewer(&viewer);
    getdata->Run();
    std::vector<uint8_t> waiting;
    for (int i = 50; i < 53; ++i) lxtest::AppendPart(waiting, lxtest::EncodeJpeg(NumberedPicture(160, 120, i)));
    Feed(waiting);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 2; }));

    const auto stopAt = Clock::now();
    getdata->StopThread();
    EXPECT_LT(MsSince(stopAt), 1000); // the replay's pacing sleep was cut short
    const std::size_t seen = viewer.Count();
    EXPECT_EQ(draw->tmp.Count(), 0);
    EXPECT_EQ(decode->WaitingPictures(), 0u);
    EXPECT_EQ(getdata->GetDataSize(), 0u);
    ProcessMainLoop(700);
    EXPECT_EQ(viewer.Count(), seen);
    EXPECT_EQ(getdata->IsState.load(), TLxThreadState::lxtsRun);
    EXPECT_EQ(decode->IsState.load(), TLxThreadState::lxtsRun);
    EXPECT_EQ(draw->IsState.load(), TLxThreadState::lxtsRun);

    // The next stream plays.
    decode->SetFramePerSec(0);
    for (int i = 100; i < 103; ++i) {
        Feed(lxtest::EncodeJpeg(NumberedPicture(160, 120, i)));
        ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= seen + static_cast<std::size_t>(i - 99); }));
    }
    const std::vector<int> all = viewer.Received();
    EXPECT_EQ(std::vector<int>(all.end() - 3, all.end()), Range(100, 103));
}

TEST_F(LxPipeline, CurrentImageIsRotatedOnceEachTime)
{
    TLxMBitmap pic(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) pic.SetPixel(x, y, LxPixel(static_cast<uint8_t>(10 * x + y), 0, 0));
    EXPECT_TRUE(draw->GetCurrentFrame()->IsEmpty());
    EXPECT_EQ(draw->GetCurrentImage()->Width(), 0);
    draw->SetRotation(TLxRotation::lxr90);
    draw->Draw(pic);

    TLxMBitmap expected(pic);
    RotateBitmap(expected, TLxRotation::lxr90);
    const auto a = draw->GetCurrentFrame();
    const auto b = draw->GetCurrentFrame();
    ASSERT_EQ(a->Width(), 2);
    ASSERT_EQ(a->Height(), 4);
    for (const auto* f : {a.get(), b.get()})
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(f->Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
    const auto image = draw->GetCurrentImage();
    EXPECT_EQ(image->Width(), 2);
    EXPECT_EQ(image->Height(), 4);
    const auto snap = draw->GetSnapShot();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->Bitmap().Width(), 2);

    // Views get the rotated picture too.
    AddViewer(&viewer);
    getdata->Run();
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 1; }));
    EXPECT_EQ(viewer.Size(0), (std::pair<int, int>{2, 4}));
}

// Which size the decode stage decodes at, for the consumers present.
struct TScaleCase
{
    const char* Name;
    std::vector<std::pair<int, int>> Views; // sizes the views draw at; 0 x 0: full size
    enum { None, Sender, Recorder, OnGetImage, Motion, Recording, QuarterTurn } Other;
    int Width; // of the pictures after the first (before any turn)
};

class LxPipelineScale : public LxPipeline, public ::testing::WithParamInterface<TScaleCase>
{
};

TEST_P(LxPipelineScale, DecodesAtTheSmallestSizeThatServesEveryConsumer)
{
    const TScaleCase& c = GetParam();
    std::vector<std::unique_ptr<lxtest::TRecordingViewer>> viewers;
    TRecordingSender sender;
    TRecordingRecorder recorder;
    const std::string file = ::testing::TempDir() + "lx_scale_" + c.Name + ".mjpg";
    {
        TLxDisplayLock lock(*draw);
        for (const auto& [w, h] : c.Views) {
            viewers.push_back(std::make_unique<lxtest::TRecordingViewer>());
            viewers.back()->WantW = w;
            viewers.back()->WantH = h;
            views.push_back(viewers.back().get());
        }
        if (c.Other == TScaleCase::Sender) senders.push_back(&sender);
        if (c.Other == TScaleCase::Recorder) recorders.push_back(&recorder);
    }
    if (c.Other == TScaleCase::OnGetImage) draw->SetOnGetImage([](TObject*, TLxMBitmap*) {});
    if (c.Other == TScaleCase::Motion) draw->SetSearchRegion(true);
    if (c.Other == TScaleCase::Recording) {
        ASSERT_TRUE(draw->SetFileInfo(file, true));
    }
    if (c.Other == TScaleCase::QuarterTurn) draw->SetRotation(TLxRotation::lxr90);
    decode->SetFramePerSec(0);
    getdata->Run();
    lxtest::TRecordingViewer& first = *viewers.front();
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> part;
        lxtest::AppendPart(part, lxtest::EncodeJpeg(NumberedPicture(640, 480, i), 90));
        Feed(part);
        ASSERT_TRUE(WaitUntil([&] { return first.Count() >= static_cast<std::size_t>(i + 1); }));
    }
    const bool turned = c.Other == TScaleCase::QuarterTurn;
    auto width = [&](std::size_t i) { return turned ? first.Size(i).second : first.Size(i).first; };
    // The first picture comes at full size: nobody has said what it wants yet.
    EXPECT_EQ(width(0), 640);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(width(i), c.Width) << i;
    }
    // The getters give the last picture whole, decoded again from its JPEG.
    const auto frame = draw->GetCurrentFrame();
    EXPECT_EQ(frame->Width() * frame->Height(), 640 * 480);
    if (!turned) {
        EXPECT_EQ(lxtest::PictureNumber(*frame), 3);
    }
    const auto snap = draw->GetSnapShot();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->Bitmap().Width() * snap->Bitmap().Height(), 640 * 480);
    // A new stream starts at full size again.
    getdata->StopThread();
    int w = 0, h = 0;
    EXPECT_FALSE(draw->WantedPictureSize(w, h));
    if (c.Other == TScaleCase::Recording) {
        draw->SetFileInfo(file, false);
        std::remove(file.c_str());
    }
}

const TScaleCase cScaleCases[] = {
    {"HalfForAView", {{300, 200}}, TScaleCase::None, 320},
    {"QuarterForASmallView", {{100, 70}}, TScaleCase::None, 160},
    {"EighthForATinyView", {{80, 60}}, TScaleCase::None, 80},
    {"TheLargestOfTwoViews", {{100, 70}, {300, 200}}, TScaleCase::None, 320},
    {"FullForAViewThatDrawsItWhole", {{100, 70}, {0, 0}}, TScaleCase::None, 640},
    {"FullForAViewLargerThanThePicture", {{800, 600}}, TScaleCase::None, 640},
    {"FullForASender", {{100, 70}}, TScaleCase::Sender, 640},
    {"FullForARecorder", {{100, 70}}, TScaleCase::Recorder, 640},
    {"FullForOnGetImage", {{100, 70}}, TScaleCase::OnGetImage, 640},
    {"FullForMotionDetection", {{100, 70}}, TScaleCase::Motion, 640},
    {"FullForTheRecording", {{100, 70}}, TScaleCase::Recording, 640},
    {"FullForAQuarterTurn", {{100, 70}}, TScaleCase::QuarterTurn, 640},
};
INSTANTIATE_TEST_SUITE_P(Consumers, LxPipelineScale, ::testing::ValuesIn(cScaleCases),
                         [](const ::testing::TestParamInfo<TScaleCase>& info) { return std::string(info.param.Name); });

TEST_F(LxPipeline, EveryConsumerGetsThePictureAfterOnGetImage)
{
    TRecordingSender sender;
    TRecordingRecorder recorder;
    {
        TLxDisplayLock lock(*draw);
        views.push_back(&viewer);
        senders.push_back(&sender);
        recorders.push_back(&recorder);
    }
    // The callback may draw on the picture; consumers see its change, the snapshot not.
    draw->SetOnGetImage([](TObject*, TLxMBitmap* img) {
        for (int y = 0; y < 16; ++y)
            for (int x = 7 * 16; x < 8 * 16; ++x) img->SetPixel(x, y, LxPixel(255, 255, 255));
    });
    getdata->Run();
    for (int i = 0; i < 3; ++i) {
        draw->Draw(NumberedPicture(160, 120, i));
        ASSERT_TRUE(WaitUntil([&] { return recorder.Received().size() >= static_cast<std::size_t>(i + 1); }));
    }
    const std::vector<int> marked = {128, 129, 130};
    EXPECT_EQ(viewer.Received(), marked);
    EXPECT_EQ(sender.Received(), marked);
    EXPECT_EQ(recorder.Received(), marked);
    EXPECT_EQ(lxtest::PictureNumber(*draw->GetCurrentFrame()), 2);

    // A view shown full screen is skipped.
    viewer.FullScreen = true;
    draw->Draw(NumberedPicture(160, 120, 3));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Received().size() >= 4; }));
    EXPECT_EQ(viewer.Count(), 3u);
}

TEST_F(LxPipeline, SmoothingAveragesSuccessivePictures)
{
    // Two pictures 10 levels apart, handed out in one pass: the second shows their mean.
    TLxMBitmap a(64, 48), b(64, 48);
    for (int i = 0; i < a.GetLength(); ++i) {
        a.Data()[i] = LxPixel(100, 100, 100);
        b.Data()[i] = LxPixel(110, 110, 110);
    }
    TLxHeaderPack header{};
    draw->tmp.AddImageGUID(header, 0, a, 0, 0, 1);
    draw->tmp.AddImageGUID(header, 0, b, 0, 1, 1);
    draw->SetSmoothImage(true);
    AddViewer(&viewer);
    getdata->Run();
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 2; }));
    EXPECT_EQ(viewer.Centre(0) & 0xFFFFFFu, 0x646464u);
    EXPECT_EQ(viewer.Centre(1) & 0xFFFFFFu, 0x696969u); // (100 + 110) / 2 = 105
}

TEST_F(LxPipeline, IntegrityCheckSkipsDamagedPictures)
{
    const std::vector<uint8_t> good0 = lxtest::EncodeJpeg(NumberedPicture(320, 240, 0));
    const std::vector<uint8_t> good1 = lxtest::EncodeJpeg(NumberedPicture(320, 240, 1));
    // A picture the decoder would show, with a marker inside its first segment's payload.
    std::vector<uint8_t> damaged = lxtest::EncodeJpeg(NumberedPicture(320, 240, 5));
    ASSERT_EQ(damaged[2], 0xFF);
    damaged[6] = 0xFF;
    damaged[7] = 0x01;
    ASSERT_FALSE(CheckJpegIntegrity(damaged.data(), damaged.size(), TLxJpegIntegrity::lxjiFull));
    std::vector<uint8_t> stream;
    lxtest::AppendPart(stream, good0);
    lxtest::AppendPart(stream, damaged);
    lxtest::AppendPart(stream, good1);
    decode->SetJpegIntegrity(TLxJpegIntegrity::lxjiFull);
    decode->SetFramePerSec(0);
    AddViewer(&viewer);
    getdata->Run();
    for (std::size_t pos = 0; pos < stream.size(); pos += 8192) {
        getdata->CopyFromBuffer(stream.data() + pos, std::min<std::size_t>(8192, stream.size() - pos));
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 2; }));
    ProcessMainLoop(100);
    EXPECT_EQ(viewer.Received(), (std::vector<int>{0, 1}));
    EXPECT_EQ(decode->DecodedFrames(), 2u);

    // Without the check the same picture is decoded and shown.
    decode->SetJpegIntegrity(TLxJpegIntegrity::lxjiNone);
    Feed(damaged);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 3; }));
    EXPECT_EQ(viewer.Received().back(), 5);
}

TEST_F(LxPipeline, PicturesPastTheAreaBoundCostOnlyThemselves)
{
    // Between two good pictures one that is larger than the bound, then one whose
    // header alone declares a gigabyte of pixels.
    const std::vector<uint8_t> small = lxtest::EncodeJpeg(NumberedPicture(320, 240, 3));
    const std::vector<uint8_t> parts[] = {lxtest::EncodeJpeg(NumberedPicture(160, 120, 0)), small,
                                          lxtest::WithDeclaredSize(small, 16384, 16384),
                                          lxtest::EncodeJpeg(NumberedPicture(160, 120, 1))};
    decode->SetMaxPictureArea(160 * 120);
    decode->SetFramePerSec(0);
    AddViewer(&viewer);
    getdata->Run();
    // One at a time: a live stream keeps only the newest two waiting pictures.
    for (const auto& part : parts) {
        std::vector<uint8_t> stream;
        lxtest::AppendPart(stream, part);
        Feed(stream);
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 2; }));
    ProcessMainLoop(100);
    EXPECT_EQ(viewer.Received(), (std::vector<int>{0, 1}));
    EXPECT_EQ(decode->DecodeErrors(), 2u);
    EXPECT_TRUE(decode->IsImgError.exchange(false)); // the reader counts them as damaged pictures

    // A raised bound lets the same picture through.
    decode->SetMaxPictureArea(320 * 240);
    Feed(small);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 3; }));
    EXPECT_EQ(viewer.Received().back(), 3);
    EXPECT_EQ(viewer.Size(2), std::make_pair(320, 240));
    EXPECT_EQ(decode->DecodeErrors(), 2u);
}

TEST_F(LxPipeline, StopThreadEndsALargeDecodeBetweenBands)
{
    // 40 megapixels declared by a few kilobytes: libjpeg decodes every row of it.
    const std::vector<uint8_t> large =
        lxtest::WithDeclaredSize(lxtest::EncodeJpeg(NumberedPicture(320, 240, 4)), 8000, 5000);
    std::atomic<bool> started{false};
    decode->SetOnStartVideo([&](TObject*) { started = true; });
    decode->SetFramePerSec(0);
    AddViewer(&viewer);
    getdata->Run();
    Feed(large);
    // The start notification comes just before the decode.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    ProcessMainLoop(50);

    const auto stopAt = Clock::now();
    getdata->StopThread();
    const long long ms = MsSince(stopAt);
    RecordProperty("stop_ms", static_cast<int>(ms));
    EXPECT_LT(ms, 10000); // a hang; sanitizers make the picture's allocation itself slow
    // Aborted, not finished: no picture, and no error counted for it.
    EXPECT_EQ(decode->DecodedFrames(), 0u);
    EXPECT_EQ(decode->DecodeErrors(), 0u);
    ProcessMainLoop(100);
    EXPECT_EQ(viewer.Count(), 0u);

    // The next picture decodes.
    Feed(lxtest::EncodeJpeg(NumberedPicture(160, 120, 9)));
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 1; }));
    EXPECT_EQ(viewer.Received().back(), 9);
}

TEST_F(LxPipeline, AFailingConsumerCostsOnlyItsPass)
{
    AddViewer(&viewer);
    viewer.Throw = true;
    getdata->Run();
    draw->Draw(NumberedPicture(160, 120, 1));
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 1; }));
    viewer.Throw = false;
    draw->Draw(NumberedPicture(160, 120, 2));
    ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= 2; }));
    EXPECT_EQ(viewer.Received(), (std::vector<int>{1, 2}));
}

TEST_F(LxPipeline, RecordingReadsBackPictureByPicture)
{
    const std::string path = ::testing::TempDir() + "lxpipeline_recording.mjpg";
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(100000, 'x'); // an older, longer file is replaced
    }
    ASSERT_TRUE(draw->SetFileInfo(path, true));
    EXPECT_TRUE(draw->IsRecording());
    AddViewer(&viewer);
    getdata->Run();
    for (int i = 0; i < 5; ++i) {
        draw->Draw(NumberedPicture(320, 240, 10 + i, 40));
        ASSERT_TRUE(WaitUntil([&] { return viewer.Count() >= static_cast<std::size_t>(i + 1); }));
    }
    ASSERT_TRUE(draw->SetFileInfo(path, false));
    EXPECT_FALSE(draw->IsRecording());

    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    int index = 0;
    while (pos < file.size()) {
        const std::string prefix = "--myboundary\r\nContent-length: ";
        ASSERT_EQ(file.compare(pos, prefix.size(), prefix), 0) << "part " << index;
        pos += prefix.size();
        const std::size_t eol = file.find("\r\n", pos);
        ASSERT_NE(eol, std::string::npos);
        const std::size_t len = std::stoul(file.substr(pos, eol - pos));
        pos = eol + 2;
        const std::string type = "Content-type: image/jpeg\r\n\r\n";
        ASSERT_EQ(file.compare(pos, type.size(), type), 0);
        pos += type.size();
        ASSERT_LE(pos + len, file.size());
        TLxImageWrapper decoder;
        TLxMBitmap bmp;
        ASSERT_TRUE(decoder.LoadFromMemory(reinterpret_cast<const uint8_t*>(file.data() + pos), len, &bmp));
        EXPECT_EQ(bmp.Width(), 320);
        EXPECT_EQ(lxtest::PictureNumber(bmp), 10 + index);
        pos += len;
        ++index;
    }
    EXPECT_EQ(index, 5);
    EXPECT_EQ(pos, file.size()); // no closing boundary
}

TEST_F(LxPipeline, MotionRegionsOfDisplayedPictures)
{
    std::mutex lock;
    std::vector<std::vector<TRect>> regions;
    draw->SetOnGetRegions([&](TObject* sender, TLxMBitmap* img, TLxMotionDetector* det) {
        EXPECT_EQ(sender, &owner);
        EXPECT_EQ(img->Width(), 640);
        std::vector<TRect> rects;
        for (int i = 0; i < det->Count(); ++i)
            if (det->IsRectValid(i)) rects.push_back(det->GetRect(i));
        std::lock_guard guard(lock);
        regions.push_back(rects);
    });
    draw->SetSearchRegion(true);
    AddViewer(&viewer);
    getdata->Run();
    TLxMBitmap still = NumberedPicture(640, 480, 0);
    TLxMBitmap moved(still);
    for (int y = 200; y < 210; ++y)
        for (int x = 300; x < 310; ++x) moved.SetPixel(x, y, LxPixel(255, 0, 0));
    for (const TLxMBitmap* f : {&still, &still, &moved, &still, &still, &still}) {
        const std::size_t before = viewer.Count();
        draw->Draw(*f);
        ASSERT_TRUE(WaitUntil([&] { return viewer.Count() > before; }));
    }
    std::lock_guard guard(lock);
    ASSERT_EQ(regions.size(), 6u);
    EXPECT_TRUE(regions[0].empty()); // the first picture is the reference
    EXPECT_TRUE(regions[1].empty());
    ASSERT_EQ(regions[2].size(), 1u);
    EXPECT_EQ(regions[2][0], Rect(280, 180, 330, 230));
    EXPECT_FALSE(regions[3].empty()); // the square vanished: a change there too
    EXPECT_TRUE(regions[5].empty());
}

TEST_F(LxPipeline, ConsumersRegisterWhilePicturesFlow)
{
    decode->SetFramePerSec(0);
    getdata->Run();
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const TLxMBitmap pic = NumberedPicture(160, 120, 3);
        while (!stop.load()) {
            draw->Draw(pic);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    lxtest::TRecordingViewer other;
    const auto start = Clock::now();
    while (other.Count() < 5 && MsSince(start) < 10000) {
        AddViewer(&other);
        ProcessMainLoop(2);
        TLxDisplayLock lock(*draw);
        views.clear();
    }
    stop = true;
    producer.join();
    EXPECT_GE(other.Count(), 5u);
    EXPECT_FALSE(draw->HasConsumers());
}

TEST(LxPipelineLifetime, NeverStartedPipelineIsFreed)
{
    TLxCamViewList views;
    TGUID guid{};
    auto* getdata = new TLxGetData(nullptr, &views, nullptr, nullptr, guid, 8912);
    getdata->CopyFromBuffer("abc", 3);
    FreeThread(getdata);
    EXPECT_EQ(getdata, nullptr);
}

TEST(LxPipelineLifetime, WritesAfterTerminationAreIgnored)
{
    TGUID guid{};
    auto* getdata = new TLxGetData(nullptr, nullptr, nullptr, nullptr, guid, 8912);
    getdata->Run();
    getdata->Terminate();
    getdata->CopyFromBuffer("abcdef", 6);
    EXPECT_TRUE(getdata->HasRoom(1));
    FreeThread(getdata);
}

} // namespace
