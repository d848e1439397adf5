/*
 * Narrows the platform's monotonic milliseconds to 32 bits, but returns wall time unchanged.
 */
#include "foundation/zv_time.h"

#include "platform/pf_clock.h"

uint32_t ZvTime_TickMs() { return static_cast<uint32_t>(PfClock_MonotonicMs()); }

uint64_t ZvTime_NowMs() { return PfClock_WallMs(); }
