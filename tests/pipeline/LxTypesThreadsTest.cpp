#include "lx/pipeline/LxTypesThreads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TLxHeaderPack Key(uint8_t b)
{
    TLxHeaderPack h{};
    h.GUIDFrom.D4[0] = b;
    return h;
}

std::vector<TLxImageItem> Items(const std::vector<uint32_t>& diffs)
{
    std::vector<TLxImageItem> v;
    for (uint32_t d : diffs) {
        TLxImageItem item;
        item.DiffTime = d;
        v.push_back(item);
    }
    return v;
}

TEST(LxImageList, KeepsAtMost51PicturesPerSource)
{
    TLxImageList list;
    const TLxMBitmap pic(2, 2);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list.AddImageGUID(Key(2), 0, pic, 0, 1000 + i, 1), 0u);
    std::size_t evicted = 0;
    for (uint32_t i = 0; i < 52; ++i) evicted += list.AddImageGUID(Key(1), 0, pic, 0, i, 1);
    EXPECT_EQ(evicted, 1u);
    ASSERT_EQ(list.Count(), 3 + 51);
    // The other source and another video index keep theirs; the oldest of the key went.
    int keyOne = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TLxImageItem item = list.Item(i);
        if (item.HeaderPack.GUIDFrom.D4[0] != 1) continue;
        if (keyOne == 0) {
            EXPECT_EQ(item.StartTime, 1u);
        }
        ++keyOne;
    }
    EXPECT_EQ(keyOne, 51);
    EXPECT_EQ(list.AddImageGUID(Key(1), 7, pic, 0, 0, 1), 0u);
    // The list holds copies: the items own their pictures.
    EXPECT_EQ(list.Item(0).Image->Width(), 2);
    EXPECT_EQ(list.TakeAll().size(), 55u);
    EXPECT_EQ(list.Count(), 0);
}

TEST(LxImageList, FirstItemWithinLatency)
{
    struct Case
    {
        std::vector<uint32_t> diffs;
        uint32_t latency;
        std::size_t first;
    };
    const Case cases[] = {
        {std::vector<uint32_t>(30, 40), 1000, 4},   // the sum first exceeds 1000 at the 26th newest
        {std::vector<uint32_t>(25, 40), 1000, 0},   // all fit
        {{40, 40, 0, 40, 40}, 1000, 2},             // a gap: that picture and the newer ones
        {{40, 40, 40, 40}, 50, 2},                  // the item that exceeds is included
        {{}, 1000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(LxFirstItemWithinLatency(Items(c.diffs), c.latency), c.first);

    TLxImageList list;
    const auto pic = std::make_shared<const TLxMBitmap>(1, 1);
    for (int i = 0; i < 30; ++i) list.AddGUID(Key(1), 0, pic, 0, 0, 40);
    EXPECT_EQ(list.TrimToLatency(1000), 4u);
    EXPECT_EQ(list.Count(), 26);
}

TEST(LxBitmapPool, ReturnsBitmapsForReuse)
{
    TLxBitmapPool pool(1);
    auto a = pool.Acquire();
    a->SetSize(4, 4);
    TLxMBitmap* const raw = a.get();
    a.reset();
    EXPECT_EQ(pool.FreeCount(), 1u);
    auto b = pool.Acquire();
    EXPECT_EQ(b.get(), raw); // the same pixels' memory again
    EXPECT_EQ(b->Width(), 4);
    EXPECT_EQ(pool.FreeCount(), 0u);
    auto c = pool.Acquire();
    EXPECT_NE(c.get(), raw);
    b.reset();
    c.reset();
    EXPECT_EQ(pool.FreeCount(), 1u); // keeps at most one
}

TEST(LxBitmapPool, LetsGoOfBitmapsABurstLeftOver)
{
    TLxBitmapPool pool(6);
    {
        // A consumer held five pictures at once.
        std::vector<std::shared_ptr<TLxMBitmap>> burst;
        for (int i = 0; i < 5; ++i) burst.push_back(pool.Acquire());
    }
    EXPECT_EQ(pool.FreeCount(), 5u);
    // Then one picture at a time: four of the five are not needed again, and go by
    // the end of the first whole window after the burst.
    for (unsigned i = 0; i < 2 * TLxBitmapPool::cTrimWindow; ++i) pool.Acquire();
    EXPECT_EQ(pool.FreeCount(), 1u);
    // Steady use keeps reusing that one bitmap and lets go of nothing more.
    TLxMBitmap* const kept = pool.Acquire().get();
    for (unsigned i = 0; i < 3 * TLxBitmapPool::cTrimWindow; ++i) EXPECT_EQ(pool.Acquire().get(), kept);
    EXPECT_EQ(pool.FreeCount(), 1u);
}

} // namespace
