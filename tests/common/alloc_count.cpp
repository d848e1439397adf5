// Replaces the global allocation functions with counting ones over malloc.
#include "tests/common/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_allocations{0};
thread_local int64_t t_allocations = 0;
thread_local int64_t t_frees = 0;

void* CountedAlloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_allocations;
  return std::malloc(n ? n : 1);
}

void* CountedAllocOrAbort(std::size_t n) {
  void* p = CountedAlloc(n);
  if (!p) std::abort();
  return p;
}

void CountedFree(void* p) noexcept {
  if (p) ++t_frees;
  std::free(p);
}

}  // namespace

int64_t ZvTestAllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

int64_t ZvTestThreadAllocationCount() { return t_allocations; }

int64_t ZvTestThreadFreeCount() { return t_frees; }

void* operator new(std::size_t n) { return CountedAllocOrAbort(n); }
void* operator new[](std::size_t n) { return CountedAllocOrAbort(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
