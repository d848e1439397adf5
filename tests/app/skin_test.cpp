// Skins: choosing a variant for the screen, the sections and their
// defaults, the grid's cell values and bounds, refused grids, the image
// table, the skin class record, and the two skins the program ships.
#include "app/skin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/zv_catalog.h"
#include "gui/zv_gui_adaptor.h"
#include "tests/app/app_rig_helper.h"

namespace {

// The skins in the source tree, not copies: the last test loads mesh240 and mesh480 straight from
// here, so an edit to a shipped skin.xml is checked against the numbers in that test.
const std::string kShipped = std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/skins";

// Changes the first occurrence of from and leaves s alone when there is none. The fragments passed
// here must therefore match the text of MinimalSkinXml to the letter, or the test goes on with
// unaltered XML.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Loads text as root/<name>/skin.xml into skin; the result of Load.
ZvResult LoadText(AppRig& rig, TonmeshSkin& skin, const std::string& name,
                  const std::string& text) {
  rig.folder.Write("skins/" + name + "/skin.xml", text);
  // Load is given the skin.xml itself, so this one skin is accepted or refused whatever else lies
  // under skins/. Given a folder, as in the last test, it chooses among the variants by screen
  // size.
  return skin.Load(("skins/" + name + "/skin.xml").c_str(), "");
}

TEST(SkinBase, VariantTableChoosesBySizeAndFamily) {
  struct Variant {
    const char* name;
    int32_t w, h;
  };
  struct Case {
    std::vector<Variant> variants;
    // The start of the folder name up to and including the underscore; "" asks for skins whose
    // name has none.
    const char* family;
    const char* want;  // "" for none
  };
  // The screen is 240x320 throughout. An exact size wins over a larger one; b_near misses by 2 in
  // each direction and beats b_small, which misses by 40 and 20; c_wide is off by 80 and 80
  // against 240 and 320 for c_big, so being wider than the screen does not rule it out. The family
  // counts before the size: "d_" does not fall back on plain, and "D_" finds d_other, without
  // regard to case, although plain fits exactly.
  const Case cases[] = {
      {{{"a_480x640", 480, 640}, {"a_240x320", 240, 320}}, "a_", "a_240x320"},
      {{{"b_small", 200, 300}, {"b_near", 238, 318}}, "b_", "b_near"},
      {{{"c_big", 480, 640}, {"c_wide", 320, 240}}, "c_", "c_wide"},
      {{{"plain", 240, 320}, {"d_other", 100, 100}}, "", "plain"},
      {{{"plain", 240, 320}}, "d_", ""},
      {{{"plain", 240, 320}, {"d_other", 100, 100}}, "D_", "d_other"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    AppRig rig(240, 320);
    const std::string root = "skins" + std::to_string(n++);
    for (const Variant& v : c.variants) {
      rig.folder.Write(root + "/" + v.name + "/skin.xml",
                       "<screen size=\"" + std::to_string(v.w) + "," + std::to_string(v.h) +
                           "\"></screen>");
    }
    // The variant folders have to be on disk before this line, because Variants() is read next
    // with no call of ScanSkins in between.
    SkinBase skin(&rig.context, rig.host, root.c_str());
    ASSERT_EQ(skin.Variants().size(), c.variants.size());
    std::string folder, text;
    const ZvResult r = skin.SelectVariant(&folder, &text, c.family);
    if (!*c.want) {
      EXPECT_EQ(r, ZV_ERR_ARG);
      continue;
    }
    ASSERT_EQ(r, ZV_OK);
    EXPECT_EQ(folder, root + "/" + c.want);
    // text receives the contents of the chosen skin.xml, not its path.
    EXPECT_NE(text.find("<screen"), std::string::npos);
    EXPECT_STREQ(skin.GetFolder(), folder.c_str());
  }
}

TEST(SkinBase, ScanSkipsFoldersWithoutScreenAndUpdatesOnRescan) {
  AppRig rig(240, 320);
  // One of these four folders counts as a skin. The others fail for one reason each: no <screen>
  // section, a name that starts with a dot, no skin.xml.
  rig.folder.Write("s/one/skin.xml", "<screen size=\"240,320\"></screen>");
  rig.folder.Write("s/noscreen/skin.xml", "<grid></grid>");
  rig.folder.Write("s/.hidden/skin.xml", "<screen size=\"240,320\"></screen>");
  rig.folder.Write("s/nofile/readme.txt", "x");
  SkinBase skin(&rig.context, rig.host, "s");
  ASSERT_EQ(skin.Variants().size(), 1u);
  EXPECT_EQ(skin.Variants()[0].family, "");
  // Written after the first scan, so it can be listed only through the rescan below. Its size is
  // far from the screen's, which matters to the choice of a variant but not to the listing.
  rig.folder.Write("s/two_x/skin.xml", "<screen size=\"1,2\"></screen>");
  EXPECT_EQ(skin.ScanSkins(1), ZV_OK);
  ASSERT_EQ(skin.Variants().size(), 2u) << "an update keeps the listed and adds the new";
  EXPECT_EQ(skin.Variants()[1].family, "two_");
  EXPECT_EQ(skin.Variants()[1].height, 2);
  // Only the file goes and the folder s/one stays, so the rescan has to look for skin.xml again
  // rather than for the folder.
  std::filesystem::remove(rig.folder / "s/one/skin.xml");
  EXPECT_EQ(skin.ScanSkins(1), ZV_OK);
  ASSERT_EQ(skin.Variants().size(), 1u) << "a skin whose skin.xml went is dropped";
  // Constructing over a missing root reports nothing; the error comes from the scan.
  SkinBase none(&rig.context, rig.host, "nothing-here");
  EXPECT_EQ(none.ScanSkins(1), ZV_ERR_ARG);
}

TEST(TonmeshSkin, DefaultsOfAMinimalSkin) {
  AppRig rig;
  TonmeshSkin skin(&rig.context, rig.host, "skins");
  std::string xml = MinimalSkinXml(240, 268, "<close ti1=\"3\" ti3=\"12\" ti4=\"10\"></close>");
  // Only the general keys are given. The checks below see them spread to values that were not set:
  // fontlist reaches fontviewhelp, focuscol reaches tfocuscol, and specialcol reaches both
  // titletextc and keytextc.
  xml = Replace(xml, "<ui></ui>",
                "<ui fontlist=\"14\" focuscol=\"0x123456\" specialcol=\"0x654321\"></ui>");
  ASSERT_EQ(LoadText(rig, skin, "m", xml), ZV_OK);
  EXPECT_EQ(skin.Help().vx, 50);
  EXPECT_EQ(skin.Help().uc, 0xff0000);
  EXPECT_EQ(skin.GetSetting(24), 0) << "sliderbackground without <gadgets>";
  EXPECT_EQ(skin.GetSetting(3), 0xff0000);
  EXPECT_EQ(skin.GetSetting(2), 1);
  EXPECT_EQ(skin.GetSetting(23), 5);
  EXPECT_EQ(skin.Ui().fontviewhelp, 14);
  EXPECT_EQ(skin.Ui().tfocuscol, 0x123456);
  EXPECT_EQ(skin.Ui().focuswidth, 2);
  EXPECT_EQ(skin.Colours().titletextc, 0x654321);
  EXPECT_EQ(skin.Colours().keytextc, 0x654321);
  EXPECT_EQ(skin.Colours().panbarfillc, 0xff0000);
  EXPECT_EQ(skin.Colours().cfxtextc, 255);
  EXPECT_EQ(skin.Close().ts, 11);
  // The <close> section gives ti1=3, ti3=12 and ti4=10 and leaves out ti2. The 3 and the 10 come
  // back with 1200 added, the 12 as written, and the missing one as -1. ti1 is index 0 of the
  // array.
  EXPECT_EQ(skin.Close().ti[0], 1203);
  EXPECT_EQ(skin.Close().ti[1], -1);
  EXPECT_EQ(skin.Close().ti[2], 12);
  EXPECT_EQ(skin.Close().ti[3], 1210);
  EXPECT_EQ(skin.GlobVol().virtfocyind, -1) << "no <globvol>";
  EXPECT_EQ(skin.GlobVol().increment, 10);
  EXPECT_EQ(skin.List().lbc, 0xffffff);
  EXPECT_EQ(skin.List().leph, 2);
  EXPECT_EQ(skin.Draw().pba, 3);
  EXPECT_EQ(skin.DesignWidth(), 240);
  EXPECT_EQ(skin.GetWidth(), 240);
  EXPECT_EQ(skin.GetHeight(), 268);
  EXPECT_EQ(skin.Catalogue(), nullptr);
  EXPECT_EQ(skin.GlobalVolume().kind, 18);
  EXPECT_EQ(skin.FixedColours()[2], 0x0000ff);

  // With a <gadgets> section its keys count, the slider background's
  // default is no colour, and keys are whole names ("x" is not "ox").
  TonmeshSkin g(&rig.context, rig.host, "skins");
  xml = MinimalSkinXml(240, 268,
                       "<gadgets listtc=\"0x0a0b0c\" showboundary=\"1\"></gadgets>"
                       "<close ox=\"7\" tx=\"9\"></close>");
  ASSERT_EQ(LoadText(rig, g, "g", xml), ZV_OK);
  // The same setting was 0 in the skin without <gadgets>, so the presence of the section alone
  // changes this default. The cast is needed because GetSetting is compared as a signed 32-bit
  // value, which 0xff000000 exceeds.
  EXPECT_EQ(g.GetSetting(24), static_cast<int32_t>(0xff000000u));
  EXPECT_EQ(g.GetSetting(5), 0x0a0b0c);
  EXPECT_EQ(g.GetSetting(7), 0xffffff);
  EXPECT_EQ(g.ShowBoundary(), 1);
  EXPECT_EQ(g.Close().tx, 9);
  EXPECT_EQ(g.Close().ox, 7);
  EXPECT_EQ(g.Close().ty, 0);
}

TEST(TonmeshSkin, CellValuesRangesAndPositions) {
  AppRig rig;
  TonmeshSkin skin(&rig.context, rig.host, "skins");
  // Each entry reads columns, rows, kind, and a range includes both ends: "0-2,1,15" puts kind 15
  // in columns 0 to 2 of row 1. "9-12,0-7,4" lies outside the 5 by 2 grid and is passed over
  // without an error. The separate celladvlist entry "3,0,5" gives the cell at column 3, row 0 the
  // advanced value 5 and leaves its kind at 16.
  ASSERT_EQ(LoadText(rig, skin, "c",
                     MinimalSkinXml(240, 268, "<celladvlist value=\"3,0,5\"></celladvlist>", "",
                                    "0-2,1,15:4,0-1,11:9-12,0-7,4:3,0,16:1,0,16")),
            ZV_OK);
  ASSERT_EQ(skin.Columns(), 5);
  ASSERT_EQ(skin.Rows(), 2);
  // Indexed by row first, while Cell takes the column first.
  const int32_t want[2][5] = {{0, 16, 0, 16, 11}, {15, 15, 15, 0, 11}};
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t c = 0; c < 5; ++c) {
      SCOPED_TRACE(testing::Message() << c << "," << r);
      EXPECT_EQ(skin.Cell(c, r)->kind, want[r][c]);
    }
  }
  EXPECT_EQ(skin.Cell(3, 0)->advanced, 5);
  EXPECT_EQ(skin.KindColumn(11), 4);
  EXPECT_EQ(skin.KindRow(11), 1) << "the last cell of kind 11";
  // In the list "1,0,16" follows "3,0,16", so the later entry wins; the position goes by list
  // order and not by the larger column.
  EXPECT_EQ(skin.KindColumn(16), 1) << "kind 16: the last column";
  EXPECT_EQ(skin.KindRow(16), 0);
  EXPECT_EQ(skin.KindColumn(5), 3) << "advanced value 5 sets the kind-5 position";
  EXPECT_EQ(skin.KindColumn(4), -1) << "cells outside the grid are skipped";
  // Geometry from the column and row pairs.
  const TonmeshGridCell* cell = skin.Cell(2, 1);
  EXPECT_EQ(cell->left, 20);
  EXPECT_EQ(cell->right, 29);
  // Left and right both belong to the cell, so the width is 29 - 20 + 1 = 10.
  EXPECT_EQ(cell->width, 10);
  EXPECT_EQ(cell->top, 10);
  EXPECT_EQ(cell->height, 10);

