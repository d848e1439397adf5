#pragma once
// A growable sequence of bits with a read cursor, written and read most
// significant bit first; packs the bit fields of the short mix and tune texts.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZvBitVector {
  std::vector<uint8_t> bits;  // one bit per entry, 0 or 1
  uint32_t cursor = 0;        // index of the next bit to read
};

// Empties the vector and puts the cursor at 0.
void ZvBitVector_Construct(ZvBitVector* v);
// Appends the low n bits of value, highest first; for n above 32 the bits
// above bit 31 are 0. Nothing for n below 1.
void ZvBitVector_AppendBits(ZvBitVector* v, int32_t n, uint32_t value);
// Overwrites the n bits at position with the low n bits of value, highest
// first; ignored when n is below 1 or the range passes the last bit.
void ZvBitVector_SetBits(ZvBitVector* v, uint32_t position, int32_t n, uint32_t value);
// Reads n bits at the cursor into value (the first bit read ends up highest)
// and advances; returns 0 with the cursor unchanged when n is below 1 or
// fewer than n bits remain, else 1.
int ZvBitVector_ReadBits(ZvBitVector* v, int32_t n, uint32_t* value);
// 1 when the cursor has reached the last bit.
int ZvBitVector_AtEnd(const ZvBitVector* v);
// Packs the bits eight to a byte, first bit highest; a last short group is
// left-aligned and zero-filled. The cursor ends at the end. Returns 1.
int ZvBitVector_ToBytes(ZvBitVector* v, std::vector<uint8_t>* out);
// Replaces the bits by eight bits per byte, highest first; cursor 0. Returns 1.
int ZvBitVector_FromBytes(ZvBitVector* v, const uint8_t* bytes, size_t count);
