/*
 * Turns UTF-8 text into blended glyphs and pixel widths through FreeType. Init opens a face and
 * scales it to the line cell; drawing and measuring then both decode a character, fetch its glyph
 * through GlyphLocked and add up the same whole-pixel advances. A file-wide lock covers the shared
 * library handle and the opening and closing of faces, while each font's own lock covers its face,
 * glyph cache and scratch glyph. Init does not take the font's own lock, so it has to finish
 * before other threads use the font.
 */
#include "gui/msmobile/zv_font_msmobile.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>

#include "foundation/zv_string.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"

namespace {

// FreeType's library may be shared by faces used on different threads as long
// as faces are created and destroyed one at a time.
std::mutex g_libraryLock;
FT_Library g_library = nullptr;

constexpr size_t kMaxCachedGlyphs = 4096;
constexpr uint32_t kReplacement = 0xFFFD;

// Under g_libraryLock.
FT_Library Library() {
  // A failed start leaves the handle null, so the next font to be set up tries again.
  if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  return g_library;
}

// The code point of the UTF-8 character at p and its byte length (at least
// 1, never past the NUL); a malformed sequence gives U+FFFD.
uint32_t DecodeUtf8(const char* p, int32_t* bytes) {
  const auto lead = static_cast<unsigned char>(p[0]);
  int32_t n = ZvUtf8_CharLength(p);
  // Looking for the NUL first keeps the later loop inside the string; a character cut short by it
  // consumes just the bytes before it.
  for (int32_t i = 1; i < n; ++i) {
    if (p[i] == 0) {
      *bytes = i;
      return kReplacement;
    }
  }
  *bytes = n;
  if (n == 1) return lead < 0x80 ? lead : kReplacement;
  if (n > 4) return kReplacement;
  // The shift leaves the lead byte's payload bits. For C3 A9, n is 2 and the mask 0x1F, so cp
  // starts at 3 and becomes 3 << 6 | 0x29 = 0xE9.
  uint32_t cp = lead & (0x7Fu >> n);
  for (int32_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if ((c & 0xC0) != 0x80) return kReplacement;
    cp = cp << 6 | (c & 0x3F);
  }
  return cp > 0x10FFFF ? kReplacement : cp;
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

}  // namespace

const char* ZvFont_Msmobile::FacePath() {
  return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

const char* ZvFont_Msmobile::BoldFacePath() {
  return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
}

ZvFont_Msmobile::ZvFont_Msmobile() = default;

ZvFont_Msmobile::~ZvFont_Msmobile() {
  if (face_) {
    std::lock_guard<std::mutex> g(g_libraryLock);
    FT_Done_Face(face_);
  }
}

int ZvFont_Msmobile::Init(ZvGuiAdaptor* a, int32_t requested) {
  if (!ZvBase::Init()) return 0;
  adaptor = a;
  size = requested;
  // Widened before the sign change because INT32_MIN has no positive int32_t. A request of -1012
  // becomes 1012, then 12, and gives a cell 15 pixels high.
  int64_t n = requested < 0 ? -int64_t{requested} : requested;
  if (n > 1000) n -= 1000;
  const int64_t h = n + 3;
  if (h > kMaxHeight) return 0;
  height_ = static_cast<int32_t>(h);
  {
    std::lock_guard<std::mutex> g(g_libraryLock);
    FT_Library lib = Library();
    FT_Face face = nullptr;
    if (!lib || FT_New_Face(lib, bold ? BoldFacePath() : FacePath(), 0, &face) != 0) return 0;
    face_ = face;
  }
  const int64_t asc = face_->ascender;
  const int64_t span = asc - face_->descender;
  const int64_t upem = face_->units_per_EM;
  // The face is already in face_, so the destructor closes it when this or a later check fails.
  if (span <= 0 || upem <= 0 || asc < 0) return 0;
  // In 26.6 points at 72 dpi, which are pixels.
  const int64_t charSize = h * upem * 64 / span;
  if (charSize < 1 || FT_Set_Char_Size(face_, 0, charSize, 72, 72) != 0) return 0;
  // Rounded to the nearest pixel: an ascender of 1900 in a span of 2400 with a 15 pixel cell gives
  // (28500 + 1200) / 2400 = 12.
  ascent_ = static_cast<int32_t>((asc * h + span / 2) / span);
  return 1;
}

const ZvFont_Msmobile::Glyph* ZvFont_Msmobile::GlyphLocked(uint32_t codePoint) {
  auto it = glyphs_.find(codePoint);
  if (it != glyphs_.end()) return &it->second;
  if (!face_) return nullptr;
  Glyph g;
  // Control characters take no room and show nothing.
  if (codePoint >= 32) {
    // A failure is not cached, so the same character is tried again at its next use.
    if (FT_Load_Char(face_, codePoint, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return nullptr;
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& b = slot->bitmap;
    // The advance is in 1/64 pixels and adding 32 rounds it to the nearest: 600 gives 632 >> 6 =
    // 9.
    g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
    if (b.width > 0 && b.rows > 0 && b.buffer && b.pixel_mode == FT_PIXEL_MODE_GRAY &&
        b.pitch >= static_cast<int>(b.width)) {
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int32_t>(b.width);
      g.height = static_cast<int32_t>(b.rows);
      g.coverage.resize(static_cast<size_t>(g.width) * g.height);
      const int32_t levels = b.num_grays > 1 ? b.num_grays - 1 : 255;
      for (int32_t r = 0; r < g.height; ++r) {
        const unsigned char* src = b.buffer + static_cast<size_t>(r) * b.pitch;
        for (int32_t c = 0; c < g.width; ++c) {
          g.coverage[static_cast<size_t>(r) * g.width + c] =
              static_cast<uint8_t>(levels == 255 ? src[c] : src[c] * 255 / levels);
        }
      }
      // Ink below the line cell is raised into it, as far as the cell's top
      // allows; ink left of the pen or past the advance is moved inside the
      // advance, which grows to the ink's width when that is wider. A
      // text's ink then stays in the box its advances measure.
      const int32_t below = ascent_ - g.top + g.height - height_;
      // With ascent 12 and a 15 pixel cell, ink with top -2 and height 2 ends at 16, so below is 1
      // and top becomes -1.
      if (below > 0) g.top += std::min(below, std::max(ascent_ - g.top, 0));
      // Widening comes first so that both shifts below work: advance - width cannot be negative,
      // and ink moved to 0 still ends within the advance.
      g.advance = std::max(g.advance, g.width);
      if (g.left + g.width > g.advance) g.left = g.advance - g.width;
      if (g.left < 0) g.left = 0;
    }
  }
  // With the cache full, the result lives in scratch_ and is overwritten by the next uncached
  // glyph, so callers finish with one glyph before asking for another. Cached entries keep their
  // address when the map grows.
  if (glyphs_.size() >= kMaxCachedGlyphs) {
    scratch_ = std::move(g);
    return &scratch_;
  }
  return &(glyphs_[codePoint] = std::move(g));
}

bool ZvFont_Msmobile::RenderGlyph(uint32_t codePoint, Glyph* out) {
  // The lock is held through the copy, since another thread could otherwise replace the scratch
  // glyph meanwhile.
  ZvMutexLock g(faceLock_);
  const Glyph* glyph = GlyphLocked(codePoint);
  if (!glyph || !out) return false;
  *out = *glyph;
  return true;
}

// Draws through the context's host surface and returns the summed advance. Without such a surface
// the loop still runs and just measures.
int32_t ZvFont_Msmobile::DrawText(ZvGraphicsContext* gc, ZvBackBuffer565*, int32_t x, int32_t y,
                                  const char* text, int32_t count, ZvColour colour) {
  if (!text) return 0;
  auto* host = gc ? dynamic_cast<ZvHostSurface_Msmobile*>(gc->GetHost()) : nullptr;
  ZvMutexLock g(faceLock_);
  int64_t pen = 0;
  // The ink's box, for an observer of text boxes.
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  // The loop counts count down, and the report needs the number originally asked for.
  const int32_t total = count;
  for (const char* p = text; *p && count > 0; --count) {
    int32_t bytes;
    const Glyph* glyph = GlyphLocked(DecodeUtf8(p, &bytes));
    p += bytes;
    // A glyph that cannot be rendered adds no width here or in the measuring methods, which keeps
    // their sums equal.
    if (!glyph) continue;
    // Clearing host ends drawing for the rest of the text while pen goes on adding up; it also
    // keeps gx within int32_t for the cast below.
    if (x + pen + glyph->left > INT32_MAX) host = nullptr;  // past any surface
    if (host && glyph->width > 0) {
      const int64_t gx = x + pen + glyph->left, gy = int64_t{y} + ascent_ - glyph->top;
      host->BlendCoverage(gc, static_cast<int32_t>(gx), static_cast<int32_t>(gy),
                          glyph->coverage.data(), glyph->width, glyph->height, glyph->width,
                          colour);
      left = std::min(left, gx);
      top = std::min(top, gy);
      right = std::max(right, gx + glyph->width);
      bottom = std::max(bottom, gy + glyph->height);
    }
    pen += glyph->advance;
  }
  // The box starts inverted, so right > left holds only once some ink has been drawn.
  if (gc && right > left && ZvGraphicsContext::TextObserved())
    gc->ReportText(text, total, Clamp32(left), Clamp32(top), Clamp32(right),
                   Clamp32(bottom));
  return static_cast<int32_t>(pen > INT32_MAX ? INT32_MAX : pen);
}

// count is in characters, not bytes, and the text's NUL ends the sum earlier. A sum too large for
// int32_t is returned as INT32_MAX.
int32_t ZvFont_Msmobile::TextWidthN(const char* text, int32_t count) {
  if (!text) return 0;
  ZvMutexLock g(faceLock_);
  int64_t sum = 0;
  for (const char* p = text; *p && count > 0; --count) {
    int32_t bytes;
    const Glyph* glyph = GlyphLocked(DecodeUtf8(p, &bytes));
    p += bytes;
    if (glyph) sum += glyph->advance;
  }
  return static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
}

int32_t ZvFont_Msmobile::TextWidth(const char* text) { return TextWidthN(text, 0x7FFFFFFF); }

// Returns a number of characters, not bytes. The break skips ++n, so the character that overflows
// is not counted: advances of 7, 7 and 7 in a width of 15 give 2.
int32_t ZvFont_Msmobile::CharsThatFit(const char* text, int32_t maxWidth) {
  if (!text) return 0;
  ZvMutexLock g(faceLock_);
  int64_t sum = 0;
  int32_t n = 0;
  for (const char* p = text; *p; ++n) {
    int32_t bytes;
    const Glyph* glyph = GlyphLocked(DecodeUtf8(p, &bytes));
    if (glyph) sum += glyph->advance;
    if (sum > maxWidth) break;
    p += bytes;
  }
  return n;
}
