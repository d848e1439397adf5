// Cell content: the settings of meta files and packs, transposition, loop
// lengths, and loading, editing and format changes while the mix renders.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/app_texts.h"
#include "mixer/audio_cache.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_audio.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

constexpr const char* kPack = "corvastrelle/tonmesh/paks/p1";

class CellContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
    h.rig.folder.Write(std::string(kPack) + "/pak.xml",
                       "<pak tempo=\"120\" root=\"C\" scale=\"Major\"/>");
    h.rig.folder.Write(std::string(kPack) + "/tonmesh.xml", "<tonmesh_meta root=\"E\"/>");
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    Core().Packs().ScanPacks(&h.rig.context, 1);
    Core().Glue().rootKey = "C";
  }
  QelAppTonmeshCoreScreens& Core() { return *h.Core(); }
  // A file of the pack, with its own meta file when meta is not empty.
  std::string File(const std::string& name, const std::string& meta = "",
                   int32_t frames = 4410) {
    const std::string path = std::string(kPack) + "/" + name;
    h.rig.folder.Write(path, TestWav(frames));
    if (!meta.empty()) {
      const std::string stem = path.substr(0, path.rfind('.'));
      h.rig.folder.Write(stem + "_tonmesh.xml", meta);
    }
    return path;
  }
  TonmeshCellSettings Settings(const std::string& path) {
    TonmeshCellSettings s;
    Core().ReadCellFileSettings(1, 1, path.c_str(), &s);
    return s;
  }
  TonmeshAppHarness h;
};

TEST_F(CellContentTest, LoopsMoveToTheMixKeyByTheShortWay) {
  const struct {
    const char* name;
    const char* meta;
    int32_t semitones;
  } cases[] = {
      {"f.wav", "<tonmesh_meta root=\"F\"/>", -5},
      {"g.wav", "<tonmesh_meta root=\"G\"/>", 5},  // 7 above plays 5 up
      {"fsharp.wav", "<tonmesh_meta root=\"F#\"/>", -6},
      {"bb.wav", "<tonmesh_meta root=\"Bb\"/>", 2},
      {"c.wav", "<tonmesh_meta root=\"c\"/>", 0},
      {"d_drums.wav", "<tonmesh_meta root=\"F\"/>", 0},  // drums never move
      {"folder.wav", "", -4},                            // the folder's E
      {"own.wav", "<tonmesh_meta root=\"F\" tempo=\"90\"/>", -5},  // its own wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TonmeshCellSettings s = Settings(File(c.name, c.meta));
    EXPECT_EQ(s.semitones, c.semitones);
    EXPECT_NEAR(s.pitch, std::lround(std::pow(2.0, c.semitones / 12.0) * 16777216.0), 1);
  }
  EXPECT_NEAR(Settings(File("f2.wav", "<tonmesh_meta root=\"F\"/>")).pitch, 12568711, 1);
  // Tempo: the pack's, a meta file's when it gives one.
  EXPECT_EQ(Settings(File("t.wav")).tempo.tempo, 120);
  EXPECT_EQ(Settings(File("own2.wav", "<tonmesh_meta tempo=\"90\" tstop=\"3\"/>")).tempo.tempo, 90);
  EXPECT_EQ(Settings(File("own3.wav", "<tonmesh_meta tempo=\"90\" tstop=\"3\"/>")).tempo.beats, 3);
  // Outside every pack only a meta root moves the content.
  h.rig.folder.Write("loose/a.wav", TestWav(100));
  EXPECT_EQ(Settings("loose/a.wav").semitones, 0);
  h.rig.folder.Write("loose/b_tonmesh.xml", "<tonmesh_meta root=\"D\"/>");
  h.rig.folder.Write("loose/b.wav", TestWav(100));
  EXPECT_EQ(Settings("loose/b.wav").semitones, -2);
}

