// pak.xml as the pack screens show it, the permission rules with their
// messages, the pack screen's key and tempo rows, randomising cells, and the
// content list of a cell.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/packs.h"
#include "app/tonmesh_app.h"
#include "app/tonmesh_app_adaptor.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "tests/app/app_menus_rig_helper.h"
#include "tests/common/peak_memory.h"
#include "tests/common/test_zip.h"
#include "tests/foundation/zv_temp_folder.h"


namespace {

TonmeshPakRecord Read(const std::string& attrs,
                      const std::function<const char*(int32_t)>& catalogue = nullptr) {
  const std::string text = "<?xml version=\"1.0\"?>\n<pak " + attrs + "> </pak>\n";
  TonmeshPakRecord r;
  r.folder = "t";
  r.displayName = "t";
  TonmeshPak_Read(text.data(), text.size(), &r, catalogue);
  return r;
}

}  // namespace

TEST(TonmeshPakScreens, PakXmlAsTheListsShowIt) {
  EXPECT_EQ(Read("tempo=\"8\"").tempo, 131);
  EXPECT_EQ(Read("tempo=\"90\"").tempo, 90);
  EXPECT_EQ(Read("root=\"f#\"").root, "F#");
  EXPECT_EQ(Read("root=\"h\"").root, "C");
  EXPECT_EQ(Read("hidden=\"1\"").hidden, 1);
  // Without a display name: "NAME (TEMPO, ROOT SCALE)".
  EXPECT_EQ(TonmeshPak_ListRowText(Read("tempo=\"120\" root=\"D\" scale=\"major\"")),
            "t (120, D major)");
  // A display name (here a catalogue id) is the row alone.
  std::map<int32_t, std::string> texts = {{5, "Morning Mesh"}, {99, "corvastrelle7"}};
  for (int32_t i = 100; i <= 128; ++i) texts[i] = "file" + std::to_string(i) + ".wav";
  texts[110] = "Unknown";
  const auto catalogue = [&texts](int32_t id) -> const char* {
    auto it = texts.find(id);
    return it == texts.end() ? "" : it->second.c_str();
  };
  const TonmeshPakRecord named = Read("displayname=\"5\" tempo=\"100\"", catalogue);
  EXPECT_EQ(named.displayNameGiven, 1);
  EXPECT_EQ(TonmeshPak_ListRowText(named), "Morning Mesh");
  EXPECT_EQ(named.makerPack, 1);
  EXPECT_EQ(named.makerNumber, 7);
  ASSERT_EQ(named.makerTexts.size(), 29u);
  EXPECT_EQ(named.makerTexts[0], "file100.wav");
  EXPECT_EQ(named.makerTexts[10], "");
  EXPECT_EQ(named.makerTexts[28], "file128.wav");
}

