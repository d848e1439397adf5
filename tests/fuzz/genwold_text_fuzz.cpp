// Fuzz target: the tab-separated text form of generative documents, read by
// the text reader directly (whatever the bytes hold), from an exact-size
// buffer without a terminating NUL, into a document of defaults. The result
// must be complete and write, read and write to the same text.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/genwold_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  genwold_File* f = genwold_File::Create(nullptr, 0);
  GENWOLD_CHECK(f != nullptr);
  f->ReadText(reinterpret_cast<const char*>(data), size);
  for (auto* o = f->objects.Head(); o; o = o->next)
    for (auto* i = o->element->instances.Head(); i; i = i->next)
      GENWOLD_CHECK(i->element->FillDefaults() == ZV_OK);
  GenwoldFuzzCheckRoundTrip(f);
  f->Release();
  return 0;
}