  // A range whose end lies below its start stops the list; what came
  // before stays.
  std::vector<TonmeshGridCell> cells(10);
  // The third entry runs from 3 down to 1 and ends the reading with an error. Cells are stored row
  // by row, index = row * 5 + column, so index 5 is column 0 of row 1 and index 9 is column 4 of
  // row 1, both filled before the error. The last entry would have put 9 in index 0.
  const std::string value = "0-2,1,15:4,0-1,11:3-1,0,2:0,0,9";
  EXPECT_EQ(TonmeshSkin_ApplyCellValues(value.data(), static_cast<int32_t>(value.size()), 0,
                                        &cells, 5, 2, nullptr, nullptr),
            ZV_ERR_ARG);
  EXPECT_EQ(cells[5].kind, 15);
  EXPECT_EQ(cells[9].kind, 11);
  EXPECT_EQ(cells[3].kind, 0);
  EXPECT_EQ(cells[0].kind, 0) << "nothing after the bad entry";
  // Two numbers give a column and a row but no kind, which is an error and not a default.
  const std::string noComma = "1,1";
  EXPECT_EQ(TonmeshSkin_ApplyCellValues(noComma.data(), 3, 0, &cells, 5, 2, nullptr, nullptr),
            ZV_ERR_ARG);
  // In a skin the bad list refuses the skin; the loaded one stays.
  EXPECT_EQ(LoadText(rig, skin, "bad", MinimalSkinXml(240, 268, "", "", value)), ZV_ERR_ARG);
  EXPECT_EQ(skin.Cell(0, 1)->kind, 15);
  EXPECT_EQ(skin.LoadedPath(), "skins/c/skin.xml");
}