// A pack's files larger than their kind can be are refused before they are
// read or inflated, each named in one line (a zipped one with its
// archive): a pak.xml of 3 GiB leaves its folder out of the list; a
// catalogue of 3 GiB in a folder, or one of 300 MiB of zeros in a pack zip
// of a megabyte, leaves the pack without its texts. Nothing of them is
// held in memory.
TEST(TonmeshPakScreens, APacksFilesLargerThanTheirKindAreNamedAndNotRead) {
  ZvTempFolder root(true);
  const std::string paks = std::string(TONMESH_PAKS_FOLDER) + "/";
  auto sparse = [&](const std::string& rel) {
    root.Write(rel, "");
    return ::truncate((root / rel).c_str(), 3LL << 30) == 0;
  };
  auto pak = [](const std::string& folder) {
    return "<pak messagespath=\"corvastrelle/tonmesh/paks/" + folder + "/messages/" + folder +
           "\" displayname=\"99\"/>";
  };
  ASSERT_TRUE(sparse(paks + "big/pak.xml"));
  root.Write(paks + "talky/pak.xml", pak("talky"));
  ASSERT_TRUE(sparse(paks + "talky/messages/talky.asm"));
  ASSERT_TRUE(WriteZipOfZeros(root / (paks + "zipped.zip"),
                              {{paks + "zipped/messages/zipped.asm", 300u << 20}},
                              {{paks + "zipped/pak.xml", pak("zipped")}}));
  const std::string rest = "; it is not read and left as it is.\n";
  // Without its catalogue a pack's display name is the number it gives.
  struct Case {
    const char* folder;
    std::string read;  // the result and the display name
    std::string said;
  } cases[] = {
      {"big", std::to_string(ZV_ERR_ARG) + " big",
       "Tonmesh: " + (root / (paks + "big/pak.xml")) + " is larger than 64 KiB" + rest},
      {"talky", "0 99",
       "Tonmesh: " + (root / (paks + "talky/messages/talky.asm")) + " is larger than 1 MiB" + rest},
      {"zipped", "0 99",
       "Tonmesh: " + paks + "zipped/messages/zipped.asm in the archive " +
           (root / (paks + "zipped.zip")) + " is larger than 1 MiB" + rest},
  };
  ZvContext context;
  ASSERT_EQ(Tonmesh_MountZipsInFolder(&context.fileSystem, root / TONMESH_PAKS_FOLDER), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    testing::internal::CaptureStderr();
    std::string result;
    const long grownKb = PeakMemory_GrowthKb(
        [&] {
          TonmeshPackList packs;
          TonmeshPakRecord r;
          r.folder = r.displayName = c.folder;
          const ZvResult read =
              packs.ReadPakXml(&context, (paks + c.folder).c_str(), &r);
          return std::to_string(read) + " " + r.displayName;
        },
        &result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(result, c.read);
    EXPECT_GE(grownKb, 0);
    EXPECT_LT(grownKb, 64 * 1024) << "a file was held whole";
  }
}

// Cells of the grid with content.
int32_t FilledCells(QelAppTonmeshCoreScreens* core) {
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  int32_t n = 0;
  for (int32_t r = 0; r < l->rows; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* cell = core->Engine().GetCell(c, r);
      if (cell && cell->kind == TONMESH_KIND_FILE && !cell->content.text.empty()) ++n;
    }
  }
  return n;
}

// Every shipped pack chosen from the pack list starts a mix that has
// something to play: its opening mix.
TEST(TonmeshPakScreens, EveryShippedPackStartsAFilledMix) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  core->ShowPackList();
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  const int32_t rows = list->GetRowCount();
  EXPECT_GE(rows, 7);
  for (int32_t r = 0; r < rows; ++r) {
    core->ShowPackList();
    list = core->CurrentList();
    const std::string name = list->GetItemText(r);
    SCOPED_TRACE(name);
    list->SelectIndex(r, 0);
    EXPECT_EQ(core->OnPackChosen(), 1);
    EXPECT_GE(FilledCells(core), 3);
  }
}

