// Fuzz target: skin.xml texts from untrusted bytes. Each input is parsed
// into a skin that already holds a good grid:
//   - an accepted skin keeps every list within its bounds: at most 20
//     columns, rows and tracks, track cells inside the grid, a cell array of
//     columns x rows, at most 5 boxes and 15 map entries;
//   - a refused skin leaves the good grid as it was;
//   - the section and key scanners stay inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/skin.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "skin_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

const char kGood[] =
    "<screen size=\"240,268\"></screen><grid viscellsx=\"2\" cellsy=\"2\" trackcount=\"1\" "
    "cellsintrack=\"1\" firsttrackcellx=\"1\" firsttrackcelly=\"1\" tracks=\"1,a\"></grid>"
    "<celllist value=\"1,1,15\"></celllist><cellboundsx value=\"0,9:10,19:20,29\"></cellboundsx>"
    "<cellboundsy value=\"0,9:10,19\"></cellboundsy><volcell></volcell><list></list>"
    "<ksplash></ksplash><vis></vis><draw></draw><fxeq></fxeq><ui></ui>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t length = static_cast<int32_t>(text.size());
  TonmeshSkin skin(nullptr, nullptr, "");
  Check(skin.Parse(kGood, static_cast<int32_t>(sizeof kGood - 1)) == ZV_OK);
  const ZvResult r = skin.Parse(text.data(), length);
  if (r == ZV_OK) {
    const TonmeshGridLayout& l = skin.Layout();
    Check(skin.Columns() >= 1 && skin.Columns() <= AudioGrid::kMaxGridSize);
    Check(skin.Rows() >= 0 && skin.Rows() <= AudioGrid::kMaxGridSize);
    Check(l.trackCount >= 0 && l.trackCount <= AudioGrid::kMaxGridSize);
    Check(l.firstTrackCellX + l.cellsInTrack <= skin.Columns());
    Check(l.firstTrackCellY + l.trackCount <= skin.Rows());
    Check(skin.Tracks().size() <= static_cast<size_t>(AudioGrid::kMaxGridSize));
    Check(skin.Magic().size() <= 5);
    Check(skin.FxEq().mapCount >= 0 && skin.FxEq().mapCount <= TonmeshSkinFxEq::kMaxMap);
    Check(skin.CellLines().size() % 5 == 0);
    for (int32_t row = 0; row < skin.Rows(); ++row)
      for (int32_t c = 0; c < skin.Columns(); ++c) Check(skin.Cell(c, row) != nullptr);
    Check(skin.Cell(skin.Columns(), 0) == nullptr);
    for (int32_t t = -1; t <= 21; ++t) (void)skin.GetTrackColour(t);
  } else {
    Check(skin.Columns() == 3 && skin.Rows() == 2 && skin.Cell(1, 1)->kind == 15);
  }
  // The scanners on their own, over the raw bytes.
  int32_t n = 0;
  for (const char* section : {"grid", "celllist", "help", "screen", "close"}) {
    const char* s = SkinSectionSpan(text.data(), length, section, &n);
    if (!s) continue;
    Check(s >= text.data() && s + n <= text.data() + length);
    int32_t vl = 0;
    const char* v = SkinKeyValue(s, n, "value", &vl);
    if (v) Check(v >= s && v + vl <= s + n);
    int32_t pairs[4 * 2];
    int32_t count = 0;
    SkinBase::GetIntPairs(s, n, "value", pairs, 4, &count);
    Check(count >= 0 && count <= 4);
  }
  return 0;
}
