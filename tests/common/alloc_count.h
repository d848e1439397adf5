#pragma once
// Counts every operator new (and, per thread, every delete) in the test
// executable, so tests can check that audio-thread routines allocate and
// free nothing. A test may also serve a thread's allocations from memory of
// its own (ZvTestSetThreadArena), to see what the code does with them.

#include <cstddef>
#include <cstdint>

// Number of operator new calls (all forms) since the program started.
int64_t ZvTestAllocationCount();
// The same, made on the calling thread only: what a rendering thread
// allocated while others send commands or queue events.
int64_t ZvTestThreadAllocationCount();
// The operator deletes of a non-null pointer made on the calling thread.
int64_t ZvTestThreadFreeCount();

// Memory of a test's own that serves a thread's allocations: take(context,
// n) returns a block of n bytes, or null to leave it to malloc. A delete of
// a block within [begin, end) is dropped, also after the arena was unset:
// the memory stays the test's.
struct ZvTestAllocationArena {
  void* (*take)(void* context, std::size_t n);
  void* context;
  const char* begin;
  const char* end;
};
// Serves the calling thread's operator new from arena (null: from malloc
// again). The arena record is copied; its memory must outlive every block.
void ZvTestSetThreadArena(const ZvTestAllocationArena* arena);

// Sets an arena for a scope.
class ZvTestThreadArena {
 public:
  explicit ZvTestThreadArena(const ZvTestAllocationArena& arena) { ZvTestSetThreadArena(&arena); }
  ~ZvTestThreadArena() { ZvTestSetThreadArena(nullptr); }
  ZvTestThreadArena(const ZvTestThreadArena&) = delete;
  ZvTestThreadArena& operator=(const ZvTestThreadArena&) = delete;
};
