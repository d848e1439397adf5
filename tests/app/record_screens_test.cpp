// The record, take and share screens: row kinds, the record settings rows,
// take files renamed and deleted, the share rows and their export-hub
// commands, the forum text on the clipboard.

#include "app/record_screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/zv_device_audio.h"
#include "foundation/zv_clipboard.h"
#include "gui/zv_gadget_list.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/mixer/recording_rig_helper.h"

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

// Chooses "Play a recording..." on the record list: the list then shows the
// recordings.
void ChoosePlayARecording(Started& s, ListList* list) {
  list->SelectIndex(RowOf(list, "Play a recording"), 0);
  s.h.Key(ZV_KEY_ACTION);
  s.h.Deliver();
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
  EXPECT_EQ(core->takeListMode_, 2);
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
  ASSERT_EQ(core->takeListMode_, 3);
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

TEST(TonmeshRecordScreen, TheFolderRowChoosesTheRecordingsFolderOnTheFolderBrowser) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  QelAppTonmeshCoreGlue& glue = core->Glue();
  glue.options.ringtone.showAdv = 1;
  glue.rec.listExpanded = 1;
  ASSERT_EQ(core->ShowRecordList(1), ZV_OK);
  const auto& ids = core->recordRowIds_;
  const auto at = std::find(ids.begin(), ids.end(), TONMESH_REC_FOLDER);
  ASSERT_NE(at, ids.end());
  auto choose = [&](int32_t row) {
    core->CurrentList()->SelectIndex(row, 0);
    s.h.Key(ZV_KEY_ACTION);
    s.h.Deliver();
  };
  choose(static_cast<int32_t>(at - ids.begin()));
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_FOLDERS);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  const std::string recordings = core->GetText(8);
  EXPECT_EQ(std::string(list->GetCurrentFolder()), recordings);
  for (int32_t r = 0; r < 3; ++r) EXPECT_STREQ(list->GetItemText(r), core->GetText(495 + r));
  // A new folder is made here and shown; a name that would leave it is
  // refused with a message.
  s.h.ui.entries = {"../out"};
  choose(1);
  EXPECT_EQ(s.h.ui.boxes.size(), 1u);
  EXPECT_FALSE(s.h.rig.folder.Exists("corvastrelle/tonmesh/out"));
  s.h.ui.entries = {"live"};
  choose(1);
  EXPECT_EQ(std::string(list->GetCurrentFolder()), recordings + "/live");
  EXPECT_TRUE(s.h.rig.folder.Exists(recordings + "/live"));
  // "(..)" goes up, a folder row goes in.
  choose(list->FindRow("(..)", 0));
  EXPECT_EQ(std::string(list->GetCurrentFolder()), recordings);
  choose(list->FindRow("(live)", 0));
  EXPECT_EQ(std::string(list->GetCurrentFolder()), recordings + "/live");
  // "[Use this folder]": the recordings go there, back on the record screen.
  choose(0);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_RECORD);
  EXPECT_EQ(glue.options.ringtone.folderPath, recordings + "/live");
  EXPECT_EQ(core->RecordFilePath("a.wav"), recordings + "/live/a.wav");
  // "[Cancel]" keeps it.
  choose(static_cast<int32_t>(at - ids.begin()));
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_FOLDERS);
  choose(list->FindRow("(..)", 0));
  choose(2);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_RECORD);
  EXPECT_EQ(glue.options.ringtone.folderPath, recordings + "/live");
}

// The folder browser names each folder once, at every level from the
// recordings folder up to the storage root, shown rows and list alike.
TEST(TonmeshRecordScreen, TheFolderBrowserListsEveryFolderOnce) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  s.h.rig.folder.Write("corvastrelle/tonmesh/recordings/mix1.wav", "RIFF");
  core->ShowFolderBrowser(core->RecordFilePath(""));
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE(list->GetCurrentFolder());
    std::vector<std::string> rows;
    for (int32_t r = 0; r < list->GetRowCount(); ++r) rows.push_back(list->GetItemText(r));
    std::vector<std::string> shown;
    ZvGadget_List* g = list->Gadget();
    for (int32_t r = 0; g && r < g->GetCount(); ++r) shown.push_back(g->GetItemText(r));
    for (const auto* v : {&rows, &shown}) {
      std::vector<std::string> sorted = *v;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
          << "a row twice among " << ::testing::PrintToString(*v);
    }
    const int32_t up = list->FindRow("(..)", 0);
    if (up < 0) break;
    list->SelectIndex(up, 0);
    s.h.Key(ZV_KEY_ACTION);
    s.h.Deliver();
  }
}

