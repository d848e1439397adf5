// The GUI adaptor: path resolution with and without a skin, resource files,
// the image and font caches with their reference counts and the paint lock,
// and the bitmap font with sheets and metrics written by the test.
#include "gui/zv_gui_adaptor.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/zv_catalog.h"
#include "gui/zv_rom_font.h"
#include "tests/gui/gui_rig_helper.h"

namespace {

// Registers a skin as "skinclass" for the life of the object.
struct SkinRegistration {
  FakeSkin skin;
  ZvNda* nda;
  SkinRegistration(ZvContext* ctx, const char* folder)
      : skin(folder), nda(ctx->AddNda("skinclass", &skin, 1)) {}
  ~SkinRegistration() {
    if (nda) nda->Release();
  }
};

// An adaptor whose platform font never loads, so the bitmap font serves.
class RomOnlyAdaptor : public ZvGuiAdaptor_Msmobile {
 public:
  ZvFont* CreatePlatformFont(int32_t) override { return nullptr; }
  ZvFont* CreatePlatformBoldFont(int32_t) override { return nullptr; }
};

void WritePngFile(GuiRig& rig, const std::string& rel, int32_t w, int32_t h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
  WriteBytes(rig.folder / rel, MakeRgbaPng(w, h, rgba));
}

TEST(ZvGuiAdaptor, ResolvesSkinAndUserPaths) {
  GuiRig rig;
  const std::string root = rig.folder.path() + "/";
  struct Case {
    const char* path;
    int keepPlain;
    std::string skinned;  // with the skin "skins/blue" registered
    std::string bare;     // without a skin
  };
  const Case cases[] = {
      {"<skin>/buttons/ok.png", 0, "skins/blue/buttons/ok.png", "buttons/ok.png"},
      {"<skin>/buttons\\ok.png", 1, "skins/blue/buttons/ok.png", "buttons/ok.png"},
      {"<user>/take1.wav", 0, root + "take1.wav", root + "take1.wav"},
      {"<user>", 0, root, root},
      {"<user>/", 1, root, root},
      {"plain/file.txt", 1, "plain/file.txt", "plain/file.txt"},
      {"plain\\kept.txt", 1, "plain\\kept.txt", "plain\\kept.txt"},
      {"plain/file.txt", 0, "skins/blue/plain/file.txt", "plain/file.txt"},
      {"", 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(std::string(rig.adaptor->ResolvePath(c.path, c.keepPlain).c_str()), c.bare);
  }
  SkinRegistration reg(&rig.context, "skins/blue");
  ASSERT_NE(reg.nda, nullptr);
  EXPECT_EQ(rig.adaptor->GetSkin(), &reg.skin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(std::string(rig.adaptor->ResolvePath(c.path, c.keepPlain).c_str()), c.skinned);
  }
  // A long result is returned whole, never cut at a fixed buffer size.
  std::string longRest(600, 'x');
  EXPECT_EQ(rig.adaptor->ResolvePath(("<skin>/" + longRest).c_str(), 0).ByteLength(),
            static_cast<int32_t>(std::string("skins/blue/").size() + 600));
}

TEST(ZvGuiAdaptor, ResourceFilesTryTheResolvedPathFirst) {
  GuiRig rig;
  SkinRegistration reg(&rig.context, "skins/blue");
  rig.folder.Write("skins/blue/gui.xml", "skinned");
  rig.folder.Write("gui.xml", "plain");
  rig.folder.Write("only.xml", "only plain");
  struct Case {
    const char* path;
    const char* text;  // null: nothing found
  };
  const Case cases[] = {
      {"gui.xml", "skinned"},
      {"<skin>/gui.xml", "skinned"},
      {"only.xml", "only plain"},
      {"missing.xml", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t size = 99;
    uint8_t* data = rig.adaptor->LoadResourceFile(c.path, &size);
    if (!c.text) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0u);
      continue;
    }
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(data), c.text);
    EXPECT_EQ(size, std::strlen(c.text));
    delete[] data;
  }
  rig.folder.Write("skins/blue/texts.asm",
                   "CATALOG_START \"texts\" \"en\"\nCATALOG_STRING 4 \"Four\"\nCATALOG_END\n");
  ZvStringResource* cat = rig.adaptor->LoadStringResource("texts");
  ASSERT_NE(cat, nullptr);
  EXPECT_STREQ(cat->GetString(4), "Four");
  cat->Release();
  EXPECT_EQ(rig.adaptor->LoadStringResource("none"), nullptr);
}

