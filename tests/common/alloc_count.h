#pragma once
// Counts every operator new in the test executable, so tests can check that
// audio-thread routines allocate nothing.

#include <cstdint>

// Number of operator new calls (all forms) since the program started.
int64_t ZvTestAllocationCount();
// The same, counted for the calling thread only: for checks of one thread
// while others work.
int64_t ZvTestThreadAllocationCount();
