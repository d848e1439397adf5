#pragma once
// ZvFont_Msmobile: the platform font, DejaVu Sans through FreeType.
//
// A font of size n (|size|, less 1000 above 1000) has a line cell n + 3
// pixels high, the face scaled so that its ascender-to-descender height fills
// the cell: ppem = (n + 3) · units per EM / (ascender − descender). A font
// whose bold byte is set before Init uses DejaVu Sans Bold. A glyph whose ink
// would reach below the cell (the underscore at small sizes) is raised into
// it, and ink beside the glyph's advance is moved into it (a glyph wider
// than its advance advances by its width), so text drawn in a rectangle of
// its measured width and the line's height is not cut. Text is
// drawn with the cell's top-left at (x, y), each glyph's coverage blended in
// the colour. Advances are whole pixels and kerning is not applied, so widths
// add up and CharsThatFit agrees with TextWidthN. Multi-byte characters are
// drawn (a missing glyph shows the face's box).
//
// Each font has its own face behind its own mutex: text may be measured on
// any thread while the UI thread paints; rendered glyphs are cached.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/zv_mutex.h"
#include "gui/zv_gui_adaptor.h"

struct FT_FaceRec_;

class ZvFont_Msmobile : public ZvFont {
 public:
  // One rendered glyph: coverage rows (width bytes each), the bitmap's
  // offset from the pen on the baseline (left, and top upwards), the advance.
  struct Glyph {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t advance = 0;
    std::vector<uint8_t> coverage;
  };

  // The face files (DejaVu Sans and DejaVu Sans Bold from Debian's
  // fonts-dejavu-core).
  static const char* FacePath();
  static const char* BoldFacePath();
  // Cells above this height are refused (the bitmap font takes over).
  static constexpr int32_t kMaxHeight = 512;

  ZvFont_Msmobile();
  ~ZvFont_Msmobile() override;
  const char* GetClassName() const override { return "ZvFont_Msmobile"; }
  using ZvFont::Init;

  // 0 when the face cannot be loaded or the cell would be too high.
  int Init(ZvGuiAdaptor* adaptor, int32_t size) override;
  int32_t DrawText(ZvGraphicsContext* gc, ZvBackBuffer565* target, int32_t x, int32_t y,
                   const char* text, int32_t count, ZvColour colour) override;
  // size + 3 (less 1000 above 1000).
  int32_t GetHeight() override { return height_; }
  int32_t CharsThatFit(const char* text, int32_t maxWidth) override;
  int32_t TextWidth(const char* text) override;
  int32_t TextWidthN(const char* text, int32_t count) override;

  // The baseline's distance from the cell's top.
  int32_t GetAscent() const { return ascent_; }
  // A copy of the glyph of a code point; false when it cannot be rendered.
  bool RenderGlyph(uint32_t codePoint, Glyph* out);

 private:
  // The cached glyph (rendered on first use); null when FreeType fails.
  // The face lock is held by the caller.
  const Glyph* GlyphLocked(uint32_t codePoint);

  ZvMutex faceLock_;
  FT_FaceRec_* face_ = nullptr;
  int32_t height_ = 0;
  int32_t ascent_ = 0;
  std::unordered_map<uint32_t, Glyph> glyphs_;
  Glyph scratch_;  // a glyph rendered when the cache is full
};