TEST(TonmeshRecordScreen, SeveralMailProgramsAreListedAndTheChosenOneSends) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  QelAppTonmeshCoreGlue& glue = core->Glue();
  ZvRef<FakeMailHost> host = ZvRef<FakeMailHost>::Adopt(new FakeMailHost);
  QelAppLibHostinfoParams params;
  params.owner = &s.h.rig.qel;
  ASSERT_EQ(host->Init(&params), 1);
  host->handlers = {"Mail One", "Mail Two"};
  FakeMailHost* mail = host.get();
  glue.hostinfo = ZvRef<QelAppLibHostinfo>::Adopt(host.release());
  glue.fixed.mailSendOn = 1;
  const std::string path = std::string(core->GetText(8)) + "/mix.wav";
  const std::string wav = TestWav(2000);
  s.h.rig.folder.Write(path, wav);
  struct Case {
    int32_t key;  // choose the second row, or go back
    size_t mails;
  };
  for (const Case& c : {Case{ZV_KEY_ACTION, 1}, Case{ZV_KEY_ESCAPE, 1}}) {
    SCOPED_TRACE(c.key);
    s.h.ui.boxAnswer = 1;  // "Send it by mail?"
    EXPECT_EQ(glue.AfterRecording(path.c_str()), ZV_OK);
    ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_RECORD_INFO);
    ListList* list = core->CurrentList();
    ASSERT_EQ(list->GetRowCount(), 2);
    EXPECT_STREQ(list->GetItemText(0), "Mail One");
    EXPECT_EQ(core->pendingRecordData_.size(), wav.size());
    list->SelectIndex(1, 0);
    s.h.Key(c.key);
    s.h.Deliver();
    EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
    EXPECT_TRUE(core->pendingRecordData_.empty());
    ASSERT_EQ(mail->mails.size(), c.mails);
  }
  EXPECT_EQ(mail->mails[0].handler, "Mail Two");
  EXPECT_EQ(mail->mails[0].data.size(), wav.size());
  EXPECT_EQ(glue.options.rtsendSelection, 1);
}

// A recording in the recordings folder is found on the record screen's
// "Play a recording..." list (the program lists the audio and MIDI files it
// writes and plays, nothing else), and the 'i' key on it tells its size and
// place; Return plays it.
TEST(TonmeshRecordScreen, ARecordingIsFoundOnThePlayListAndItsInfoShown) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const std::string folder = core->GetText(8);
  const std::string wav = TestWav(2000);
  s.h.rig.folder.Write(folder + "/mix1.wav", wav);
  s.h.rig.folder.Write(folder + "/mix2.mid", "MThd");
  s.h.rig.folder.Write(folder + "/notes.txt", "x");
  ASSERT_EQ(core->ShowRecordList(1), ZV_OK);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  ChoosePlayARecording(s, list);
  ASSERT_EQ(core->Glue().rec.listMode, 1);
  std::vector<std::string> rows;
  for (int32_t r = 0; r < list->GetRowCount(); ++r) rows.push_back(list->GetItemText(r));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"mix1.wav", "mix2.mid"}));
  list->SelectIndex(RowOf(list, "mix1.wav"), 0);
  s.h.ui.boxes.clear();
  s.h.Key('i');
  s.h.Deliver();
  ASSERT_EQ(s.h.ui.boxes.size(), 1u);
  EXPECT_EQ(s.h.ui.boxes[0], "Saved (" + std::to_string(wav.size()) + " bytes)|mix1.wav was saved in recordings.");
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_RECORD) << "the list stays";
  // On the settings rows the key tells nothing.
  core->Glue().rec.listMode = 0;
  core->FillRecordList(0);
  s.h.Key('i');
  s.h.Deliver();
  EXPECT_EQ(s.h.ui.boxes.size(), 1u);
}

