/*
 * Checks the two time sources: a 32-bit tick taken from the monotonic clock, and calendar time in
 * milliseconds. The first tests install a PfFakeClock through a scoped PfClockOverride for exact
 * values; the last ones read the system clock and allow for scheduling.
 */
#include "foundation/zv_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/pf_clock.h"

TEST(ZvTime, TickIsTheMonotonicClockWrappedTo32Bits) {
  struct Case {
    uint64_t monotonic;
    uint32_t tick;
  } cases[] = {{0, 0}, {1234, 1234}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {0x100000005ull, 5}};
  PfFakeClock clock;
  PfClockOverride use(&clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monotonic);
    clock.SetMonotonicMs(c.monotonic);
    EXPECT_EQ(ZvTime_TickMs(), c.tick);
  }
  // Across the wrap the unsigned difference still counts forward.
  clock.SetMonotonicMs(0xFFFFFFF0ull);
  uint32_t before = ZvTime_TickMs();
  clock.AdvanceMs(0x20);
  // The clock moves from 0xFFFFFFF0 to 0x100000010, so the tick is 0x10. Unsigned subtraction of
  // the earlier tick still gives 0x20.
  EXPECT_EQ(static_cast<uint32_t>(ZvTime_TickMs() - before), 0x20u);
}

TEST(ZvTime, NowKeepsTheMilliseconds) {
  PfFakeClock clock(0, 1700000000123ull);
  PfClockOverride use(&clock);
  EXPECT_EQ(ZvTime_NowMs(), 1700000000123ull);
  clock.AdvanceMs(1);
  EXPECT_EQ(ZvTime_NowMs(), 1700000000124ull);
}

TEST(ZvTime, OverrideEndsWithItsScope) {
  {
    PfFakeClock clock(7, 7);
    PfClockOverride use(&clock);
    EXPECT_EQ(ZvTime_NowMs(), 7u);
  }
  EXPECT_GT(ZvTime_NowMs(), 1000000000000ull);  // past 2001 again
}

TEST(ZvTime, SystemNowIsCalendarTimeInMilliseconds) {
  uint64_t now = ZvTime_NowMs();
  uint64_t calendar = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  // Both values are unsigned, so the smaller is subtracted from the larger; the other way round
  // would wrap to a huge number.
  EXPECT_LT(now > calendar ? now - calendar : calendar - now, 60000u);
  // Whole seconds times 1000 would always end in 000.
  bool sawFraction = false;
  for (int i = 0; i < 1000 && !sawFraction; ++i) {
    sawFraction = ZvTime_NowMs() % 1000 != 0;
    if (!sawFraction) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sawFraction);
}

TEST(ZvTime, SystemTickCountsForward) {
  uint32_t before = ZvTime_TickMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t elapsed = ZvTime_TickMs() - before;
  // Ticks are whole milliseconds, so truncation can hide up to one of the 20 slept.
  EXPECT_GE(elapsed, 19u);
  // A tick that ran backwards would wrap into the upper half of the range.
  EXPECT_LT(elapsed, 0x80000000u);
}
