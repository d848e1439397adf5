#include "mixer/takes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_audio.h"
#include "tests/mixer/recording_rig_helper.h"

namespace {

const char* const kWav16 = "WAV 16-bit,wav,16,;";

// The glue with its capture on the Offline device, takes in 16-bit WAV of
// the device's format, no count-in and one bar unless a test says so.
struct TakeRig : RecordingRig {
  explicit TakeRig(int32_t rate = 44100, int32_t channels = 2) : RecordingRig(rate, channels) {
    SetVoiceFormat(kWav16, std::to_string(rate) + "," + std::to_string(channels) + ";");
    glue.options.voice.inputFx = 0;
    glue.options.voice.countdownBars = 0;
    glue.options.voice.recordBars = 1;
    glue.options.voice.latency = 0;
    glue.options.voice.autoTake = 0;
    // The question before the first take was answered (by turning it down).
    glue.take.folderAsked = 1;
    EXPECT_EQ(glue.CreateCapture(), ZV_OK);
    EXPECT_EQ(glue.capture->ProbeResult(), 1u);
  }
  AudioCapture& Capture() { return *glue.capture; }
  // Feeds the ramp in the device's pairs of blocks.
  void Feed(int32_t pairs) { FeedRamp(int64_t{pairs} * 2048); }
  // Feeds until the take reaches its limit, then the tick ends it.
  void FeedToTheLimit() {
    for (int i = 0; i < 200 && !Capture().IsLimitReached(); ++i) Feed(1);
    EXPECT_EQ(Capture().IsLimitReached(), 1);
    glue.TakeTick();
  }
};

TEST(TakeMeta, TextIsExactAndItsPathRoundTrips) {
  EXPECT_EQ(TonmeshTakeMeta_Write("t/take3.wav", 0, 120, "C"),
            "<?xml version=\"1.0\"?>\n<tonmesh_meta\n  path=\"t/take3.wav\"\n> </tonmesh_meta>\n");
  EXPECT_EQ(TonmeshTakeMeta_Write("t/a&b.wav", 1, 97, "F#"),
            "<?xml version=\"1.0\"?>\n<tonmesh_meta\n  path=\"t/a&amp;b.wav\"\n  tempo=\"97\"\n"
            "  root=\"F#\"\n> </tonmesh_meta>\n");
  const std::string odd = "odd/it's \"x\" & <y>.wav";
  const std::string text = TonmeshTakeMeta_Write(odd, 0, 0, "");
  std::string read;
  ASSERT_TRUE(TonmeshTakeMeta_ReadPath(text.data(), text.size(), &read));
  EXPECT_EQ(read, odd);
  EXPECT_EQ(TonmeshTakeMeta_Names(text.data(), text.size(), odd.c_str()), 1);
  EXPECT_EQ(TonmeshTakeMeta_Names(text.data(), text.size(), ("/" + odd).c_str()), 1);
  // Names are compared exactly.
  EXPECT_EQ(TonmeshTakeMeta_Names(text.data(), text.size(), "ODD/it's \"x\" & <y>.wav"), 0);
  EXPECT_FALSE(TonmeshTakeMeta_ReadPath("<tonmesh_meta path=\"x\">", 23, &read))
      << "no closing element";
  EXPECT_EQ(TonmeshTakeMeta_PathOf("a.b/c.wav"), "a.b/c_tonmesh.xml");
  EXPECT_EQ(TonmeshTakeMeta_PathOf("a.b/c"), "a.b/c_tonmesh.xml");
  EXPECT_EQ(TonmeshTake_SetAsidePathOf("a/take1.au"), "a/take1.mmtaketmp");
}

TEST(TakeMeta, PacksFolderPathsAreNeverTakes) {
  struct Case {
    const char* path;
    bool pack;
  };
  const Case cases[] = {
      {"corvastrelle/tonmesh/paks/demo/a.wav", true}, {"/Corvastrelle/Tonmesh/PAKS/x", true},
      {"corvastrelle/tonmesh/paks", false},           {"corvastrelle/tonmesh/pak/a.wav", false},
      {"x/corvastrelle/tonmesh/paks/a.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TonmeshTake_IsPackPath(c.path), c.pack);
  }
  TakeRig r;
  // A take in a pack, with a meta file naming it: still not a take.
  const std::string p = "corvastrelle/tonmesh/paks/demo/take1.wav";
  r.g.root.Write(p, "x");
  r.g.root.Write("corvastrelle/tonmesh/paks/demo/take1_tonmesh.xml",
                 TonmeshTakeMeta_Write(p, 0, 0, ""));
  EXPECT_EQ(r.glue.ReadContentMeta(p.c_str()), 0);
}

TEST(TakeMeta, ContentIsATakeOnlyWhenItsOwnMetaNamesIt) {
  TakeRig r;
  r.g.root.Write("t/a.wav", "x");
  r.g.root.Write("t/a_tonmesh.xml", TonmeshTakeMeta_Write("t/a.wav", 1, 120, "C"));
  r.g.root.Write("t/b.wav", "x");
  r.g.root.Write("t/b_tonmesh.xml", TonmeshTakeMeta_Write("t/a.wav", 0, 0, ""));
  r.g.root.Write("t/d.mid", "x");
  struct Case {
    const char* path;
    int32_t take;
  };
  const Case cases[] = {
      {"t/a.wav", 1}, {"/t/a.wav", 1},
      {"t/b.wav", 0},  // a meta file that names another file: content with settings
      {"t/d.mid", 0}, {"t/a", 0},      {"a.wav", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(r.glue.ReadContentMeta(c.path), c.take);
  }
}

TEST(Takes, NumberedTakesSkipExistingFilesAndWriteTheirMeta) {
  TakeRig r;
  r.g.root.Write("corvastrelle/tonmesh/takes/take1.wav", "1");
  r.g.root.Write("corvastrelle/tonmesh/takes/take2.wav", "2");
  ASSERT_EQ(r.glue.StartTake(0), ZV_OK);
  const std::string path = "corvastrelle/tonmesh/takes/take3.wav";
  EXPECT_EQ(r.glue.take.path, path);
  EXPECT_EQ(r.screen.currentTake, path);
  EXPECT_EQ(r.glue.MakeTakeStem(), "Recording the take...");
  r.Feed(3);
  EXPECT_EQ(r.glue.ToggleTake(), 0);
  EXPECT_EQ(r.g.root.Read("corvastrelle/tonmesh/takes/take3_tonmesh.xml"),
            "<?xml version=\"1.0\"?>\n<tonmesh_meta\n  path=\"" + path + "\"\n> </tonmesh_meta>\n");
  const std::vector<int16_t> s = r.WavSamples(path);
  ASSERT_EQ(s.size(), 2u * 3 * 2048);
  for (size_t f = 0; f < s.size() / 2; ++f) ASSERT_EQ(s[2 * f], RampValue(int64_t(f))) << f;
  EXPECT_EQ(r.glue.ReadContentMeta(path.c_str()), 1);
  EXPECT_EQ(r.g.Listing("corvastrelle/tonmesh/takes"),
            (std::vector<std::string>{"take1.wav", "take2.wav", "take3.wav", "take3_tonmesh.xml"}));
  EXPECT_EQ(r.glue.MakeTakeStem(), "Take: .wav");
}

// The takes folder is asked for before the first take, once, proposing
// the takes folder; no answer starts a take: the next press records into
// the folder chosen (or, turned down, the one proposed). A take started
// later (auto take's next one) never asks.
TEST(Takes, TheFirstTakeAsksForItsFolderBeforeItStartsAndNoAnswerStartsIt) {
  struct Case {
    const char* answer;  // empty: turned down
    const char* folder;  // where the take goes
  };
  const Case cases[] = {{"", "corvastrelle/tonmesh/takes/"}, {"mine", "mine/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TakeRig r;
    r.g.root.Write("mine/.keep", "");
    r.glue.take.folderAsked = 0;
    r.dialogs.folderAnswer = c.answer;
    ASSERT_TRUE(r.glue.options.voice.folderPath.empty());
    EXPECT_EQ(r.glue.ToggleTake(), 0);
    EXPECT_EQ(r.dialogs.folderStarts, std::vector<std::string>{"corvastrelle/tonmesh/takes"});
    EXPECT_EQ(r.dialogs.folderCaptions,
              std::vector<std::string>{"Choose the folder for your takes"});
    EXPECT_EQ(r.Capture().IsOpen(), 0) << "the answer started a take";
    EXPECT_EQ(r.glue.options.voice.folderPath, c.answer);
    EXPECT_EQ(r.glue.ToggleTake(), 0);
    EXPECT_EQ(r.Capture().IsOpen(), 1) << "the next press records";
    EXPECT_EQ(r.glue.take.path.rfind(c.folder, 0), 0u) << r.glue.take.path;
    r.Feed(1);
    r.glue.ToggleTake();
    EXPECT_EQ(r.Capture().IsOpen(), 0);
    ASSERT_EQ(r.glue.StartTake(0), ZV_OK);
    EXPECT_EQ(r.dialogs.folderStarts.size(), 1u) << "asked once only";
    r.glue.EndTake(TONMESH_TAKE_END_CANCEL);
  }
}

// An input that captures only silence (the platform's stand-in) is said
// before the first take, once; saying it starts nothing.
TEST(Takes, AnInputThatGivesNoSoundIsSaidBeforeTheFirstTake) {
  EXPECT_TRUE(PfAudio_DriverCapturesSilence("null"));
  EXPECT_TRUE(PfAudio_DriverCapturesSilence("wav"));
  EXPECT_FALSE(PfAudio_DriverCapturesSilence("offline"));
  EXPECT_FALSE(PfAudio_DriverCapturesSilence("sdl"));
  EXPECT_FALSE(PfAudio_DriverCapturesSilence(nullptr));
  for (const char* driver : {"offline", "null"}) {
    SCOPED_TRACE(driver);
    const bool silent = std::string(driver) == "null";
    TakeRig r;
    PfAudio_SetDriver(driver);
    ASSERT_EQ(r.glue.CreateCapture(), ZV_OK);
    ASSERT_EQ(r.Capture().ProbeResult(), 1u);
    EXPECT_EQ(r.Capture().InputIsSilent(), silent);
    r.g.TakeMessages();
    EXPECT_EQ(r.glue.ToggleTake(), 0);
    const std::vector<std::string> said = r.g.TakeMessages();
    EXPECT_EQ(said.size(), silent ? 1u : 0u);
    if (silent) {
      EXPECT_NE(said.front().find("gives no sound"), std::string::npos) << said.front();
      EXPECT_EQ(r.Capture().IsOpen(), 0) << "saying it started a take";
      EXPECT_EQ(r.glue.ToggleTake(), 0);
      EXPECT_TRUE(r.g.TakeMessages().empty()) << "said once";
    }
    EXPECT_EQ(r.Capture().IsOpen(), 1);
    r.glue.EndTake(TONMESH_TAKE_END_CANCEL);
  }
}

// A take of an existing name: the old one waits aside until the new one is
// finished, and comes back when it is cancelled or cannot open.
TEST(Takes, TheTakeThatWasThereComesBackUnlessTheNewOneIsFinished) {
  struct Case {
    const char* name;
    const char* format;
    int32_t end;  // -1: the take does not open
    bool oldBack;
  };
  const Case cases[] = {
      {"cancelled", kWav16, TONMESH_TAKE_END_CANCEL, true},
      {"the capture does not open", "WAV odd,wav,16,mp3;", -1, true},
      {"finished by the user", kWav16, TONMESH_TAKE_END_USER, false},
      {"finished by its limit", kWav16, TONMESH_TAKE_END_LIMIT, false},
  };
  const std::string path = "corvastrelle/tonmesh/takes/take.wav";
  const std::string old = "the old take's bytes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeRig r;
    r.glue.options.voice.autoNumber = 0;
    r.g.root.Write(path, old);
    r.SetVoiceFormat(c.format, "44100,2;");
    const ZvResult started = r.glue.StartTake(c.end == TONMESH_TAKE_END_LIMIT ? 1 : 0);
    if (c.end < 0) {
      EXPECT_NE(started, ZV_OK);
    } else {
      ASSERT_EQ(started, ZV_OK);
      EXPECT_TRUE(r.g.root.Exists("corvastrelle/tonmesh/takes/take.mmtaketmp"));
      if (c.end == TONMESH_TAKE_END_LIMIT) {
        r.FeedToTheLimit();
      } else {
        r.Feed(2);
        r.glue.EndTake(c.end);
      }
    }
    EXPECT_FALSE(r.g.root.Exists("corvastrelle/tonmesh/takes/take.mmtaketmp"));
    EXPECT_EQ(r.glue.take.setAside, 0);
    if (c.oldBack) {
      EXPECT_EQ(r.g.root.Read(path), old);
    } else {
      EXPECT_EQ(r.WavSamples(path).size() % 2, 0u);
      EXPECT_NE(r.g.root.Read(path), old);
      EXPECT_GT(r.WavSamples(path).size(), 0u);
    }
  }
}

TEST(Takes, ATimedTakeSkipsTheLatencyAndStopsAtItsBars) {
  TakeRig r(22050, 1);
  r.glue.options.voice.recordBars = 2;
  r.glue.options.voice.latency = 100;
  r.glue.SetTakeBars(0);
  EXPECT_EQ(r.glue.options.voice.recordBars, 1) << "at least one bar";
  r.glue.SetTakeBars(2);
  ASSERT_EQ(r.glue.StartTake(1), ZV_OK);
  EXPECT_EQ(r.Capture().LengthLimit(), 88200);
  EXPECT_EQ(r.Capture().StartSkip(), 2205);
  EXPECT_EQ(r.Capture().LevelFlag(), 1);
  r.FeedToTheLimit();
  EXPECT_EQ(r.Capture().IsOpen(), 0) << "the tick ended the take";
  const std::vector<int16_t> s = r.WavSamples("corvastrelle/tonmesh/takes/take1.wav");
  ASSERT_EQ(s.size(), 88200u);
  EXPECT_EQ(s[0], RampValue(2205));
  EXPECT_EQ(s.back(), RampValue(2205 + 88199));
  EXPECT_TRUE(r.g.root.Exists("corvastrelle/tonmesh/takes/take1_tonmesh.xml"));
}

TEST(Takes, CountInStepLowersTheCounterAndLiftsTheHoldAtZero) {
  TakeRig r;
  r.glue.options.voice.countdownBars = 1;
  r.glue.options.voice.latency = 100;  // 4410 frames
  ASSERT_EQ(r.glue.StartTake(1), ZV_OK);
  ASSERT_EQ(r.Capture().IsHeld(), 1);
  struct Step {
    int64_t counter;
    int32_t frames;
    int32_t result;
    int64_t after;
    int32_t held;
  };
  const Step steps[] = {
      {100000, 1024, 0, 98976, 1},  // within the second bar
      {88300, 1024, 1, 87276, 1},   // one bar fewer
      {5000, 1024, 1, 3976, 1},     // reaches the latency
      {4000, 1024, 0, 2976, 1},     // already below it
      {1000, 1024, 1, 0, 0},        // runs out: the take writes
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.counter);
    r.core.framesToBoundary = s.counter;
    EXPECT_EQ(r.glue.CountInStep(s.frames), s.result);
    EXPECT_EQ(r.core.framesToBoundary.load(), s.after);
    EXPECT_EQ(r.Capture().IsHeld(), s.held);
  }
  // Not held, or not open: nothing moves.
  r.core.framesToBoundary = 5000;
  EXPECT_EQ(r.glue.CountInStep(1024), 0);
  EXPECT_EQ(r.core.framesToBoundary.load(), 5000);
}

TEST(Takes, ACountInOnAStoppedMixEndsInTheTickAfterItsTime) {
  TakeRig r;
  r.glue.options.voice.countdownBars = 1;  // 2.0 s at 120 bpm
  r.nowMs = 10000;
  ASSERT_EQ(r.glue.StartTake(1), ZV_OK);
  ASSERT_EQ(r.Capture().IsHeld(), 1);
  EXPECT_EQ(r.core.framesToBoundary.load(), 88200);
  r.Feed(4);  // counted in: nothing written
  r.nowMs = 11950;
  r.glue.TakeTick();
  EXPECT_EQ(r.Capture().IsHeld(), 1);
  EXPECT_EQ(r.core.framesToBoundary.load(), 88200 - 85995);
  r.nowMs = 12000;
  r.glue.TakeTick();
  EXPECT_EQ(r.Capture().IsHeld(), 0);
  EXPECT_EQ(r.core.framesToBoundary.load(), 0);
  const int64_t from = r.fed;
  r.Feed(2);
  r.glue.ToggleTake();
  const std::vector<int16_t> s = r.WavSamples("corvastrelle/tonmesh/takes/take1.wav");
  ASSERT_EQ(s.size(), 2u * 2 * 2048);
  EXPECT_EQ(s[0], RampValue(from));
}

TEST(Takes, ACountInOnAPlayingMixWritesFromTheBlockAfterItRanOut) {
  TakeRig r;
  r.glue.options.voice.countdownBars = 1;
  ASSERT_EQ(r.glue.Resume(), ZV_OK);
  r.PumpOutput(5);
  ASSERT_EQ(r.glue.StartTake(1), ZV_OK);
  const int64_t counter = r.core.framesToBoundary.load();
  const int64_t clock = r.core.clockFrames.load();
  EXPECT_EQ((clock + counter) % 88200, 0) << "to the next bar";
  int64_t from = -1;
  int64_t ranOutBy = -1;
  for (int i = 0; i < 120 && from < 0; ++i) {
    r.PumpOutput(2);
    if (!r.Capture().IsHeld()) {
      from = r.fed;
      ranOutBy = r.core.clockFrames.load();
    }
    r.Feed(1);
  }
  ASSERT_GE(from, 0);
  EXPECT_GE(ranOutBy - clock, counter) << "not before the counter ran out";
  EXPECT_LT(ranOutBy - clock, counter + 6 * 1024);
  r.Feed(2);
  r.glue.ToggleTake();
  const std::vector<int16_t> s = r.WavSamples("corvastrelle/tonmesh/takes/take1.wav");
  ASSERT_EQ(s.size(), 2u * 3 * 2048);
  EXPECT_EQ(s[0], RampValue(from));
}

// A cell take with auto take: finished by its limit it is set aside and the
// next take counts in; the key during that count-in keeps the last take.
TEST(Takes, TheKeyDuringTheNextAutoTakesCountInKeepsTheLastTake) {
  TakeRig r;
  RefusingPacks packs;
  r.glue.packs = &packs;
  r.glue.options.voice.autoTake = 1;
  r.glue.options.voice.countdownBars = 1;
  r.glue.packFolder = "demo";
  r.glue.SetTakeTarget(2, 1);
  const std::string path = "corvastrelle/tonmesh/takes/take2_3_default_demo.wav";
  const std::string aside = "corvastrelle/tonmesh/takes/take2_3_default_demo.mmtaketmp";
  EXPECT_EQ(r.glue.ToggleTake(), 0);
  EXPECT_EQ(r.glue.take.path, path);
  EXPECT_EQ(r.core.GetCell(2, 1)->content.text, "[recording]");
  // The stopped mix counts in from the clock.
  r.nowMs += 2000;
  r.glue.TakeTick();
  ASSERT_EQ(r.Capture().IsHeld(), 0);
  r.FeedToTheLimit();
  // The finished take waits aside; the next one counts in.
  EXPECT_EQ(r.glue.take.setAside, 1);
  EXPECT_TRUE(r.g.root.Exists(aside));
  EXPECT_TRUE(r.WavSamples(path).empty()) << "the next take has written nothing yet";
  EXPECT_EQ(r.Capture().IsOpen(), 1);
  EXPECT_EQ(r.Capture().IsHeld(), 1);
  EXPECT_EQ(r.glue.MakeTakeStem(),
            "Counting in the next take. Press the take key to keep the last one.");
  const std::string first = r.g.root.Read(aside);
  r.Feed(2);  // counting in: nothing written
  EXPECT_EQ(r.glue.ToggleTake(), 2);
  EXPECT_EQ(r.Capture().IsOpen(), 0);
  EXPECT_EQ(r.g.root.Read(path), first);
  EXPECT_FALSE(r.g.root.Exists(aside));
  EXPECT_EQ(r.glue.take.setAside, 0);
  EXPECT_EQ(r.g.root.Read("corvastrelle/tonmesh/takes/take2_3_default_demo_tonmesh.xml"),
            "<?xml version=\"1.0\"?>\n<tonmesh_meta\n  path=\"" + path +
                "\"\n  tempo=\"120\"\n  root=\"C\"\n> </tonmesh_meta>\n");
  // The cell plays the take.
  const TonmeshGridCell* cell = r.core.GetCell(2, 1);
  EXPECT_EQ(cell->content.text, path);
  EXPECT_EQ(cell->content.loaded, 1);
  EXPECT_EQ(r.glue.ReadContentMeta(path.c_str()), 1);
}

TEST(Takes, APackThatForbidsRecordingStopsACellTake) {
  TakeRig r;
  RefusingPacks packs;
  packs.refuseRecording = true;
  r.glue.packs = &packs;
  r.glue.SetTakeTarget(0, 0);
  EXPECT_EQ(r.glue.StartTake(0), ZV_ERR_ARG);
  EXPECT_EQ(packs.shown, std::vector<std::string>{"recording refused"});
  EXPECT_EQ(r.Capture().IsOpen(), 0);
  // A free take is no pack's business.
  r.glue.take.targetKind = 0;
  EXPECT_EQ(r.glue.StartTake(0), ZV_OK);
}

}  // namespace

// A chosen takes folder that is not there (its card out) is not
// forgotten: takes go to the program's own folder meanwhile, the options
// keep the choice, and once the folder is back takes go to it.
TEST(Takes, AChosenFolderThatIsNotThereStaysChosen) {
  TakeRig r;
  r.glue.options.voice.folderPath = "card/takes";
  ASSERT_EQ(r.glue.StartTake(0), ZV_OK);
  EXPECT_EQ(r.glue.take.path, "corvastrelle/tonmesh/takes/take1.wav");
  r.Feed(1);
  r.glue.ToggleTake();
  EXPECT_EQ(r.glue.options.voice.folderPath, "card/takes");
  ASSERT_EQ(r.glue.WriteOptions(), ZV_OK);
  EXPECT_NE(r.g.root.Read(TONMESH_OPTIONS_PATH).find("\"card/takes\""), std::string::npos)
      << r.g.root.Read(TONMESH_OPTIONS_PATH);
  r.g.root.Write("card/takes/.keep", "");
  ASSERT_EQ(r.glue.StartTake(0), ZV_OK);
  EXPECT_EQ(r.glue.take.path, "card/takes/take1.wav");
  r.glue.EndTake(TONMESH_TAKE_END_CANCEL);
}
