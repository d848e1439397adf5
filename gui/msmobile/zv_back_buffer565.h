#pragma once
// The RGB565 pixels everything is painted into: the window's back buffer
// (presented by the host window), a test's buffer, or an opaque image's
// pixels. Rows run top-down, width pixels each, no padding; a pixel holds red
// in bits 11-15, green in 5-10 and blue in 0-4.
//
// Also here: the process-wide paint mutex that the host window holds while it
// paints the back buffer and that images take while they are painted into.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/zv_mutex.h"

using ZvColour = uint32_t;

class ZvBackBuffer565 {
 public:
  // Largest side accepted by Create.
  static constexpr int32_t kMaxSide = 16384;

  ZvBackBuffer565() = default;
  ZvBackBuffer565(int32_t w, int32_t h) { Create(w, h); }

  // Black pixels of that size; false (and empty) for a side below 1 or
  // above kMaxSide.
  bool Create(int32_t w, int32_t h);
  void Clear() {
    width = height = 0;
    pixels.clear();
  }
  bool IsEmpty() const { return pixels.empty(); }

  uint16_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * width; }
  const uint16_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width; }
  // The pixel, or 0 outside.
  uint16_t At(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width && y < height ? Row(y)[x] : 0;
  }

  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> pixels;
};

// The RGB565 form of a colour's red, green and blue (top byte ignored).
inline uint16_t ZvRgb565_FromColour(ZvColour c) {
  return static_cast<uint16_t>((((c >> 16) & 0xFF) >> 3) << 11 | (((c >> 8) & 0xFF) >> 2) << 5 |
                               ((c & 0xFF) >> 3));
}

// 0x00RRGGBB from a RGB565 pixel, red and blue shifted left by 3, green by 2.
inline uint32_t ZvRgb565_Expand(uint16_t p) {
  return static_cast<uint32_t>((p >> 11) << 3) << 16 |
         static_cast<uint32_t>(((p >> 5) & 63) << 2) << 8 | static_cast<uint32_t>((p & 31) << 3);
}

// The global paint mutex (recursive). The host window creates it when its
// window exists and destroys it after the component thread has ended and the
// tree is released; before it exists nothing is locked.
void ZvGlobalPaintMutex_Create();
void ZvGlobalPaintMutex_Destroy();
ZvMutex* ZvGlobalPaintMutex_Get();