TEST(TonmeshSkin, TracksMagicAndMapAreReadWithinTheirLimits) {
  AppRig rig;
  TonmeshSkin skin(&rig.context, rig.host, "skins");
  // Two tracks are announced but the tracks list describes one, which is allowed: the missing
  // track reads as colour 0, and so does an index below 0.
  const std::string grid =
      "viscellsx=\"4\" cellsy=\"2\" trackcount=\"2\" cellsintrack=\"2\" firsttrackcellx=\"1\" "
      "firsttrackcelly=\"0\" tracks=\"0xff0000,Red\"";
  std::string xml = MinimalSkinXml(240, 268, "", grid, "0,0,15");
  // A box is four numbers and a key character, of which the third number is the width w. Six boxes
  // are given here, keyed * # a b c d, and the one keyed d is dropped.
  xml = Replace(xml, "<celllist value=\"0,0,15\">",
                "<celllist value=\"0,0,15\" magic=\"1,2,3,4,*:5,6,7,8,#:0,0,1,1,a:0,0,1,1,b:0,0,1,"
                "1,c:0,0,1,1,d\">");
  xml = Replace(xml, "<fxeq></fxeq>", "<fxeq map=\"1,2,3,4,5,6,7,8,9:9,8,7,6,5,4,3,2,1\"></fxeq>");
  ASSERT_EQ(LoadText(rig, skin, "t", xml), ZV_OK) << "one track short still loads";
  EXPECT_EQ(skin.GetTrackColour(0), 0xff0000);
  EXPECT_EQ(skin.GetTrackColour(1), 0);
  EXPECT_EQ(skin.GetTrackColour(-1), 0);
  EXPECT_EQ(skin.TracksFlag(), 1);
  ASSERT_EQ(skin.Magic().size(), 5u) << "a sixth box is not read";
  EXPECT_EQ(skin.Magic()[0].key, '*');
  EXPECT_EQ(skin.Magic()[1].w, 7);
  EXPECT_EQ(skin.FxEq().mapCount, 2);
  EXPECT_EQ(skin.FxEq().map[1][0], 9);

  TonmeshSkin four(&rig.context, rig.host, "skins");
  xml = MinimalSkinXml(240, 268, "",
                       "viscellsx=\"4\" cellsy=\"2\" trackcount=\"2\" cellsintrack=\"1\" "
                       "tracks=\"0x10,A,3,4:0x20,B\"");
  ASSERT_EQ(LoadText(rig, four, "f", xml), ZV_OK);
  // 0 here, where both tracks have an entry; 1 in the skin above, whose list is one entry short.
  EXPECT_EQ(four.TracksFlag(), 0);
  EXPECT_EQ(four.Tracks()[0].second, 3);
  EXPECT_EQ(four.Tracks()[0].third, 4);
  // The entry "0x20,B" stops after the name, so its missing number is -1, while "0x10,A,3,4" above
  // supplies both.
  EXPECT_EQ(four.Tracks()[1].second, -1);
  EXPECT_EQ(four.GetTrackColour(1), 0x20);
}

