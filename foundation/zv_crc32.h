#pragma once
// The CRC-32 of zip archives and gzip (zlib's crc32), continued from crc
// over size bytes; on processors with carry-less multiplication the bulk
// is folded sixteen bytes at a time, several times faster than zlib's
// table code, with the same result.
#include <cstddef>
#include <cstdint>

uint32_t ZvCrc32(uint32_t crc, const uint8_t* data, size_t size);
// The same without the carry-less path: for the test that compares them.
uint32_t ZvCrc32_Plain(uint32_t crc, const uint8_t* data, size_t size);
