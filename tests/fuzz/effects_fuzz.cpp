// Fuzz target: the effect-line reader. A text it reads is written, read again
// and written again to the same text; a malformed one changes no slot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fx/fx_factory.h"
#include "synth_editor/effect_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (QelFxRegisterCoreUnits(), true);
  (void)registered;
  QelSynvaleEffects kept;
  kept.SetText(3, "kept", 4);
  if (kept.ReadEffects(reinterpret_cast<const char*>(data), size) != ZV_OK) {
    if (kept.Text(3) != "kept") std::abort();
    return 0;
  }
  QelSynvaleEffects e;
  if (e.ReadEffects(reinterpret_cast<const char*>(data), size) != ZV_OK) std::abort();
  std::string first, second;
  e.WriteEffects(&first);
  QelSynvaleEffects back;
  if (back.ReadEffects(first.data(), first.size()) != ZV_OK) std::abort();
  back.WriteEffects(&second);
  if (second != first) std::abort();
  return 0;
}
