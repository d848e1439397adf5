// A box that opens while a mix is being read, replaced or saved lets the
// application's tick run under it. The tick then writes no backup and no
// state (the grid may hold part of another mix under the old one's name);
// once the work has ended the state names the mix that is open, and every
// backup holds the mix whose name it bears.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/app_texts.h"
#include "app/tonmesh_app.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

const std::string kMixes = "corvastrelle/tonmesh/mixes/";
const std::string kState = "corvastrelle/tonmesh/configuration/state.xml";
const std::string kPack = "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/";

// Every file of the mixes folder and the state: its size and a hash of
// what it holds.
std::map<std::string, std::string> Files(const ZvTempFolder& folder) {
  std::map<std::string, std::string> files;
  auto note = [&files](const std::string& name, const std::string& text) {
    files[name] = std::to_string(text.size()) + " bytes, " +
                  std::to_string(std::hash<std::string>{}(text) % 1000000007);
  };
  std::error_code none;
  for (const auto& e : std::filesystem::directory_iterator(folder / kMixes, none))
    note(e.path().filename().string(), folder.Read(kMixes + e.path().filename().string()));
  note("state.xml", folder.Read(kState));
  return files;
}

// The mix "Old": the start's opening mix saved under that title, its
// second track's pan then changed (so it has something to back up).
std::string SaveOld(TonmeshAppHarness& h) {
  h.ui.entries = {"Old"};
  EXPECT_EQ(h.Core()->SaveMixTitled(), ZV_OK);
  h.Core()->Engine().trackPan[1] = 99;
  return h.rig.folder.Read(kMixes + "Old.tonmesh");
}

// A mix like Old at tempo 100 whose first track's second cell names a file
// that is not there.
std::string NewMixText(const std::string& old) {
  std::string text = old;
  const size_t tempo = text.find("tempo=\"120\"");
  if (tempo != std::string::npos) text.replace(tempo, 11, "tempo=\"100\"");
  const size_t cell = text.find("d_fill.wav");
  if (cell != std::string::npos) text.replace(cell, 10, "d_fill_gone.wav");
  return text;
}

