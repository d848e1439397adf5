/*
 * Turns the chrono clocks into unsigned millisecond counts and sends reads through one atomic
 * source pointer, with the system clocks when it is null.
 */
#include "platform/pf_clock.h"

#include <chrono>

namespace {

std::atomic<PfClockSource*> gSource{nullptr};

template <typename Duration>
uint64_t ToMs(Duration d) {
  // The cast cuts toward zero (1,999 µs gives 1); a negative count would wrap to a huge one.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

uint64_t PfClock_SystemMonotonicMs() {
  return ToMs(std::chrono::steady_clock::now().time_since_epoch());
}

uint64_t PfClock_SystemWallMs() {
  return ToMs(std::chrono::system_clock::now().time_since_epoch());
}

PfClockSource* PfClock_SetSource(PfClockSource* source) { return gSource.exchange(source); }

uint64_t PfClock_MonotonicMs() {
  PfClockSource* s = gSource.load();
  return s ? s->MonotonicMs() : PfClock_SystemMonotonicMs();
}

uint64_t PfClock_WallMs() {
  PfClockSource* s = gSource.load();
  return s ? s->WallMs() : PfClock_SystemWallMs();
}
