#pragma once
// Registration of the compressor, delay, distortion, overdrive and equaliser
// with the unit factory, and the small helpers those units share.

#include <cstdint>

#include "fx/qel_fx.h"

// Registers "compressor", "delay", "distortion", "overdrive", "equaliser"
// and "mom" (the equaliser again). May be called any number of times.
void QelFxRegisterEffectUnitsA();

// The formats these units process: one or two channels, a rate of 1 Hz to
// 384 kHz and a block of frames x channels samples that fits in 32-bit bytes.
bool QelFx_IsUsableFormat(const ZvAudioFormat* format);

// 10^(dB / 20) for an 8.24 decibel value, 8.24 result, through the 2^x
// approximation: 0 below about -144 dB, 2147483647 from about +42.1 dB up.
int32_t QelFx_DbToGain(int32_t db);

// |v| saturated to 2147483647, so the most negative sample has a magnitude.
inline int32_t QelFx_AbsSat(int32_t v) {
  return v >= 0 ? v : v == INT32_MIN ? INT32_MAX : -v;
}

// (a << 24) / b in 64 bits, saturated to the int32 range; b == 0 gives the
// saturated value of a's sign (0 for a == 0).
int32_t QelFx_Div824(int64_t a, int64_t b);
