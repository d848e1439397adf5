#include "foundation/zv_timer.h"

#include <new>
#include <thread>

#include "platform/pf_timer.h"

ZvTimer_Msmobile* ZvTimer_Msmobile::Create(const ZvTimerParams* params) {
  if (!params) return nullptr;
  return ZvCreate(new (std::nothrow) ZvTimer_Msmobile(*params),
                  [](ZvTimer_Msmobile* t) { return t->lock_.IsValid() && t->Init(); });
}

ZvTimer_Msmobile::ZvTimer_Msmobile(const ZvTimerParams& params)
    : params_(params), service_(PfTimerService::Shared()) {}

ZvTimer_Msmobile::~ZvTimer_Msmobile() {
  LockAsController();
  DisarmLocked();
  lock_.Unlock();
  // A firing already taken off the queue may still be waiting for the lock;
  // it must be done with this object before the object goes.
  service_.WaitIdle(this);
}

ZvBase* ZvTimer_Msmobile::Destroy(uint32_t flags) {
  if (service_.IsServiceThread()) {
    ZvMutexLock g(lock_);
    if (inCallback_) {
      // Released by its own callback: the firing on the stack still needs the
      // object, so it finishes the destruction when the callback returns.
      DisarmLocked();
      destroyPending_ = true;
      destroyFlags_ = flags;
      return nullptr;
    }
  }
  return ZvBase::Destroy(flags);
}

void ZvTimer_Msmobile::LockAsController() {
  ++contenders_;
  lock_.Lock();
  --contenders_;
}

int ZvTimer_Msmobile::Start() { return StartAfter(params_.period); }

int ZvTimer_Msmobile::StartAfter(uint32_t delayMs) {
  LockAsController();
  DisarmLocked();
  int armed = ArmLocked(delayMs) ? 1 : 0;
  lock_.Unlock();
  return armed;
}

void ZvTimer_Msmobile::Stop() {
  LockAsController();
  DisarmLocked();
  lock_.Unlock();
}

int ZvTimer_Msmobile::IsRunning() { return running_.load(); }

bool ZvTimer_Msmobile::ArmLocked(uint32_t delayMs) {
  uint64_t generation = ++generation_;
  timerId_ = service_.Arm(delayMs, &ZvTimer_Msmobile::Fire, this, generation);
  running_.store(timerId_ != 0);
  return timerId_ != 0;
}

void ZvTimer_Msmobile::DisarmLocked() {
  if (timerId_ != 0) service_.Cancel(timerId_);
  timerId_ = 0;
  ++generation_;
  running_.store(0);
}

void ZvTimer_Msmobile::Fire(void* ctx, uint64_t generation) {
  auto* t = static_cast<ZvTimer_Msmobile*>(ctx);
  // Nothing on this thread holds the lock here, so whoever is waiting for it
  // gets it soon.
  while (t->contenders_.load() > 0) std::this_thread::yield();
  t->lock_.Lock();
  t->FireLocked(generation);
  bool destroy = t->destroyPending_;
  uint32_t flags = t->destroyFlags_;
  t->lock_.Unlock();
  if (destroy) t->ZvBase::Destroy(flags);
}

void ZvTimer_Msmobile::FireLocked(uint64_t generation) {
  if (generation != generation_) return;  // stopped or re-armed meanwhile
  int answer = 0;
  if (params_.callback) {
    inCallback_ = true;
    answer = params_.callback(params_.arg1, params_.arg2);
    inCallback_ = false;
  }
  // A Start, Stop or Release inside the callback has moved the generation on
  // and decided the timer's state already.
  if (generation != generation_) return;
  if (answer == 1 && ArmLocked(params_.period)) return;
  DisarmLocked();
}