TEST(DocumentWork, TheTickUnderABoxInsideAReadOrSaveWritesNoBackupAndNoState) {
  REQUIRE_CONTENT();
  struct Case {
    const char* name;
    // Makes what the work needs (given Old's text) and runs it.
    std::function<void(TonmeshAppHarness&, const std::string&)> run;
    // What the state names once the work has ended.
    std::string state;
    // The backup the mix then open gets at the next look ("" for none).
    std::string backup;
  };
  const Case cases[] = {
      {"open a mix naming a missing cell file",
       [](TonmeshAppHarness& h, const std::string& old) {
         h.rig.folder.Write(kMixes + "New.tonmesh", NewMixText(old));
         EXPECT_EQ(h.Core()->Glue().HandleFileListSelect((kMixes + "New.tonmesh").c_str(), 0),
                   ZV_OK);
       },
       kMixes + "New.tonmesh", ""},
      {"open a mix cut short",
       [](TonmeshAppHarness& h, const std::string& old) {
         const std::string text = NewMixText(old);
         h.rig.folder.Write(kMixes + "New.tonmesh", text.substr(0, text.find("<track id=\"2\"")));
         EXPECT_EQ(h.Core()->Glue().HandleFileListSelect((kMixes + "New.tonmesh").c_str(), 0),
                   ZV_OK);
       },
       kMixes + "New.tonmesh", ""},
      {"open a mix of a pack that is not installed",
       [](TonmeshAppHarness& h, const std::string& old) {
         std::string text = NewMixText(old);
         const size_t cell = text.find(kPack + "bass.wav");
         text.replace(cell, kPack.size() + 8, "corvastrelle/tonmesh/paks/gonepak/bass.wav");
         h.rig.folder.Write(kMixes + "New.tonmesh", text);
         EXPECT_EQ(h.Core()->Glue().HandleFileListSelect((kMixes + "New.tonmesh").c_str(), 0),
                   ZV_OK);
       },
       kMixes + "New.tonmesh", ""},
      {"import a mix text naming a missing cell file",
       [](TonmeshAppHarness& h, const std::string& old) {
         std::string text = NewMixText(old);
         const size_t name = text.find("filename=\"Old.tonmesh\"");
         text.replace(name, 22, "filename=\"Imported.tonmesh\"");
         EXPECT_EQ(h.Core()->LoadData("Imported.tonmesh",
                                      reinterpret_cast<const uint8_t*>(text.data()),
                                      static_cast<uint32_t>(text.size())),
                   ZV_OK);
       },
       "", kMixes + "Imported.autosave"},
      {"a new mix of a pack whose opening mix names a cell that cannot be read",
       [](TonmeshAppHarness& h, const std::string&) {
         // A file of the disk hides the program's file of that name.
         h.rig.folder.Write("corvastrelle/tonmesh/paks/genmix2/drums.genwold", "no piece");
         QelAppTonmeshCoreScreens* core = h.Core();
         // Nothing to ask about at New: "Save changes?" is no document work.
         core->Glue().DiscardUnsavedChanges();
         h.ui.menuResults = {TONMESH_MENU_NEW};
         h.Key('*');
         ListList* list = core->CurrentList();
         const TonmeshPakRecord* r = core->Packs().FindFolder("genmix2");
         ASSERT_TRUE(list && r);
         list->SelectIndex(list->FindRow(TonmeshPak_ListRowText(*r).c_str(), 0), 0);
         EXPECT_EQ(core->OnPackChosen(), 1);
         core->ReturnFromList();
       },
       "corvastrelle/tonmesh/paks/genmix2/opening.tonmesh", ""},
      {"save under a new title that fails",
       [](TonmeshAppHarness& h, const std::string&) {
         // Only the mix's own file fails: a backup would be written.
         h.Core()->Glue().renameFile = [](const char* from, const char* to) {
           const std::string target = to;
           return target.find("Other.tonmesh") != std::string::npos ? -1 : ::rename(from, to);
         };
         h.ui.entries = {"Other"};
         EXPECT_EQ(h.Core()->SaveMixTitled(), ZV_ERR_ARG);
         h.Core()->Glue().renameFile = nullptr;
       },
       kMixes + "Old.tonmesh", kMixes + "Old.autosave"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TonmeshAppHarness h;
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    QelAppTonmeshCoreScreens* core = h.Core();
    const std::string old = SaveOld(h);
    ASSERT_NE(old.find("tempo=\"120\""), std::string::npos);
    ASSERT_NE(old.find("d_fill.wav"), std::string::npos);
    // Under each box the clock goes well past the backup delay: nothing of
    // the mixes folder or the state changes. (Save's title entry comes
    // before the save: under it the mix still carries its own name, and its
    // backup comes as under any other box.)
    int boxes = 0;
    h.ui.whileOpen = [&](const char* kind) {
      if (std::string(kind) != "box") return;
      ++boxes;
      const std::map<std::string, std::string> before = Files(h.rig.folder);
      h.rig.host->IncrementModal();
      h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 500);
      h.rig.host->DecrementModal();
      EXPECT_EQ(Files(h.rig.folder), before) << "box " << boxes;
    };
    c.run(h, old);
    h.ui.whileOpen = nullptr;
    EXPECT_GT(boxes, 0) << "no box opened inside the work";
    // The work has ended: the state names the mix open.
    EXPECT_EQ(TonmeshState_Read(h.rig.folder.Read(kState).data(), h.rig.folder.Read(kState).size())
                  .path,
              c.state);
    h.Advance(QelAppTonmeshCoreGlue::kBackupDelayMs + 500);
    EXPECT_EQ(core->Glue().writtenBackup, c.backup);
    // Every backup holds the mix whose name it bears: Old's is Old with
    // its pan, and nothing holds New's tempo under another name.
    std::error_code none;
    for (const auto& e : std::filesystem::directory_iterator(h.rig.folder / kMixes, none)) {
      const std::string name = e.path().filename().string();
      if (name.find(".autosave") == std::string::npos) continue;
      const std::string text = h.rig.folder.Read(kMixes + name);
      const std::string mix = name.substr(0, name.find(".autosave"));
      EXPECT_NE(text.find("filename=\"" + mix + ".tonmesh\""), std::string::npos) << name << text;
      if (mix == "Old") {
        EXPECT_NE(text.find("tempo=\"120\""), std::string::npos) << text;
        EXPECT_NE(text.find("pan=\"99\""), std::string::npos) << text;
      }
    }
    EXPECT_EQ(h.rig.folder.Read(kMixes + "Old.tonmesh"), old);
    h.Stop();
  }
}

}  // namespace
