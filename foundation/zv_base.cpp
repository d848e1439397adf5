/*
 * Counts references and destroys an object on its last release, and hands out raw byte buffers
 * that report a failed allocation as null instead of an exception.
 */
#include "foundation/zv_base.h"

#include <cstring>
#include <limits>
#include <new>

ZvBase* ZvBase::Destroy(uint32_t flags) {
  if (flags & 1) {
    delete this;
    return nullptr;
  }
  this->~ZvBase();
  return this;
}

int ZvBase::Init() {
  refCount_ = 1;
  return 1;
}

void ZvBase::AddRef() { ++refCount_; }

void ZvBase::Unref() {
  if (refCount_ > 0) --refCount_;
}

void ZvBase::Release() {
  // Before Init the count is -999, so a release then does nothing rather than destroy the object.
  if (refCount_ <= 0) return;
  if (--refCount_ == 0) Destroy(1);
}

int32_t ZvBase::GetRefCount() const { return refCount_; }

const char* ZvBase::GetClassName() const { return "ZvBase"; }

uint8_t* ZvAllocZeroed(size_t count, size_t size) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
  size_t n = count * size;
  // An empty request still gets one byte, so null can only mean failure.
  uint8_t* p = new (std::nothrow) uint8_t[n ? n : 1];
  if (p) std::memset(p, 0, n ? n : 1);
  return p;
}

uint8_t* ZvRealloc(uint8_t* old, size_t oldSize, size_t newSize) {
  uint8_t* p = new (std::nothrow) uint8_t[newSize ? newSize : 1];
  if (!p) return nullptr;
  if (old) {
    std::memcpy(p, old, oldSize < newSize ? oldSize : newSize);
    delete[] old;
  }
  return p;
}

void ZvFill32(void* buffer, uint32_t value, size_t byteCount) {
  if (!buffer) return;
  if (value == 0) {
    std::memset(buffer, 0, byteCount);
    return;
  }
  auto* b = static_cast<uint8_t*>(buffer);
  // Copying with memcpy lets the buffer be unaligned.
  for (size_t i = 0; i + 4 <= byteCount; i += 4) std::memcpy(b + i, &value, 4);
}
