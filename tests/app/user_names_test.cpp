// Names a person types for a file, at every place of the program that takes
// one. A table per rule, a row per place: a file of the user's under the
// name stays byte for byte unless the person says Yes to a question that
// names it as it will be written (No the default), and is then replaced
// whole; a copy onto its own source is refused; an empty name, dots alone
// or a leading dot is refused with the reason and leaves no hidden file;
// and a file that appears while the new one is being written is asked
// about, never replaced. The equaliser preset's rename never replaces
// another preset: it says why it refuses.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/record_screens.h"
#include "app/tonmesh_app.h"
#include "mixer/eq_presets.h"
#include "platform/pf_file.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

const std::string kMixes = "corvastrelle/tonmesh/mixes";
const std::string kUsers = "the user's own file, not to be lost\n";
const std::string kDemo =
    "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"100\"> </global></tonmesh>\n";

struct Started {
  TonmeshAppHarness h;
  TonmeshFxHolder holder;
  bool ok = false;
  Started() {
    ok = h.Start();
    if (ok) h.Advance(6000);
  }
  ~Started() {
    if (ok) h.Core()->fxList_.holder = nullptr;
    h.Stop();
  }
  QelAppTonmeshCoreScreens* Core() { return h.Core(); }
  QelAppTonmeshCoreGlue& Glue() { return h.Core()->Glue(); }
  ZvTempFolder& Root() { return h.rig.folder; }
};

bool SelectRow(ListList* list, const std::string& part) {
  for (int32_t r = 0; list && r < list->GetRowCount(); ++r) {
    if (std::string(list->GetItemText(r)).find(part) != std::string::npos) {
      list->SelectIndex(r, 0);
      return true;
    }
  }
  return false;
}

