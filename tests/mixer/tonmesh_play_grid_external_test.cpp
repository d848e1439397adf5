// tonmesh-play playing a grid through the mixer server: two loops made by
// sox in one track, a queue command at 1000 ms, the result written to a WAV
// and read back by sox as raw samples, compared sample by sample with the
// loops; a MIDI cell whose song ends, its tail measured by sox.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/mixer/midi_fixture_helper.h"

namespace {

const std::string kPlay = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-play";
constexpr int64_t kBar = 88200;  // 120 bpm, 4/4, 44.1 kHz

// The 16-bit stereo samples of a sound file, as sox reads them.
std::vector<int16_t> Samples(const ZvTempFolder& tmp, const std::string& file) {
  const std::string raw = tmp / (file + ".raw");
  CommandRun r = RunCommand("/usr/bin/sox " + (tmp / file) + " -t raw -e signed -b 16 -c 2 " +
                            raw + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The first frame from which out no longer follows a (from frame 0), then
// whether b follows from there on for `frames` frames.
int64_t FirstFrameNotFrom(const std::vector<int16_t>& out, const std::vector<int16_t>& a) {
  const size_t n = std::min(out.size(), a.size()) / 2;
  for (size_t f = 0; f < n; ++f)
    if (out[2 * f] != a[2 * f] || out[2 * f + 1] != a[2 * f + 1]) return static_cast<int64_t>(f);
  return static_cast<int64_t>(n);
}

bool Follows(const std::vector<int16_t>& out, int64_t at, const std::vector<int16_t>& b,
             int64_t frames) {
  for (int64_t f = 0; f < frames; ++f) {
    const size_t o = static_cast<size_t>(2 * (at + f)), i = static_cast<size_t>(2 * f);
    if (o + 1 >= out.size() || i + 1 >= b.size()) return false;
    if (out[o] != b[i] || out[o + 1] != b[i + 1]) return false;
  }
  return true;
}

struct Case {
  const char* name;
  const char* commands;
  int64_t bStarts;
};

TEST(TonmeshPlayGridExternal, QueuedCellStartsOnTheFirstBarAfterTheCommand) {
  ZvTempFolder tmp;
  // Two bars each.
  ASSERT_EQ(RunCommand("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + (tmp / "a.wav") +
                       " synth 4 sine 440 vol 0.5 2>&1").status, 0);
  ASSERT_EQ(RunCommand("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + (tmp / "b.wav") +
                       " synth 4 sine 660 vol 0.5 2>&1").status, 0);
  const std::vector<int16_t> a = Samples(tmp, "a.wav");
  const std::vector<int16_t> b = Samples(tmp, "b.wav");
  ASSERT_EQ(a.size(), static_cast<size_t>(4 * 2 * 44100));
  const Case cases[] = {
      {"queued at 1000 ms: b on the first bar after it", " --command 1000:9:0:1", kBar},
      {"queued at 2500 ms: on the bar after that", " --command 2500:9:0:1", 2 * kBar},
      {"no command: a plays its two bars, then b", "", 2 * kBar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tmp / "out.wav";
    CommandRun run = RunCommand(kPlay + " --wav " + out + " --grid 0,0=" + (tmp / "a.wav") +
                                " --grid 0,1=" + (tmp / "b.wav") + c.commands +
                                " --seconds 10 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<int16_t> o = Samples(tmp, "out.wav");
    EXPECT_EQ(o.size(), static_cast<size_t>(2 * 441000));
    EXPECT_EQ(FirstFrameNotFrom(o, a), c.bStarts);
    EXPECT_TRUE(Follows(o, c.bStarts, b, 2 * kBar)) << "b plays whole from its start";
  }
}

// sox's "RMS lev dB" of the left channel of a WAV over [from, from + length)
// seconds; -200 for digital silence.
double RmsDb(const std::string& wav, double from, double length) {
  std::ostringstream command;
  command << "/usr/bin/sox " << wav << " -n remix 1 trim " << from << " " << length
          << " stats 2>&1";
  CommandRun r = RunCommand(command.str());
  EXPECT_EQ(r.status, 0) << r.out;
  const size_t at = r.out.find("RMS lev dB");
  if (at == std::string::npos) return 0;
  std::istringstream in(r.out.substr(at + 10));
  std::string value;
  in >> value;
  return value == "-inf" ? -200 : std::atof(value.c_str());
}

// A lone note sent fully to the reverb (CC 91 127), released at 0.25 s, its
// song ending at 0.5 s, alone in its track: the mixer lets its room ring
// after the end up to the bar at 2 s. With the synthesiser's reverb on the
// tail is heard from 0.1 s to 1.5 s after the end and still there 1.1 s
// after; off, the note's own release dies within that second.
TEST(TonmeshPlayGridExternal, AMidiCellsReverbRingsAfterItsSongEnds) {
  ZvTempFolder tmp;
  const std::vector<uint8_t> song = LoneNoteSong(250, 500);
  tmp.Write("lone.mid", std::string(song.begin(), song.end()));
  double level[2][2] = {};  // [reverb on][late]
  for (int on = 0; on < 2; ++on) {
    SCOPED_TRACE(on ? "reverb on" : "reverb off");
    const std::string out = tmp / (on ? "on.wav" : "off.wav");
    CommandRun run = RunCommand("/usr/bin/env TONMESH_STORAGE_ROOT=" + tmp.path() + " " + kPlay +
                                " --wav " + out + " --seconds 2.5 --synth-reverb " +
                                (on ? "on" : "off") + " --grid 0,0=" + (tmp / "lone.mid") +
                                " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_GT(RmsDb(out, 0.0, 0.25), -40) << "the note sounds";
    level[on][0] = RmsDb(out, 0.6, 1.35);
    level[on][1] = RmsDb(out, 1.6, 0.35);
  }
  EXPECT_GT(level[1][0], -70);
  EXPECT_GT(level[1][0], level[0][0] + 2);
  EXPECT_GT(level[1][1], -95) << "the room still rings 1.1 s after the end";
  EXPECT_EQ(level[0][1], -200) << "the release alone has died away";
}

TEST(TonmeshPlayGridExternal, BadGridArgumentsAreRefused) {
  const char* args[] = {
      "--grid 0,0=x.wav",                             // no --seconds
      "--seconds 1 --grid 12,0=x.wav",                // no such track
      "--seconds 1 --grid 0,4=x.wav",                 // no such cell
      "--seconds 1 --grid 0,0=",                      // no file
      "--seconds 1 --grid 0=x.wav",                   // no cell
      "--seconds 1 --grid 0,0=x.wav --command 5",     // no number
      "--seconds 1 --grid 0,0=x.wav --command 5:14",  // no such command
      "--seconds 1 --grid 0,0=x.wav --command 5:9:0:", "--seconds 1 --tempo 0 --grid 0,0=x.wav",
      "--seconds 1 --command 5:9 a.wav",              // commands need a grid
  };
  for (const char* a : args) {
    SCOPED_TRACE(a);
    EXPECT_EQ(RunCommand(kPlay + " " + a + " 2>&1").status, 2);
  }
  ZvTempFolder tmp;
  CommandRun r = RunCommand(kPlay + " --wav " + (tmp / "o.wav") + " --seconds 1 --grid 0,0=" +
                            (tmp / "missing.wav") + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("missing.wav"), std::string::npos) << r.out;
}

}  // namespace