TEST(ZvGuiAdaptor, OnePathIsOneCachedImage) {
  GuiRig rig;
  SkinRegistration reg(&rig.context, "skins/blue");
  WritePngFile(rig, "skins/blue/buttons/ok.png", 4, 3);
  ZvImage* a = rig.adaptor->GetImage("<skin>/buttons/ok.png");
  ZvImage* b = rig.adaptor->GetImage("skins/blue/buttons\\ok.png");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetRefCount(), 2);
  EXPECT_EQ(a->cached, 1);
  ASSERT_NE(rig.adaptor->ImageCache().Head(), nullptr);
  EXPECT_EQ(rig.adaptor->ImageCache().Head()->next, nullptr);
  a->Release();
  EXPECT_NE(rig.adaptor->ImageCache().Head(), nullptr);
  b->Release();
  EXPECT_EQ(rig.adaptor->ImageCache().Head(), nullptr);
  // Loaded anew afterwards; a missing file is no image.
  ZvImage* again = rig.adaptor->GetImage("<skin>/buttons/ok.png");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetRefCount(), 1);
  EXPECT_EQ(rig.adaptor->GetImage("<skin>/buttons/none.png"), nullptr);
  // ReplaceImage swaps a caller's image for another path's.
  WritePngFile(rig, "skins/blue/buttons/cancel.png", 2, 2);
  EXPECT_EQ(rig.adaptor->ReplaceImage("<skin>/buttons/cancel.png", &again, 0), 1);
  EXPECT_EQ(again->GetWidth(), 2);
  EXPECT_EQ(rig.adaptor->ReplaceImage("<skin>/buttons/none.png", &again, 0), 0);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(rig.adaptor->ImageCache().Head(), nullptr);
}

TEST(ZvGuiAdaptor, FinalReleaseWaitsForThePaintLock) {
  GuiRig rig;
  WritePngFile(rig, "a.png", 2, 2);
  ZvImage* img = rig.adaptor->GetImage("a.png");
  ASSERT_NE(img, nullptr);
  img->AddRef();
  std::atomic<int> stage{0};
  std::thread painter([&] {
    rig.host->PaintLock().Lock();
    stage = 1;
    while (stage.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stage = 3;
    rig.host->PaintLock().Unlock();
  });
  while (stage.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  img->Release();  // not the last: does not wait
  EXPECT_EQ(stage.load(), 1);
  stage = 2;
  img->Release();  // the last: waits until the paint has let go
  EXPECT_EQ(stage.load(), 3);
  painter.join();
  EXPECT_EQ(rig.adaptor->ImageCache().Head(), nullptr);
}

TEST(ZvGuiAdaptor, FontsAreCachedByRequestedSize) {
  GuiRig rig;
  ZvFont* a = rig.adaptor->GetFont(12);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->GetClassName(), "ZvFont_Msmobile");
  ZvFont* b = rig.adaptor->GetFontFor(a);
  ZvFont* negative = rig.adaptor->GetFont(-12);
  ZvFont* large = rig.adaptor->GetFont(1012);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetRefCount(), 2);
  ASSERT_NE(negative, nullptr);
  EXPECT_NE(negative, a);
  EXPECT_EQ(negative->GetHeight(), 15);
  EXPECT_EQ(large->GetHeight(), 15);
  EXPECT_EQ(rig.adaptor->GetFont(-12), negative);
  for (ZvFont* f : {a, b, negative, negative, large}) f->Release();
  EXPECT_EQ(rig.adaptor->FontCache().Head(), nullptr);
}