// A pack that becomes current shows its splash picture (the default pack
// ships one) over the mixer until a key, a tap or three seconds from when
// it is first shown; the key
// and the tap do nothing else. The start shows none, and a pack without a
// picture shows none.
TEST(TonmeshPakScreens, APackThatBecomesCurrentShowsItsSplashUntilAKeyATapOrItsTime) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  EXPECT_EQ(core->packSplashShown_.load(), 0) << "the start has its own splash";
  auto choose = [&](const char* folder) {
    const TonmeshPakRecord* r = core->Packs().FindFolder(folder);
    ASSERT_NE(r, nullptr) << folder;
    core->ShowPackList();
    ListList* list = core->CurrentList();
    ASSERT_NE(list, nullptr);
    const int32_t row = list->FindRow(TonmeshPak_ListRowText(*r).c_str(), 0);
    ASSERT_GE(row, 0) << folder;
    list->SelectIndex(row, 0);
    EXPECT_EQ(core->OnPackChosen(), 1);
    ASSERT_EQ(core->Packs().Current()->folder, folder);
  };
  const std::string splashPack = "ZV_GenMix1_DMaj";
  ZvStat st;
  ASSERT_EQ(s.h.rig.context.fileSystem.Stat(
                (core->Packs().FindFolder(splashPack.c_str())->folderPath + "/splash.png").c_str(), &st),
            0)
      << "the default pack ships its splash picture";
  choose("genmix1");
  EXPECT_EQ(core->packSplashShown_.load(), 0) << "genmix1 has no splash picture";
  struct Case {
    const char* ends;
    std::function<void()> act;
  } cases[] = {
      {"a key", [&] { s.h.Key('2'); }},
      {"a tap", [&] { s.h.Tap(20, 300); }},
      {"its time", [&] { s.h.Advance(3100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ends);
    choose("genmix1");
    choose(splashPack.c_str());
    ASSERT_EQ(core->packSplashShown_.load(), 1);
    core->ReturnFromList();
    s.h.Deliver();
    // The picture covers the screen: its dark top-left corner, where the
    // mixer shows its own background.
    s.h.Paint();
    const uint32_t corner = s.h.rig.Pixel(2, 2);
    EXPECT_LT((corner >> 16) & 0xFF, 0x40) << std::hex << corner;
    EXPECT_LT(corner & 0xFF, 0x60) << std::hex << corner;
    const int32_t row = core->selRow_.load();
    const int32_t column = core->selColumn_.load();
    const int32_t screen = core->screen_.load();
    c.act();
    EXPECT_EQ(core->packSplashShown_.load(), 0);
    EXPECT_EQ(core->selRow_.load(), row) << "the key or tap went on to the grid";
    EXPECT_EQ(core->selColumn_.load(), column);
    EXPECT_EQ(core->screen_.load(), screen);
    s.h.Paint();
    EXPECT_NE(s.h.rig.Pixel(2, 2), corner) << "the mixer shows again";
  }
  // Its three seconds count from when it is first shown: a pack that took
  // longer than that to open still shows its picture, also when the
  // window painted meanwhile with the list still over it.
  choose("genmix1");
  choose(splashPack.c_str());
  s.h.Paint();
  s.h.Advance(5000);
  EXPECT_EQ(core->packSplashShown_.load(), 1) << "the splash ended under the list";
  core->ReturnFromList();
  s.h.Deliver();
  s.h.Advance(5000);
  EXPECT_EQ(core->packSplashShown_.load(), 1) << "the splash ended before it was shown";
  s.h.Paint();
  s.h.Advance(2900);
  EXPECT_EQ(core->packSplashShown_.load(), 1);
  s.h.Advance(200);
  EXPECT_EQ(core->packSplashShown_.load(), 0);
  // The same pack again (a mix of it opened) shows nothing new.
  core->NewMixWithPack();
  EXPECT_EQ(core->packSplashShown_.load(), 0);
}

// The demo mix is listed with the shipped mixes and opens whole.
TEST(TonmeshPakScreens, TheDemoMixIsInTheMixList) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  core->ShowMixList();
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  const int32_t row = list->FindRow("Demo.tonmesh", 0);
  ASSERT_GE(row, 0);
  list->SelectIndex(row, 0);
  EXPECT_EQ(core->OnMixListRow(), 1);
  EXPECT_GE(FilledCells(core), 6);
}

// The pack list is in the order of the names it shows, not of the folders;
// a chosen row makes its own pack current.
TEST(TonmeshPakScreens, ThePackListIsSortedByDisplayName) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  s.h.rig.folder.Write("corvastrelle/tonmesh/paks/aaa/pak.xml", "<pak displayname=\"zebra\"> </pak>");
  s.h.rig.folder.Write("corvastrelle/tonmesh/paks/zzz/pak.xml", "<pak displayname=\"Apple\"> </pak>");
  core->Packs().ScanPacks(&s.h.rig.context, 1);
  core->ShowPackList();
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  std::vector<std::string> rows;
  for (int32_t r = 0; r < list->GetRowCount(); ++r) rows.push_back(list->GetItemText(r));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows.front(), "Apple");
  EXPECT_EQ(rows.back(), "zebra");
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
    return ZvFile_CompareNoCase(a.c_str(), b.c_str()) < 0;
  }));
  list->SelectIndex(0, 0);
  EXPECT_EQ(core->OnPackChosen(), 1);
  ASSERT_NE(core->Packs().Current(), nullptr);
  EXPECT_EQ(core->Packs().Current()->folder, "zzz");
}

