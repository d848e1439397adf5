#pragma once
// The vector units the sample kernels may use. Plain loops are the
// definition: every vector kernel gives the same bits as the plain loop it
// stands for (integer arithmetic only, so no rounding can differ). SSE2 is
// part of every x86-64 processor; AVX2 is looked for at run time (no
// separate build), and tests can turn it off to compare both ways.

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define ZV_SIMD_X86 1
#include <immintrin.h>
#endif

// Whether AVX2 kernels run: the processor has it and it is allowed.
bool ZvSimd_UseAvx2();
// Allows or forbids the AVX2 kernels (tests compare both); allowed at start.
void ZvSimd_AllowAvx2(bool allow);

#if defined(ZV_SIMD_X86)
// Eight 8.24 products as ZvMul824 gives them: the low 32 bits of each 64-bit
// product shifted right by 24 (the shift's kind does not reach those bits).
__attribute__((target("avx2"))) inline __m256i ZvSimd_Mul824(__m256i a, __m256i b) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 24);
  const __m256i odd = _mm256_slli_epi64(
      _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 8);
  return _mm256_blend_epi32(even, odd, 0xAA);
}
#endif