TEST(TonmeshSkin, GridsBeyondTheLimitsAreRefusedAndTheSkinStays) {
  AppRig rig;
  TonmeshSkin skin(&rig.context, rig.host, "skins");
  ASSERT_EQ(LoadText(rig, skin, "good", MinimalSkinXml(240, 268)), ZV_OK);
  std::string pairs21;
  // Builds "0,0:1,1:" and so on up to "20,20", one pair more than the limit of 20.
  for (int i = 0; i < 21; ++i) pairs21 += (i ? ":" : "") + std::to_string(i) + "," + std::to_string(i);
  struct Case {
    const char* what;
    std::string xml;
  };
  const std::string base = MinimalSkinXml(240, 268);
  // Each case breaks a limit. The grid has one column more than viscellsx, so 20 makes 21 columns.
  // Track rows must fit below firsttrackcelly: 1 + 2 tracks needs 3 rows where cellsy gives 2.
  // Track cells must fit right of firsttrackcellx: 1 + 5 needs 6 columns where viscellsx=4 gives
  // 5. The last two cases take out a required section.
  const Case cases[] = {
      {"21 column pairs",
       Replace(base, "0,9:10,19:20,29:30,39:40,49", pairs21)},
      {"21 columns", MinimalSkinXml(240, 268, "", "viscellsx=\"20\" cellsy=\"2\"")},
      {"21 rows", MinimalSkinXml(240, 268, "", "viscellsx=\"4\" cellsy=\"21\"")},
      {"trackcount 21",
       MinimalSkinXml(240, 268, "", "viscellsx=\"4\" cellsy=\"20\" trackcount=\"21\"")},
      {"track rows past cellsy",
       MinimalSkinXml(240, 268, "",
                      "viscellsx=\"4\" cellsy=\"2\" trackcount=\"2\" cellsintrack=\"1\" "
                      "firsttrackcelly=\"1\"")},
      {"track cells past the columns",
       MinimalSkinXml(240, 268, "",
                      "viscellsx=\"4\" cellsy=\"2\" trackcount=\"1\" cellsintrack=\"5\" "
                      "firsttrackcellx=\"1\"")},
      {"negative cells", MinimalSkinXml(240, 268, "", "viscellsx=\"-3\" cellsy=\"2\"")},
      {"no <list>", Replace(base, "<list></list>", "")},
      {"no <screen>", Replace(base, "<screen size=\"240,268\"></screen>", "")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadText(rig, skin, "bad" + std::to_string(n++), c.xml), ZV_ERR_ARG);
    // One skin object goes through all the cases, so these are still the values of "good" after
    // every refusal; anything a refused file left behind would show here.
    EXPECT_EQ(skin.Columns(), 5);
    EXPECT_EQ(skin.Rows(), 2);
    EXPECT_EQ(skin.CurrentFolder(), "skins/good");
    EXPECT_EQ(skin.Layout().trackCount, 1);
  }
}

