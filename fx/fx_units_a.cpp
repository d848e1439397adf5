#include "fx/fx_units_a.h"

#include <new>

#include "audio/zv_fixed.h"
#include "fx/compressor.h"
#include "fx/delay.h"
#include "fx/distortion.h"
#include "fx/equaliser.h"
#include "fx/fx_factory.h"

namespace {

template <typename T>
QelFxP* Make() {
  return new (std::nothrow) T();
}

}  // namespace

void QelFxRegisterEffectUnitsA() {
  QelFxP_RegisterType("compressor", Make<QelFxPCompressor>);
  QelFxP_RegisterType("delay", Make<QelFxPDelay>);
  QelFxP_RegisterType("distortion", Make<QelFxPDistortion>);
  QelFxP_RegisterType("equaliser", Make<QelFxPEqualiser>);
  QelFxP_RegisterType("mom", Make<QelFxPEqualiser>);
  QelFxP_RegisterType("overdrive", Make<QelFxPOverdrive>);
}

bool QelFx_IsUsableFormat(const ZvAudioFormat* f) {
  if (!f) return false;
  if (f->channels != 1 && f->channels != 2) return false;
  if (f->sampleRate < 1 || f->sampleRate > 384000) return false;
  if (f->framesPerBlock < 0 || f->framesPerBlock > INT32_MAX / 8) return false;
  return f->samplesPerBlock == f->framesPerBlock * f->channels;
}

int32_t QelFx_DbToGain(int32_t db) {
  // dB x 0.05 x log2(10): 838860 is 0.05 and 55732705 is log2 10 in 8.24.
  return ZvFixed_Exp2(ZvMul824(ZvMul824(db, 838860), 55732705));
}

int32_t QelFx_Div824(int64_t a, int64_t b) {
  if (b == 0) return a > 0 ? INT32_MAX : a < 0 ? INT32_MIN : 0;
  // Beyond +-2^39 the scaled dividend would not fit in 64 bits; such a
  // quotient saturates anyway for every divisor the units use.
  constexpr int64_t kLimit = int64_t{1} << 39;
  if (a > kLimit) a = kLimit;
  if (a < -kLimit) a = -kLimit;
  return ZvSaturate32(a * ZV_FIXED_ONE / b);
}
