// tonmesh-fontgen checked from outside: two runs write the same bytes, pngfix
// (libpng-tools) passes every sheet, every metrics file has its 94 records
// inside its sheet with ink in every glyph's rectangle, and the bitmap font
// made from the output measures ASCII text as the platform font of the same
// size and face does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "gui/msmobile/zv_png.h"
#include "gui/zv_rom_font.h"
#include "tests/audio/command_helper.h"
#include "tests/gui/gui_rig_helper.h"

namespace {

const std::string kFontgen = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-fontgen";
const std::string kFonts = "lib/gui/2d/font/fonts";

std::string Quote(const std::string& path) { return "'" + path + "'"; }

std::string Base(int size, const char* face = "verasans") {
  return kFonts + "/" + face + "_" + std::to_string(size);
}

// The coverage summed over a glyph's rectangle of the sheet.
int Ink(const ZvPngImage& sheet, int x, int y, int w, int h) {
  int sum = 0;
  for (int j = y; j < y + h && j < static_cast<int>(sheet.height); ++j) {
    for (int i = x; i < x + w && i < static_cast<int>(sheet.width); ++i)
      sum += sheet.rgba[(static_cast<size_t>(j) * sheet.width + i) * 4 + 3];
  }
  return sum;
}

// Both faces, every size: every glyph (space has no record) shows ink in
// its own rectangle.
TEST(FontgenExternal, RepeatableSheetsThatPngfixPassesWithMetricsInside) {
  ZvTempFolder a;
  ZvTempFolder b;
  ASSERT_EQ(RunCommand(Quote(kFontgen) + " " + Quote(a.path()) + " 2>&1").status, 0);
  ASSERT_EQ(RunCommand(Quote(kFontgen) + " " + Quote(b.path()) + " 2>&1").status, 0);
  for (const char* face : {"verasans", "verasans_bold"}) {
    for (int size = 8; size <= 24; ++size) {
      SCOPED_TRACE(std::string(face) + " " + std::to_string(size));
      for (const char* ext : {".png", ".txt"}) {
        const std::string first = a.Read(Base(size, face) + ext);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first, b.Read(Base(size, face) + ext));
      }
      const CommandRun fix =
          RunCommand("/usr/bin/pngfix " + Quote(a / (Base(size, face) + ".png")) + " 2>&1");
      EXPECT_EQ(fix.status, 0) << fix.out;

      const std::string png = a.Read(Base(size, face) + ".png");
      ZvPngImage sheet;
      ASSERT_EQ(ZvPng_Decode(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &sheet),
                ZV_OK);
      EXPECT_TRUE(sheet.hasAlpha);
      std::istringstream lines(a.Read(Base(size, face) + ".txt"));
      std::string line;
      int records = 0;
      while (std::getline(lines, line)) {
        int code, x, y, w, lh;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%d,%d", &code, &x, &y, &w, &lh), 5) << line;
        EXPECT_EQ(code, 33 + records);
        EXPECT_EQ(lh, size + 3);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_GE(w, 1);
        EXPECT_LE(x + w, sheet.width);
        EXPECT_LE(y + lh, sheet.height);
        EXPECT_GT(Ink(sheet, x, y, w, lh), 0) << "no ink for character " << code;
        ++records;
      }
      EXPECT_EQ(records, 94);
    }
  }
}

TEST(FontgenExternal, BitmapFontMeasuresAsThePlatformFont) {
  GuiRig rig;
  ASSERT_EQ(RunCommand(Quote(kFontgen) + " " + Quote(rig.folder.path())).status, 0);
  for (const bool bold : {false, true}) {
    for (int size : {8, 12, 24}) {
      SCOPED_TRACE(std::to_string(size) + (bold ? " bold" : ""));
      auto* rom = new ZvRomFont;
      rom->bold = bold ? 1 : 0;
      ASSERT_EQ(rom->Init(rig.adaptor, size), 1);
      ZvFont* platform = bold ? rig.adaptor->GetBoldFont(size) : rig.adaptor->GetFont(size);
      ASSERT_NE(platform, nullptr);
      EXPECT_EQ(rom->GetHeight(), platform->GetHeight());
      for (const char* text : {"Tonmesh", "Hg0123456789", "{[(<Wave>)]}"}) {
        EXPECT_EQ(rom->TextWidth(text), platform->TextWidth(text)) << text;
      }
      // Drawn in black on white the two leave ink in the same cell.
      rig.Clear(0xFFFFFF);
      auto gc = rig.Context();
      gc->DrawText(rom, 4, 4, "Hg", 0x000000);
      EXPECT_LT(rig.Count(0xFFFFFF), 240 * 320);
      EXPECT_EQ(rig.Count(0xFFFFFF, 0, 4 + size + 3, 240, 320 - size - 7), 240 * (320 - size - 7));
      platform->Release();
      rom->Release();
    }
  }
}

TEST(FontgenExternal, BadUsageFailsWithOneLine) {
  const CommandRun none = RunCommand(Quote(kFontgen) + " 2>&1");
  EXPECT_NE(none.status, 0);
  EXPECT_EQ(none.out.find('\n'), std::string::npos);
  EXPECT_NE(none.out.find("usage"), std::string::npos);
  const CommandRun blocked = RunCommand(Quote(kFontgen) + " /proc/no/such/place 2>&1");
  EXPECT_NE(blocked.status, 0);
  EXPECT_EQ(blocked.out.find('\n'), std::string::npos);
}

}  // namespace