TEST(TonmeshPakScreens, HiddenPacksAreNotListedAndAChosenPackStartsAMix) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  s.h.rig.folder.Write("corvastrelle/tonmesh/paks/zz_hidden/pak.xml", "<pak hidden=\"1\"> </pak>");
  s.h.rig.folder.Write("corvastrelle/tonmesh/paks/zz_t/pak.xml",
                       "<pak tempo=\"100\" root=\"e\" scale=\"minor\"> </pak>");
  core->Packs().ScanPacks(&s.h.rig.context, 1);
  core->ShowPackList();
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  int32_t row = -1;
  for (int32_t r = 0; r < list->GetRowCount(); ++r) {
    const std::string t = list->GetItemText(r);
    EXPECT_EQ(t.find("zz_hidden"), std::string::npos);
    if (t == "zz_t (100, E minor)") row = r;
  }
  ASSERT_GE(row, 0);
  list->SelectIndex(row, 0);
  EXPECT_EQ(core->OnPackChosen(), 1);
  ASSERT_NE(core->Packs().Current(), nullptr);
  EXPECT_EQ(core->Packs().Current()->folder, "zz_t");
  EXPECT_EQ(core->Engine().tempo.tempo, 100);
  EXPECT_EQ(core->Glue().rootKey, "E");
}

TEST(TonmeshPakScreens, PermissionRulesAndTheirMessages) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const std::map<std::string, std::string> packs = {
      {"A", ""},
      {"AB", "sts=\"0\" tempo=\"100\""},
      {"nouse", "suiok=\"0\""},
      {"norec", "srm=\"0\""},
      {"nosave", "srs=\"0\""},
      {"ownkey", "sps=\"0\" root=\"F\""},
      {"owntempo", "sts=\"0\" tempo=\"97\""},
  };
  for (const auto& p : packs)
    s.h.rig.folder.Write("corvastrelle/tonmesh/paks/" + p.first + "/pak.xml",
                         "<pak " + p.second + "> </pak>");
  core->Packs().ScanPacks(&s.h.rig.context, 0);
  ASSERT_EQ(core->SelectPack("A"), ZV_OK);
  core->Glue().rootKey = "C";
  auto path = [](const std::string& pack) {
    return "corvastrelle/tonmesh/paks/" + pack + "/x.wav";
  };
  struct Case {
    std::string path;
    int32_t recording;
    int32_t tempo;
    int32_t message;  // 0 allowed
  };
  const Case cases[] = {
      {"[RANDOM]", 0, 120, 0},
      {"nofolder.wav", 0, 120, 0},
      {path("A"), 0, 120, 0},
      {path("nouse"), 0, 120, 166},
      {path("norec"), 1, 120, 169},
      {path("norec"), 0, 120, 0},
      {path("ownkey"), 0, 120, 162},
      {path("owntempo"), 0, 120, 164},
      {path("owntempo"), 0, 97, 0},
      // "A" is the current pack; "AB" is another pack and refuses.
      {path("AB"), 0, 120, 164},
      {"paks/AB/x.wav", 0, 120, 164},
      {path("unlisted"), 0, 120, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " rec " + std::to_string(c.recording));
    TonmeshPackCheckState st = core->PackCheckState();
    st.recording = c.recording;
    st.mixTempo = c.tempo;
    int32_t notSavable = 0;
    EXPECT_EQ(TonmeshPak_CheckContent(core->Packs(), st, c.path.c_str(), &notSavable), c.message);
    // The screens' check: a message with show 1, none with show 0.
    if (c.recording || c.tempo != core->Engine().tempo.tempo) continue;
    s.ui.boxes.clear();
    EXPECT_EQ(core->CheckContentAllowed(c.path.c_str(), 0), c.message ? ZV_ERR_ARG : ZV_OK);
    EXPECT_TRUE(s.ui.boxes.empty());
    EXPECT_EQ(core->CheckContentAllowed(c.path.c_str(), 1), c.message ? ZV_ERR_ARG : ZV_OK);
    if (c.message) {
      ASSERT_EQ(s.ui.boxes.size(), 1u);
      EXPECT_EQ(s.ui.boxes[0], std::string(core->GetText(25)) + "|" + core->GetText(c.message));
    } else {
      EXPECT_TRUE(s.ui.boxes.empty());
    }
  }
  // Content off refuses other packs with 165.
  TonmeshPackCheckState off = core->PackCheckState();
  off.contentEnabled = 0;
  EXPECT_EQ(TonmeshPak_CheckContent(core->Packs(), off, path("norec").c_str(), nullptr), 165);
  // A recording of a pack that may not be kept is marked.
  TonmeshPackCheckState rec = core->PackCheckState();
  rec.recording = 1;
  int32_t notSavable = 0;
  EXPECT_EQ(TonmeshPak_CheckContent(core->Packs(), rec, path("nosave").c_str(), &notSavable), 0);
  EXPECT_EQ(notSavable, 1);
  // Recording and saving look at every cell's pack.
  struct Cells {
    std::vector<std::string> texts;
    int32_t recordingEnabled, savingEnabled;
    int32_t recordMessage, saveMessage;
  };
  const Cells cells[] = {
      {{path("A"), path("nosave")}, 1, 1, 0, 171},
      {{path("norec")}, 1, 1, 169, 0},
      {{path("A")}, 0, 1, 168, 0},
      {{path("A")}, 1, 0, 0, 170},
      {{"", "[NONE]", path("unlisted")}, 1, 1, 0, 0},
  };
  for (const Cells& c : cells) {
    TonmeshPackCheckState st = core->PackCheckState();
    st.recordingEnabled = c.recordingEnabled;
    st.savingEnabled = c.savingEnabled;
    EXPECT_EQ(TonmeshPak_CheckCells(core->Packs(), st, c.texts, 0), c.recordMessage);
    EXPECT_EQ(TonmeshPak_CheckCells(core->Packs(), st, c.texts, 1), c.saveMessage);
  }
  // Through the packs interface the engine half asks.
  core->recordingEnabled_ = 0;
  s.ui.boxes.clear();
  EXPECT_EQ(core->Packs().CheckRecordingAllowed(1), ZV_ERR_ARG);
  EXPECT_EQ(s.ui.boxes.size(), 1u);
  EXPECT_EQ(core->Packs().CheckRecordingAllowed(0), ZV_ERR_ARG);
  EXPECT_EQ(s.ui.boxes.size(), 1u);
  core->recordingEnabled_ = 1;
  EXPECT_EQ(core->Packs().CheckSavingAllowed(0), ZV_OK);
}

