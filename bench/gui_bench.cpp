// Cost of the software drawing layer on one core:
//   - BM_RepaintTree: a whole repaint of a representative 480x536 tree, as
//     the window timer runs it: an opaque full-screen background, 12 icons of
//     48x48 with alpha, 30 lines of 20 glyphs in the platform font (size 12),
//     20 framed rectangles and 20 lines. The goal is under 3 ms.
//   - BM_GlyphsCached: 1,000 FreeType glyphs drawn from the font's cache.
//   - BM_GlyphsRendered: 1,000 distinct glyphs rendered by FreeType into a
//     fresh font (the cost of the first use of each character).
//   - BM_FullScreenBlend/k: a 480x536 image with alpha blended over the back
//     buffer at constant alpha k/255.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_font_msmobile.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/msmobile/zv_image_msmobile.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_widget.h"

namespace {

constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 536;

// Members are built in declaration order: the adaptor takes the context's address and the host
// comes from the adaptor, so the context has to stay first. The destructor gives back the host
// before the adaptor, while the context still exists.
struct Screen {
  ZvContext context;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/tmp", "/");
  ZvHostSurface_Msmobile* host =
      static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  ZvBackBuffer565 buffer{kWidth, kHeight};
  Screen() { host->SetClientSize(kWidth, kHeight); }
  ~Screen() {
    host->Release();
    adaptor->Release();
  }
};

// Alpha climbs from 0 in the left column to 255 in the right one: with w = 48, x = 47 gives 47 *
// 255 / 47 = 255. A width of 1 divides by 1 instead of 0. The caller owns the new image's
// reference.
ZvImage_Msmobile* Gradient(ZvGuiAdaptor* adaptor, int32_t w, int32_t h, bool alpha) {
  auto* img = new ZvImage_Msmobile;
  img->ZvBase::Init();
  if (alpha) {
    img->CreateWithAlpha(adaptor, w, h);
  } else {
    img->Create(adaptor, w, h);
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = static_cast<uint32_t>((x * 255) / (w > 1 ? w - 1 : 1));
      // Colours wrap at 256 and are then scaled by a, so no channel exceeds the pixel's alpha
      // (premultiplied form). At y = 40 red starts as 280 & 0xFF = 24, and a = 127 brings it to
      // 11.
      const uint32_t r = (static_cast<uint32_t>(y * 7) & 0xFF) * a / 255;
      const uint32_t g = (static_cast<uint32_t>(x * 3) & 0xFF) * a / 255;
      // Without alpha the top byte stays 0 and blue is constant, but red and green keep the
      // horizontal ramp.
      img->SetPixel(x, y, alpha ? (a << 24 | r << 16 | g << 8 | a / 2) : (r << 16 | g << 8 | 0x40));
    }
  }
  return img;
}

class Background : public ZvWidget {
 public:
  ZvImage* image = nullptr;
  ~Background() override {
    if (image) image->Release();
  }
  void Paint(ZvGraphicsContext* gc) override {
    gc->DrawImage(image, 0, 0, GetWidth(), GetHeight(), 1.0f);
  }
};

class Icons : public ZvWidget {
 public:
  std::vector<ZvImage*> images;
  ~Icons() override {
    for (ZvImage* i : images) i->Release();
  }
  void Paint(ZvGraphicsContext* gc) override {
    // Four icons to a row: icon 5 lands at x = 130, y = 70. Twelve icons end at y = 178, inside
    // the widget's height of 200.
    for (size_t i = 0; i < images.size(); ++i) {
      gc->DrawImage(images[i], static_cast<int32_t>(i % 4) * 110 + 20,
                    static_cast<int32_t>(i / 4) * 60 + 10, 48, 48, 1.0f);
    }
  }
};

class TextPanel : public ZvWidget {
 public:
  ZvFont* font = nullptr;
  ~TextPanel() override {
    if (font) font->Release();
  }
  void Paint(ZvGraphicsContext* gc) override {
    // The count of 20 is the string's exact length. The last line starts at 29 * 11 = 319 in a
    // panel 330 high.
    for (int32_t line = 0; line < 30; ++line) {
      gc->DrawTextN(font, 4, line * 11, "Cell 12 Track 04 Mix", 20, 0x101010);
    }
  }
};

class Shapes : public ZvWidget {
 public:
  void Paint(ZvGraphicsContext* gc) override {
    // The lines cross one another: the first runs from y = 60 down to 120, the last from 117 up to
    // 63.
    for (int32_t i = 0; i < 20; ++i) {
      gc->FillRect(10 + i * 22, 10, 0x3060A0, 20, 40);
      gc->DrawRect(10 + i * 22, 10, 0xFFFFFF, 20, 40);
      gc->DrawLine(0, 60 + i * 3, 0xC00000, 479, 120 - i * 3);
    }
  }
};

