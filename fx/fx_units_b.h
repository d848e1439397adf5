#pragma once
// Registration of the chorus, filter, reverb and fast reverb, and the pieces
// these four units share: the format check, the dry/wet modulation stage and
// the allocation of their delay lines.
//
// Locking shared by the four units: each owns a processing lock, held for
// the whole of Process and for every parameter store, and a control lock
// that serialises SetFormat and the parameters that rebuild a line. Lines are
// allocated and zeroed while only the control lock is held, swapped in under
// the processing lock and freed after it is released, so the audio thread
// never waits for an allocation. Parameters take effect at the start of the
// next block.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fx/qel_fx.h"

// Registers "chorus", "filter", "reverb" and "fastreverb", each also as
// "com/<vendor>/<name>". May be called any number of times.
void QelFxRegisterEffectUnitsB();

// Largest block these units accept, in frames.
constexpr int32_t QEL_FX_B_MAX_FRAMES = 1 << 20;
constexpr int32_t QEL_FX_B_MIN_RATE = 1000;
constexpr int32_t QEL_FX_B_MAX_RATE = 384000;

// True for a format the units can run: 1 or 2 channels, a rate in
// QEL_FX_B_MIN_RATE..QEL_FX_B_MAX_RATE, 1..QEL_FX_B_MAX_FRAMES frames, and
// sample and byte counts that agree with them.
bool QelFxB_FormatUsable(const ZvAudioFormat* format);

// count zeroed words, or null when memory ran out (or count is not
// positive). Not for the audio thread.
std::unique_ptr<int32_t[]> QelFxB_NewWords(int64_t count);

// Test seam: while a refusal function is set, every QelFxB_NewWords call asks
// it first and reports out of memory when it answers true. Null clears it.
using QelFxBAllocRefusal = bool (*)(int64_t count);
void QelFxB_SetAllocRefusal(QelFxBAllocRefusal refusal);

// The dry and wet levels as set (the base values) and the modulation added
// to them for the next block only (ids 1041 and 1040).
struct QelFxLevelModulation {
  int32_t dryBase = 0;
  int32_t wetBase = ZV_FIXED_ONE;
  int32_t dryMod = 0;
  int32_t wetMod = 0;
  bool pending = false;

  // Takes ids 0, 1, wetModId and dryModId; false for any other id.
  bool Set(int32_t id, int32_t value, int32_t wetModId, int32_t dryModId);
  // The levels for the coming block: with a modulation pending, base plus
  // modulation clamped to 0..1.0, else the base values. Sets them on unit.
  void Apply(QelFxP* unit) const;
  void Clear() {
    dryMod = 0;
    wetMod = 0;
    pending = false;
  }
};

