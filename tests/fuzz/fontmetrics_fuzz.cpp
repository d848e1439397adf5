// Reads fuzzed bytes as a bitmap font's metrics file, then draws and measures
// every printable character and some multi-byte text over a small sheet:
// glyphs pointing anywhere must draw only what lies on the sheet, and the
// measures must agree (the widest prefix CharsThatFit names fits, one more
// character does not). Seeds in corpus/fontmetrics are tonmesh-fontgen's
// metrics of two sizes and a few hand-made files.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/zv_context.h"
#include "foundation/zv_string.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/msmobile/zv_image_msmobile.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_rom_font.h"

namespace {

struct Host {
  ZvContext context;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/", "/");
  ZvHostSurface* host = adaptor ? adaptor->CreateHostSurface(nullptr) : nullptr;
  ZvBackBuffer565 buffer{64, 24};
  std::string text;
  Host() {
    for (int c = 32; c < 127; ++c) text += static_cast<char>(c);
    text += "\xC3\xA9\xE2\x82\xAC \x7F\x80";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host h;
  if (!h.host || size > 0xFFFFFFu) return 0;
  auto* font = new ZvRomFont;
  font->ZvBase::Init();
  font->adaptor = h.adaptor;
  auto* sheet = new ZvImage_Msmobile;
  sheet->ZvBase::Init();
  sheet->CreateWithAlpha(nullptr, 40, 20);
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 40; ++x) sheet->SetPixel(x, y, 0xFFFFFFFF);
  }
  font->SetSheet(sheet);
  font->ParseMetrics(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));

  ZvGraphicsContext gc(&h.buffer, h.host, 0, 0, 64, 24);
  gc.DrawText(font, -5, 2, h.text.c_str(), 0xFFFFFF);
  gc.DrawTextInRect(font, 0, 0, 64, 24, h.text.c_str(), 40, 1 | 4, 0xFF0000);
  const int32_t chars = ZvUtf8_CharCount(h.text.c_str());
  for (int32_t width : {0, 1, 7, 100, 100000}) {
    const int32_t n = font->CharsThatFit(h.text.c_str(), width);
    if (n < 0 || n > chars) abort();
    if (font->TextWidthN(h.text.c_str(), n) > width) abort();
    if (n < chars && font->TextWidthN(h.text.c_str(), n + 1) <= width) abort();
  }
  if (font->TextWidth(h.text.c_str()) < 0) abort();
  font->Release();
  return 0;
}