// ---------------------------------------------------------------------------
// Bitmap font

// Writes verasans_N.png (white glyph cells) and .txt with the given records.
void WriteRomFont(GuiRig& rig, int n, const std::string& metrics, int32_t w = 32, int32_t h = 16,
                  const std::string& face = "verasans") {
  std::string base = "lib/gui/2d/font/fonts/" + face + "_" + std::to_string(n);
  WritePngFile(rig, base + ".png", w, h);
  rig.folder.Write(base + ".txt", metrics);
}

// A host whose adaptor only has the bitmap font, over the rig's buffer.
struct RomRig {
  GuiRig rig{40, 20};
  RomOnlyAdaptor* adaptor = new RomOnlyAdaptor;
  ZvHostSurface_Msmobile* host = nullptr;
  RomRig() {
    adaptor->Init(&rig.context, rig.folder.path().c_str(), "/");
    host = static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  }
  ~RomRig() {
    host->Release();
    adaptor->Release();
  }
  std::unique_ptr<ZvGraphicsContext> Context() {
    return std::make_unique<ZvGraphicsContext>(&rig.buffer, host, 0, 0, 40, 20);
  }
};

TEST(ZvRomFont, SizesMapToTheirFiles) {
  RomRig r;
  WriteRomFont(r.rig, 8, "97,0,0,3,9\n");
  WriteRomFont(r.rig, 18, "97,0,0,5,20\n");
  WriteRomFont(r.rig, 12, "97,0,0,4,14\n");
  struct Case {
    int32_t size;
    int32_t pixels;
    int32_t height;
  };
  for (const Case& c : {Case{30, 18, 20}, Case{5, 8, 9}, Case{12, 12, 14}, Case{-1030, 18, 20}}) {
    SCOPED_TRACE(c.size);
    ZvFont* f = r.adaptor->GetFont(c.size);
    ASSERT_NE(f, nullptr);
    auto* rom = static_cast<ZvRomFont*>(f);
    EXPECT_STREQ(rom->GetClassName(), "ZvRomFont");
    EXPECT_EQ(rom->GetPixelSize(), c.pixels);
    EXPECT_EQ(std::string(rom->GetSheetPath()),
              "lib/gui/2d/font/fonts/verasans_" + std::to_string(c.pixels) + ".png");
    EXPECT_EQ(f->GetHeight(), c.height);
    EXPECT_EQ(f->GetSize(), c.size);
    f->Release();
  }
  // No files for that size, or a line height below 1: no font at all.
  EXPECT_EQ(r.adaptor->GetFont(20), nullptr);
  WriteRomFont(r.rig, 21, "97,0,0,4,0\n");
  EXPECT_EQ(r.adaptor->GetFont(21), nullptr);
}

// The bold face has files of its own and a cache entry apart from the normal
// face of the same size.
TEST(ZvRomFont, TheBoldFaceHasItsOwnFilesAndCacheEntry) {
  RomRig r;
  WriteRomFont(r.rig, 12, "97,0,0,4,14\n");
  WriteRomFont(r.rig, 12, "97,0,0,6,14\n", 32, 16, "verasans_bold");
  ZvFont* normal = r.adaptor->GetFont(12);
  ZvFont* bold = r.adaptor->GetBoldFont(12);
  ASSERT_NE(normal, nullptr);
  ASSERT_NE(bold, nullptr);
  EXPECT_NE(normal, bold);
  EXPECT_EQ(std::string(static_cast<ZvRomFont*>(bold)->GetSheetPath()),
            "lib/gui/2d/font/fonts/verasans_bold_12.png");
  EXPECT_EQ(bold->TextWidth("aa"), 12);
  EXPECT_EQ(normal->TextWidth("aa"), 8);
  ZvFont* again = r.adaptor->GetFontFor(bold);
  EXPECT_EQ(again, bold);
  again->Release();
  bold->Release();
  normal->Release();
}

