// The record, take and share screens: row kinds, the record settings rows,
// take files renamed and deleted, the share rows and their export-hub
// commands, the forum text on the clipboard.

#include "app/record_screens.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_clipboard.h"
#include "gui/zv_gadget_list.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {


struct Started {
  TonmeshAppHarness h;
  bool ok = false;
  Started() {
    ok = h.Start();
    if (ok) h.Advance(6000);
  }
  ~Started() { h.Stop(); }
};

int32_t RowOf(ListList* list, const std::string& part) {
  for (int32_t r = 0; r < list->GetRowCount(); ++r) {
    if (std::string(list->GetItemText(r)).find(part) != std::string::npos) return r;
  }
  return -1;
}

}  // namespace

TEST(TonmeshRowKind, SettingsFilesAndFolders) {
  const struct {
    const char* text;
    TonmeshRowKind kind;
  } cases[] = {{"  <x", TONMESH_ROW_SETTING}, {"+<x", TONMESH_ROW_SETTING},
               {"-<x", TONMESH_ROW_SETTING},  {"\t\r[NONE]", TONMESH_ROW_SETTING},
               {"+a", TONMESH_ROW_FILE},      {"a/b.wav", TONMESH_ROW_FILE},
               {"(x)", TONMESH_ROW_FOLDER},   {" (..)", TONMESH_ROW_FOLDER},
               {"-", TONMESH_ROW_FILE},       {"", TONMESH_ROW_FILE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TonmeshRow_Kind(c.text), c.kind);
  }
  EXPECT_EQ(TonmeshRow_StepWrap(8, 1, 8), 1);
  EXPECT_EQ(TonmeshRow_StepWrap(1, -1, 8), 8);
  EXPECT_EQ(TonmeshRow_StepWrap(3, 1, 8), 4);
}

TEST(TonmeshRecordScreen, SettingRowsStepFlipAndWrap) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  TonmeshRecordOptions& o = core->Glue().options.ringtone;
  o.showAdv = 1;
  core->Glue().rec.listExpanded = 1;
  core->Glue().fixed.maxBarsToRecord = 16;
  o.numberBars = 16;
  ASSERT_EQ(core->ShowRecordList(0), ZV_OK);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_RECORD);
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_RECORD);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(core->recordRowIds_.size(), 12u);
  auto select = [&](int32_t id) {
    for (size_t i = 0; i < core->recordRowIds_.size(); ++i)
      if (core->recordRowIds_[i] == id) list->SelectIndex(static_cast<int32_t>(i), 0);
  };
  // Row 6 at its maximum stepped by +1 gives 1, and back.
  select(TONMESH_REC_BARS);
  core->OnRecordRow(1);
  EXPECT_EQ(o.numberBars, 1);
  select(TONMESH_REC_BARS);
  core->OnRecordRow(-1);
  EXPECT_EQ(o.numberBars, 16);
  EXPECT_EQ(core->CurrentList()->GetSelectedIndex(), 6) << "the changed row stays selected";
  // Flags flip; MIDI mode hides the rate and format rows.
  const int32_t numbered = o.autoNumber;
  select(TONMESH_REC_NUMBERED);
  core->OnRecordRow(1);
  EXPECT_NE(o.autoNumber, numbered);
  select(TONMESH_REC_MIDI);
  core->OnRecordRow(1);
  EXPECT_EQ(o.recordToMidi, 1);
  EXPECT_EQ(core->recordRowIds_.size(), 10u);
  EXPECT_EQ(core->recordRowIds_.back(), TONMESH_REC_NAME);
  select(TONMESH_REC_MIDI);
  core->OnRecordRow(1);
  // The name row takes a checked name only.
  s.h.ui.entries = {"a/b"};
  select(TONMESH_REC_NAME);
  core->OnRecordRow(1);
  EXPECT_EQ(o.audioFileName, "mix");
  s.h.ui.entries = {"gig"};
  select(TONMESH_REC_NAME);
  core->OnRecordRow(1);
  EXPECT_EQ(o.audioFileName, "gig");
  // Rows 1, 4 and 5 switch to the file modes.
  select(TONMESH_REC_DELETE);
  core->OnRecordRow(1);
  EXPECT_EQ(core->Glue().rec.listMode, 3);
  EXPECT_TRUE(core->recordRowIds_.empty());
}

