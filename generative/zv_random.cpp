#include "generative/zv_random.h"

#include <atomic>

#include "foundation/zv_time.h"

uint32_t ZvRandom_Next(ZvRandom* r) {
  r->x = r->x * 1664525u + 1013904223u;
  return r->x;
}

int64_t ZvRandomRange(ZvRandom* r, int64_t n) {
  const int64_t x = ZvRandom_Next(r) >> 8;
  if (n > 0) return x % (n + (n < INT64_MAX ? 1 : 0));
  if (n < 0) return n == INT64_MIN ? -x : -(x % (-n + 1));
  return 0;
}

int32_t ZvRandomPercent(ZvRandom* r) {
  return static_cast<int32_t>((ZvRandom_Next(r) >> 8) % 101u);
}

int32_t ZvRandomPerMille(ZvRandom* r) {
  return static_cast<int32_t>((ZvRandom_Next(r) >> 8) % 1001u);
}

bool ZvRandomCoin(ZvRandom* r) { return ((ZvRandom_Next(r) & 0x7FFFu) >> 8) < 64u; }

int32_t ZvRandomChoose(ZvRandom* r, const int64_t* weights, int32_t count) {
  uint64_t sum = 0;
  for (int32_t i = 0; i < count; ++i)
    if (weights[i] > 0) sum += static_cast<uint64_t>(weights[i]);
  if (sum == 0) return -1;
  // r lies in 0..S-1; the index whose share of the sum holds r is chosen, so
  // a weight of 0 is never taken.
  const uint64_t pick = ZvRandom_Next(r) % sum;
  uint64_t running = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (weights[i] <= 0) continue;
    running += static_cast<uint64_t>(weights[i]);
    if (running > pick) return i;
  }
  return count - 1;  // not reached: the running sum ends at S
}

namespace {

std::atomic<bool> g_fixed{false};
std::atomic<uint32_t> g_base{0};
std::atomic<uint32_t> g_counter{0};

// A bijective 32-bit mix, so neighbouring counters give unrelated seeds.
uint32_t Mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

}  // namespace

uint32_t ZvRandom_Seed() {
  const uint32_t k = g_counter.fetch_add(1, std::memory_order_relaxed);
  if (g_fixed.load(std::memory_order_relaxed))
    return Mix(g_base.load(std::memory_order_relaxed) + k * 0x9E3779B9u);
  return ZvTime_TickMs() + k;
}

void ZvRandom_UseFixedSeeds(uint32_t n) {
  g_base.store(n, std::memory_order_relaxed);
  g_counter.store(0, std::memory_order_relaxed);
  g_fixed.store(true, std::memory_order_relaxed);
}

void ZvRandom_UseClockSeeds() { g_fixed.store(false, std::memory_order_relaxed); }
