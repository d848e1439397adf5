#include "platform/pf_timer.h"

PfTimerService::~PfTimerService() {
  {
    std::lock_guard<std::mutex> g(m_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.Join();
}

PfTimerService& PfTimerService::Shared() {
  static PfTimerService* service = new PfTimerService;
  return *service;
}

bool PfTimerService::EnsureThreadLocked() {
  if (thread_.IsHeld()) return true;
  if (quit_) return false;
  return thread_.Start([this] { Loop(); }, "ZvTimerService");
}

uint64_t PfTimerService::Arm(uint32_t delayMs, PfTimerFn fn, void* ctx, uint64_t token) {
  return ArmAt(Clock::now() + std::chrono::milliseconds(delayMs), fn, ctx, token);
}

uint64_t PfTimerService::ArmAt(Clock::time_point due, PfTimerFn fn, void* ctx, uint64_t token) {
  if (!fn) return 0;
  std::lock_guard<std::mutex> g(m_);
  if (!EnsureThreadLocked()) return 0;
  uint64_t id = nextId_++;
  auto at = queue_.emplace(Key{due, id}, Entry{fn, ctx, token}).first;
  dueById_.emplace(id, due);
  // The thread sleeps until the first due time: only a new first one
  // changes when it must wake.
  if (at == queue_.begin()) wake_.notify_one();
  return id;
}

bool PfTimerService::Cancel(uint64_t id) {
  std::lock_guard<std::mutex> g(m_);
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return false;
  queue_.erase(Key{it->second, id});
  dueById_.erase(it);
  return true;
}

void PfTimerService::WaitIdle(const void* ctx) {
  if (IsServiceThread()) return;
  std::unique_lock<std::mutex> lk(m_);
  idle_.wait(lk, [&] { return !(firing_ && firingCtx_ == ctx); });
}

size_t PfTimerService::PendingFor(const void* ctx) {
  std::lock_guard<std::mutex> g(m_);
  size_t n = 0;
  for (const auto& kv : queue_) n += kv.second.ctx == ctx;
  return n;
}

void PfTimerService::Loop() {
  std::unique_lock<std::mutex> lk(m_);
  while (!quit_) {
    if (queue_.empty()) {
      wake_.wait(lk);
      continue;
    }
    auto it = queue_.begin();
    // A copy: the entry may be cancelled while the lock is released.
    Clock::time_point due = it->first.due;
    if (due > Clock::now()) {
      wake_.wait_until(lk, due);
      continue;
    }
    Entry e = it->second;
    dueById_.erase(it->first.id);
    queue_.erase(it);
    // Taken off the queue and marked running in one step, so WaitIdle never
    // misses a firing that Cancel could no longer remove.
    firing_ = true;
    firingCtx_ = e.ctx;
    lk.unlock();
    e.fn(e.ctx, e.token);
    lk.lock();
    firing_ = false;
    firingCtx_ = nullptr;
    idle_.notify_all();
  }
}
