// The platform font over FreeType and DejaVu Sans: cell height and ink
// placement, widths that add up, agreement of the measuring functions, multi-
// byte text, and measuring on other threads while the UI thread paints.
#include "gui/msmobile/zv_font_msmobile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/gui/gui_rig_helper.h"

namespace {

constexpr ZvColour kWhite = 0xFFFFFF;

// A font of the adaptor's cache, released at the end.
struct CachedFont {
  ZvFont* font;
  CachedFont(GuiRig& rig, int32_t size, bool bold = false)
      : font(bold ? rig.adaptor->GetBoldFont(size) : rig.adaptor->GetFont(size)) {}
  ~CachedFont() {
    if (font) font->Release();
  }
};

// The rows and columns holding ink (non-white pixels).
struct Ink {
  int32_t top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
};

Ink InkOf(const GuiRig& rig) {
  Ink ink;
  const uint16_t white = ZvRgb565_FromColour(kWhite);
  for (int32_t y = 0; y < rig.buffer.height; ++y) {
    for (int32_t x = 0; x < rig.buffer.width; ++x) {
      if (rig.buffer.At(x, y) == white) continue;
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  }
  return ink;
}

TEST(ZvFont_Msmobile, CellHeightAndInkPlacement) {
  GuiRig rig(120, 60);
  for (int32_t size : {8, 12, 18, 24}) {
    SCOPED_TRACE(size);
    CachedFont f(rig, size);
    ASSERT_NE(f.font, nullptr);
    EXPECT_EQ(f.font->GetHeight(), size + 3);
    rig.Clear(kWhite);
    auto gc = rig.Context();
    const int32_t drawn = f.font->DrawText(gc.get(), &rig.buffer, 10, 20, "Hg", 2, 0x000000);
    EXPECT_EQ(drawn, f.font->TextWidth("Hg"));
    const Ink ink = InkOf(rig);
    // The ink of "Hg" lies inside the cell, reaching into its upper half
    // (the H) and below the baseline (the g's tail).
    EXPECT_GE(ink.top, 20);
    EXPECT_LT(ink.bottom, 20 + size + 3);
    EXPECT_LT(ink.top, 20 + (size + 3) / 2);
    auto* ft = static_cast<ZvFont_Msmobile*>(f.font);
    EXPECT_GT(ink.bottom, 20 + ft->GetAscent() - 1);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 10 + drawn);
  }
}

// Every printable ASCII glyph of both faces at every size keeps its ink
// inside the line cell, so a text drawn in a rectangle of the line's height
// is never cut (the underscore sits low in the face).
TEST(ZvFont_Msmobile, EveryGlyphsInkStaysInTheLineCell) {
  GuiRig rig(120, 60);
  for (const bool bold : {false, true}) {
    for (int32_t size = 8; size <= 24; ++size) {
      CachedFont f(rig, size, bold);
      ASSERT_NE(f.font, nullptr);
      auto* ft = static_cast<ZvFont_Msmobile*>(f.font);
      for (uint32_t code = 33; code <= 126; ++code) {
        SCOPED_TRACE(std::to_string(size) + (bold ? " bold '" : " '") + static_cast<char>(code) +
                     "'");
        ZvFont_Msmobile::Glyph g;
        ASSERT_TRUE(ft->RenderGlyph(code, &g));
        EXPECT_GT(g.width, 0);
        EXPECT_GE(ft->GetAscent() - g.top, 0);
        EXPECT_LE(ft->GetAscent() - g.top + g.height, ft->GetHeight());
      }
    }
  }
}

TEST(ZvFont_Msmobile, BoldIsItsOwnFaceOfTheSameHeight) {
  GuiRig rig(120, 60);
  CachedFont normal(rig, 12);
  CachedFont bold(rig, 12, true);
  ASSERT_NE(bold.font, nullptr);
  EXPECT_EQ(bold.font->GetHeight(), normal.font->GetHeight());
  EXPECT_GT(bold.font->TextWidth("Tonmesh"), normal.font->TextWidth("Tonmesh"));
}

TEST(ZvFont_Msmobile, WidthsAddUpAndMeasuresAgree) {
  GuiRig rig;
  CachedFont f(rig, 12);
  ASSERT_NE(f.font, nullptr);
  EXPECT_EQ(f.font->TextWidth("ab"), f.font->TextWidth("a") + f.font->TextWidth("b"));
  const char* texts[] = {"Hello, world", "WAVE AV To", "ffi fl", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const int32_t chars = ZvUtf8_CharCount(text);
    int32_t sum = 0;
    for (int32_t i = 0; i < chars; ++i) {
      char one[8] = {};
      ZvUtf8_CopyChars(one, ZvUtf8_Advance(text, i), 1);
      const int32_t w = f.font->TextWidth(one);
      EXPECT_GT(w, 0);
      sum += w;
      EXPECT_EQ(f.font->TextWidthN(text, i + 1), sum);
    }
    EXPECT_EQ(f.font->TextWidth(text), sum);
    // CharsThatFit is the longest prefix whose TextWidthN fits.
    for (int32_t width = 0; width <= sum + 1; ++width) {
      const int32_t n = f.font->CharsThatFit(text, width);
      EXPECT_LE(f.font->TextWidthN(text, n), width);
      if (n < chars) {
        EXPECT_GT(f.font->TextWidthN(text, n + 1), width);
      }
    }
  }
}

TEST(ZvFont_Msmobile, DrawsMultiByteTextClippedAndInColour) {
  GuiRig rig(60, 30);
  CachedFont f(rig, 14);
  ASSERT_NE(f.font, nullptr);
  auto gc = rig.Context();
  rig.Clear(kWhite);
  f.font->DrawText(gc.get(), &rig.buffer, 2, 2, "\xC3\xA9", 1, 0x0000FF);
  EXPECT_GT(rig.Count(0x0000FF), 0);  // fully covered pixels take the colour exactly
  EXPECT_EQ(rig.Count(0xFF0000), 0);
  // Clipped: nothing outside the clip changes.
  rig.Clear(kWhite);
  gc->PushClip(0, 0, 5, 30);
  gc->DrawText(f.font, 0, 0, "MMMM", 0x000000);
  gc->PopClip();
  EXPECT_EQ(rig.Count(kWhite, 5, 0, 55, 30), 55 * 30);
  EXPECT_LT(rig.Count(kWhite, 0, 0, 5, 30), 5 * 30);
  // No colour draws nothing; control characters take no room.
  rig.Clear(kWhite);
  gc->DrawText(f.font, 0, 0, "MMMM", 0xFF000000);
  EXPECT_EQ(rig.Count(kWhite), 60 * 30);
  EXPECT_EQ(f.font->TextWidth("a\tb\n"), f.font->TextWidth("ab"));
  // A truncated sequence at the end is one replacement character, never a
  // read past the text.
  EXPECT_GT(f.font->TextWidth("a\xE2\x82"), f.font->TextWidth("a"));
}

TEST(ZvFont_Msmobile, RefusesCellsTooHighAndMeasuresOnOtherThreadsDuringAPaint) {
  GuiRig rig(240, 60);
  ZvFont_Msmobile huge;
  EXPECT_EQ(huge.Init(rig.adaptor, 5000), 0);

  CachedFont f(rig, 12);
  ASSERT_NE(f.font, nullptr);
  // A widget that writes with the shared font.
  struct Writer : ZvWidget {
    ZvFont* font = nullptr;
    void Paint(ZvGraphicsContext* gc) override {
      gc->DrawText(font, 0, 0, "The quick brown fox \xC3\xA9\xC3\xA8", 0x000000);
    }
  };
  auto* w = new Writer;
  w->Attach(rig.host);
  w->font = f.font;
  w->SetSize(240, 60);
  rig.host->SetRootWidget(w);
  const int32_t expected = f.font->TextWidth("jumps over the lazy dog \xE2\x82\xAC");
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> measurers;
  for (int t = 0; t < 2; ++t) {
    measurers.emplace_back([&] {
      while (!stop.load()) {
        if (f.font->TextWidth("jumps over the lazy dog \xE2\x82\xAC") != expected) ++mismatches;
        f.font->CharsThatFit("jumps over", 40);
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    auto gc = rig.Context();
    rig.host->Paint(gc.get());
  }
  stop = true;
  for (auto& t : measurers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
