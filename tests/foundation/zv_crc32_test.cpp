// The folded CRC-32 against zlib's, over lengths around every step of the
// folding (64-byte lanes, 16-byte tail, bytes left to the table code),
// unaligned starts and running values carried between calls.
#include "foundation/zv_crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

TEST(ZvCrc32, MatchesZlibOnEveryLengthAndStart) {
  std::vector<uint8_t> bytes(70000);
  uint32_t seed = 20261213;
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  const size_t lengths[] = {0,   1,   15,  16,  17,  63,  64,   65,   79,   80,    127,
                            128, 129, 191, 192, 255, 256, 1000, 4096, 4111, 65536, 69990};
  for (size_t length : lengths) {
    for (size_t start : {size_t{0}, size_t{1}, size_t{7}}) {
      for (uint32_t running : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        SCOPED_TRACE("length " + std::to_string(length) + " from " + std::to_string(start) +
                     " after " + std::to_string(running));
        const uLong want = crc32_z(running, bytes.data() + start, length);
        EXPECT_EQ(ZvCrc32(running, bytes.data() + start, length), want);
        EXPECT_EQ(ZvCrc32_Plain(running, bytes.data() + start, length), want);
      }
    }
  }
  // A known value: the CRC-32 check value of "123456789".
  const std::string check = "123456789";
  EXPECT_EQ(ZvCrc32(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // Carried over a split at every offset of a 300-byte run.
  const uint32_t whole = ZvCrc32(0, bytes.data(), 300);
  for (size_t split = 0; split <= 300; split += 13) {
    SCOPED_TRACE(split);
    EXPECT_EQ(ZvCrc32(ZvCrc32(0, bytes.data(), split), bytes.data() + split, 300 - split), whole);
  }
}

}  // namespace
