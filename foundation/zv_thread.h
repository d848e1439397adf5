#pragma once
// ZvThread: a named thread with a cooperative stop protocol. The entry
// function polls IsStopRequested and returns soon after it reads 1; Stop sets
// the flag and waits for the entry to return. There is no forced
// termination, so an entry that never looks at its flag keeps Stop waiting.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/zv_string.h"
#include "platform/pf_thread.h"

class ZvThread {
 public:
  explicit ZvThread(const char* name) : name_(name) {}
  virtual ~ZvThread() = default;
  ZvThread(const ZvThread&) = delete;
  ZvThread& operator=(const ZvThread&) = delete;

  virtual void Sleep(uint32_t ms) = 0;
  // 1 when the thread was started, 0 when it is running already or could
  // not be created.
  virtual int Start() = 0;
  virtual void Stop() = 0;
  // 1 while a stop has been requested and the entry has not yet returned.
  virtual int IsStopRequested() const = 0;
  // Levels 0 (time-critical) .. 3 (normal) .. 7 (idle); other values mean 3.
  // 0 when not started or when the system refused the change.
  virtual int SetPriority(int32_t level) = 0;
  // Runs the entry function; called on the new thread.
  virtual int Run() = 0;

  const char* GetName() const { return name_.c_str(); }

 private:
  ZvString name_;
};

// Runs on a platform thread (PfThread) here.
class ZvThread_Msmobile : public ZvThread {
 public:
  using Entry = void (*)(ZvThread_Msmobile* thread, void* userArg);

  // A thread that is not yet started; null when out of memory.
  static ZvThread_Msmobile* Create(const char* name, Entry entry, void* userArg);
  // Runs the stop protocol first. The entry function may destroy its own
  // object once Start has returned, and must then return without touching
  // it.
  ~ZvThread_Msmobile() override;

  void Sleep(uint32_t ms) override;
  int Start() override;
  void Stop() override;
  int IsStopRequested() const override;
  int SetPriority(int32_t level) override;
  int Run() override;

  // The level last set by SetPriority (3 until then).
  int32_t GetPriority() const { return priority_.load(); }

 private:
  ZvThread_Msmobile(const char* name, Entry entry, void* userArg);

  // Shared with the running thread, which acknowledges a stop request here
  // after its entry returns, even when the object is already gone.
  struct StopState {
    std::atomic<uint8_t> stopFlag{0};  // 1 = stop requested, not yet acknowledged
  };

  Entry entry_;
  void* userArg_;
  std::shared_ptr<StopState> stop_;
  std::atomic<int32_t> priority_{3};
  std::mutex control_;  // serialises Start, Stop and SetPriority
  PfThread thread_;
};

// Marks the running thread as the audio thread while the scope lasts (scopes
// nest). Code on the audio path that could make room by allocating (an
// event store, say) asks ZvOnAudioThread first and does without instead.
// The output device's callback and the renderers' block render open one.
class ZvAudioThreadScope {
 public:
  ZvAudioThreadScope();
  ~ZvAudioThreadScope();
  ZvAudioThreadScope(const ZvAudioThreadScope&) = delete;
  ZvAudioThreadScope& operator=(const ZvAudioThreadScope&) = delete;
};

// True inside a ZvAudioThreadScope on the calling thread.
bool ZvOnAudioThread();
