// Fuzz target: the module-set reader. A text it reads is written, read again
// and written again to the same text; a malformed one changes no line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fx/fx_factory.h"
#include "synth_editor/effect_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (QelFxRegisterCoreUnits(), true);
  (void)registered;
  QelSynvaleFxms kept;
  kept.SetText(3, "kept", 4);
  kept.SetPoly(3, 2);
  if (kept.ReadFxms(reinterpret_cast<const char*>(data), size) != ZV_OK) {
    if (kept.Text(3) != "kept" || kept.Poly(3) != 2) std::abort();
    return 0;
  }
  QelSynvaleFxms f;
  if (f.ReadFxms(reinterpret_cast<const char*>(data), size) != ZV_OK) std::abort();
  std::string first, second, line;
  f.WriteFxms(&first);
  for (int32_t l = 0; l < QelSynvaleFxms::kLines; ++l) f.SendLine(l, &line);
  QelSynvaleFxms back;
  if (back.ReadFxms(first.data(), first.size()) != ZV_OK) std::abort();
  back.WriteFxms(&second);
  if (second != first) std::abort();
  return 0;
}
