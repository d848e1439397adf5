#pragma once
// The system's clocks. Both read the platform clock, so a test that installs
// a PfClockSource (platform/pf_clock.h) pins them.

#include <cstdint>

// The millisecond counter: a free-running 32-bit count that wraps about every
// 49.7 days; compare two readings by their unsigned difference.
uint32_t ZvTime_TickMs();

// The current UTC calendar time in milliseconds since 1970.
uint64_t ZvTime_NowMs();