TEST(TonmeshTakeScreen, RenameKeepsTheExtensionAndDeleteRefillsAtTheTop) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const std::string folder = core->TakeFolder();
  s.h.rig.folder.Write(folder + "/take1.wav", "RIFF");
  s.h.rig.folder.Write(folder + "/take2.wav", "RIFF");
  core->ShowTakeList();
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_TAKES);
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_TAKES);
  ASSERT_NE(list, nullptr);
  ASSERT_GE(RowOf(list, "take1.wav"), 7);
  // Id 4: rename mode; a name without extension keeps ".wav".
  list->SelectIndex(4, 0);
  core->OnTakeRow(0);
  EXPECT_EQ(core->Glue().take.lastMode, 2);
  EXPECT_EQ(list->Headers().size(), 0u);
  list->SelectIndex(RowOf(list, "take1.wav"), 0);
  s.h.ui.entries = {"intro"};
  core->DispatchTakeRow(0);
  EXPECT_TRUE(s.h.rig.folder.Exists(folder + "/intro.wav"));
  EXPECT_FALSE(s.h.rig.folder.Exists(folder + "/take1.wav"));
  // A name that leaves the folder, or names another file, renames nothing.
  list->SelectIndex(RowOf(list, "intro.wav"), 0);
  s.h.ui.entries = {"../out"};
  core->DispatchTakeRow(0);
  EXPECT_TRUE(s.h.rig.folder.Exists(folder + "/intro.wav"));
  list->SelectIndex(RowOf(list, "intro.wav"), 0);
  s.h.ui.entries = {"take2"};
  core->DispatchTakeRow(0);
  EXPECT_TRUE(s.h.rig.folder.Exists(folder + "/intro.wav"));
  // Delete mode: asked first, then gone, the list at row 0.
  core->ResetTakeList();
  list->SelectIndex(5, 0);
  core->OnTakeRow(0);
  ASSERT_EQ(core->Glue().take.lastMode, 3);
  list->SelectIndex(RowOf(list, "intro.wav"), 0);
  s.h.ui.boxAnswer = 1;
  core->DispatchTakeRow(0);
  EXPECT_FALSE(s.h.rig.folder.Exists(folder + "/intro.wav"));
  EXPECT_EQ(list->GetSelectedIndex(), 0);
  // The advanced rows step their values.
  core->ResetTakeList();
  core->Glue().options.voice.showAdv2 = 1;
  core->RefillTakeList();
  ASSERT_EQ(core->takeRowIds_.size(), 19u);
  core->Glue().options.voice.recordBars = 1;
  list->SelectIndex(6, 0);
  core->OnTakeRow(-1);
  EXPECT_EQ(core->Glue().options.voice.recordBars, 1) << "at least 1";
  list->SelectIndex(14, 0);
  core->OnTakeRow(2);
  EXPECT_EQ(core->Glue().options.voice.latency, 10);
}

TEST(TonmeshShareScreen, RowsReachTheExportHub) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  core->ShowShareList();
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_SHARE);
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_SHARE);
  ASSERT_NE(list, nullptr);
  std::vector<int32_t> reached;
  int32_t answer = 1;
  core->shareCommandSink = [&](int32_t id) {
    reached.push_back(id);
    return answer;
  };
  std::vector<int32_t> results;
  for (int32_t r = 0; r < list->GetRowCount(); ++r) {
    list->SelectIndex(r, 0);
    results.push_back(core->OnShareRow());
  }
  EXPECT_EQ(reached, (std::vector<int32_t>{6, 51, 7, 4, 50, 67}));
  EXPECT_EQ(results, (std::vector<int32_t>{2, 2, 1, 2, 2, 2}));
  answer = 0;
  list->SelectIndex(0, 0);
  EXPECT_EQ(core->OnShareRow(), 0) << "an export that reports nothing";
  list->SelectIndex(2, 0);
  EXPECT_EQ(core->OnShareRow(), 0) << "the import's own result";
  core->shareCommandSink = nullptr;
  // The forum text goes to the clipboard and imports again.
  ZvClipboard_SetText("before");
  list->SelectIndex(1, 0);
  core->OnShareRow();
  int32_t length = 0;
  std::unique_ptr<char[]> clip(ZvClipboard_GetText(&length));
  ASSERT_NE(clip, nullptr);
  const std::string text(clip.get(), static_cast<size_t>(length));
  EXPECT_NE(text.find("[tonmesh]"), std::string::npos);
  EXPECT_EQ(core->Glue().ImportText(text.data(), text.size()), 2);
}