std::vector<std::string> Listing(Started& s, const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(s.Root() / folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string PresetFile(Started& s, const std::string& name) {
  return "My " + name + "." + std::to_string(s.Glue().eq.bandCount) + "band";
}

std::string PresetText(Started& s, const std::string& name) {
  std::string text;
  TonmeshEq_WritePresetFile(s.Glue().eq.bandCount, name, s.Glue().eq.Gains(), &text);
  return text;
}

// A place where a person types the name of a file.
struct Place {
  const char* what;
  std::function<std::string(Started&)> folder;  // below the storage root
  // The file the action starts from, put in place; empty: none.
  std::function<std::string(Started&)> source;
  // The file name the name typed gives.
  std::function<std::string(Started&, const std::string&)> file;
  // Does the action; the name comes from the scripted text entry.
  std::function<void(Started&)> act;
  // What the action writes under the name typed, given what the source
  // held; empty: a mix of the program's own.
  std::function<std::string(Started&, const std::string&, const std::string&)> made;
  bool moves;  // a rename: the source is gone afterwards
  // The question about a file there: the place's own (Save's "Replace the
  // mix?") or empty for the one every other place asks.
  const char* ownQuestion;
  // A place that never replaces another file: its refusal instead.
  const char* refusal = nullptr;
};

std::string Plain(Started& s, const std::string& folder, const std::string& file,
                  const std::string& text) {
  s.Root().Write(folder + "/" + file, text);
  return file;
}

std::vector<Place> Places() {
  auto fixed = [](const std::string& f) { return [f](Started&) { return f; }; };
  auto withExtension = [](const std::string& e) {
    return [e](Started&, const std::string& typed) { return typed + e; };
  };
  // A copy, or a file renamed, holds what its source held.
  const auto sourceText = [](Started&, const std::string&, const std::string& from) {
    return from;
  };
  const auto presetText = [](Started& s, const std::string& typed, const std::string&) {
    return PresetText(s, typed);
  };
  const std::string wav = TestWav(2000);
  std::vector<Place> places;
  places.push_back({"Open, Copy a mix...", fixed(kMixes),
                    [](Started& s) { return Plain(s, kMixes, "Demo.tonmesh", kDemo); },
                    withExtension(".tonmesh"),
                    [](Started& s) {
                      s.Glue().listMode = 1;
                      s.Glue().HandleMixListAction("Demo.tonmesh");
                      s.Glue().listMode = 0;
                    },
                    sourceText, false, nullptr});
  places.push_back({"a cell's file list, copy mode", fixed("cl"),
                    [wav](Started& s) { return Plain(s, "cl", "beat.wav", wav); },
                    withExtension(".wav"),
                    [](Started& s) {
                      QelAppTonmeshCoreScreens* core = s.Core();
                      const TonmeshGridLayout* l = core->Engine().GridLayout();
                      core->SetSelection(l->firstTrackCellX, l->firstTrackCellY);
                      core->ShowContentList((s.Root() / "cl").c_str());
                      core->contentFileMode_ = 3;
                      ASSERT_TRUE(SelectRow(core->CurrentList(), "/beat.wav"));
                      core->OnContentRow();
                      core->contentFileMode_ = 1;
                    },
                    sourceText, false, nullptr});
  const std::string fx = "corvastrelle/tonmesh/fx";
  const std::string chain = "<fxm>\n  <unit t=\"delay\" p=\"1=.5\"/></fxm>\n";
  places.push_back({"the effect chain list's save-as", fixed(fx),
                    [fx, chain](Started& s) { return Plain(s, fx, "base.fxm", chain); },
                    withExtension(".fxm"),
                    [](Started& s) {
                      QelAppTonmeshCoreScreens* core = s.Core();
                      core->fxList_.holder = &s.holder;
                      core->fxList_.mode = 1;
                      ASSERT_EQ(core->ShowFxList(nullptr), ZV_OK);
                      ASSERT_TRUE(SelectRow(core->CurrentList(), "base.fxm"));
                      core->OnFxListRow();
                      core->fxList_.mode = 0;
                    },
                    sourceText, false, nullptr});
  const std::string presets = TONMESH_EQ_PRESETS_FOLDER;
  places.push_back({"the equaliser's preset save", fixed(presets),
                    [](Started&) { return std::string(); }, PresetFile,
                    [](Started& s) { s.Glue().SaveEqPreset(); }, presetText, false, nullptr});
  places.push_back({"the equaliser's preset rename", fixed(presets),
                    [](Started& s) {
                      EXPECT_EQ(s.Glue().SaveEqPresetAs("base"), ZV_OK);
                      return PresetFile(s, "base");
                    },
                    PresetFile,
                    [](Started& s) {
                      QelAppTonmeshCoreGlue& g = s.Glue();
                      g.eq.listMode = 2;
                      const std::vector<std::string>& rows = g.FillEqPresetList();
                      const auto at = std::find(rows.begin(), rows.end(), "My base");
                      ASSERT_NE(at, rows.end());
                      g.LoadEqPreset(static_cast<int32_t>(at - rows.begin()));
                      g.eq.listMode = 0;
                    },
                    presetText, true, nullptr,
                    "Not renamed|A preset named \"mine\" is there already. Choose another name."});
  const std::string recordings = "corvastrelle/tonmesh/recordings";
  places.push_back({"the record screen's Rename a recording...", fixed(recordings),
                    [recordings, wav](Started& s) { return Plain(s, recordings, "rec.wav", wav); },
                    withExtension(".wav"),
                    [recordings](Started& s) {
                      s.Glue().rec.listMode = 2;
                      s.Core()->OnRecordFile(recordings + "/rec.wav", 0);
                      s.Glue().rec.listMode = 0;
                    },
                    sourceText, true, nullptr});
  places.push_back({"the takes screen's rename",
                    [](Started& s) { return s.Core()->TakeFolder(); },
                    [wav](Started& s) { return Plain(s, s.Core()->TakeFolder(), "take1.wav", wav); },
                    withExtension(".wav"),
                    [](Started& s) {
                      QelAppTonmeshCoreScreens* core = s.Core();
                      core->ShowTakeList();
                      ListList* list = core->ListOfScreen(TONMESH_SCREEN_TAKES);
                      ASSERT_NE(list, nullptr);
                      list->SelectIndex(4, 0);  // rename mode
                      core->OnTakeRow(0);
                      ASSERT_EQ(core->takeListMode_, 2);
                      ASSERT_TRUE(SelectRow(list, "take1.wav"));
                      core->DispatchTakeRow(0);
                      core->ResetTakeList();
                    },
                    sourceText, true, nullptr});
  places.push_back({"Save of a mix under a title", fixed(kMixes),
                    [](Started&) { return std::string(); }, withExtension(".tonmesh"),
                    [](Started& s) { s.Core()->SaveMixTitled(); },
                    [](Started&, const std::string&, const std::string&) {
                      return std::string();
                    },
                    false,
                    "Replace the mix?|A mix of this title is saved already. Replace it with this "
                    "one?"});
  return places;
}

std::string QuestionFor(const Place& p, const std::string& file) {
  if (p.ownQuestion) return p.ownQuestion;
  return "Replace the existing file?|A file named \"" + file +
         "\" is there already. Replace it? It cannot be brought back.";
}

// The boxes shown whose caption is the question's.
std::vector<std::string> Questions(const ScriptedUi& ui, const std::string& question,
                                   std::vector<uint32_t>* flags) {
  std::vector<std::string> asked;
  const std::string caption = question.substr(0, question.find('|'));
  for (size_t i = 0; i < ui.boxes.size(); ++i) {
    if (ui.boxes[i].compare(0, caption.size() + 1, caption + "|") != 0) continue;
    asked.push_back(ui.boxes[i]);
    if (flags && i < ui.boxFlags.size()) flags->push_back(ui.boxFlags[i]);
  }
  return asked;
}

// Checks what a place made under name once the person said Yes (or once
// nothing was there): the whole of it, and the source moved when it moves.
void ExpectMade(Started& s, const Place& p, const std::string& folder, const std::string& source,
                const std::string& sourceText, const std::string& file, const std::string& name) {
  const std::string made = s.Root().Read(folder + "/" + file);
  EXPECT_NE(made, kUsers) << "the user's file was kept";
  const std::string expected = p.made(s, name, sourceText);
  if (expected.empty()) {
    EXPECT_NE(made.find("<tonmesh"), std::string::npos) << made;
  } else {
    EXPECT_EQ(made, expected);
  }
  if (!source.empty()) {
    EXPECT_EQ(s.Root().Exists(folder + "/" + source), !p.moves);
  }
}

}  // namespace

// A file of the user's under the name typed: No (what Enter answers) keeps
// it byte for byte and leaves nothing beside it; Yes replaces it whole.
TEST(TonmeshUserNames, AUsersFileUnderTheNameIsReplacedOnlyAfterYes) {
  REQUIRE_CONTENT();
  for (const Place& p : Places()) {
    for (const int32_t answer : {0, 1}) {
      SCOPED_TRACE(std::string(p.what) + (answer ? ", Yes" : ", No"));
      Started s;
      ASSERT_TRUE(s.ok);
      const std::string folder = p.folder(s);
      const std::string source = p.source(s);
      const std::string sourceText = source.empty() ? "" : s.Root().Read(folder + "/" + source);
      const std::string file = p.file(s, "mine");
      s.Root().Write(folder + "/" + file, kUsers);
      std::vector<std::string> before = Listing(s, folder);
      s.h.ui.boxes.clear();
      s.h.ui.boxFlags.clear();
      s.h.ui.boxAnswer = answer;
      s.h.ui.entries = {"mine"};
      p.act(s);
      if (p.refusal) {
        EXPECT_EQ(s.h.ui.boxes, std::vector<std::string>{p.refusal});
        EXPECT_EQ(s.Root().Read(folder + "/" + file), kUsers);
        EXPECT_EQ(s.Root().Read(folder + "/" + source), sourceText);
        EXPECT_EQ(Listing(s, folder), before);
        continue;
      }
      const std::string question = QuestionFor(p, file);
      std::vector<uint32_t> flags;
      const std::vector<std::string> asked = Questions(s.h.ui, question, &flags);
      EXPECT_EQ(asked, std::vector<std::string>{question})
          << "boxes: " << ::testing::PrintToString(s.h.ui.boxes);
      if (!p.ownQuestion) {
        EXPECT_EQ(flags, std::vector<uint32_t>{QEL_BOX_QUESTION | QEL_BOX_NO_DEFAULT})
            << "Yes and No, No the default";
      }
      if (answer == 0) {
        EXPECT_EQ(s.Root().Read(folder + "/" + file), kUsers);
        if (!source.empty()) {
          EXPECT_EQ(s.Root().Read(folder + "/" + source), sourceText);
        }
        EXPECT_EQ(Listing(s, folder), before) << "nothing was left beside it";
      } else {
        ExpectMade(s, p, folder, source, sourceText, file, "mine");
        if (p.moves) before.erase(std::find(before.begin(), before.end(), source));
        EXPECT_EQ(Listing(s, folder), before);
      }
    }
  }
}

// A name that cannot name a file is refused with the reason wherever a
// name is typed, judged before any extension: nothing is written, and no
// hidden file (".wav", ".tonmesh") appears beside an earlier one.
TEST(TonmeshUserNames, BadNamesAreRefusedWithTheReasonAndLeaveNoHiddenFile) {
  REQUIRE_CONTENT();
  struct Name {
    const char* typed;
    const char* why;
  };
  const Name names[] = {{"", "is empty"}, {".", "is only dots"}, {".x", "starts with a dot"}};
  for (const Place& p : Places()) {
    for (const Name& n : names) {
      SCOPED_TRACE(std::string(p.what) + ", \"" + n.typed + "\"");
      Started s;
      ASSERT_TRUE(s.ok);
      const std::string folder = p.folder(s);
      const std::string source = p.source(s);
      // An earlier hidden file of the user's that an empty name once replaced.
      const std::string hidden = p.file(s, "");
      s.Root().Write(folder + "/" + hidden, kUsers);
      const std::vector<std::string> before = Listing(s, folder);
      s.h.ui.boxes.clear();
      s.h.ui.boxAnswer = 1;  // even a Yes to any question would not help
      s.h.ui.entries = {n.typed};
      p.act(s);
      EXPECT_EQ(Listing(s, folder), before);
      EXPECT_EQ(s.Root().Read(folder + "/" + hidden), kUsers);
      const std::string refusal =
          p.ownQuestion ? std::string("Save failed|") +
                              s.Core()->GetText(TONMESH_TXT_TITLE_NOT_A_NAME)
                        : "Not a file name|\"" + std::string(n.typed) +
                              "\" cannot name a file: it " + n.why + ". Choose another name.";
      EXPECT_EQ(s.h.ui.boxes, std::vector<std::string>{refusal});
    }
  }
}

// The names of the record screen's recordings and of the takes, and a new
// recordings folder, are refused the same way and kept as they were.
TEST(TonmeshUserNames, RecordingAndTakeNamesAndNewFoldersRefuseBadNames) {
  REQUIRE_CONTENT();
  struct Name {
    const char* typed;
    const char* why;
  };
  const Name names[] = {{"", "is empty"}, {".", "is only dots"}, {".x", "starts with a dot"}};
  for (const Name& n : names) {
    SCOPED_TRACE(std::string("\"") + n.typed + "\"");
    const std::string refusal = "Not a file name|\"" + std::string(n.typed) +
                                "\" cannot name a file: it " + n.why + ". Choose another name.";
    Started s;
    ASSERT_TRUE(s.ok);
    QelAppTonmeshCoreScreens* core = s.Core();
    QelAppTonmeshCoreGlue& g = s.Glue();
    {
      SCOPED_TRACE("the record screen's name of recordings");
      g.options.ringtone.showAdv = 1;
      g.rec.listExpanded = 1;
      ASSERT_EQ(core->ShowRecordList(0), ZV_OK);
      ListList* list = core->ListOfScreen(TONMESH_SCREEN_RECORD);
      ASSERT_NE(list, nullptr);
      const auto at = std::find(core->recordRowIds_.begin(), core->recordRowIds_.end(),
                                TONMESH_REC_NAME);
      ASSERT_NE(at, core->recordRowIds_.end());
      list->SelectIndex(static_cast<int32_t>(at - core->recordRowIds_.begin()), 0);
      const std::string name = g.options.ringtone.audioFileName;
      s.h.ui.boxes.clear();
      s.h.ui.entries = {n.typed};
      core->OnRecordRow(1);
      EXPECT_EQ(g.options.ringtone.audioFileName, name);
      EXPECT_EQ(s.h.ui.boxes, std::vector<std::string>{refusal});
    }
    {
      SCOPED_TRACE("the take name");
      const std::string name = g.options.voice.fileName;
      s.h.ui.boxes.clear();
      s.h.ui.entries = {n.typed};
      core->RenameTake();
      EXPECT_EQ(g.options.voice.fileName, name);
      EXPECT_EQ(s.h.ui.boxes, std::vector<std::string>{refusal});
    }
    {
      SCOPED_TRACE("a new recordings folder");
      s.Root().Write("top/keep.txt", "");
      core->ShowFolderBrowser("top");
      ListList* list = core->ListOfScreen(TONMESH_SCREEN_FOLDERS);
      ASSERT_NE(list, nullptr);
      list->SelectIndex(1, 0);
      s.h.ui.boxes.clear();
      s.h.ui.entries = {n.typed};
      core->OnFolderBrowserRow();
      EXPECT_EQ(Listing(s, "top"), std::vector<std::string>{"keep.txt"});
      EXPECT_EQ(s.h.ui.boxes, std::vector<std::string>{refusal});
    }
  }
}

// A copy named as the file it is made from is refused, and the file stays.
TEST(TonmeshUserNames, ACopyOntoItsOwnSourceIsRefused) {
  REQUIRE_CONTENT();
  int32_t copies = 0;
  for (const Place& p : Places()) {
    if (p.moves) continue;
    SCOPED_TRACE(p.what);
    Started s;
    ASSERT_TRUE(s.ok);
    const std::string folder = p.folder(s);
    const std::string source = p.source(s);
    if (source.empty()) continue;
    ++copies;
    const std::string sourceText = s.Root().Read(folder + "/" + source);
    const std::vector<std::string> before = Listing(s, folder);
    s.h.ui.boxes.clear();
    s.h.ui.boxAnswer = 1;
    s.h.ui.entries = {source.substr(0, source.rfind('.'))};
    p.act(s);
    EXPECT_EQ(s.Root().Read(folder + "/" + source), sourceText);
    EXPECT_EQ(Listing(s, folder), before);
    EXPECT_EQ(s.h.ui.boxes, std::vector<std::string>{
                                "Not copied|\"" + source +
                                "\" is the file being copied. Give the copy another name."});
  }
  EXPECT_EQ(copies, 3) << "the two copies and the chain save-as";
}

namespace {

// The file that appears at a name while the new file is being written:
// the system's move is the no-replace one, and the user's file lands
// first.
std::string gAppearsAt;

int AppearThenMove(const char* from, const char* to) {
  const std::string target = to;
  if (!gAppearsAt.empty() && target.size() >= gAppearsAt.size() &&
      target.compare(target.size() - gAppearsAt.size(), gAppearsAt.size(), gAppearsAt) == 0) {
    gAppearsAt.clear();
    std::ofstream(target, std::ios::binary) << kUsers;
  }
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}

}  // namespace

// Where nothing was under the name when the person gave it, the finished
// file goes in only where nothing is: a file that came meanwhile is asked
// about (Save of a mix asks its own "Replace the mix?" again), kept after
// No, replaced whole after Yes.
TEST(TonmeshUserNames, AFileThatCameMeanwhileIsAskedAboutNeverReplaced) {
  REQUIRE_CONTENT();
  for (const Place& p : Places()) {
    for (const int32_t answer : {0, 1}) {
      SCOPED_TRACE(std::string(p.what) + (answer ? ", Yes" : ", No"));
      Started s;
      ASSERT_TRUE(s.ok);
      const std::string folder = p.folder(s);
      const std::string source = p.source(s);
      const std::string sourceText = source.empty() ? "" : s.Root().Read(folder + "/" + source);
      const std::string file = p.file(s, "mine");
      s.h.ui.boxes.clear();
      s.h.ui.boxAnswer = answer;
      s.h.ui.entries = {"mine"};
      gAppearsAt = "/" + file;
      const PfFileMoveCalls before = PfFile_SetMoveCalls({AppearThenMove, nullptr});
      p.act(s);
      PfFile_SetMoveCalls(before);
      EXPECT_EQ(gAppearsAt, "") << "the finished file was not moved in by the no-replace move";
      gAppearsAt.clear();
      if (p.refusal) {
        EXPECT_EQ(s.h.ui.boxes, std::vector<std::string>{p.refusal});
        EXPECT_EQ(s.Root().Read(folder + "/" + file), kUsers);
        EXPECT_EQ(s.Root().Read(folder + "/" + source), sourceText);
        continue;
      }
      const std::string question = QuestionFor(p, file);
      EXPECT_EQ(Questions(s.h.ui, question, nullptr), std::vector<std::string>{question})
          << "boxes: " << ::testing::PrintToString(s.h.ui.boxes);
      if (answer == 0) {
        EXPECT_EQ(s.Root().Read(folder + "/" + file), kUsers);
        if (!source.empty()) {
          EXPECT_EQ(s.Root().Read(folder + "/" + source), sourceText);
        }
      } else {
        ExpectMade(s, p, folder, source, sourceText, file, "mine");
      }
    }
  }
}
