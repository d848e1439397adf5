/*
 * Draws and measures text with glyphs cut from one image, using a table of cells read from a
 * metrics text. Init derives both file names from the size and loads them. Drawing and measuring
 * step through a string with the same Advance, which keeps their widths in agreement. SelectColour
 * swaps the image the glyphs are cut from and keeps tinted copies in a list for reuse; the current
 * image is only borrowed from that list or from the white sheet.
 */
#include "gui/zv_rom_font.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_string.h"
#include "gui/zv_host_surface.h"

namespace {

constexpr int32_t kFirstCode = 33;
constexpr int32_t kLastCode = 126;

// A decimal field of at most 9 digits (an optional '-') ending at ',' (or
// the line's end for the last field). p advances past the separator.
bool ReadField(const char*& p, const char* end, bool last, int32_t* out) {
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  int32_t value = 0;
  int digits = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // Nine digits reach at most 999999999, which fits 32 bits, so the multiplication below cannot
    // overflow.
    if (++digits > 9) return false;
    value = value * 10 + (*p - '0');
    ++p;
  }
  if (digits == 0) return false;
  // After its digits the last field takes "\n", "\r\n" or the end of the text; a further comma
  // fails it.
  if (last) {
    if (p < end && *p == '\r') ++p;
    if (p < end && *p != '\n') return false;
    if (p < end) ++p;
  } else {
    if (p >= end || *p != ',') return false;
    ++p;
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace

ZvRomFont::ZvRomFont() { tinted_.threadSafe = 1; }

ZvRomFont::~ZvRomFont() {
  tinted_.RemoveAll();
  if (sheet_) sheet_->Release();
}

int ZvRomFont::Init(ZvGuiAdaptor* a, int32_t requested) {
  if (!ZvBase::Init()) return 0;
  adaptor = a;
  size = requested;
  // 20 stays 20 and 7 becomes 8, but 25 drops to 18, not to 24.
  pixelSize_ = requested < 8 ? 8 : (requested > 24 ? 18 : requested);
  const char* face = bold ? "verasans_bold" : "verasans";
  char path[64];
  std::snprintf(path, sizeof path, "lib/gui/2d/font/fonts/%s_%d.png", face,
                static_cast<int>(pixelSize_));
  sheetPath_.Set(path);
  std::snprintf(path, sizeof path, "lib/gui/2d/font/fonts/%s_%d.txt", face,
                static_cast<int>(pixelSize_));
  metricsPath_.Set(path);
  if (!a || !a->GetResources()) return 0;

  uint32_t length = 0;
  uint8_t* text = a->GetResources()->fileSystem.LoadFile(metricsPath_.c_str(), &length);
  if (!text) return 0;
  ParseMetrics(reinterpret_cast<const char*>(text), length);
  delete[] text;
  ZvImage* sheet = a->LoadImage(sheetPath_.c_str(), 1);
  if (!sheet) return 0;
  SetSheet(sheet);
  return lineHeight_ >= 1 ? 1 : 0;
}

void ZvRomFont::ParseMetrics(const char* text, uint32_t length) {
  for (int32_t i = 0; i < kTableSize; ++i) width_[i] = sheetX_[i] = sheetY_[i] = 0;
  lineHeight_ = 0;
  spaceWidth_ = 1000;
  if (!text) return;
  const char* p = text;
  const char* end = text + length;
  bool first = true;
  while (p < end) {
    int32_t code, sx, sy, w, lh;
    // The range check comes before the table writes, so the index stays inside the 200 entries. A
    // blank line has no digits and ends the reading too; the records before it are kept.
    if (!ReadField(p, end, false, &code) || code < kFirstCode || code > kLastCode) break;
    if (!ReadField(p, end, false, &sx) || !ReadField(p, end, false, &sy) ||
        !ReadField(p, end, false, &w) || !ReadField(p, end, true, &lh)) {
      break;
    }
    sheetX_[code] = sx;
    sheetY_[code] = sy;
    width_[code] = w;
    if (first) lineHeight_ = lh;
    first = false;
    // Widths 7, 3 and 9 leave a space of 3.
    if (w < spaceWidth_) spaceWidth_ = w;
  }
}

void ZvRomFont::SetSheet(ZvImage* image) {
  // current_ may point at one of these tinted copies, so it is reset below together with the
  // sheet.
  tinted_.RemoveAll();
  if (sheet_) sheet_->Release();
  sheet_ = image;
  current_ = image;
  currentColour_ = 0xFFFFFF;
}

int32_t ZvRomFont::GlyphWidth(int32_t code) const {
  return code >= 0 && code < kTableSize ? width_[code] : 0;
}

void ZvRomFont::SelectColour(ZvColour colour) {
  colour &= 0xFFFFFF;
  if (current_ && currentColour_ == colour) return;
  if (colour == 0xFFFFFF) {
    current_ = sheet_;
    currentColour_ = colour;
    return;
  }
  {
    ZvMutexLock g(tinted_.Mutex());
    for (auto* n = tinted_.Head(); n; n = n->next) {
      if (n->element->colour == colour) {
        current_ = n->element->tinted;
        currentColour_ = colour;
        return;
      }
    }
  }
  if (!adaptor) return;
  // A fresh copy of the sheet; on failure the previous sheet stays current.
  ZvImage* copy = adaptor->LoadImage(sheetPath_.c_str(), 1);
  if (!copy) return;
  ZvImage_Tint(copy, colour);
  auto* entry = new (std::nothrow) ZvImage_ByColour(colour, copy);
  if (!entry) {
    copy->Release();
    return;
  }
  entry->Init();
  // The entry holds the copy's reference since its construction, so releasing the entry is enough
  // here; releasing the copy as well would drop it twice.
  if (tinted_.Insert(entry) != 0) {
    entry->Release();
    return;
  }
  current_ = copy;
  currentColour_ = colour;
}

int32_t ZvRomFont::Advance(const char* p, int32_t* bytes) const {
  *bytes = ZvUtf8_CharLength(p);
  // A multi-byte character (or one cut short by the NUL) draws nothing.
  for (int32_t i = 1; i < *bytes; ++i) {
    // A three-byte lead followed directly by the NUL gives 1 byte here, so callers stepping by
    // this length land on the NUL and not past it.
    if (p[i] == 0) {
      *bytes = i;
      return 0;
    }
  }
  if (*bytes > 1) return 0;
  const auto c = static_cast<unsigned char>(*p);
  if (c == ' ') return spaceWidth_ > 0 ? spaceWidth_ : 0;
  // Codes without a record have width 0, and a negative width from the metrics counts as 0, so the
  // pen does not move left.
  return c < 127 ? (width_[c] > 0 ? width_[c] : 0) : 0;
}

namespace {

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

}  // namespace

int32_t ZvRomFont::DrawText(ZvGraphicsContext* gc, ZvBackBuffer565*, int32_t x, int32_t y,
                            const char* text, int32_t count, ZvColour colour) {
  if (!text) return 0;
  ZvHostSurface* host = gc ? gc->GetHost() : nullptr;
  if (host) SelectColour(colour);
  int64_t pen = 0;
  // The drawn cells' span, for an observer of text boxes.
  int64_t first = -1, last = -1;
  const int32_t total = count;
  for (const char* p = text; *p && count > 0; --count) {
    int32_t bytes;
    int32_t advance = Advance(p, &bytes);
    const auto c = static_cast<unsigned char>(*p);
    if (x + pen > INT32_MAX) host = nullptr;  // the rest lies past any surface
    // A character cut short by the NUL also reports 1 byte; its advance of 0 keeps it from being
    // drawn.
    if (host && current_ && bytes == 1 && c != ' ' && advance > 0) {
      host->BlitImageRegion(gc, current_, static_cast<int32_t>(x + pen), y, advance, lineHeight_,
                            sheetX_[c], sheetY_[c], advance, lineHeight_, 1.0f);
      if (first < 0) first = pen;
      last = pen + advance;
    }
    pen += advance;
    p += bytes;
  }
  // With x 10, a leading space of 3 and one glyph 7 wide, the span is 13 to 20. Text that drew no
  // glyph leaves first at -1 and is not reported.
  if (gc && first >= 0 && ZvGraphicsContext::TextObserved())
    gc->ReportText(text, total, Clamp32(x + first), y, Clamp32(x + last),
                   y + lineHeight_);
  return static_cast<int32_t>(pen > INT32_MAX ? INT32_MAX : pen);
}

int32_t ZvRomFont::TextWidthN(const char* text, int32_t count) {
  if (!text) return 0;
  int64_t sum = 0;
  for (const char* p = text; *p && count > 0; --count) {
    int32_t bytes;
    sum += Advance(p, &bytes);
    p += bytes;
  }
  return static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
}

int32_t ZvRomFont::TextWidth(const char* text) { return TextWidthN(text, 0x7FFFFFFF); }

int32_t ZvRomFont::CharsThatFit(const char* text, int32_t maxWidth) {
  if (!text) return 0;
  int64_t sum = 0;
  int32_t n = 0;
  // With three widths of 5 and a limit of 12 the third sum is 15, so the answer is 2; a sum equal
  // to the limit still fits. The count is in characters, not bytes, and includes those of zero
  // width.
  for (const char* p = text; *p; ++n) {
    int32_t bytes;
    sum += Advance(p, &bytes);
    if (sum > maxWidth) break;
    p += bytes;
  }
  return n;
}