TEST(TonmeshPakScreens, TempoAndKeyRowsStep) {
  struct Case {
    int32_t tempo, step, expected;
  };
  const Case cases[] = {{249, 5, 250}, {36, -5, 35}, {120, 1, 121}, {250, 1, 250}, {35, -1, 35},
                        {10, 0, 35}};
  for (const Case& c : cases) EXPECT_EQ(TonmeshPak_StepTempo(c.tempo, c.step), c.expected);
  EXPECT_EQ(TonmeshPak_StepRoot("C", 1), "C#");
  EXPECT_EQ(TonmeshPak_StepRoot("B", 1), "C");
  EXPECT_EQ(TonmeshPak_StepRoot("C", -1), "B");
  EXPECT_EQ(TonmeshPak_StepRoot("Bb", 1), "B");
  EXPECT_EQ(TonmeshPak_StepRoot("d", 12), "D");
}

TEST(TonmeshPakScreens, PackScreenRowsApplyTheirSettings) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  ASSERT_EQ(core->ShowPackScreen(), ZV_OK);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_PACK);
  EXPECT_STREQ(list->GetItemText(0), core->GetText(175));
  const std::string root = core->Glue().rootKey;
  const int32_t tempo = core->Engine().tempo.tempo;
  // The key row steps the note; the tempo row by 1; nothing changes until
  // applied.
  list->SelectIndex(1, 0);
  EXPECT_EQ(core->OnPackScreenRow(1), 0);
  EXPECT_EQ(std::string(list->GetItemText(1)),
            "<Key: " + TonmeshPak_StepRoot(root, 1) + ">");
  list->SelectIndex(2, 0);
  EXPECT_EQ(core->OnPackScreenRow(-1), 0);
  EXPECT_EQ(core->Glue().rootKey, root);
  EXPECT_EQ(core->Engine().tempo.tempo, tempo);
  list->SelectIndex(0, 0);
  EXPECT_EQ(core->OnPackScreenRow(0), 0);
  EXPECT_EQ(core->Glue().rootKey, TonmeshPak_StepRoot(root, 1));
  EXPECT_EQ(core->Engine().tempo.tempo, tempo - 1);
}