TEST(TonmeshSkin, ImageTable) {
  // The ids in table order, which is not numeric order. They cover 0 to 45 except 6 and 31, 44 in
  // all, so the last valid index is 43.
  const int32_t want[TonmeshSkin::kImageCount] = {
      28, 45, 0,  1,  35, 25, 36, 2,  3,  4,  5,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
      18, 19, 20, 21, 22, 23, 24, 26, 27, 29, 30, 32, 33, 34, 37, 38, 39, 40, 41, 42, 43, 44};
  for (int32_t i = 0; i < TonmeshSkin::kImageCount; ++i) EXPECT_EQ(TonmeshSkin::ImageIdAt(i), want[i]);
  EXPECT_EQ(TonmeshSkin::ImageIdAt(44), -1);
  EXPECT_EQ(TonmeshSkin::ImageIdAt(-1), -1);
  AppRig rig;
  TonmeshSkin skin(&rig.context, rig.host, "skins");
  ASSERT_EQ(LoadText(rig, skin, "i", MinimalSkinXml(240, 268)), ZV_OK);
  std::string path;
  // FormatImageName takes an id, not a table index: 28 is the id at index 0.
  ASSERT_NE(skin.FormatImageName(28, &path), nullptr);
  EXPECT_EQ(path, "skins/i/screens/tnm_list.png");
  ASSERT_NE(skin.FormatImageName(10, &path), nullptr);
  EXPECT_EQ(path, "skins/i/overlays/mxr_mote_4.png");
  // Two gaps in the table and one id beyond each end; the result is null for these, so callers
  // must check it before using the path.
  for (int32_t id : {6, 31, 46, -1}) EXPECT_EQ(skin.FormatImageName(id, &path), nullptr) << id;
}

