/*
 * Registers four units with the factory and supplies the helpers they share: a format check, a
 * zeroed allocation that reports failure as null, and a dry/wet level stage. In that stage Set
 * stores base levels and offsets, and Apply writes the resulting levels to a unit. Apply leaves
 * the offsets pending, so Clear has to follow if they are to last for one block.
 */
#include "fx/fx_units_b.h"

#include <atomic>
#include <new>

#include "fx/chorus.h"
#include "fx/fast_reverb.h"
#include "fx/filter.h"
#include "fx/fx_factory.h"
#include "fx/reverb.h"

namespace {

template <typename T>
QelFxP* Make() {
  return new (std::nothrow) T();
}

std::atomic<QelFxBAllocRefusal> g_refusal{nullptr};

int32_t Clamp01(int64_t v) {
  return v < 0 ? 0 : v > ZV_FIXED_ONE ? ZV_FIXED_ONE : static_cast<int32_t>(v);
}

}  // namespace

void QelFxRegisterEffectUnitsB() {
  QelFxP_RegisterVendorType("chorus", Make<QelFxPChorus>);
  QelFxP_RegisterVendorType("filter", Make<QelFxPFilter>);
  QelFxP_RegisterVendorType("reverb", Make<QelFxPReverb>);
  QelFxP_RegisterVendorType("fastreverb", Make<QelFxPFastReverb>);
}

bool QelFxB_FormatUsable(const ZvAudioFormat* f) {
  if (!f) return false;
  if (f->channels != 1 && f->channels != 2) return false;
  if (f->sampleRate < QEL_FX_B_MIN_RATE || f->sampleRate > QEL_FX_B_MAX_RATE) return false;
  if (f->framesPerBlock < 1 || f->framesPerBlock > QEL_FX_B_MAX_FRAMES) return false;
  int64_t samples = int64_t{f->framesPerBlock} * f->channels;
  return f->samplesPerBlock == samples && f->bytesPerBlock == samples * 4;
}

std::unique_ptr<int32_t[]> QelFxB_NewWords(int64_t count) {
  // The division bounds count so that its size in bytes cannot overflow size_t.
  if (count <= 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(int32_t)) return nullptr;
  QelFxBAllocRefusal refusal = g_refusal.load(std::memory_order_relaxed);
  if (refusal && refusal(count)) return nullptr;
  return std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[static_cast<size_t>(count)]());
}

void QelFxB_SetAllocRefusal(QelFxBAllocRefusal refusal) {
  g_refusal.store(refusal, std::memory_order_relaxed);
}

bool QelFxLevelModulation::Set(int32_t id, int32_t value, int32_t wetModId, int32_t dryModId) {
  if (id == QEL_FX_PARAM_DRY) {
    dryBase = value;
  } else if (id == QEL_FX_PARAM_WET) {
    wetBase = value;
  } else if (id == wetModId) {
    wetMod = value;
    pending = true;
  } else if (id == dryModId) {
    dryMod = value;
    pending = true;
  } else {
    return false;
  }
  return true;
}

void QelFxLevelModulation::Apply(QelFxP* unit) const {
  int32_t dry = dryBase, wet = wetBase;
  // The sums are made in 64 bits and then clamped: 0.75 + 0.5 becomes 1.0, and 0.25 - 0.5 becomes
  // 0. With nothing pending the base levels pass through unclamped.
  if (pending) {
    dry = Clamp01(int64_t{dryBase} + dryMod);
    wet = Clamp01(int64_t{wetBase} + wetMod);
  }
  // The qualified call reaches the base class directly, bypassing any SetParam override of the
  // unit.
  unit->QelFxP::SetParam(QEL_FX_PARAM_DRY, dry);
  unit->QelFxP::SetParam(QEL_FX_PARAM_WET, wet);
}
