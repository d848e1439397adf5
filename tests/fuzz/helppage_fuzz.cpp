// Fuzz target: help pages. The first byte picks the row width and the
// tags, the rest is the page; conditions, entities and the wrap run on every
// line. Every row is well-formed UTF-8 (strictly: no overlong form, surrogate
// or cut character) of at most 199 bytes, its markup lies
// inside it, and a link's target is bounded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/help_viewer.h"
#include "app/list_list.h"
#include "foundation/zv_string.h"
#include "gui/zv_gui_adaptor.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "helppage_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// Characters of 1 to 3 pixels: wide ones for multi-byte characters.
class FuzzFont : public ZvFont {
 public:
  int Init(ZvGuiAdaptor*, int32_t) override { return 1; }
  int32_t DrawText(ZvGraphicsContext*, ZvBackBuffer565*, int32_t, int32_t, const char*, int32_t,
                   ZvColour) override {
    return 0;
  }
  int32_t GetHeight() override { return 10; }
  int32_t CharsThatFit(const char* text, int32_t) override { return text && *text ? 1 : 0; }
  int32_t TextWidth(const char* text) override { return TextWidthN(text, 0x7FFFFFFF); }
  int32_t TextWidthN(const char* text, int32_t count) override {
    int32_t w = 0, n = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p && n < count;
         ++p) {
      if ((*p & 0xC0) == 0x80) continue;
      w += *p < 0x80 ? 1 : *p < 0xE0 ? 2 : 3;
      ++n;
    }
    return w;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t width = 4 + data[0] % 64;
  const char* tags = (data[0] & 0x80) ? "a;plat_linux" : "";
  FuzzFont font;
  ListList list(5, nullptr, nullptr);
  QelAppHelpViewer viewer(nullptr, &list, "help/%s.txt", tags, &font, &font, QelHelpColours(),
                          "1.0", 1, 1, "n", "p");
  viewer.SetRowWidth(width + 4);
  viewer.SetScreenSize(240, 268);
  viewer.SetSecondTags("touchable;keyboard");
  viewer.ParseText(reinterpret_cast<const char*>(data + 1), size - 1, nullptr);
  for (int32_t r = 0; r < list.GetRowCount(); ++r) {
    const char* row = list.GetItemText(r);
    const std::string s = row;
    Check(s.size() <= QEL_HELP_ROW_MAX);
    Check(ZvUtf8_IsWellFormed(row, s.size()));
    size_t markup = 0;
    ZvFont* f = nullptr;
    const char* shown = viewer.GetDisplayText(row, &markup, &f);
    Check(markup <= s.size());
    (void)shown;
    std::string target;
    QelAppHelpViewer::BuildLinkTarget(row, &target);
    Check(target.size() <= QelAppHelpViewer::kMaxTarget);
  }
  return 0;
}
