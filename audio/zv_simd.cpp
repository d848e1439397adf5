/*
 * Combines a processor check, made once and remembered, with a switch that can change at run time;
 * AVX2 needs both.
 */
#include "audio/zv_simd.h"

#include <atomic>

namespace {

std::atomic<bool> gAvx2Allowed{true};

bool HaveAvx2() {
#if defined(ZV_SIMD_X86)
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
#else
  return false;
#endif
}

}  // namespace

bool ZvSimd_UseAvx2() { return HaveAvx2() && gAvx2Allowed.load(std::memory_order_relaxed); }

void ZvSimd_AllowAvx2(bool allow) { gAvx2Allowed.store(allow, std::memory_order_relaxed); }
