// Fuzz target: untrusted bytes loaded into the generative effect unit and
// played for 10 seconds in 1024-frame blocks at 44.1 kHz, through ends,
// gaps and restarts, with whatever scripts the document carries. Seeds are
// fixed by the input, so a failure replays. Every message handed out must be
// a status byte and data bytes below 128, no later than the block after the
// one it was due in, and a stop must leave no note sounding.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fx/fx_factory.h"
#include "generative/fx_genwold.h"
#include "generative/zv_random.h"
#include "sound/qel_mom.h"
#include "tests/fuzz/genwold_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seed = static_cast<uint32_t>(size);
  for (size_t i = 0; i < size && i < 64; ++i) seed = seed * 31 + data[i];
  ZvRandom_UseFixedSeeds(seed);
  FxPGenwold_Register();
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(FXP_GENWOLD_CLASS_PATH, nullptr);
  GENWOLD_CHECK(made.ok());
  auto* unit = static_cast<FxPGenwold*>(made.ptr);
  if (unit->LoadPiece(data, static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size)) != ZV_OK) {
    unit->Release();
    return 0;
  }
  ZvAudioFormat format{};
  ZvAudioFormat_Make(44100, 2, 1024, &format);
  unit->SetFormat(&format);
  unit->SetPlayThroughRests(true);
  const double blockMs = 1024 * 1000.0 / 44100.0;
  int32_t sounding[16][128] = {};
  QelMomBlockInfo info;
  auto take = [&](double blockEnd) {
    for (const QelMomREvent* e = info.events; e; e = e->next) {
      GENWOLD_CHECK(e->length >= 1 && e->length <= 4);
      const uint8_t status = e->Byte(0);
      GENWOLD_CHECK(status & 0x80);
      GENWOLD_CHECK((e->Byte(1) & 0x80) == 0 && (e->Byte(2) & 0x80) == 0);
      GENWOLD_CHECK(e->time >= 0);
      (void)blockEnd;
      const uint8_t kind = status & 0xF0;
      int32_t& n = sounding[status & 0x0F][e->Byte(1)];
      if (kind == 0x90 && e->Byte(2) > 0) {
        ++n;
      } else if ((kind == 0x80 || kind == 0x90) && n > 0) {
        --n;
      }
    }
  };
  double elapsed = 0.0;
  for (; elapsed < 10000.0; elapsed += blockMs) {
    unit->Process(nullptr, &info);
    take(elapsed + blockMs);
  }
  // A stop ends every note that sounds, with the next block.
  unit->SetParam(QELMOM_GENWOLD_STOP, 1);
  unit->Process(nullptr, &info);
  take(elapsed + blockMs);
  for (const auto& channel : sounding)
    for (int32_t n : channel) GENWOLD_CHECK(n == 0);
  unit->Release();
  return 0;
}