TEST(TonmeshPakScreens, RandomisingEndsWithZeroOneOrTwoFiles) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  // The first file cell of the first track.
  int32_t column = -1, row = -1;
  for (int32_t r = 0; r < l->rows && column < 0; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* cell = core->Engine().GetCell(c, r);
      if (cell && cell->kind == TONMESH_KIND_FILE) {
        column = c;
        row = r;
        break;
      }
    }
  }
  ASSERT_GE(column, 0);
  const std::string wav = TestWav(2000);
  for (int32_t files = 0; files <= 3; ++files) {
    SCOPED_TRACE(files);
    const std::string folder = "rnd" + std::to_string(files);
    for (int32_t f = 0; f < files; ++f)
      s.h.rig.folder.Write(folder + "/f" + std::to_string(f) + ".wav", wav);
    s.h.rig.folder.Write(folder + "/readme.txt", "not content");
    core->contentFolder_ = s.h.rig.folder / folder;
    core->SetCellText(column, row, (core->contentFolder_ + "/f0.wav").c_str());
    core->RandomiseCells(column, -1);
    const std::string text = core->Engine().GetCell(column, row)->content.text;
    if (files < 2) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text, core->contentFolder_ + "/f0.wav");
      EXPECT_EQ(text.rfind(core->contentFolder_ + "/f", 0), 0u) << text;
    }
  }
}

TEST(TonmeshPakScreens, ContentListHeadersModesAndFolders) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  EXPECT_FALSE(QelIsPackFolderShown("corvastrelle/tonmesh/paks/A/messages"));
  EXPECT_FALSE(QelIsPackFolderShown("corvastrelle/tonmesh/paks/A/MESSAGES"));
  EXPECT_TRUE(QelIsPackFolderShown("corvastrelle/tonmesh/paks/A/loops"));
  EXPECT_TRUE(QelIsPackFolderShown("corvastrelle/tonmesh/paks/A/loops/messages"));
  const std::string wav = TestWav(2000);
  const std::string folder = s.h.rig.folder / "cl";
  s.h.rig.folder.Write("cl/b.wav", wav);
  s.h.rig.folder.Write("cl/a.wav", wav);
  s.h.rig.folder.Write("cl/q\"uote.wav", wav);
  s.h.rig.folder.Write("cl/sub/c.wav", wav);
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  core->SetSelection(l->firstTrackCellX, l->firstTrackCellY);
  core->ShowContentList(folder.c_str());
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_CONTENT);
  std::vector<std::string> rows;
  for (int32_t r = 0; r < list->GetRowCount(); ++r) rows.push_back(list->GetItemText(r));
  // Header ids 0, 1, 2, 3, 6, 7, 8 for a cell in no special state, and 9
  // (the cell's option) while it holds a file (the opening mix's).
  ASSERT_EQ(core->contentHeaderIds_, (std::vector<int32_t>{0, 1, 2, 3, 6, 7, 8, 9}));
  EXPECT_EQ(rows[1], core->GetText(454));
  EXPECT_EQ(rows[4], "<Start at 0 ms>");
  for (const std::string& r : rows) EXPECT_EQ(r.find('"'), std::string::npos) << r;
  // The first file is selected; choosing it gives the cell its content.
  const std::string chosen = list->GetSelectedText();
  ASSERT_NE(chosen.find(".wav"), std::string::npos);
  EXPECT_EQ(core->OnContentRow(), 1);
  EXPECT_EQ(core->Engine().GetCell(l->firstTrackCellX, l->firstTrackCellY)->content.text, chosen);
  // The start row steps by 10 ms; the folder row opens its folder; "(..)"
  // comes back with the folder left selected.
  core->ShowContentList(folder.c_str());
  list->SelectIndex(4, 0);
  core->DispatchContentRow(1);
  EXPECT_STREQ(list->GetItemText(4), "<Start at 10 ms>");
  EXPECT_EQ(list->FindRow("(sub)", 0) >= 0, true);
  EXPECT_EQ(core->OnContentRow(), 0);
  EXPECT_EQ(std::string(list->GetCurrentFolder()), folder + "/sub");
  list->FindRow("(..)", 0);
  core->OnContentRow();
  EXPECT_EQ(std::string(list->GetCurrentFolder()), folder);
  EXPECT_STREQ(list->GetSelectedText(), "(sub)");
  // Delete mode asks first; refused, the file stays.
  list->FindRow((folder + "/b.wav").c_str(), 0);
  core->DispatchContentRow(1);
  EXPECT_EQ(core->contentFileMode_, 2);
  s.ui.boxAnswer = 0;
  EXPECT_EQ(core->OnContentRow(), 0);
  EXPECT_TRUE(s.h.rig.folder.Exists("cl/b.wav"));
  // Copy mode: a new name in the same folder, its extension kept.
  core->DispatchContentRow(1);
  EXPECT_EQ(core->contentFileMode_, 3);
  list->FindRow((folder + "/b.wav").c_str(), 0);
  s.ui.entries = {"b copy"};
  core->OnContentRow();
  EXPECT_TRUE(s.h.rig.folder.Exists("cl/b copy.wav"));
  // Header 1 empties the cell.
  core->contentFileMode_ = 1;
  list->SelectIndex(1, 0);
  EXPECT_EQ(core->OnContentRow(), 1);
  EXPECT_EQ(core->Engine().GetCell(l->firstTrackCellX, l->firstTrackCellY)->content.text, "");
}

