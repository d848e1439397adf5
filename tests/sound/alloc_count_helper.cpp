// The sound tests count allocations with the same counting operator new as
// the audio tests.
#include "tests/audio/alloc_count_helper.cpp"  // NOLINT(bugprone-suspicious-include)
