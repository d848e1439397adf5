// Feeds parameter strings (as an opener or the clipboard hands them) to the
// parameter model of every unit editor: each reads the text, shows it
// (positions, labels) and writes its string; that string read again writes
// itself unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "synth_editor/unit_editors/unit_editor_kinds.h"
#include "synth_editor/unit_editors/unit_editor_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int32_t n = static_cast<int32_t>(size);
  int32_t count = 0;
  const UnitEditorKind* kinds = UnitEditor_Kinds(&count);
  for (int32_t k = 0; k < count; ++k) {
    std::unique_ptr<UnitEditorModel> m = kinds[k].model();
    m->SetDefaults();
    m->Parse(text, n);
    bool send = false;
    if (size > 0) m->SetOption(1, data[0] * 400, &send);
    char label[64];
    for (int32_t i = 0; i < m->Count(); ++i) {
      const int32_t p = m->PositionOf(i);
      if (p < 0 || (m->Range(i) > 0 && m->Param(i).gadgetKind == UnitGadgetKind::Slider && p > m->Range(i))) {
        std::fprintf(stderr, "%s: position %d outside 0..%d\n", kinds[k].type, p, m->Range(i));
        std::abort();
      }
      m->Label(i, label, sizeof label);
    }
    const std::string once = m->String();
    m->SetDefaults();
    m->Parse(once.c_str(), -1);
    const std::string twice = m->String();
    m->SetDefaults();
    m->Parse(twice.c_str(), -1);
    if (m->String() != twice) {
      std::fprintf(stderr, "%s: %s reads back as %s\n", kinds[k].type, twice.c_str(), m->String().c_str());
      std::abort();
    }
  }
  return 0;
}