// A recording plays at the level it was recorded at (RMS within 0.5 dB of
// the file's), and its row of the list is marked while it plays.
TEST(TonmeshRecordScreen, ARecordingPlaysAtItsOwnLevelWithItsRowMarked) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const std::string folder = core->GetText(8);
  // A square wave of +-2000: its RMS is 2000.
  s.h.rig.folder.Write(folder + "/mix1.wav", TestWav(88200));
  s.h.rig.folder.Write(folder + "/mix2.wav", TestWav(88200));
  ASSERT_EQ(core->ShowRecordList(1), ZV_OK);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  ChoosePlayARecording(s, list);
  EXPECT_EQ(core->shownPlayingRow_.load(), -1) << "nothing plays yet";
  const int32_t row = RowOf(list, "mix2.wav");
  list->SelectIndex(row, 0);
  s.h.Key(ZV_KEY_ACTION);
  s.h.Deliver();
  ASSERT_TRUE(core->Glue().rec.engineStream);
  EXPECT_EQ(core->shownPlayingRow_.load(), row);
  // The mark stays on its row when the selection moves on.
  list->SelectIndex(RowOf(list, "mix1.wav"), 0);
  s.h.Advance(100);
  EXPECT_EQ(core->shownPlayingRow_.load(), row);

  auto* device = static_cast<ZvDeviceAudioWin32*>(core->Context()->GetAudioDevice());
  ASSERT_NE(device, nullptr);
  std::vector<int16_t> pcm(2 * 1024);
  double sum = 0;
  int64_t samples = 0, heard = 0;
  // Blocks 10 to 60 lie inside the two seconds of the recording; it is
  // heard whole, up to its last frame, before the list comes back without
  // a mark.
  for (int32_t block = 0; block < 200 && core->Glue().rec.listMode == 1; ++block) {
    if (device->PumpOutput(pcm.data(), 1024) != 1024) break;
    s.h.Advance(23);
    for (size_t f = 0; f < pcm.size(); f += 2) heard += pcm[f] != 0;
    if (block < 10 || block >= 60) continue;
    for (int16_t v : pcm) sum += static_cast<double>(v) * v;
    samples += static_cast<int64_t>(pcm.size());
  }
  const double rms = std::sqrt(sum / static_cast<double>(samples));
  EXPECT_NEAR(20 * std::log10(rms / 2000.0), 0.0, 0.5) << "RMS " << rms << " against 2000";
  EXPECT_GE(heard, 88200 - 64) << "the recording's end was not heard";
  EXPECT_EQ(core->Glue().rec.listMode, 0);
  EXPECT_EQ(core->shownPlayingRow_.load(), -1);
}

TEST(TonmeshRecordScreen, ARecordingPlayedToItsEndGivesBackTheRecordList) {
  REQUIRE_CONTENT();
  Started s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const std::string folder = core->GetText(8);
  s.h.rig.folder.Write(folder + "/mix1.wav", TestWav(22050));  // half a second
  ASSERT_EQ(core->ShowRecordList(1), ZV_OK);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  const std::vector<std::string> recordRows = [&] {
    std::vector<std::string> rows;
    for (int32_t r = 0; r < list->GetRowCount(); ++r) rows.push_back(list->GetItemText(r));
    return rows;
  }();
  ChoosePlayARecording(s, list);
  ASSERT_EQ(core->Glue().rec.listMode, 1);
  list->SelectIndex(RowOf(list, "mix1.wav"), 0);
  s.h.Key(ZV_KEY_ACTION);
  s.h.Deliver();
  ASSERT_TRUE(core->Glue().rec.engineStream) << "the chosen recording plays";
  s.h.Advance(500);
  EXPECT_EQ(core->Glue().rec.listMode, 1) << "nothing played yet: the files stay";

  auto* device = static_cast<ZvDeviceAudioWin32*>(core->Context()->GetAudioDevice());
  ASSERT_NE(device, nullptr);
  std::vector<int16_t> pcm(2 * 1024);
  int32_t loudBlocks = 0, blocks = 0;
  // Up to two seconds of output for half a second of recording.
  for (; blocks < 86 && core->Glue().rec.listMode == 1; ++blocks) {
    ASSERT_EQ(device->PumpOutput(pcm.data(), 1024), 1024);
    s.h.Advance(23);
    double sum = 0;
    for (int16_t v : pcm) sum += static_cast<double>(v) * v;
    if (std::sqrt(sum / static_cast<double>(pcm.size())) > 100) ++loudBlocks;
  }
  EXPECT_GT(loudBlocks, 10) << "the recording was heard";
  EXPECT_GE(blocks, 8) << "not before it has played (the output renders a few blocks ahead)" << loudBlocks;
  EXPECT_EQ(core->Glue().rec.listMode, 0) << "its end gave back the record list";
  EXPECT_FALSE(core->Glue().rec.engineStream);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_RECORD);
  std::vector<std::string> rows;
  for (int32_t r = 0; r < list->GetRowCount(); ++r) rows.push_back(list->GetItemText(r));
  EXPECT_EQ(rows, recordRows);
  EXPECT_EQ(list->GetSelectedIndex(), 0);
}
