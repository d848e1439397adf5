// Replaces the global allocation functions with counting ones over malloc.
#include "tests/common/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counts heap traffic and decides where each block comes from. The operator new forms below go
// through CountedAlloc, which counts the call, then tries the thread's arena before malloc. The
// delete forms end in CountedFree, which looks the pointer up in a range table shared by all
// threads, so a block may be deleted on a thread other than the one whose arena served it.
std::atomic<int64_t> g_allocations{0};
thread_local int64_t t_allocations = 0;
thread_local int64_t t_frees = 0;
thread_local ZvTestAllocationArena t_arena{};

// The memory of every arena ever set: frees into it are dropped.
constexpr int kArenas = 256;
std::atomic<const char*> g_arenaBegin[kArenas];
std::atomic<const char*> g_arenaEnd[kArenas];
std::atomic<int> g_arenaCount{0};

bool InArena(const void* p) {
  const char* c = static_cast<const char*>(p);
  // Acquire pairs with the release store in ZvTestSetThreadArena: a reader that sees n also sees
  // the first n ranges filled in, so relaxed loads suffice below.
  const int n = g_arenaCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (c >= g_arenaBegin[i].load(std::memory_order_relaxed) &&
        c < g_arenaEnd[i].load(std::memory_order_relaxed))
      return true;
  }
  return false;
}

void* CountedAlloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_allocations;
  if (t_arena.take) {
    if (void* p = t_arena.take(t_arena.context, n ? n : 1)) return p;
  }
  // Zero becomes one because malloc(0) may return null, which CountedAllocOrAbort would take for
  // exhaustion.
  return std::malloc(n ? n : 1);
}

void* CountedAllocOrAbort(std::size_t n) {
  void* p = CountedAlloc(n);
  if (!p) std::abort();
  return p;
}

void CountedFree(void* p) noexcept {
  // Counted before the arena check, so dropped frees count too.
  if (p) ++t_frees;
  if (p && InArena(p)) return;
  std::free(p);
}

}  // namespace

int64_t ZvTestAllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

int64_t ZvTestThreadAllocationCount() { return t_allocations; }

int64_t ZvTestThreadFreeCount() { return t_frees; }

void ZvTestSetThreadArena(const ZvTestAllocationArena* arena) {
  if (!arena) {
    // Only the thread's record is cleared; the range stays in the table for later deletes.
    t_arena = ZvTestAllocationArena{};
    return;
  }
  bool known = false;
  const int n = g_arenaCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (g_arenaBegin[i].load(std::memory_order_relaxed) == arena->begin) known = true;
  }
  if (!known) {
    const int at = g_arenaCount.load(std::memory_order_relaxed);
    if (at >= kArenas) std::abort();  // a test sets a few dozen at most
    g_arenaBegin[at].store(arena->begin, std::memory_order_relaxed);
    g_arenaEnd[at].store(arena->end, std::memory_order_relaxed);
    // Stored last, since it publishes the slot filled above.
    g_arenaCount.store(at + 1, std::memory_order_release);
  }
  t_arena = *arena;
}

void* operator new(std::size_t n) { return CountedAllocOrAbort(n); }
void* operator new[](std::size_t n) { return CountedAllocOrAbort(n); }
// Null reaches the caller here instead of aborting.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
