// Fuzz target: MOD modules from untrusted bytes, opened through the MIDI file
// reader on a plain renderer. A module that opens is translated whole, and
// every frame of every wave of its sample set is touched, so a sample cut
// wrongly at the end of the data shows as an out-of-bounds read.
//
// Seeds in corpus/mod/ are written by the MOD test helper
// (QelMomMidifileMetaMod.FuzzSeedsAreTheWritersModules).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/dls.h"
#include "sound/midifile.h"
#include "sound/mod_converter.h"
#include "sound/qel_mom.h"

namespace {
volatile uint32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Patterns of a big module cost time, not memory: keep runs short.
  if (size > (1u << 16)) return 0;
  std::vector<uint8_t> copy(data, data + size);
  ZvRef<QelMomR> renderer = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  if (!renderer) return 0;
  ZvRef<QelMomMidifile> midifile = ZvRef<QelMomMidifile>::Adopt(QelMomMidifile::CreateFromData(
      renderer.get(), copy.data(), static_cast<int32_t>(copy.size()), nullptr));
  if (!midifile) return 0;
  uint32_t sum = 0;
  if (midifile->Reparse(0, 0) == ZV_OK) {
    QelMomREvent* chain = renderer->PopDueEvents(-1);
    for (const QelMomREvent* e = chain; e; e = e->next) sum += e->data + uint32_t(e->time);
    renderer->FreeEventList(chain);
  }
  auto* mod = reinterpret_cast<QelMomMidifileMetaMod*>(
      midifile->GetProperty(QELMOMMIDIFILE_PROP_CONVERTER));
  if (mod && mod->Module() && mod->Module()->GetCollection()) {
    for (const DlsWaveClass& w : mod->Module()->GetCollection()->waves) {
      const auto* p = static_cast<const uint8_t*>(w.data);
      const uint32_t bytes = w.sampleFrames * (w.bitsPerSample / 8u);
      for (uint32_t i = 0; p && i < bytes; ++i) sum += p[i];
    }
  }
  g_sink = sum;
  return 0;
}
