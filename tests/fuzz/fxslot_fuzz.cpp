// Fuzz target: the FX slot editor's unit scan and chain text. The first
// byte picks the types with editors and how long the new parameters are,
// the rest is the chain text. The edit changes only the taken unit's value:
// the text before it and after it stays, and scanning the result finds the
// same unit with the new parameters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fx_slot_editor.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fxslot_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const FxSlotEditorQuery query = [mode](const std::string& type) -> std::string {
    if (type.empty()) return "";
    if (mode & 1) return "id:" + type;
    return type[0] == 'r' || type[0] == 'd' ? "id:" + type : "";
  };
  const FxSlotUnitScan scan = FxSlot_ScanUnits(text, query);
  Check(scan.unit >= 0 && scan.unit <= scan.scanned);
  if (scan.unit == 0) {
    Check(FxSlot_BuildChainText(text, scan, "1=2") == text);
    return 0;
  }
  Check(scan.typeEnd <= text.size() && scan.valueStart <= scan.valueEnd &&
        scan.valueEnd <= text.size() && scan.typeEnd <= scan.valueStart);
  const std::string params = "1024=" + std::to_string(mode >> 1) + ";1=.5";
  const std::string out = FxSlot_BuildChainText(text, scan, params);
  Check(out.compare(0, scan.typeEnd, text, 0, scan.typeEnd) == 0);
  const size_t tail = text.size() - scan.valueEnd;
  Check(out.size() >= tail && out.compare(out.size() - tail, tail, text, scan.valueEnd, tail) == 0);
  const FxSlotUnitScan again = FxSlot_ScanUnits(out, query);
  Check(again.unit == scan.unit);
  Check(again.params == params);
  return 0;
}