TEST(ZvRomFont, SpaceAdvancesBetweenGlyphs) {
  RomRig r;
  // 'a' 5 wide, 'b' 7, 'i' 2: the space takes the smallest width.
  WriteRomFont(r.rig, 10, "97,0,0,5,6\n98,6,0,7,6\n105,14,0,2,6\n");
  ZvFont* f = r.adaptor->GetFont(10);
  ASSERT_NE(f, nullptr);
  auto* rom = static_cast<ZvRomFont*>(f);
  EXPECT_EQ(rom->GetSpaceWidth(), 2);
  EXPECT_EQ(f->TextWidth("a b"), 5 + 2 + 7);
  EXPECT_EQ(f->TextWidthN("a b", 2), 7);
  // A multi-byte character and an unknown one take no room.
  EXPECT_EQ(f->TextWidth("a\xC3\xA9z\x7F"
                         "b"),
            12);
  EXPECT_EQ(f->CharsThatFit("a b", 6), 1);
  EXPECT_EQ(f->CharsThatFit("a b", 7), 2);
  EXPECT_EQ(f->CharsThatFit("a b", 14), 3);

  auto gc = r.Context();
  EXPECT_EQ(gc->GetHost(), r.host);
  EXPECT_EQ(f->DrawText(gc.get(), &r.rig.buffer, 1, 2, "a b", 99, 0xFF0000), 14);
  // Tinted red: 'a' over columns 1-5, nothing under the space, 'b' over 8-14.
  EXPECT_EQ(r.rig.Count(0xFF0000, 1, 2, 5, 6), 30);
  EXPECT_EQ(r.rig.Count(0xFF0000, 6, 2, 2, 6), 0);
  EXPECT_EQ(r.rig.Count(0xFF0000, 8, 2, 7, 6), 42);
  EXPECT_EQ(r.rig.Count(0xFF0000), 72);
  f->Release();
}

TEST(ZvRomFont, MetricsAreReadUntilTheFirstBadRecord) {
  ZvRomFont font;
  font.ZvBase::Init();
  struct Case {
    const char* name;
    std::string text;
    int32_t height;
    int32_t widthOfB;
  };
  const Case cases[] = {
      {"well formed", "97,0,0,5,6\n98,6,0,7,6\n", 6, 7},
      {"first line sets the height", "97,0,0,5,6\n98,6,0,7,9\n", 6, 7},
      {"code out of range ends", "97,0,0,5,6\n200,1,1,1,1\n98,6,0,7,6\n", 6, 0},
      {"missing field ends", "97,0,0,5,6\n98,6,0,7\n", 6, 0},
      {"no newline at the end", "98,6,0,7,6", 6, 7},
      {"carriage returns", "98,6,0,7,6\r\n", 6, 7},
      {"overlong number", "98,6,0,1234567890,6\n", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    font.ParseMetrics(c.text.data(), static_cast<uint32_t>(c.text.size()));
    EXPECT_EQ(font.GetHeight(), c.height);
    EXPECT_EQ(font.GlyphWidth('b'), c.widthOfB);
  }
}

TEST(ZvRomFont, GlyphsPointingOutsideTheSheetDrawOnlyTheirInside) {
  RomRig r;
  // 'a' lies half off the sheet's right edge, 'b' wholly below it.
  WriteRomFont(r.rig, 9, "97,28,0,8,6\n98,0,40,5,6\n", 32, 16);
  ZvFont* f = r.adaptor->GetFont(9);
  ASSERT_NE(f, nullptr);
  auto gc = r.Context();
  EXPECT_EQ(f->DrawText(gc.get(), &r.rig.buffer, 0, 0, "ab", 2, 0xFFFFFF), 13);
  EXPECT_EQ(r.rig.Count(0xFFFFFF), 4 * 6);
  EXPECT_EQ(r.rig.Count(0xFFFFFF, 0, 0, 4, 6), 24);
  f->Release();
}

}  // namespace