// A widget without a parent becomes the host's root, so the root is added first and then passed as
// the parent of the others.
template <typename W>
W* Add(ZvHostSurface* host, ZvWidget* parent, int32_t x, int32_t y, int32_t w, int32_t h) {
  auto* widget = new W;
  widget->Attach(host);
  widget->SetSize(w, h);
  if (parent) {
    parent->AddChild(widget, 0);
  } else {
    host->SetRootWidget(widget);
  }
  widget->SetPosition(x, y);
  return widget;
}

void BM_RepaintTree(benchmark::State& state) {
  Screen s;
  auto* bg = Add<Background>(s.host, nullptr, 0, 0, kWidth, kHeight);
  bg->image = Gradient(s.adaptor, kWidth, kHeight, false);
  auto* icons = Add<Icons>(s.host, bg, 0, 0, kWidth, 200);
  icons->SetTransparent(1);
  for (int i = 0; i < 12; ++i) icons->images.push_back(Gradient(s.adaptor, 48, 48, true));
  auto* text = Add<TextPanel>(s.host, bg, 20, 200, 300, 330);
  text->SetTransparent(1);
  // The panel takes over this reference and releases it in its destructor, so there is no Release
  // here as there is in BM_GlyphsCached.
  text->font = s.adaptor->GetFont(12);
  auto* shapes = Add<Shapes>(s.host, bg, 0, 400, kWidth, 136);
  shapes->SetTransparent(1);
  for (auto _ : state) {
    ZvGraphicsContext gc(&s.buffer, s.host, 0, 0, kWidth, kHeight);
    s.host->Paint(&gc);
    benchmark::DoNotOptimize(s.buffer.pixels.data());
  }
}
BENCHMARK(BM_RepaintTree)->Unit(benchmark::kMicrosecond);

void BM_GlyphsCached(benchmark::State& state) {
  Screen s;
  ZvFont* font = s.adaptor->GetFont(12);
  const std::string line = "The quick brown fox jumps over the lazy dog 0123456789 !?";
  std::string text;
  while (ZvUtf8_CharCount(text.c_str()) < 1000) text += line;
  // The sentence has 57 characters, so 18 copies (1,026) are the first to reach 1,000. All of it
  // is ASCII, which is why cutting at a byte count and stepping through the text by byte offsets
  // below never splits a character.
  text.resize(1000);
  ZvGraphicsContext gc(&s.buffer, s.host, 0, 0, kWidth, kHeight);
  for (auto _ : state) {
    // 1,000 glyphs in lines across the buffer.
    for (int32_t i = 0; i < 1000; i += 50) {
      gc.DrawTextN(font, 0, (i / 50) * 15, text.c_str() + i, 50, 0x202020);
    }
    benchmark::DoNotOptimize(s.buffer.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  font->Release();
}
BENCHMARK(BM_GlyphsCached)->Unit(benchmark::kMicrosecond);

void BM_GlyphsRendered(benchmark::State& state) {
  for (auto _ : state) {
    // The font is made inside the loop so that no glyph survives from the previous iteration; its
    // setup and destruction are therefore timed too.
    ZvFont_Msmobile font;
    font.Init(nullptr, 12);
    ZvFont_Msmobile::Glyph g;
    int32_t rendered = 0;
    // Only successful renders count, so code points the font cannot render are passed over. The
    // loop ends at the thousandth success, which requires a font with at least that many glyphs.
    for (uint32_t cp = 0x21; rendered < 1000; ++cp) {
      // Jumps over the delete character, the C1 controls and the no-break space, which have
      // nothing to draw.
      if (cp == 0x7F) cp = 0xA1;
      if (font.RenderGlyph(cp, &g)) ++rendered;
    }
    benchmark::DoNotOptimize(g.coverage.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GlyphsRendered)->Unit(benchmark::kMillisecond);

void BM_FullScreenBlend(benchmark::State& state) {
  Screen s;
  ZvImage_Msmobile* img = Gradient(s.adaptor, kWidth, kHeight, true);
  ZvGraphicsContext gc(&s.buffer, s.host, 0, 0, kWidth, kHeight);
  // Arg 255 gives exactly 1.0, leaving the image's own alpha, while 128 gives about 0.502. The
  // buffer isn't cleared between iterations, so each blend falls on the result of the last.
  const float alpha = static_cast<float>(state.range(0)) / 255.0f;
  for (auto _ : state) {
    gc.DrawImage(img, 0, 0, kWidth, kHeight, alpha);
    benchmark::DoNotOptimize(s.buffer.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  // The image was created with the adaptor, so it is released before s goes out of scope and
  // releases that adaptor.
  img->Release();
}
BENCHMARK(BM_FullScreenBlend)->Arg(128)->Arg(255)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
