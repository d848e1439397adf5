/*
 * Spreads numbers into one byte per bit and packs them back. Appending and overwriting leave the
 * cursor alone, while ReadBits and ToBytes both move it, so packing loses the read position.
 */
#include "foundation/zv_bit_vector.h"

namespace {

// Bit i (counted from the highest of n) of value; bits above 31 read as 0.
uint8_t BitOf(uint32_t value, int32_t n, int32_t i) {
  // For n = 3 and value 6 the shifts 2, 1, 0 give 1, 1, 0. Shifting a 32-bit value by 32 or more
  // is undefined.
  int32_t shift = n - 1 - i;
  return shift > 31 ? 0 : static_cast<uint8_t>((value >> shift) & 1u);
}

}  // namespace

void ZvBitVector_Construct(ZvBitVector* v) {
  v->bits.clear();
  v->cursor = 0;
}

void ZvBitVector_AppendBits(ZvBitVector* v, int32_t n, uint32_t value) {
  for (int32_t i = 0; i < n; ++i) v->bits.push_back(BitOf(value, n, i));
}

void ZvBitVector_SetBits(ZvBitVector* v, uint32_t position, int32_t n, uint32_t value) {
  // The 64-bit sum keeps a position near the 32-bit limit from wrapping past the check.
  if (n < 1 || static_cast<uint64_t>(position) + static_cast<uint64_t>(n) > v->bits.size()) return;
  for (int32_t i = 0; i < n; ++i) v->bits[position + static_cast<uint32_t>(i)] = BitOf(value, n, i);
}

int ZvBitVector_ReadBits(ZvBitVector* v, int32_t n, uint32_t* value) {
  if (n < 1 || static_cast<uint64_t>(v->cursor) + static_cast<uint64_t>(n) > v->bits.size()) return 0;
  uint32_t r = 0;
  for (int32_t i = 0; i < n; ++i) r = (r << 1) | v->bits[v->cursor++];
  if (value) *value = r;
  return 1;
}

int ZvBitVector_AtEnd(const ZvBitVector* v) { return v->cursor >= v->bits.size() ? 1 : 0; }

int ZvBitVector_ToBytes(ZvBitVector* v, std::vector<uint8_t>* out) {
  out->clear();
  out->reserve((v->bits.size() + 7) / 8);
  v->cursor = 0;
  while (v->cursor < v->bits.size()) {
    uint32_t byte = 0;
    for (int i = 0; i < 8; ++i) {
      byte <<= 1;
      // Past the end only the shift continues, so the bits 101 alone become 0xA0.
      if (v->cursor < v->bits.size()) byte |= v->bits[v->cursor++];
    }
    out->push_back(static_cast<uint8_t>(byte));
  }
  return 1;
}

int ZvBitVector_FromBytes(ZvBitVector* v, const uint8_t* bytes, size_t count) {
  // This clears v first, so bytes must not point into its own bits.
  ZvBitVector_Construct(v);
  v->bits.reserve(count * 8);
  for (size_t i = 0; i < count; ++i) ZvBitVector_AppendBits(v, 8, bytes[i]);
  return 1;
}