// The content list opened from a cell marks that cell's own file, for
// every cell of the opening mix that plays one of the pack's files.
TEST(TonmeshPakScreens, TheContentListMarksTheCellsOwnFile) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshPakRecord* pack = core->Packs().Current();
  ASSERT_NE(pack, nullptr);
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  int32_t checked = 0;
  for (int32_t column = 0; column < l->columns; ++column) {
    for (int32_t row = 0; row < l->rows; ++row) {
      const TonmeshGridCell* cell = core->Engine().GetCell(column, row);
      if (!cell || cell->kind != TONMESH_KIND_FILE || cell->content.text.empty()) continue;
      const std::string file = cell->content.text;
      if (file.rfind(pack->folderPath + "/", 0) != 0) continue;
      SCOPED_TRACE(file);
      core->SetSelection(column, row);
      core->ShowContentList(nullptr);
      ListList* list = core->CurrentList();
      ASSERT_NE(list, nullptr);
      ASSERT_NE(list->GetSelectedText(), nullptr);
      EXPECT_EQ(std::string(list->GetSelectedText()), file);
      core->ReturnFromList();
      ++checked;
    }
  }
  EXPECT_GE(checked, 2) << "cells with different files were tried";
}

// The content list's browse row opens the file dialog on what a cell can
// play: the audio files first, then every content kind.
TEST(TonmeshPakScreens, TheBrowseRowOffersAudioAndContentFiles) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  core->SetSelection(l->firstTrackCellX, l->firstTrackCellY);
  core->ShowContentList(nullptr);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_CONTENT);
  ASSERT_GE(core->contentHeaderIds_.size(), 4u);
  ASSERT_EQ(core->contentHeaderIds_[3], 3);
  list->SelectIndex(3, 0);
  EXPECT_EQ(core->OnContentRow(), 0);  // cancelled: the cell keeps its content
  ASSERT_EQ(s.ui.fileFilters.size(), 1u);
  EXPECT_EQ(s.ui.fileFilters[0], "*.au;*.wav;*.ogg;*.genwold;*.synvale;*.mod;*.mid;*.kar");
}

// The pack row heads the content list: a tap on it shows the current pack's
// folder from wherever the list is, and the row stays marked, so the tap
// shows even when the pack's files are already listed under it.
TEST(TonmeshPakScreens, ThePackRowShowsThePackFolderAndStaysMarked) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshPakRecord* pack = core->Packs().Current();
  ASSERT_NE(pack, nullptr);
  s.h.rig.folder.Write("cl/a.wav", TestWav(2000));
  const std::string own = s.h.rig.folder / "cl";
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  core->SetSelection(l->firstTrackCellX, l->firstTrackCellY);
  const char* const starts[] = {nullptr, QelAppTonmeshCoreGlue::kPaksFolder, own.c_str()};
  for (const char* start : starts) {
    SCOPED_TRACE(start ? start : "the pack's own folder");
    core->ShowContentList(start);
    ListList* list = core->CurrentList();
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(core->contentHeaderIds_.empty());
    ASSERT_EQ(core->contentHeaderIds_[0], 0);
    list->SelectIndex(0, 0);
    EXPECT_EQ(core->OnContentRow(), 0) << "the list stays";
    EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_CONTENT);
    EXPECT_EQ(std::string(list->GetCurrentFolder()), pack->folderPath);
    EXPECT_EQ(list->GetSelectedIndex(), 0);
    EXPECT_EQ(std::string(list->GetSelectedText()), "[" + pack->displayName + "]");
    EXPECT_GT(list->GetRowCount(), static_cast<int32_t>(core->contentHeaderIds_.size()) + 1)
        << "the pack's files follow";
  }
}

