#pragma once
// The platform thread: start a body on a new thread, join it, ask whether the
// caller is that thread, lower or raise its scheduling weight.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Sleeps the calling thread for at least ms milliseconds.
void PfThread_SleepMs(uint32_t ms);

// One owner starts, joins and destroys it (guarding it with its own lock when
// several threads share it); IsCurrent may be called from any thread.
class PfThread {
 public:
  PfThread() = default;
  // Joins a thread still held; a thread that destroys its own PfThread is
  // detached instead.
  ~PfThread();
  PfThread(const PfThread&) = delete;
  PfThread& operator=(const PfThread&) = delete;

  // Runs body on a new thread named `name` (cut to the 15 bytes Linux keeps).
  // False when a thread is still held (join it first) or creation failed.
  bool Start(std::function<void()> body, const char* name);
  // True from a successful Start until Join or Detach.
  bool IsHeld() const { return thread_.joinable(); }
  // True once the body of the held thread has returned.
  bool HasFinished() const;
  // True when called on the held thread.
  bool IsCurrent() const;
  // Waits for the held thread to end; nothing when none is held or when
  // called on the thread itself.
  void Join();
  void Detach();
  // Sets the held thread's nice value relative to the one it started with
  // (negative raises it, which needs privileges); false when refused or
  // when no thread is held.
  bool SetNiceOffset(int offset);

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    pid_t tid = 0;
    int baseNice = 0;
    std::atomic<bool> finished{false};
  };

  std::thread thread_;
  std::shared_ptr<Shared> shared_;
  // shared_.get() while a thread is held, for IsCurrent from any thread.
  std::atomic<const void*> heldId_{nullptr};
};
