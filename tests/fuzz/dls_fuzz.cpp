// Fuzz target: DLS banks from untrusted bytes. A bank that loads is walked
// the way the synthesiser and the editors use it, touching every sample frame
// so a wrong frame count shows as an out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/dls.h"

namespace {

volatile uint32_t g_sink;

void TouchWave(const DlsVoiceWave& w) {
  if (!w.data || !w.format) return;
  const auto* p = static_cast<const uint8_t*>(w.data);
  size_t bytes = size_t(w.frames) * (w.format->bitsPerSample / 8);
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum += p[i];
  if (w.sample.loopCount) sum += p[size_t(w.sample.loopStart + w.sample.loopLength - 1) *
                                   (w.format->bitsPerSample / 8)];
  g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader never looks outside the block it is given.
  std::vector<uint8_t> copy(data, data + size);
  QelMomDlsLoadOptions options;
  options.gainDb = 3;
  QelMomDls* m = QelMomDls::Create(copy.data(), copy.size(), &options);
  if (!m) return 0;
  ZvPtrResult<QelMomDlsInstrumentIndex> index = m->BuildInstrumentIndex(0);
  if (index.ok()) QelMomDls::FreeInstrumentIndex(index.ptr);
  for (const auto& ins : m->GetCollection()->instruments) {
    for (int note : {0, 36, 60, 69, 127}) {
      DlsVoiceWave w;
      const DlsRegion* region = nullptr;
      QelMomDlsArticulation art;
      if (m->PrepareVoice(ins.get(), note, 100, &w, &region, DLS_PREPARE_ALL, &art) == ZV_OK)
        TouchWave(w);
    }
  }
  for (uint32_t program : {0u, 1u, 127u}) {
    m->FindInstrument(0, 0, program, false, true);
    m->FindInstrument(0, 0, program, true, true);
  }
  m->Release();
  return 0;
}
