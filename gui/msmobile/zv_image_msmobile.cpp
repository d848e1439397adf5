/*
 * Keeps an image in one of two layouts, RGB565 in bits565_ or premultiplied 32-bit pixels in
 * bits32_, with hasAlpha_ telling which one is in use. Creating and loading first call Forget and
 * set the size last, so a failed attempt leaves an empty image of width 0. SelectIntoDC lends the
 * RGB565 pixels out as a drawing target and holds the global paint mutex until UnselectDC.
 */
#include "gui/msmobile/zv_image_msmobile.h"

#include <new>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_png.h"

namespace {

// Full-screen backgrounds of the large skin are stored opaque whatever their
// file says: they are drawn first, over nothing.
constexpr int32_t kOpaqueWidth = 480;
constexpr int32_t kOpaqueHeight = 536;

bool SizeOk(int32_t w, int32_t h) {
  return w >= 1 && h >= 1 && w <= ZvBackBuffer565::kMaxSide && h <= ZvBackBuffer565::kMaxSide;
}

}  // namespace

void ZvImage_Msmobile::Forget() {
  bits565_.Clear();
  bits32_.clear();
  // clear keeps the capacity; this asks for the memory to be given back.
  bits32_.shrink_to_fit();
  width_ = height_ = 0;
  hasAlpha_ = 0;
  bytesPerPixel_ = 0;
}

int ZvImage_Msmobile::Init(ZvGuiAdaptor* a) {
  adaptor = a;
  // Loads nothing; it only reports whether the image already has pixels.
  return width_ > 0 ? 1 : 0;
}

int ZvImage_Msmobile::Create(ZvGuiAdaptor* a, int32_t width, int32_t height) {
  adaptor = a;
  Forget();
  if (!SizeOk(width, height) || !bits565_.Create(width, height)) return 0;
  width_ = width;
  height_ = height;
  bytesPerPixel_ = 2;
  return 1;
}

int ZvImage_Msmobile::CreateWithAlpha(ZvGuiAdaptor* a, int32_t width, int32_t height) {
  adaptor = a;
  Forget();
  if (!SizeOk(width, height)) return 0;
  // All-zero pixels are fully transparent, and a blit skips them.
  bits32_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
  width_ = width;
  height_ = height;
  hasAlpha_ = 1;
  bytesPerPixel_ = 4;
  return 1;
}

int ZvImage_Msmobile::LoadFromFile(ZvGuiAdaptor* a, const char* path) {
  adaptor = a;
  // Set before the checks, so the name is kept even when loading fails.
  name.Set(path ? path : "");
  Forget();
  if (!a || !a->GetResources() || !path) return 0;
  uint32_t size = 0;
  uint8_t* data = a->GetResources()->fileSystem.LoadFile(path, &size);
  if (!data) return 0;
  int ok = LoadFromMemory(data, size);
  // The pixels now live in the image's own storage, so the file buffer is freed whether or not
  // decoding succeeded.
  delete[] data;
  return ok;
}

int ZvImage_Msmobile::LoadFromMemory(const uint8_t* data, size_t size) {
  Forget();
  ZvPngImage png;
  // The BMP decoder runs only when the PNG decoder has refused the data.
  if (ZvPng_Decode(data, size, &png) != ZV_OK && ZvBmp_Decode(data, size, &png) != ZV_OK) return 0;
  const int32_t w = png.width;
  const int32_t h = png.height;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  const uint8_t* p = png.rgba.get();
  if (png.hasAlpha && !(w == kOpaqueWidth && h == kOpaqueHeight)) {
    bits32_.resize(count);
    for (size_t i = 0; i < count; ++i, p += 4) {
      // A red of 200 at alpha 128 is stored as 200·128/255 = 100.
      const uint32_t a = p[3];
      // Premultiplied once here, so every blit is one multiply-add.
      bits32_[i] = a << 24 | (p[0] * a / 255) << 16 | (p[1] * a / 255) << 8 | (p[2] * a / 255);
    }
    hasAlpha_ = 1;
    bytesPerPixel_ = 4;
  } else {
    if (!bits565_.Create(w, h)) return 0;
    for (size_t i = 0; i < count; ++i, p += 4) {
      bits565_.pixels[i] =
          static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
    }
    hasAlpha_ = 0;
    bytesPerPixel_ = 2;
  }
  width_ = w;
  height_ = h;
  return 1;
}

// A non-null result must be passed to UnselectDC, or the mutex stays locked. Null is returned
// before locking, and UnselectDC matches this by ignoring null.
ZvBackBuffer565* ZvImage_Msmobile::SelectIntoDC() {
  if (hasAlpha_ || bits565_.IsEmpty()) return nullptr;
  if (ZvMutex* m = ZvGlobalPaintMutex_Get()) m->Lock();
  return &bits565_;
}

void ZvImage_Msmobile::UnselectDC(ZvBackBuffer565* dc) {
  if (!dc) return;
  if (ZvMutex* m = ZvGlobalPaintMutex_Get()) m->Unlock();
}

uint32_t ZvImage_Msmobile::GetPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  // Colours come back premultiplied here, as they are stored.
  if (hasAlpha_) return bits32_[static_cast<size_t>(y) * width_ + x];
  return ZvRgb565_Expand(bits565_.Row(y)[x]);
}

void ZvImage_Msmobile::SetPixel(int32_t x, int32_t y, ZvColour colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  if (hasAlpha_) {
    // Stored as it stands, with no premultiplying; the top byte becomes the pixel's alpha.
    bits32_[static_cast<size_t>(y) * width_ + x] = colour;
  } else {
    bits565_.Row(y)[x] = ZvRgb565_FromColour(colour);
  }
}
