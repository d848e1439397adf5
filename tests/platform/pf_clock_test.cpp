/*
 * Checks that clock overrides nest and undo themselves in reverse order, and that the system
 * monotonic clock never runs backwards.
 */
#include "platform/pf_clock.h"

#include <gtest/gtest.h>

TEST(PfClock, OverridesNestAndRestore) {
  PfFakeClock outer(100, 1000);
  PfFakeClock inner(200, 2000);
  {
    PfClockOverride a(&outer);
    {
      PfClockOverride b(&inner);
      EXPECT_EQ(PfClock_MonotonicMs(), 200u);
      EXPECT_EQ(PfClock_WallMs(), 2000u);
    }
    EXPECT_EQ(PfClock_MonotonicMs(), 100u);
    // One advance moves both clocks: monotonic 100 to 105, wall 1000 to 1005.
    outer.AdvanceMs(5);
    EXPECT_EQ(PfClock_MonotonicMs(), 105u);
    EXPECT_EQ(PfClock_WallMs(), 1005u);
  }
  EXPECT_EQ(PfClock_SetSource(nullptr), nullptr);  // the system clocks again
}

TEST(PfClock, SystemMonotonicNeverGoesBack) {
  uint64_t last = PfClock_SystemMonotonicMs();
  for (int i = 0; i < 10000; ++i) {
    uint64_t now = PfClock_SystemMonotonicMs();
    // Equal readings pass, as many calls can fall within one millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
}
