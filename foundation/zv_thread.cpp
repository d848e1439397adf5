#include "foundation/zv_thread.h"

#include <new>

namespace {

thread_local int tAudioDepth = 0;

}  // namespace

ZvAudioThreadScope::ZvAudioThreadScope() { ++tAudioDepth; }

ZvAudioThreadScope::~ZvAudioThreadScope() { --tAudioDepth; }

bool ZvOnAudioThread() { return tAudioDepth > 0; }

ZvThread_Msmobile* ZvThread_Msmobile::Create(const char* name, Entry entry, void* userArg) {
  auto* t = new (std::nothrow) ZvThread_Msmobile(name, entry, userArg);
  bool nameLost = t && name && name[0] && !t->GetName()[0];
  if (t && (!t->stop_ || nameLost)) {
    delete t;
    return nullptr;
  }
  return t;
}

ZvThread_Msmobile::ZvThread_Msmobile(const char* name, Entry entry, void* userArg)
    : ZvThread(name),
      entry_(entry),
      userArg_(userArg),
      stop_(std::shared_ptr<StopState>(new (std::nothrow) StopState)) {}

ZvThread_Msmobile::~ZvThread_Msmobile() {
  Stop();
  // On its own thread Stop cannot wait; PfThread detaches the thread then.
}

void ZvThread_Msmobile::Sleep(uint32_t ms) { PfThread_SleepMs(ms); }

int ZvThread_Msmobile::Start() {
  std::lock_guard<std::mutex> g(control_);
  if (thread_.IsHeld()) {
    // A previous run whose entry has returned is collected; a live one stays.
    if (!thread_.HasFinished()) return 0;
    thread_.Join();
  }
  stop_->stopFlag.store(0);
  std::shared_ptr<StopState> stop = stop_;
  bool ok = thread_.Start(
      [this, stop] {
        Run();
        // Acknowledges a stop request, through the shared state because the
        // entry may have destroyed the object.
        stop->stopFlag.store(0);
      },
      GetName());
  return ok ? 1 : 0;
}

int ZvThread_Msmobile::Run() {
  if (entry_) entry_(this, userArg_);
  return 0;
}

void ZvThread_Msmobile::Stop() {
  // The thread stopping itself can only ask: it cannot wait for its own end.
  if (thread_.IsCurrent()) {
    stop_->stopFlag.store(1);
    return;
  }
  std::lock_guard<std::mutex> g(control_);
  if (!thread_.IsHeld()) return;
  stop_->stopFlag.store(1);
  thread_.Join();
  stop_->stopFlag.store(0);
}

int ZvThread_Msmobile::IsStopRequested() const { return stop_->stopFlag.load(); }

int ZvThread_Msmobile::SetPriority(int32_t level) {
  std::lock_guard<std::mutex> g(control_);
  if (!thread_.IsHeld()) return 0;
  if (level < 0 || level > 7) level = 3;
  priority_.store(level);
  // Nice offsets for levels 0..7; 3 keeps the thread's own, so it always
  // succeeds. Raising (0..2) needs privileges and is refused without them.
  static const int kNiceOffset[8] = {-15, -10, -5, 0, 2, 5, 10, 19};
  return thread_.SetNiceOffset(kNiceOffset[level]) ? 1 : 0;
}