// A tempo applied while the mix plays takes effect at once and the clock
// runs on: it is not set back to 0:00.
TEST(TonmeshPakScreens, ApplyingATempoWhilePlayingKeepsTheClock) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  core->Resume();
  s.h.Advance(3000);
  ASSERT_GE(core->elapsedMs_.load(), 2500);
  ASSERT_EQ(core->ShowPackScreen(), ZV_OK);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  const int32_t tempo = core->Engine().tempo.tempo;
  list->SelectIndex(2, 0);
  EXPECT_EQ(core->OnPackScreenRow(1), 0);
  list->SelectIndex(0, 0);
  EXPECT_EQ(core->OnPackScreenRow(0), 0);
  EXPECT_EQ(core->Engine().tempo.tempo, tempo + 1);
  EXPECT_EQ(core->playing_.load(), 1);
  s.h.Advance(600);
  EXPECT_GE(core->elapsedMs_.load(), 3000);
  core->StopPlayback(1);
}

TEST(TonmeshPakScreens, APackRowOfThePackScreenChangesThePackAsItPlaysAgain) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  s.h.rig.folder.Write("corvastrelle/tonmesh/paks/zz_slow/pak.xml",
                       "<pak tempo=\"70\" root=\"g\" scale=\"minor\"> </pak>");
  ASSERT_EQ(core->ShowPackScreen(), ZV_OK);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->FindRow("zz_slow (70, G minor)", 0), 0);
  EXPECT_EQ(core->OnPackScreenRow(0), 2);
  ASSERT_NE(core->Packs().Current(), nullptr);
  EXPECT_NE(core->Packs().Current()->folder, "zz_slow");
  core->Resume();
  EXPECT_EQ(core->Packs().Current()->folder, "zz_slow");
  EXPECT_EQ(core->Engine().tempo.tempo, 70);
  EXPECT_EQ(core->Glue().rootKey, "G");
  core->StopPlayback(1);
}

// The shipped pack lives in the content archive: a copy of one of its files
// lands beside it on the disk, is listed with it and plays in a cell.
TEST(TonmeshPakScreens, ContentListCopiesAShippedPackFile) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  const int32_t c = l->firstTrackCellX, r = l->firstTrackCellY;
  const std::string beat = core->Engine().GetCell(c, r)->content.text;
  const size_t slash = beat.rfind('/');
  ASSERT_NE(slash, std::string::npos);
  const std::string folder = beat.substr(0, slash);
  ASSERT_FALSE(s.h.rig.folder.Exists(folder)) << "the pack is only in the archive";
  core->SetSelection(c + 2, r);
  core->ShowContentList(folder.c_str());
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->FindRow(beat.c_str(), 0), 0);
  core->DispatchContentRow(1);
  core->DispatchContentRow(1);
  ASSERT_EQ(core->contentFileMode_, 3);
  s.ui.entries = {"beat copy"};
  s.ui.boxes.clear();
  core->OnContentRow();
  EXPECT_EQ(s.ui.boxes, std::vector<std::string>{});
  const std::string copy = folder + "/beat copy.wav";
  EXPECT_TRUE(s.h.rig.folder.Exists(copy));
  core->contentFileMode_ = 1;
  ASSERT_GE(list->FindRow(copy.c_str(), 0), 0);
  EXPECT_EQ(core->OnContentRow(), 1);
  const TonmeshGridCell* cell = core->Engine().GetCell(c + 2, r);
  EXPECT_EQ(cell->content.text, copy);
  EXPECT_NE(cell->content.cacheEntry, nullptr) << "loaded";
}
