// Fuzz target: the wavetable text reader. A text it reads is written, and the
// written text reads back into sets that write the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "synth_editor/wavetable_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QelSynvaleWavetables sets;
  if (sets.ParseWavetables(reinterpret_cast<const char*>(data), size, nullptr) != ZV_OK) {
    if (!sets.samples.empty() || !sets.dls.empty()) std::abort();  // a failure changes nothing
    return 0;
  }
  std::string first, second;
  QelSynvaleMessage message;
  if (sets.WriteText(&first, &message) != 0) return 0;  // an incomplete set is not written
  QelSynvaleWavetables back;
  if (back.ParseWavetables(first.data(), first.size(), nullptr) != ZV_OK) std::abort();
  if (back.WriteText(&second, &message) != 0 || second != first) std::abort();
  return 0;
}
