#pragma once
// ZvImage_Msmobile: an image in one of the drawing layer's two forms. Opaque
// images (and every image of exactly 480 x 536, the full-screen backgrounds)
// hold RGB565 pixels like the back buffer, so an opaque blit is a copy; images
// with alpha hold 32-bit pixels 0xAARRGGBB premultiplied by their alpha,
// stored little-endian as the bytes B, G, R, A.
//
// PNG decoding (gui/msmobile/zv_png.h) treats its input as untrusted: a
// damaged file, or one with a side above 4096, leaves the image without
// pixels and the load fails.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/zv_gui_adaptor.h"

class ZvImage_Msmobile : public ZvImage {
 public:
  const char* GetClassName() const override { return "ZvImage_Msmobile"; }
  using ZvImage::Init;

  // Keeps the adaptor; 1 only when the image has pixels.
  int Init(ZvGuiAdaptor* adaptor) override;
  // Keeps the adaptor and the path as the name, loads the file through the
  // adaptor's file system and decodes it.
  int LoadFromFile(ZvGuiAdaptor* adaptor, const char* path) override;
  // A black opaque image.
  int Create(ZvGuiAdaptor* adaptor, int32_t width, int32_t height) override;
  // A fully transparent image with alpha.
  int CreateWithAlpha(ZvGuiAdaptor* adaptor, int32_t width, int32_t height);
  // Decodes PNG bytes into the storage form; 1, or 0 with no pixels kept.
  int LoadFromMemory(const uint8_t* data, size_t size);

  // Opaque images only: locks the global paint mutex and hands out the
  // pixels to paint into.
  ZvBackBuffer565* SelectIntoDC() override;
  void UnselectDC(ZvBackBuffer565* dc) override;
  int32_t GetWidth() override { return width_; }
  int32_t GetHeight() override { return height_; }
  // A pixel with alpha as stored (0xAARRGGBB); an opaque pixel expanded to
  // 0x00RRGGBB; 0 outside.
  uint32_t GetPixel(int32_t x, int32_t y) override;
  // With alpha: the colour's bytes as they are, its top byte the alpha;
  // opaque: its RGB565 form.
  void SetPixel(int32_t x, int32_t y, ZvColour colour) override;

  bool HasAlpha() const { return hasAlpha_ != 0; }
  int32_t BytesPerPixel() const { return bytesPerPixel_; }
  const ZvBackBuffer565& Pixels565() const { return bits565_; }
  ZvBackBuffer565& Pixels565() { return bits565_; }
  const uint32_t* Pixels32() const { return bits32_.data(); }
  uint32_t* Pixels32() { return bits32_.data(); }

 private:
  void Forget();

  ZvBackBuffer565 bits565_;
  std::vector<uint32_t> bits32_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint8_t hasAlpha_ = 0;
  int32_t bytesPerPixel_ = 0;
};
