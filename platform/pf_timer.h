#pragma once
// The timer service: one thread that runs every one-shot firing armed on it,
// in order of due time (firings due at the same time run in the order they
// were armed). A firing runs on the service thread; a slow one delays the
// ones behind it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/pf_thread.h"

using PfTimerFn = void (*)(void* ctx, uint64_t token);

class PfTimerService {
 public:
  using Clock = std::chrono::steady_clock;

  PfTimerService() = default;
  // Ends the service thread; firings still pending are dropped.
  ~PfTimerService();
  PfTimerService(const PfTimerService&) = delete;
  PfTimerService& operator=(const PfTimerService&) = delete;

  // The process-wide service. It is never destroyed, so timers released
  // during static destruction still find it.
  static PfTimerService& Shared();

  // Arms one firing of fn(ctx, token) delayMs from now (or at `due`).
  // Returns its id (never 0), or 0 when the service thread cannot run.
  uint64_t Arm(uint32_t delayMs, PfTimerFn fn, void* ctx, uint64_t token);
  uint64_t ArmAt(Clock::time_point due, PfTimerFn fn, void* ctx, uint64_t token);
  // Removes a pending firing; true when it was still pending and will not
  // run. A firing already taken off the queue runs regardless.
  bool Cancel(uint64_t id);
  // Waits until no firing for ctx is running. Returns at once on the
  // service thread, where the only running firing is the caller's own.
  void WaitIdle(const void* ctx);
  // Pending (not yet running) firings for ctx.
  size_t PendingFor(const void* ctx);
  // True on the service thread.
  bool IsServiceThread() const { return thread_.IsCurrent(); }

 private:
  struct Key {
    Clock::time_point due;
    uint64_t id;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
  };
  struct Entry {
    PfTimerFn fn;
    void* ctx;
    uint64_t token;
  };

  bool EnsureThreadLocked();
  void Loop();

  std::mutex m_;
  std::condition_variable wake_;  // queue changed or quit
  std::condition_variable idle_;  // a firing ended
  std::map<Key, Entry> queue_;
  std::unordered_map<uint64_t, Clock::time_point> dueById_;
  uint64_t nextId_ = 1;
  const void* firingCtx_ = nullptr;  // ctx of the firing running now
  bool firing_ = false;
  bool quit_ = false;
  PfThread thread_;
};
