// Drives the oscillator, LFO, particle and drum-synth tone generators with
// arbitrary parameter values, note records and formats, block by block, so
// that every product and duration the renders take is tried at its extremes.
//
// Input: byte 0 the unit, byte 1 the channels, byte 2 the frames, byte 3 the
// rate; then steps of six bytes: an operation, a parameter selector and a
// 32-bit little-endian value.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/tone_generator.h"

namespace {

const char* const kTypes[] = {"tg/osc", "c/lfo", "tg/particle", "tg/dsynth"};

int32_t ParamId(uint8_t selector) {
  static const int32_t kFew[] = {0, 1, 6, 13, 514, 515, 1060};
  const int32_t few = static_cast<int32_t>(sizeof kFew / sizeof kFew[0]);
  // 1026..1059 (tone generator and envelope), 1280..1330 (every unit's own).
  if (selector < few) return kFew[selector];
  int32_t s = selector - few;
  if (s < 34) return 1026 + s;
  return 1280 + (s - 34) % 51;
}

int32_t Word(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  int32_t w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  QelFxRegisterCoreUnits();
  auto made = QelFxP_CreateUnit(kTypes[data[0] % 4], nullptr);
  if (!made.ok()) return 0;
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
  const int32_t channels = data[1] % 2 + 1;
  const int32_t frames = data[2];
  ZvAudioFormat f{24, 8000 + 1000 * (data[3] % 40), channels, frames, frames * channels,
                  frames * channels * 4};
  unit->SetFormat(&f);
  std::vector<int32_t> block(size_t(frames * channels) + 1, 0x123456);

  for (size_t at = 4; at + 6 <= size; at += 6) {
    const uint8_t op = data[at];
    const int32_t value = Word(data + at + 2);
    switch (op % 5) {
      case 0:
        unit->SetParam(ParamId(data[at + 1]), value);
        break;
      case 1:
        unit->Process(block.data(), nullptr);
        break;
      case 2: {
        // A start record, cut to any size a caller might give.
        QelFxTgStartRecord rec;
        rec.note = value >> 8;
        rec.velocity = static_cast<int8_t>(value & 0xFF);
        rec.lastNote = data[at + 1] - 64;
        rec.size = data[at + 1] % (sizeof rec + 1);
        unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec));
        break;
      }
      case 3:
        unit->SetParam(QEL_FX_PARAM_NOTE_OFF, 0);
        unit->ReleaseNote();
        break;
      default: {
        f.framesPerBlock = data[at + 1] % (frames + 1);
        f.samplesPerBlock = f.framesPerBlock * channels;
        f.bytesPerBlock = f.samplesPerBlock * 4;
        f.sampleRate = 1 + (value & 0x3FFFF);
        unit->SetFormat(&f);
        break;
      }
    }
  }
  for (int b = 0; b < 4; ++b) unit->Process(block.data(), nullptr);
  return 0;
}
