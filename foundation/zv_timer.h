#pragma once
// ZvTimer: a one-shot timer that re-arms itself while its callback asks for
// more. The callback runs on the timer service thread with the timer's lock
// held and returns 1 to fire again one period after it returned; any other
// value stops the timer until the next Start.

#include <atomic>
#include <cstdint>

#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"

class PfTimerService;

using ZvTimerCallback = int (*)(void* arg1, void* arg2);

// The record a timer is created from.
struct ZvTimerParams {
  uint32_t size;  // ZV_TIMER_PARAMS_SIZE; copied, not checked
  ZvTimerCallback callback;
  uint32_t period;  // milliseconds
  void* arg1;
  void* arg2;
};

constexpr uint32_t ZV_TIMER_PARAMS_SIZE = 20;

class ZvTimer : public ZvBase {
 public:
  // Cancels a pending firing and arms a new one; 1 when armed, else 0.
  virtual int Start() = 0;
  // As Start, with the first firing delayMs from now instead of one period.
  virtual int StartAfter(uint32_t delayMs) = 0;
  // Cancels a pending firing; waits for a callback that is running.
  virtual void Stop() = 0;
  // 1 while a firing is pending or its callback is running.
  virtual int IsRunning() = 0;
};

// Runs its firings on the process's timer service thread (PfTimerService)
// here.
//
// Stop, Start and Release from another thread wait for a running callback
// (they take the timer lock), so a callback must never wait for a thread that
// is stopping or restarting its timer. From inside its own callback a timer
// may be started (the new arm replaces the callback's own answer), stopped
// (it stays stopped whatever the callback returns) or released (it is freed
// once the callback returns).
class ZvTimer_Msmobile : public ZvTimer {
 public:
  // A timer that is not yet running; null when params is null or the timer
  // could not be set up.
  static ZvTimer_Msmobile* Create(const ZvTimerParams* params);

  int Start() override;
  int StartAfter(uint32_t delayMs) override;
  void Stop() override;
  int IsRunning() override;
  ZvBase* Destroy(uint32_t flags) override;

  // The timing resolution asked of the platform: a tenth of the period.
  uint32_t GetResolution() const { return params_.period / 10; }

 protected:
  ~ZvTimer_Msmobile() override;

 private:
  explicit ZvTimer_Msmobile(const ZvTimerParams& params);

  // Takes the lock for Start, Stop or destruction. Announced first, so that a
  // firing queued right behind a re-arm (period 0) lets it in instead of
  // taking the lock back at once.
  void LockAsController();
  static void Fire(void* ctx, uint64_t generation);
  void FireLocked(uint64_t generation);
  // Both run with lock_ held.
  bool ArmLocked(uint32_t delayMs);
  void DisarmLocked();

  ZvTimerParams params_;
  PfTimerService& service_;
  ZvMutex lock_;
  uint64_t timerId_ = 0;  // the pending or running firing; 0 = none armed
  // Bumped by every arm and disarm. A firing carries the generation of its
  // arm and does nothing when the timer has moved on since, so a firing that
  // waited for the lock while Stop, Start or Destroy ran stays silent.
  uint64_t generation_ = 0;
  std::atomic<uint8_t> running_{0};
  std::atomic<int> contenders_{0};  // LockAsController callers still waiting  // timerId_ != 0, readable without the lock
  bool inCallback_ = false;
  bool destroyPending_ = false;  // released from inside its own callback
  uint32_t destroyFlags_ = 0;
};
