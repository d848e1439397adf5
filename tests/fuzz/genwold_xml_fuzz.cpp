// Fuzz target: generative documents from untrusted bytes, read as a whole
// document (XML, or the tab form when there is no "<?xml"), from an exact-size
// buffer without a terminating NUL. What the reader makes must be complete and
// must write, read and write to the same text.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/genwold_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  genwold_File* f = genwold_File::Create(reinterpret_cast<const char*>(data), size);
  GENWOLD_CHECK(f != nullptr);
  GenwoldFuzzCheckRoundTrip(f);
  f->Release();
  return 0;
}
