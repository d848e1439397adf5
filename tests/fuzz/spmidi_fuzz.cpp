// Fuzz target: the SP-MIDI walk of untrusted MIDI files and the rewrite of
// their first track. A rewritten file analyses to the same lines and peaks,
// and rewriting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "synth_editor/spmidi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QelSpMidiAnalysis a;
  if (a.Analyse(data, size) != QEL_SPMIDI_USABLE) return 0;
  for (size_t i = 0; i < a.lines.size(); ++i) {
    if (a.MipValue(i) > QEL_SPMIDI_MAX_VALUE || a.MipValue(i) < 0) std::abort();
    a.LineText(i);
  }
  if (a.lines.size() > 1) a.MoveLine(0, 1);
  std::vector<uint8_t> once, twice;
  if (a.Rewrite(data, size, &once) != ZV_OK) return 0;
  QelSpMidiAnalysis b;
  if (b.Analyse(once.data(), once.size()) != QEL_SPMIDI_USABLE) std::abort();
  if (b.lines != a.lines || b.overallPeak != a.overallPeak) std::abort();
  if (b.Rewrite(once.data(), once.size(), &twice) != ZV_OK || twice != once) std::abort();
  return 0;
}
