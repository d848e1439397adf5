// Fuzz target: the document of a packed synth piece from untrusted bytes.
// The input is the text member of a container that also holds a MIDI file,
// a small DLS bank ("a.dls") and a WAV sample ("tone.wav"), all made here;
// the piece is converted on a plain renderer, which refuses the instrument
// records, and every wave of the sets it builds is touched.
//
// Seeds in corpus/vrq/ are hand-written documents.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sound/converters.h"
#include "sound/dls_writer.h"
#include "sound/qel_mom.h"

namespace {

volatile uint32_t g_sink;
using Bytes = std::vector<uint8_t>;

void Le32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

Bytes Wav() {
  Bytes b = {'R', 'I', 'F', 'F'};
  Le32(&b, 36 + 128);
  for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
  Le32(&b, 16);
  const uint8_t fmt[] = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0};
  b.insert(b.end(), fmt, fmt + sizeof fmt);
  for (char c : std::string("data")) b.push_back(uint8_t(c));
  Le32(&b, 128);
  for (int i = 0; i < 64; ++i) {
    const int16_t v = int16_t(i % 16 < 8 ? 8000 : -8000);
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

Bytes Song() {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xF4, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
          0, 0x90, 60, 100, 0x81, 0x48, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};
}

Bytes Bank() {
  DlsWriter w;
  DlsWriterWave wave;
  std::vector<int16_t> pcm(64);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i * 300);
  wave.SetPcm16(pcm);
  w.waves.push_back(wave);
  DlsWriterInstrument ins;
  ins.regions.push_back(DlsWriterRegion());
  w.instruments.push_back(ins);
  return w.Write();
}

Bytes Container(const Bytes& document) {
  static const Bytes song = Song(), bank = Bank(), wav = Wav();
  const std::pair<const char*, const Bytes*> members[] = {
      {"song.mid", &song}, {"a.dls", &bank}, {"tone.wav", &wav}, {"doc.xml", &document}};
  Bytes b = {'S', 'Y', 'V', '2'};
  Le32(&b, 4);
  for (const auto& m : members) {
    const size_t field = (std::strlen(m.first) + 4) / 4 * 4;
    Le32(&b, uint32_t(field));
    Bytes name(field, 0);
    std::memcpy(name.data(), m.first, std::strlen(m.first));
    b.insert(b.end(), name.begin(), name.end());
    Le32(&b, uint32_t(m.second->size()));
  }
  for (const auto& m : members) {
    b.insert(b.end(), m.second->begin(), m.second->end());
    b.insert(b.end(), 4 - b.size() % 4, 0);
  }
  return b;
}

uint32_t Touch(const QelMomDls* set) {
  uint32_t sum = 0;
  if (!set || !set->GetCollection()) return 0;
  for (const DlsWaveClass& w : set->GetCollection()->waves) {
    const auto* p = static_cast<const uint8_t*>(w.data);
    const uint32_t bytes = w.sampleFrames * (w.bitsPerSample / 8u);
    for (uint32_t i = 0; p && i < bytes; ++i) sum += p[i];
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  Bytes piece = Container(Bytes(data, data + size));
  ZvRef<QelMomR> renderer = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  if (!renderer) return 0;
  ZvRef<QelMomMidifileMeta> converter =
      ZvRef<QelMomMidifileMeta>::Adopt(QelMomMidifileMeta_Create(QELMOMMIDIFILE_FORMAT_VRQ));
  if (!converter) return 0;
  AVEQELMOMMETA_ANALYSE record;
  uint32_t sum = 0;
  if (converter->Convert(piece.data(), int32_t(piece.size()), renderer.get(), &record)) {
    auto* vrq = static_cast<QelMomMidifileMetaVrq*>(converter.get());
    for (int32_t i = 0; i < vrq->SampleModuleCount(); ++i) sum += Touch(vrq->SampleModule(i));
    for (int32_t i = 0; i < vrq->DlsModuleCount(); ++i) sum += Touch(vrq->DlsModule(i));
  }
  g_sink = sum;
  return 0;
}
