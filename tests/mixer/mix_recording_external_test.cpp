// Mix recordings and takes read back by sox: tonmesh-play recording a grid
// with --record, and takes made through the application core on the
// Offline device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/mixer/recording_rig_helper.h"

namespace {

const std::string kPlay = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-play";
constexpr int64_t kBar = 88200;  // 120 bpm, 4/4, 44.1 kHz

std::string Soxi(const std::string& flag, const std::string& file) {
  CommandRun r = RunCommand("/usr/bin/soxi " + flag + " " + file + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// The 16-bit stereo samples of a sound file, as sox reads them.
std::vector<int16_t> Samples(const std::string& file) {
  const std::string raw = file + ".raw";
  CommandRun r =
      RunCommand("/usr/bin/sox " + file + " -t raw -e signed -b 16 -c 2 " + raw + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

uint32_t Le32At(const std::string& file, size_t at) {
  std::ifstream in(file, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t v = 0;
  if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
  return v;
}

const std::string kRecordArgs =
    " --tempo 120 --record-format 'WAV 16-bit,wav,16,;' --record-rate '44100,2;' --bars 2";

TEST(MixRecordingExternal, TonmeshPlayRecordsTwoBarsOfTheGrid) {
  ZvTempFolder tmp;
  ASSERT_EQ(RunCommand("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + (tmp / "sine.wav") +
                       " synth 6 sine 440 vol 0.5 2>&1")
                .status,
            0);
  const std::vector<int16_t> sine = Samples(tmp / "sine.wav");
  struct Case {
    const char* name;
    const char* grid;
    int64_t silent;  // leading silent frames of the recording
  };
  const Case cases[] = {
      {"the sine from the first block", " --grid 0,0=", 0},
      // Cell 0 is empty: the track is silent to the first bar, where the
      // queued cell starts (frame 88200, 136 frames into its block).
      {"the sine queued to cell 1 at 500 ms", " --command 500:9:0:1 --grid 0,1=", 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string r = tmp / "r.wav";
    CommandRun run = RunCommand(kPlay + " --wav " + (tmp / "out.wav") + c.grid +
                                (tmp / "sine.wav") + " --record " + r + kRecordArgs + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Soxi("-s", r), "176400");
    EXPECT_EQ(Soxi("-r", r), "44100");
    EXPECT_EQ(Soxi("-c", r), "2");
    EXPECT_EQ(Le32At(r, 4), 705636u);
    EXPECT_EQ(Le32At(r, 40), 705600u);
    const std::vector<int16_t> s = Samples(r);
    ASSERT_EQ(s.size(), static_cast<size_t>(2 * 2 * kBar));
    for (int64_t f = 0; f < c.silent; ++f) ASSERT_EQ(s[size_t(2 * f)], 0) << f;
    for (int64_t f = c.silent; f < 2 * kBar; ++f) {
      ASSERT_EQ(s[size_t(2 * f)], sine[size_t(2 * (f - c.silent))]) << f;
      ASSERT_EQ(s[size_t(2 * f + 1)], sine[size_t(2 * (f - c.silent) + 1)]) << f;
    }
    if (c.silent > 0) {
      // The mix's own output: the swap falls on the bar.
      const std::vector<int16_t> out = Samples(tmp / "out.wav");
      ASSERT_GT(out.size(), static_cast<size_t>(2 * kBar + 2));
      EXPECT_EQ(out[size_t(2 * (kBar - 1))], 0);
      EXPECT_EQ(out[size_t(2 * kBar)], sine[0]);
      EXPECT_EQ(out[size_t(2 * kBar + 2)], sine[2]);
    }
  }
}

TEST(MixRecordingExternal, TonmeshPlayRefusesBadRecordings) {
  ZvTempFolder tmp;
  ASSERT_EQ(RunCommand("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + (tmp / "s.wav") +
                       " synth 1 sine 440 2>&1")
                .status,
            0);
  const std::string grid = " --grid 0,0=" + (tmp / "s.wav");
  struct Case {
    const char* name;
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"an extension other than the format's", grid + " --record " + (tmp / "r.au") + kRecordArgs,
       2},
      {"no grid", " --record " + (tmp / "r.wav") + " --bars 2 " + (tmp / "s.wav"), 2},
      {"no length", grid + " --record " + (tmp / "r.wav"), 2},
      {"a format entry without its fields",
       grid + " --record " + (tmp / "r.wav") + " --record-format 'WAV,wav;' --bars 1", 2},
      {"a rate of three channels",
       grid + " --record " + (tmp / "r.wav") + " --record-rate '44100,3;' --bars 1", 2},
      {"--bars without --record", grid + " --seconds 1 --bars 2", 2},
      {"a folder that is not there", grid + " --record " + (tmp / "no/r.wav") + kRecordArgs, 1},
      {"an encoding the encoder lacks",
       grid + " --record " + (tmp / "r.wav") + " --record-format 'W,wav,16,mp3;' --bars 1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun run = RunCommand(kPlay + " --wav " + (tmp / "o.wav") + c.args + " 2>&1");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_FALSE(tmp.Exists("r.wav"));
    EXPECT_FALSE(tmp.Exists("r.wav.part"));
  }
}

// A recording whose file cannot be written (a file size limit; a full disk
// where the machine gives a small file system of its own) is said in one
// line naming it, and nothing of it is left.
TEST(MixRecordingExternal, ARecordingThatCannotBeWrittenIsSaidInOneLine) {
  ZvTempFolder tmp;
  ASSERT_EQ(RunCommand("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + (tmp / "s.wav") +
                       " synth 1 sine 440 2>&1")
                .status,
            0);
  ASSERT_EQ(::mkdir((tmp / "small").c_str(), 0700), 0);
  // The mix plays to the null device, so only the recording is written.
  const std::string play = "TONMESH_AUDIO=null " + kPlay + " --grid 0,0=" + (tmp / "s.wav") +
                           kRecordArgs + " --record ";
  const bool ownFileSystem = RunCommand("unshare -m true 2>/dev/null").status == 0;
  struct Case {
    const char* name;
    std::string record;
    std::string script;
  };
  const Case cases[] = {
      {"a file size limit", tmp / "r.wav",
       "ulimit -f 16\ntrap '' XFSZ\n" + play + (tmp / "r.wav") + "\n"},
      {"a full disk", tmp / "small/r.wav",
       "mount -t tmpfs -o size=16k tmpfs " + (tmp / "small") + " || exit 9\ndd if=/dev/zero of=" +
           (tmp / "small/fill") + " bs=1k count=16 2>/dev/null\n" + play + (tmp / "small/r.wav") +
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record.find("small") != std::string::npos && !ownFileSystem) {
      std::printf("(%s: no file system of its own here)\n", c.name);
      continue;
    }
    tmp.Write("run.sh", c.script);
    const std::string own = c.record.find("small") != std::string::npos ? "unshare -m " : "";
    CommandRun run = RunCommand(own + "sh " + (tmp / "run.sh") + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out.rfind("tonmesh-play: " + c.record + ": ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find('\n'), std::string::npos) << "one line: " << run.out;
    EXPECT_FALSE(tmp.Exists("r.wav"));
    EXPECT_FALSE(tmp.Exists("r.wav.part"));
  }
}

// A recording's part is made new: one that is there (another recording
// under way, a download another program left) stays byte for byte, and
// the tool names it in one line and ends with status 1; the older FILE
// stays too.
TEST(MixRecordingExternal, TonmeshPlayNeverWritesOverAPartThatIsThere) {
  ZvTempFolder tmp;
  ASSERT_EQ(RunCommand("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + (tmp / "s.wav") +
                       " synth 1 sine 440 2>&1")
                .status,
            0);
  tmp.Write("r.wav", "older");
  tmp.Write("r.wav.part", "a download");
  CommandRun run = RunCommand(kPlay + " --wav " + (tmp / "o.wav") + " --grid 0,0=" +
                              (tmp / "s.wav") + " --record " + (tmp / "r.wav") + kRecordArgs +
                              " 2>&1");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out, "tonmesh-play: " + (tmp / "r.wav") + ": cannot be recorded: " +
                         (tmp / "r.wav.part") +
                         " is there already (a recording under way, or a file another program "
                         "left) and stays as it is");
  EXPECT_EQ(tmp.Read("r.wav.part"), "a download");
  EXPECT_EQ(tmp.Read("r.wav"), "older");
}

// A timed take of 2 bars at 120 bpm in a 22050 Hz format.
TEST(TakesExternal, ATimedTakeOfTwoBarsIs88200FramesAtTheTakeRate) {
  RecordingRig r(22050, 1);
  r.SetVoiceFormat("WAV 16-bit,wav,16,;", "22050,1;");
  r.glue.options.voice.inputFx = 0;
  r.glue.options.voice.countdownBars = 0;
  r.glue.options.voice.recordBars = 2;
  ASSERT_EQ(r.glue.CreateCapture(), ZV_OK);
  ASSERT_EQ(r.glue.StartTake(1), ZV_OK);
  for (int i = 0; i < 100 && !r.glue.capture->IsLimitReached(); ++i) r.FeedRamp(2048);
  r.glue.TakeTick();
  const std::string take = r.g.root / "corvastrelle/tonmesh/takes/take1.wav";
  EXPECT_EQ(Soxi("-s", take), "88200");
  EXPECT_EQ(Soxi("-r", take), "22050");
  EXPECT_EQ(Soxi("-c", take), "1");
}

TEST(TakesExternal, ACancelledTakeLeavesTheOldOneByteForByte) {
  RecordingRig r;
  r.SetVoiceFormat("WAV 16-bit,wav,16,;", "44100,2;");
  r.glue.options.voice.inputFx = 0;
  r.glue.options.voice.autoNumber = 0;
  ASSERT_EQ(r.glue.CreateCapture(), ZV_OK);
  // The first take, kept aside as a copy to compare with.
  ASSERT_EQ(r.glue.StartTake(0), ZV_OK);
  r.FeedRamp(4 * 2048);
  r.glue.ToggleTake();
  const std::string take = r.g.root / "corvastrelle/tonmesh/takes/take.wav";
  ASSERT_EQ(RunCommand("/usr/bin/cp " + take + " " + (r.g.root / "copy.wav")).status, 0);
  ASSERT_EQ(r.glue.StartTake(0), ZV_OK);
  r.FeedRamp(2 * 2048);
  r.glue.EndTake(TONMESH_TAKE_END_CANCEL);
  EXPECT_EQ(RunCommand("/usr/bin/cmp " + take + " " + (r.g.root / "copy.wav") + " 2>&1").status, 0);
  EXPECT_EQ(Soxi("-s", take), "8192");
}

}  // namespace
