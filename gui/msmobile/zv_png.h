#pragma once
// PNG decoding and encoding with the system's libpng (1.6), over memory.
//
// Decoding treats the bytes as untrusted: libpng's errors end the decode
// through its recovery point without using partly decoded rows, each side is
// capped at ZV_PNG_MAX_SIDE, and buffer sizes are computed in 64 bits. Every
// image comes out as 8-bit RGBA: 16-bit samples stripped to 8 (no gamma
// change), palettes and low-depth greys expanded, tRNS turned into alpha,
// grey widened to RGB, and a filler alpha of 255 where the image has none.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/zv_base.h"

constexpr int32_t ZV_PNG_MAX_SIDE = 4096;

struct ZvPngImage {
  int32_t width = 0;
  int32_t height = 0;
  // The file has an alpha channel or a transparency chunk.
  bool hasAlpha = false;
  // width x height pixels of R, G, B, A bytes, rows top-down.
  std::unique_ptr<uint8_t[]> rgba;
};

// ZV_OK and the image filled; ZV_ERR_UNKNOWN when the bytes do not start with
// the PNG signature; ZV_ERR_ARG for a damaged or truncated file or a side
// above ZV_PNG_MAX_SIDE; ZV_ERR_NOMEM. On failure out is left empty.
ZvResult ZvPng_Decode(const uint8_t* data, size_t size, ZvPngImage* out);

// A Windows bitmap ("BM": uncompressed 24- or 32-bit rows, bottom-up or
// top-down) into the same RGBA form, so a skin may ship its pictures as
// bitmaps. 32-bit pixels keep their fourth byte as alpha. The same results
// as ZvPng_Decode (ZV_ERR_UNKNOWN without the "BM" mark).
ZvResult ZvBmp_Decode(const uint8_t* data, size_t size, ZvPngImage* out);

// Encodes 8-bit rows of channels bytes per pixel (3: RGB, 4: RGBA) into a
// PNG without time or text chunks, so equal pixels give equal bytes.
// ZV_OK, or ZV_ERR_ARG (bad size or channel count, encoder error).
ZvResult ZvPng_Encode(const uint8_t* pixels, int32_t width, int32_t height, int channels,
                      std::vector<uint8_t>* out);
