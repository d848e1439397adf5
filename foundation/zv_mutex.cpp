/*
 * Forwards a recursive lock to the platform mutex and tells an optional probe about locking and
 * unlocking.
 */
#include "foundation/zv_mutex.h"

#include <atomic>
#include <new>

#include "foundation/zv_mutex_probe.h"

namespace {
std::atomic<ZvMutexProbe> g_probe{nullptr};
}  // namespace

void ZvMutex_SetProbe(ZvMutexProbe probe) { g_probe.store(probe); }

ZvMutex::ZvMutex() : impl_(new (std::nothrow) ZvMutex_Internal_Msmobile) {}

ZvMutex::~ZvMutex() = default;

void ZvMutex::Lock() {
  if (impl_) impl_->Lock();
  // The pointer is loaded once, so the null test and the call use the same value.
  if (ZvMutexProbe probe = g_probe.load(std::memory_order_relaxed)) probe(this, 1);
}

void ZvMutex::Unlock() {
  if (ZvMutexProbe probe = g_probe.load(std::memory_order_relaxed)) probe(this, 0);
  if (impl_) impl_->Unlock();
}
