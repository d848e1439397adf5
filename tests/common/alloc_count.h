#pragma once
// Counts every operator new (and, per thread, every delete) in the test
// executable, so tests can check that audio-thread routines allocate and
// free nothing.

#include <cstdint>

// Number of operator new calls (all forms) since the program started.
int64_t ZvTestAllocationCount();
// The same, made on the calling thread only: what a rendering thread
// allocated while others send commands or queue events.
int64_t ZvTestThreadAllocationCount();
// The operator deletes of a non-null pointer made on the calling thread.
int64_t ZvTestThreadFreeCount();
