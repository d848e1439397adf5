#pragma once
// Millisecond clocks: a monotonic counter and the wall clock, read either from
// the system or from a source a test installs so that time-dependent code is
// repeatable.

#include <atomic>
#include <cstdint>

// Milliseconds since an arbitrary fixed point (boot); never goes backwards.
uint64_t PfClock_SystemMonotonicMs();
// Milliseconds since 1970-01-01 UTC (0 for a clock set before 1970).
uint64_t PfClock_SystemWallMs();

// A replacement for the system clocks.
class PfClockSource {
 public:
  virtual ~PfClockSource() = default;
  virtual uint64_t MonotonicMs() = 0;
  virtual uint64_t WallMs() = 0;
};

// Installs `source` (null restores the system clocks) and returns the source
// it replaces. The caller keeps `source` alive while it is installed.
PfClockSource* PfClock_SetSource(PfClockSource* source);

// The installed source's clocks, or the system's when none is installed.
uint64_t PfClock_MonotonicMs();
uint64_t PfClock_WallMs();

// A clock that only moves when told to; safe to read from any thread.
class PfFakeClock : public PfClockSource {
 public:
  explicit PfFakeClock(uint64_t monotonicMs = 0, uint64_t wallMs = 0)
      : monotonic_(monotonicMs), wall_(wallMs) {}
  uint64_t MonotonicMs() override { return monotonic_.load(); }
  uint64_t WallMs() override { return wall_.load(); }
  void SetMonotonicMs(uint64_t ms) { monotonic_.store(ms); }
  void SetWallMs(uint64_t ms) { wall_.store(ms); }
  // Moves both clocks forward together.
  void AdvanceMs(uint64_t ms) {
    monotonic_.fetch_add(ms);
    wall_.fetch_add(ms);
  }

 private:
  std::atomic<uint64_t> monotonic_;
  std::atomic<uint64_t> wall_;
};

// Installs a source for the lifetime of the object, then puts back the one it
// replaced.
class PfClockOverride {
 public:
  explicit PfClockOverride(PfClockSource* source) : previous_(PfClock_SetSource(source)) {}
  ~PfClockOverride() { PfClock_SetSource(previous_); }
  PfClockOverride(const PfClockOverride&) = delete;
  PfClockOverride& operator=(const PfClockOverride&) = delete;

 private:
  PfClockSource* previous_;
};