TEST_F(CellContentTest, LoopLengthsComeToWholeBarsOfTheMix) {
  TonmeshTempo mix;
  mix.tempo = 120;
  const struct {
    int32_t frames, want;
  } cases[] = {{330750, 330750}, {352800, 352800}, {379260, 352800}, {26460, 88200},
               {1, 88200},       {88200, 88200},   {330749, 352800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(QelAppTonmeshCoreScreens::FitLoopLength(44100, mix, mix, c.frames, 0x1000000),
              c.want);
  }
  // Pitched, or made at another tempo: always whole bars. A loop of one bar
  // at 60 bpm is two bars of the mix's 120.
  EXPECT_EQ(QelAppTonmeshCoreScreens::FitLoopLength(44100, mix, mix, 330750, 12568711), 352800);
  TonmeshTempo slow;
  slow.tempo = 60;
  EXPECT_EQ(QelAppTonmeshCoreScreens::FitLoopLength(44100, mix, slow, 176400, 0x1000000), 88200);
  // Through the cell's load: the cache holds the fitted length.
  const struct {
    const char* name;
    int32_t frames, want;
  } loads[] = {{"l1.wav", 330750, 330750}, {"l2.wav", 379260, 352800}, {"l3.wav", 26460, 88200}};
  h.rig.folder.Write(std::string(kPack) + "/tonmesh.xml", "<tonmesh_meta root=\"C\"/>");
  for (const auto& l : loads) {
    SCOPED_TRACE(l.name);
    const std::string path = File(l.name, "", l.frames);
    EXPECT_EQ(Core().SetCellText(1, 5, path.c_str()), 2);
    const TonmeshGridCell* cell = Core().Engine().GetCell(1, 5);
    ASSERT_NE(cell->content.cacheEntry, nullptr);
    EXPECT_EQ(cell->content.cacheEntry->byteCount, l.want * 4);
  }
}

TEST_F(CellContentTest, APendingTempoChangeRefitsTheCellsAtResume) {
  h.rig.folder.Write(std::string(kPack) + "/tonmesh.xml", "<tonmesh_meta root=\"C\"/>");
  const std::string path = File("bar.wav", "", 88200);
  Core().SetCellText(1, 5, path.c_str());
  ASSERT_NE(Core().Engine().GetCell(1, 5)->content.cacheEntry, nullptr);
  EXPECT_EQ(Core().Engine().GetCell(1, 5)->content.cacheEntry->byteCount, 88200 * 4);
  // The pack's content is made at 120; the mix goes to 60, where its one
  // bar lasts twice as long.
  Core().pendingTempo_ = 60;
  Core().packChangePending_ = 1;
  Core().Resume();
  EXPECT_EQ(Core().Engine().tempo.tempo, 60);
  EXPECT_EQ(Core().Engine().quantum, 176400);
  ASSERT_NE(Core().Engine().GetCell(1, 5)->content.cacheEntry, nullptr);
  EXPECT_EQ(Core().Engine().GetCell(1, 5)->content.cacheEntry->byteCount, 176400 * 4);
  EXPECT_EQ(Core().playing_.load(), 1);
  Core().StopPlayback(1);
}

TEST_F(CellContentTest, EditingCells) {
  const std::string path = File("e.wav");
  EXPECT_EQ(Core().SetCellText(2, 6, ("  " + path).c_str()), 2);
  EXPECT_EQ(Core().Engine().GetCell(2, 6)->content.text, path);
  EXPECT_EQ(Core().Engine().GetCell(2, 6)->content.loaded, 1);
  EXPECT_EQ(Core().SetCellText(2, 6, "[NONE]"), 2);
  EXPECT_TRUE(Core().Engine().GetCell(2, 6)->content.text.empty());
  EXPECT_EQ(Core().Engine().GetCell(2, 6)->content.loaded, 0);
  // A file that does not load marks its cell and says so.
  Core().SetCellText(2, 7, "corvastrelle/tonmesh/paks/p1/missing.wav");
  EXPECT_EQ(Core().problem_[2 + 7 * Core().Engine().GridLayout()->columns], 1);
  ASSERT_FALSE(h.ui.boxes.empty());
  EXPECT_EQ(h.ui.boxes.back().substr(0, 20), "Problem loading file");
  // Copy and paste among cells of one kind only.
  Core().SetCellText(1, 8, path.c_str());
  Core().SetSelection(1, 8);
  Core().CellClipboard(206);
  Core().SetSelection(3, 9);
  Core().CellClipboard(212);
  EXPECT_EQ(Core().Engine().GetCell(3, 9)->content.text, path);
  Core().SetSelection(0, 9);  // a track state cell: another kind
  Core().CellClipboard(212);
  EXPECT_TRUE(Core().Engine().GetCell(0, 9)->content.text.empty());
  // The reload of a volume cell brings the track back to 86.
  Core().SetTrackVolume(3, 127);
  Core().ReloadCell(6, 4, 0);
  EXPECT_EQ(Core().Glue().volumeIndex[3], 86);
}

TEST_F(CellContentTest, HandedOverDataKeepsItsNamesInTheirFolders) {
  const std::string mix =
      "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"120\" root=\"C\" pak=\"../p1\" "
      "filename=\"m.tonmesh\"></global></tonmesh>\n";
  EXPECT_NE(Core().LoadData("m", reinterpret_cast<const uint8_t*>(mix.data()),
                            static_cast<uint32_t>(mix.size())),
            ZV_OK);
  EXPECT_NE(h.ui.boxes.back().find("invalid"), std::string::npos);
  const std::string absent =
      "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"120\" pak=\"nothere\"></global></tonmesh>\n";
  EXPECT_NE(Core().LoadData("m", reinterpret_cast<const uint8_t*>(absent.data()),
                            static_cast<uint32_t>(absent.size())),
            ZV_OK);
  EXPECT_NE(h.ui.boxes.back().find("install the nothere"), std::string::npos);
  const std::string good =
      "<?xml version=\"1.0\"?>\n<Tonmesh><global tempo=\"120\" root=\"C\" pak=\"p1\" "
      "filename=\"m.tonmesh\"></global></Tonmesh>\n";
  h.RecordCommands();
  EXPECT_EQ(Core().LoadData("m", reinterpret_cast<const uint8_t*>(good.data()),
                            static_cast<uint32_t>(good.size())),
            ZV_OK);
  EXPECT_EQ(Core().Glue().mixPath, std::string(kPack) + "/m.tonmesh");
  EXPECT_EQ(Core().screen_.load(), TONMESH_SCREEN_MIXER);
  EXPECT_EQ(h.commands.back().first, TONMESH_CMD_PLAY);
  const std::string piece = "not a mix";
  EXPECT_NE(Core().LoadData("../x.synvale", reinterpret_cast<const uint8_t*>(piece.data()),
                            static_cast<uint32_t>(piece.size())),
            ZV_OK);
  EXPECT_FALSE(h.rig.folder.Exists("corvastrelle/media/x.synvale"));
}

TEST(TonmeshMeta, ReadsItsValuesWithinTheirRanges) {
  TonmeshTempo t;
  std::string root = "C", scale;
  const std::string text = "<x/><tonmesh_meta tempo=\"90\" tstop=\"99\" tsbottom=\"8\" root=\"F#\" "
                           "scale=\"Minor\"/>";
  EXPECT_EQ(TonmeshMeta_Read(text.data(), text.size(), &t, &root, &scale), 1);
  EXPECT_EQ(t.tempo, 90);
  EXPECT_EQ(t.beats, 4) << "99 beats is no time signature";
  EXPECT_EQ(t.unit, 8);
  EXPECT_EQ(root, "F#");
  EXPECT_EQ(scale, "Minor");
  EXPECT_EQ(TonmeshMeta_Read("<tonmesh>", 9, &t, &root, &scale), 0);
}

// Loads, chain edits and format changes while the output renders on its own
// thread (the Null device). Run under ThreadSanitizer this must stay clean.
TEST(CellContentRender, LoadsChainEditsAndFormatChangesWhileRendering) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
  PfAudio_SetDriver("null");
  {
    TonmeshAppHarness h;
    // Real time: the Null device paces itself by the system clock.
    PfClock_SetSource(nullptr);
    ASSERT_TRUE(h.Start());
    QelAppTonmeshCoreScreens& c = *h.Core();
    c.EndSplash();
    c.Resume();
    ASSERT_EQ(c.playing_.load(), 1);
    const char* const files[] = {"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/bass.wav",
                                 "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/chords.wav",
                                 "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/melody.mid",
                                 "[NONE]"};
    const char* const chains[] = {
        "<fxm><unit t=\"delay\"/></fxm>", "<fxm><unit t=\"reverb\"/></fxm>", ""};
    const auto start = std::chrono::steady_clock::now();
    int32_t round = 0;
    int64_t rendered = 0;
    // At least 1.5 s and at least two format changes: on a loaded machine a
    // format change that remakes the MIDI cells takes most of a second. And
    // on until the mix has rendered meanwhile (a generous deadline ends it).
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500) ||
           round < 14 ||
           (rendered == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))) {
      c.SetCellText(2 + round % 3, 1 + round % 5, files[round % 4]);
      c.Glue().chainText[1 + round % 4] = chains[round % 3];
      c.ApplyFxCell(5, 1 + round % 4, 1);
      if (round % 7 == 6) c.ChangeMixFormat(round % 2 ? 22050 : 44100, 2);
      rendered = std::max<int64_t>(rendered, c.Engine().clockFrames.load());
      ++round;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(rendered, 0) << "the mix rendered meanwhile";
    c.StopPlayback(1);
  }
  PfAudio_SetDriver(nullptr);
}

}  // namespace
