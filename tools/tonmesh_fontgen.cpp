// tonmesh-fontgen OUTDIR: renders DejaVu Sans and DejaVu Sans Bold into the
// bitmap font sheets the program's bitmap font draws from, for pixel sizes 8
// to 24:
//   OUTDIR/lib/gui/2d/font/fonts/verasans_N.png  white glyphs, alpha = coverage
//   OUTDIR/lib/gui/2d/font/fonts/verasans_N.txt  "code,x,y,width,line height"
//                                                for codes 33-126
//   OUTDIR/lib/gui/2d/font/fonts/verasans_bold_N.{png,txt}  the bold face
// A glyph's cell is its whole-pixel advance wide and the line high, with the
// same placement as the platform font of that size, so both fonts measure
// text alike; ink that would fall beside the cell is moved into it as far as
// the glyph's width allows, so every glyph shows. The output depends only on
// the faces: two runs write the same bytes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/zv_file.h"
#include "gui/msmobile/zv_font_msmobile.h"
#include "gui/msmobile/zv_png.h"
#include "mixer/mix_document.h"
#include "tools/tool_command_line.h"

namespace {

constexpr int kFirstSize = 8;
constexpr int kLastSize = 24;
constexpr int kFirstCode = 33;
constexpr int kLastCode = 126;
constexpr int kSheetWidth = 256;
constexpr int kGap = 1;  // between cells, so a stretched blit never samples a neighbour

struct Cell {
  int code;
  int x;
  int y;
  int width;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "tonmesh-fontgen: %s\n", message.c_str());
  return 1;
}

bool WriteAtomic(const std::string& path, const void* data, size_t size) {
  return TonmeshMix_WriteFileAtomic(path.c_str(), data, size) == ZV_OK;
}

struct Face {
  const char* name;  // the files' stem
  bool bold;
  const char* (*path)();
};
const Face kFaces[] = {{"verasans", false, ZvFont_Msmobile::FacePath},
                       {"verasans_bold", true, ZvFont_Msmobile::BoldFacePath}};

// The shift that brings [left, left + width) inside [0, cell), as far as the
// width allows.
int FitShift(int left, int width, int cell) {
  if (left + width > cell) return std::max(cell - width, 0) - left;
  return left < 0 ? -left : 0;
}

// Renders one size of a face into its sheet and metrics; an error text on
// failure.
std::string RenderSize(const Face& face, int size, const std::string& folder) {
  ZvFont_Msmobile font;
  font.bold = face.bold ? 1 : 0;
  if (!font.Init(nullptr, size)) return std::string("cannot load ") + face.path();
  const int lineHeight = font.GetHeight();
  const int ascent = font.GetAscent();

  std::vector<ZvFont_Msmobile::Glyph> glyphs(kLastCode - kFirstCode + 1);
  std::vector<Cell> cells;
  int x = 0;
  int y = 0;
  for (int code = kFirstCode; code <= kLastCode; ++code) {
    ZvFont_Msmobile::Glyph& g = glyphs[code - kFirstCode];
    if (!font.RenderGlyph(static_cast<uint32_t>(code), &g)) {
      return "cannot render character " + std::to_string(code);
    }
    const int width = g.advance > 0 ? g.advance : 1;
    if (x + width > kSheetWidth) {
      x = 0;
      y += lineHeight + kGap;
    }
    cells.push_back(Cell{code, x, y, width});
    x += width + kGap;
  }
  const int sheetHeight = y + lineHeight;

  std::vector<uint8_t> rgba(static_cast<size_t>(kSheetWidth) * sheetHeight * 4, 0);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
  std::string metrics;
  for (const Cell& c : cells) {
    const ZvFont_Msmobile::Glyph& g = glyphs[c.code - kFirstCode];
    // The bitmap font draws the cell only: ink is moved into it, and what
    // is still outside is cut.
    const int dx = FitShift(g.left, g.width, c.width);
    const int dy = FitShift(ascent - g.top, g.height, lineHeight);
    for (int r = 0; r < g.height; ++r) {
      const int py = ascent - g.top + r + dy;
      if (py < 0 || py >= lineHeight) continue;
      for (int col = 0; col < g.width; ++col) {
        const int px = g.left + col + dx;
        if (px < 0 || px >= c.width) continue;
        const size_t at = (static_cast<size_t>(c.y + py) * kSheetWidth + c.x + px) * 4 + 3;
        rgba[at] = g.coverage[static_cast<size_t>(r) * g.width + col];
      }
    }
    char line[64];
    std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d\n", c.code, c.x, c.y, c.width, lineHeight);
    metrics += line;
  }

  std::vector<uint8_t> png;
  if (ZvPng_Encode(rgba.data(), kSheetWidth, sheetHeight, 4, &png) != ZV_OK) {
    return "cannot encode the sheet of size " + std::to_string(size);
  }
  const std::string base = folder + "/" + face.name + "_" + std::to_string(size);
  if (!WriteAtomic(base + ".png", png.data(), png.size())) return "cannot write " + base + ".png";
  if (!WriteAtomic(base + ".txt", metrics.data(), metrics.size())) {
    return "cannot write " + base + ".txt";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: tonmesh-fontgen OUTDIR (the font sheets below OUTDIR are replaced when they are "
      "there)\n";
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, usage);
  if (checked >= 0) return checked;
  if (argc != 2 || !argv[1][0]) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/lib/gui/2d/font/fonts";
  if (ZvFile_MakeDirectory(folder.c_str(), 1) != 0) return Fail("cannot create " + folder);
  for (const Face& face : kFaces) {
    for (int size = kFirstSize; size <= kLastSize; ++size) {
      std::string error = RenderSize(face, size, folder);
      if (!error.empty()) return Fail(error);
    }
  }
  return 0;
}