TEST(TonmeshSkin, SkinClassRecordPublishesTheSkin) {
  AppRig rig;
  TonmeshSkin a(&rig.context, rig.host, "skins");
  // b is never loaded, which shows that registering does not depend on a loaded skin.
  TonmeshSkin b(&rig.context, rig.host, "skins");
  ASSERT_EQ(LoadText(rig, a, "a", MinimalSkinXml(240, 268)), ZV_OK);
  EXPECT_EQ(rig.adaptor->GetSkin(), nullptr);
  ASSERT_EQ(QelRegisterSkinClass(&rig.qel, &a), ZV_OK);
  EXPECT_EQ(rig.adaptor->GetSkin(), &a);
  EXPECT_STREQ(rig.adaptor->GetSkin()->GetFolder(), "skins/a");
  ASSERT_EQ(QelRegisterSkinClass(&rig.qel, &b), ZV_OK) << "a second replaces the first";
  EXPECT_EQ(rig.adaptor->GetSkin(), &b);
  // The adaptor hands out the address of the registered skin itself, so the class has to be
  // released before that skin is destroyed. The second release below finds nothing registered and
  // must be harmless.
  QelReleaseSkinClass(&rig.qel);
  EXPECT_EQ(rig.adaptor->GetSkin(), nullptr);
  QelReleaseSkinClass(&rig.qel);
  EXPECT_EQ(QelRegisterSkinClass(nullptr, &a), ZV_ERR_ARG);
}

