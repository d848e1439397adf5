// The soft synthesiser over arbitrary MIDI input: the bytes go to the
// effect-line scanners, then into a renderer as a marker text, a system
// exclusive message and a stream of short messages, and a few blocks are
// rendered.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/dls.h"
#include "sound/dls_writer.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/synth_buses.h"

namespace {

// A melodic and a drum instrument on one looped wave, made once.
const std::vector<uint8_t>& Bank() {
  static const std::vector<uint8_t> bank = [] {
    DlsWriter w;
    DlsWriterWave wave;
    std::vector<int16_t> v(64);
    // One square cycle: 32 frames at 9000, then 32 at -9000. The loop length below equals these 64
    // frames, so the two must change together.
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(i < 32 ? 9000 : -9000);
    wave.SetPcm16(v);
    wave.sampleRate = 22050;
    wave.hasSample = true;
    wave.sample.unityNote = 60;
    wave.sample.loopCount = 1;
    wave.sample.loopLength = 64;
    w.waves.push_back(wave);
    DlsWriterInstrument melodic;
    melodic.regions.push_back(DlsWriterRegion());
    w.instruments.push_back(melodic);
    // The copy keeps the melodic region, so both instruments differ only in their bank.
    DlsWriterInstrument drums = melodic;
    drums.bank = DLS_DRUM_BANK_BIT;
    w.instruments.push_back(drums);
    return w.Write();
  }();
  return bank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 65536-byte cap keeps the narrowing casts of the size below lossless.
  if (size > (1u << 16)) return 0;
  const int32_t n = static_cast<int32_t>(size);
  const char* text = reinterpret_cast<const char*>(data);
  KSynthLineFormats formats;
  ZvAudioFormat_Make(22050, 2, 220, &formats.line);
  ZvAudioFormat_Make(22050, 2, 256, &formats.master);
  ZvAudioFormat_Make(22050, 1, 220, &formats.set);
  KSynthEffectsPlan effects;
  KSynthScanEffects(text, n, formats, &effects);
  KSynthSetPlan set;
  KSynthScanSet(text, n, formats, &set);
  KSynthLineParamMessage msg;
  KSynthParseLineParam(text, n, &msg);
  int32_t line = 0, flag = 0;
  KSynthParseDrumLine(text, n, &line, &flag);

  // Declared before the synth, so it is released after it; the config holds only a raw pointer to
  // this bank.
  ZvRef<QelMomDls> dls =
      ZvRef<QelMomDls>::Adopt(QelMomDls::Create(Bank().data(), Bank().size(), nullptr));
  if (!dls) return 0;
  QelMomConfig config;
  config.mode = 1;
  config.voices = 8;
  config.spMidi = 1;
  config.dls = dls.get();
  config.output.framesPerBlock = 256;
  ZvRef<QelMomRSoftDls1> synth = ZvRef<QelMomRSoftDls1>::Adopt(ZvCreate(
      new QelMomRSoftDls1(), [&](QelMomRSoftDls1* s) { return s->Init(nullptr, &config); }));
  if (!synth) return 0;
  synth->Start();

  // The input follows the marker type directly, with no length byte in between.
  std::vector<uint8_t> marker = {0xFF, 0x06};
  marker.insert(marker.end(), data, data + size);
  synth->QueueLongMessage(marker.data(), uint32_t(marker.size()), 0);
  // No closing 0xF7 is appended, so the message ends with one only if the input does.
  std::vector<uint8_t> sysex = {0xF0};
  sysex.insert(sysex.end(), data, data + size);
  synth->QueueLongMessage(sysex.data(), uint32_t(sysex.size()), 1);
  for (size_t i = 0; i + 4 <= size && i < 4096; i += 4) {
    // Bytes 3C 40 7F 03 give 0x017F403C, as only the lowest bit of the fourth is kept; setting
    // 0x80 then makes the low byte a status byte, 0xBC.
    uint32_t word = data[i] | data[i + 1] << 8 | data[i + 2] << 16 | uint32_t(data[i + 3] & 1) << 24;
    synth->QueuePackedEvent(word | 0x80u, int32_t(i));
  }
  // Yields 0 to 11, so requests can be zero or exceed the 8 configured voices; empty input has no
  // first byte and takes 4.
  synth->Control(QELMOM_CONTROL_POLYPHONY, size > 0 ? data[0] % 12 : 4);
  // Holds 256 frames of two samples, so it must grow with framesPerBlock.
  std::vector<int32_t> block(2 * 256);
  for (int b = 0; b < 8; ++b) synth->RenderBlock(block.data(), nullptr);
  synth->Flush();
  return 0;
}
