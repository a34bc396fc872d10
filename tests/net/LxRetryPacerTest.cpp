// Pauses between attempts and the stall rule of live streams.
#include "lx/net/LxRetryPacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LxRetryPacer, PausesGrowToTheirCapAndAPictureResetsThem) {
  TLxRetryPacer p;
  std::vector<uint32_t> bad, refused;
  for (int i = 0; i < 8; ++i) bad.push_back(p.Failed(TLxRetryReason::BadAnswer));
  EXPECT_EQ(bad, (std::vector<uint32_t>{250, 500, 1000, 2000, 4000, 5000, 5000, 5000}));
  // A refused connection after long failures: the short cap holds at once.
  EXPECT_EQ(p.Failed(TLxRetryReason::Refused), 700u);
  p.Succeeded();
  for (int i = 0; i < 4; ++i) refused.push_back(p.Failed(TLxRetryReason::Refused));
  EXPECT_EQ(refused, (std::vector<uint32_t>{250, 500, 700, 700}));
  p.Succeeded();
  EXPECT_EQ(p.Failed(TLxRetryReason::BadAnswer), 250u);
}

TEST(LxRetryPacer, WaitEndsAsSoonAsStopped) {
  int polls = 0;
  EXPECT_FALSE(TLxRetryPacer::Wait(60000, [&] { return ++polls > 3; }));
  EXPECT_TRUE(TLxRetryPacer::Wait(0, [] { return false; }));
}

TEST(LxStreamWatch, FirstPictureThenThreeIntervalsOrTheMinimum) {
  TLxStreamWatch w(10000, 3000);
  w.Start(1000);
  EXPECT_FALSE(w.Stalled(1000 + 9999));
  EXPECT_TRUE(w.Stalled(1000 + 10000));
  // One picture: the minimum holds until an interval is known.
  w.Picture(5000);
  EXPECT_EQ(w.Allowed(), 3000u);
  EXPECT_FALSE(w.Stalled(7999));
  EXPECT_TRUE(w.Stalled(8000));
  // A camera at one picture every 2 s may be silent for 6 s.
  for (uint32_t t = 7000; t <= 21000; t += 2000) w.Picture(t);
  EXPECT_NEAR(w.IntervalMs(), 2000u, 1u);
  EXPECT_FALSE(w.Stalled(21000 + 5900));
  EXPECT_TRUE(w.Stalled(21000 + 6100));
  // A new connection waits for its first picture again, keeping what it learnt.
  w.Start(30000);
  EXPECT_EQ(w.Allowed(), 10000u);
  EXPECT_NEAR(w.IntervalMs(), 2000u, 1u);
  // Ticks wrap at 32 bits.
  TLxStreamWatch z(10000, 3000);
  z.Start(UINT32_MAX - 100);
  EXPECT_FALSE(z.Stalled(5000));
  EXPECT_TRUE(z.Stalled(10000));
}

}  // namespace