TEST(TonmeshSkin, ShippedSkinsShareOneGridInsideTheirScreens) {
  AppRig rig(240, 268);
  TonmeshSkin small(&rig.context, rig.host, kShipped.c_str());
  ASSERT_EQ(small.Load(kShipped.c_str(), ""), ZV_OK);
  EXPECT_EQ(small.CurrentFolder(), kShipped + "/mesh240");
  TonmeshSkin large(&rig.context, rig.host, kShipped.c_str());
  // Has to come before Load, which chooses the folder by screen size; the rig's own 240x268 screen
  // would lead to mesh240.
  large.ForceScreenSize(480, 536);
  ASSERT_EQ(large.Load(kShipped.c_str(), ""), ZV_OK);
  EXPECT_EQ(large.CurrentFolder(), kShipped + "/mesh480");
  EXPECT_EQ(small.DesignWidth() * 2, large.DesignWidth());
  EXPECT_EQ(small.DesignHeight() * 2, large.DesignHeight());

  for (TonmeshSkin* s : {&small, &large}) {
    SCOPED_TRACE(s->CurrentFolder());
    ASSERT_EQ(s->Columns(), 7);
    // One row of buttons and one row for each of the 12 tracks.
    ASSERT_EQ(s->Rows(), 13);
    EXPECT_EQ(s->Layout().trackCount, 12);
    EXPECT_EQ(s->Layout().cellsInTrack, 4) << "the micro-mix codec reads 12 x 4";
    EXPECT_EQ(s->Tracks().size(), 12u);
    ASSERT_FALSE(s->Magic().empty());
    EXPECT_EQ(s->Magic()[0].key, '*');
    // Play, record, pack, cell actions, equaliser, take, master chain.
    const int32_t buttons[7] = {2, 3, 4, 5, 12, 6, 11};
    for (int32_t c = 0; c < 7; ++c) EXPECT_EQ(s->Cell(c, 0)->kind, buttons[c]);
    for (int32_t r = 1; r < 13; ++r) {
      // Columns 1 to 4, of kind 15, are the four cells counted by cellsInTrack; the other three
      // columns of the row stand outside that count.
      const int32_t track[7] = {14, 15, 15, 15, 15, 17, 13};
      for (int32_t c = 0; c < 7; ++c) EXPECT_EQ(s->Cell(c, r)->kind, track[c]) << c << "," << r;
    }
    // Every cell and the master slider inside the screen, none overlapping.
    std::vector<const TonmeshGridCell*> boxes;
    for (int32_t r = 0; r < s->Rows(); ++r)
      for (int32_t c = 0; c < s->Columns(); ++c) boxes.push_back(s->Cell(c, r));
    // The master slider is not part of the grid, so it is added by hand after the 7 * 13 = 91
    // cells and appears as box 91 in a failure message.
    boxes.push_back(&s->GlobalVolume());
    for (size_t i = 0; i < boxes.size(); ++i) {
      const TonmeshGridCell* a = boxes[i];
      EXPECT_GE(a->left, 0);
      EXPECT_GE(a->top, 0);
      // Strictly less, because right is the last pixel inside the box: on a screen 240 wide it may
      // be 239 at most.
      EXPECT_LT(a->right, s->DesignWidth());
      EXPECT_LT(a->bottom, s->DesignHeight());
      EXPECT_GT(a->width, 0);
      EXPECT_GT(a->height, 0);
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        const TonmeshGridCell* b = boxes[j];
        // With edges that belong to their boxes, two boxes sharing a single row or column of
        // pixels already overlap, hence < and not <=.
        const bool apart = a->right < b->left || b->right < a->left || a->bottom < b->top ||
                           b->bottom < a->top;
        EXPECT_TRUE(apart) << "boxes " << i << " and " << j;
      }
    }
  }
  // The same grid, twice the size.
  for (int32_t r = 0; r < 13; ++r) {
    for (int32_t c = 0; c < 7; ++c) {
      // Left and width double but right does not: left 10 and width 10 end at 19, while left 20
      // and width 20 end at 39, not 38. That is why right is not compared.
      EXPECT_EQ(small.Cell(c, r)->left * 2, large.Cell(c, r)->left);
      EXPECT_EQ(small.Cell(c, r)->width * 2, large.Cell(c, r)->width);
      EXPECT_EQ(small.Cell(c, r)->height * 2, large.Cell(c, r)->height);
    }
  }
  // The engine's grid takes the layout and the cells.
  QelAppTonmeshCore core(&rig.qel);
  // ApplyTo answers 1 for success, unlike Load with its ZV_OK.
  ASSERT_EQ(small.ApplyTo(&core), 1);
  EXPECT_EQ(core.TrackCount(), 12);
  EXPECT_EQ(core.CellsInTrack(), 4);
  // In the skin's own grid these two cells hold kinds 15 and 17; the engine has to know them by
  // the constants named here, so a renumbering on either side fails at this point.
  EXPECT_EQ(core.GetCell(1, 1)->kind, TONMESH_CELL_FILE);
  EXPECT_EQ(core.GetCell(5, 3)->kind, TONMESH_CELL_TRACK_CHAIN);
  EXPECT_EQ(core.GetCell(2, 4)->left, small.Cell(2, 4)->left);
}

}  // namespace
