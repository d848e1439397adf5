#pragma once
// ZvRomFont: a bitmap font drawn from a sheet of white glyphs
// ("lib/gui/2d/font/fonts/verasans_N.png") and its metrics file
// ("verasans_N.txt": one "code,sheet x,sheet y,width,line height" record per
// line for codes 33-126; a bold font's are "verasans_bold_N"), with one
// tinted copy of the sheet per colour used.
// The program's sheets are made by tonmesh-fontgen. It draws one-byte
// characters only: a multi-byte character draws nothing and advances nothing.

#include <cstdint>

#include "foundation/zv_list.h"
#include "gui/zv_gui_adaptor.h"

// One tinted copy of the sheet.
class ZvImage_ByColour : public ZvBase {
 public:
  ZvImage_ByColour(ZvColour c, ZvImage* image) : colour(c), tinted(image) {}
  ~ZvImage_ByColour() override {
    if (tinted) tinted->Release();
  }

  ZvColour colour;  // 24 bits
  ZvImage* tinted;  // one reference
};

class ZvRomFont : public ZvFont {
 public:
  static constexpr int32_t kTableSize = 200;

  ZvRomFont();
  ~ZvRomFont() override;
  const char* GetClassName() const override { return "ZvRomFont"; }
  using ZvFont::Init;

  // Pixel size 8 below 8, 18 above 24, else the size; loads the metrics and
  // the sheet. 0 when the sheet is missing or the line height is below 1.
  int Init(ZvGuiAdaptor* adaptor, int32_t size) override;
  int32_t DrawText(ZvGraphicsContext* gc, ZvBackBuffer565* target, int32_t x, int32_t y,
                   const char* text, int32_t count, ZvColour colour) override;
  int32_t GetHeight() override { return lineHeight_; }
  int32_t CharsThatFit(const char* text, int32_t maxWidth) override;
  int32_t TextWidth(const char* text) override;
  int32_t TextWidthN(const char* text, int32_t count) override;

  // Reads metrics records until one has a code outside 33..126 or misses a
  // field; the line height comes from the first record, the space width is
  // the smallest glyph width (1000 without records). No byte at or past
  // text + length is read.
  void ParseMetrics(const char* text, uint32_t length);
  // Uses image (taking over one reference) as the white sheet.
  void SetSheet(ZvImage* image);

  const char* GetSheetPath() const { return sheetPath_.c_str(); }
  const char* GetMetricsPath() const { return metricsPath_.c_str(); }
  int32_t GetPixelSize() const { return pixelSize_; }
  int32_t GetSpaceWidth() const { return spaceWidth_; }
  int32_t GlyphWidth(int32_t code) const;

 private:
  // Makes the sheet of that colour current (24 bits kept).
  void SelectColour(ZvColour colour);
  // The advance of the character at p and its byte length.
  int32_t Advance(const char* p, int32_t* bytes) const;

  ZvString sheetPath_;
  ZvString metricsPath_;
  int32_t pixelSize_ = 0;
  int32_t lineHeight_ = 0;
  int32_t spaceWidth_ = 1000;
  ZvImage* sheet_ = nullptr;  // one reference
  TZvElementList<ZvImage_ByColour> tinted_;
  ZvImage* current_ = nullptr;
  ZvColour currentColour_ = 0xFFFFFF;
  int32_t width_[kTableSize] = {};
  int32_t sheetX_[kTableSize] = {};
  int32_t sheetY_[kTableSize] = {};
};
