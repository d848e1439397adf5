// Decodes fuzzed bytes as a PNG image, and draws what decodes: copied,
// stretched and blended into a small back buffer with source rectangles that
// reach past the image. A decoded image must stay within the side limit and
// hold exactly its pixels. Seeds in corpus/png are small PNGs of each colour
// type, depth and interlacing, generated with libpng.
#include <cstdint>
#include <cstdlib>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/msmobile/zv_image_msmobile.h"
#include "gui/msmobile/zv_png.h"
#include "gui/zv_graphics_context.h"

namespace {

struct Host {
  ZvContext context;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/", "/");
  ZvHostSurface* host = adaptor ? adaptor->CreateHostSurface(nullptr) : nullptr;
  ZvBackBuffer565 buffer{24, 16};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host h;
  if (!h.host) return 0;
  auto* img = new ZvImage_Msmobile;
  img->ZvBase::Init();
  if (img->LoadFromMemory(data, size)) {
    const int32_t w = img->GetWidth();
    const int32_t ht = img->GetHeight();
    if (w < 1 || ht < 1 || w > ZV_PNG_MAX_SIDE || ht > ZV_PNG_MAX_SIDE) abort();
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(ht);
    if (!img->HasAlpha() && img->Pixels565().pixels.size() != pixels) abort();
    // The last pixel is inside its storage (ASan checks the read).
    img->GetPixel(w - 1, ht - 1);
    ZvGraphicsContext gc(&h.buffer, h.host, 0, 0, 24, 16);
    gc.DrawImage(img, 0, 0, w, ht, 1.0f);
    gc.DrawImage(img, -3, 2, 30, 9, 0.5f);
    gc.Blit(img, 1, 1, 7, 5, w - 2, ht - 2, 5, 4, 1.0f);
    gc.DrawImageSlicedV(img, 4, 0, 6, 16);
  }
  img->Release();
  return 0;
}
