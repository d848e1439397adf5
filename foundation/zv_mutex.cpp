#include "foundation/zv_mutex.h"

#include <new>

ZvMutex::ZvMutex() : impl_(new (std::nothrow) ZvMutex_Internal_Msmobile) {}

ZvMutex::~ZvMutex() = default;

void ZvMutex::Lock() {
  if (impl_) impl_->Lock();
}

void ZvMutex::Unlock() {
  if (impl_) impl_->Unlock();
}
