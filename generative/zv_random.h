#pragma once
// The engine's random numbers: ZvRandom, a 32-bit linear congruential word,
// with the draws the composer makes from it, and the process-wide source of
// the seeds every random word starts from.
//
// Seeds come from the steady millisecond clock plus a counter, so that words
// seeded in the same millisecond still differ. Tests and tools pin a whole
// run by switching the source to a fixed sequence: the same N gives the same
// seeds in the same order, and so the same music.

#include <cstdint>

struct ZvRandom {
  uint32_t x = 0;
};

// Steps the word, x = x * 1664525 + 1013904223 (mod 2^32), and returns it.
uint32_t ZvRandom_Next(ZvRandom* r);
// R(n): one step, then for n > 0 a value in 0..n ((x >> 8) mod (n + 1)), for
// n < 0 one in n..0, for n = 0 zero. (x >> 8) has 24 bits, so the result
// never passes 2^24 - 1 in size whatever n is.
int64_t ZvRandomRange(ZvRandom* r, int64_t n);
// P100: (x >> 8) mod 101 after one step. A draw not above a percent means yes.
int32_t ZvRandomPercent(ZvRandom* r);
// Per mille: (x >> 8) mod 1001 after one step.
int32_t ZvRandomPerMille(ZvRandom* r);
// A coin: true when ((x & 0x7FFF) >> 8) < 64 after one step.
bool ZvRandomCoin(ZvRandom* r);
// A weighted choice over count weights (negative ones count as 0): r = x mod
// S over the whole next word, and the first index whose running sum passes r.
// -1, with no step, when the weights add up to 0.
int32_t ZvRandomChoose(ZvRandom* r, const int64_t* weights, int32_t count);

// The next seed of the process-wide source. Thread-safe.
uint32_t ZvRandom_Seed();
// From now on the seeds are a fixed sequence that depends only on n.
void ZvRandom_UseFixedSeeds(uint32_t n);
// Back to the clock (the default).
void ZvRandom_UseClockSeeds();
