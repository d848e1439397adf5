/*
 * Checks a vector that keeps one bit per element and a read cursor. Appending and overwriting take
 * the low n bits of a value, highest first; reading moves the cursor and gives the bits back in
 * the same order. Packing into bytes pads the last byte with zeros, so a round trip may come back
 * longer than it went in.
 */
#include "foundation/zv_bit_vector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> BitsOf(const ZvBitVector& v) { return v.bits; }

}  // namespace

TEST(ZvBitVector, AppendWritesTheLowBitsHighestFirst) {
  struct Case {
    std::vector<std::pair<int32_t, uint32_t>> appends;  // (n, value)
    std::vector<uint8_t> wantBits;
    std::vector<uint8_t> wantBytes;
  } cases[] = {
      {{{3, 5}, {1, 1}}, {1, 0, 1, 1}, {0xB0}},
      {{{8, 0x1A5}}, {1, 0, 1, 0, 0, 1, 0, 1}, {0xA5}},        // bits above n dropped
      {{{0, 7}, {-3, 7}}, {}, {}},                              // nothing for n < 1
      {{{34, 0xFFFFFFFF}}, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {0x3F, 0xFF, 0xFF, 0xFF, 0xC0}},                           // above bit 31: zeros
      {{{8, 0x12}, {8, 0x34}, {4, 0xF}}, {}, {0x12, 0x34, 0xF0}},  // bytes only
  };
  // In the first case 5 in three bits and 1 in one bit give 101 then 1; filled up with zeros, 1011
  // 0000 is 0xB0.
  for (const Case& c : cases) {
    ZvBitVector v;
    ZvBitVector_Construct(&v);
    for (auto [n, value] : c.appends) ZvBitVector_AppendBits(&v, n, value);
    // An empty list means the bits are not compared, so the case that appends nothing gets a check
    // of its own below.
    if (!c.wantBits.empty()) {
      EXPECT_EQ(BitsOf(v), c.wantBits);
    }
    if (c.appends.size() == 2 && c.appends[0].first < 1) {
      EXPECT_TRUE(v.bits.empty());
    }
    // Starts with a stray byte to show that ToBytes replaces the contents.
    std::vector<uint8_t> bytes{0x99};
    EXPECT_EQ(ZvBitVector_ToBytes(&v, &bytes), 1);
    EXPECT_EQ(bytes, c.wantBytes);
    EXPECT_EQ(ZvBitVector_AtEnd(&v), 1);  // packing leaves the cursor at the end
  }
}

TEST(ZvBitVector, ReadBitsFailsWithoutMovingWhenTooFewRemain) {
  ZvBitVector v;
  ZvBitVector_Construct(&v);
  ZvBitVector_AppendBits(&v, 7, 0x5B);  // 1011011
  uint32_t x = 0xDEAD;
  // The first four bits of 1011011 are 1011, or 0xB; the 011 left over is the 3 read at the end.
  ASSERT_EQ(ZvBitVector_ReadBits(&v, 4, &x), 1);
  EXPECT_EQ(x, 0xBu);
  EXPECT_EQ(v.cursor, 4u);
  // Set again so that a failed read that wrote its output would show.
  x = 0xDEAD;
  EXPECT_EQ(ZvBitVector_ReadBits(&v, 4, &x), 0);  // 3 remain
  EXPECT_EQ(ZvBitVector_ReadBits(&v, 0, &x), 0);
  EXPECT_EQ(x, 0xDEADu);
  EXPECT_EQ(v.cursor, 4u);
  EXPECT_EQ(ZvBitVector_AtEnd(&v), 0);
  ASSERT_EQ(ZvBitVector_ReadBits(&v, 3, &x), 1);
  EXPECT_EQ(x, 3u);
  EXPECT_EQ(ZvBitVector_AtEnd(&v), 1);
}

TEST(ZvBitVector, SetBitsOverwritesInsideTheVectorOnly) {
  struct Case {
    uint32_t position;
    int32_t n;
    uint32_t value;
    uint8_t want;  // the 8-bit vector, starting from 0x00
  } cases[] = {
      {4, 4, 0xF, 0x0F},     // the last four bits
      {0, 3, 0x5, 0xA0},
      {5, 4, 0xF, 0x00},     // passes the end: ignored
      {0, 0, 0xF, 0x00},
      {0xFFFFFFFF, 2, 3, 0x00},  // position + n would wrap 32 bits
      {0, 8, 0x1C3, 0xC3},
  };
  // 0xFFFFFFFF + 2 is 1 in 32 bits, which a plain comparison with the size 8 would let through. At
  // position 0, 5 in three bits gives 1010 0000, or 0xA0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ZvBitVector v;
    ZvBitVector_Construct(&v);
    ZvBitVector_AppendBits(&v, 8, 0);
    ZvBitVector_SetBits(&v, c.position, c.n, c.value);
    std::vector<uint8_t> bytes;
    ZvBitVector_ToBytes(&v, &bytes);
    EXPECT_EQ(bytes, std::vector<uint8_t>{c.want});
  }
}

TEST(ZvBitVector, FieldsSurviveBytesAndBack) {
  const std::pair<int32_t, uint32_t> fields[] = {{8, 120}, {4, 9}, {8, 200}, {1, 1}, {2, 3},
                                                 {6, 37}, {3, 5}, {5, 30}, {32, 0x80000001u}};
  ZvBitVector v;
  ZvBitVector_Construct(&v);
  for (auto [n, value] : fields) ZvBitVector_AppendBits(&v, n, value);
  std::vector<uint8_t> bytes;
  ZvBitVector_ToBytes(&v, &bytes);
  EXPECT_EQ(bytes.size(), 9u);  // 69 bits

  ZvBitVector r;
  ZvBitVector_Construct(&r);
  ZvBitVector_AppendBits(&r, 3, 7);  // replaced by FromBytes
  // Moved off 0 so that the reset by FromBytes can be seen.
  r.cursor = 2;
  ASSERT_EQ(ZvBitVector_FromBytes(&r, bytes.data(), bytes.size()), 1);
  // All nine bytes come back as bits: the original length of 69 is lost.
  EXPECT_EQ(r.bits.size(), 72u);
  EXPECT_EQ(r.cursor, 0u);
  for (auto [n, value] : fields) {
    uint32_t got = 0;
    ASSERT_EQ(ZvBitVector_ReadBits(&r, n, &got), 1);
    EXPECT_EQ(got, value);
  }
  uint32_t pad = 1;
  EXPECT_EQ(ZvBitVector_ReadBits(&r, 3, &pad), 1);  // the zero fill of the last byte
  EXPECT_EQ(pad, 0u);
  EXPECT_EQ(ZvBitVector_AtEnd(&r), 1);
}
