// tonmesh-play keeps a MIDI file's written tempo as FluidSynth does: files
// written by Debian's python3-mido (run by /usr/bin/python3, the interpreter
// that sees it) with a short note every two seconds, rendered by both; the
// time from the first onset to the last must agree within one of the
// synthesiser's render blocks (10 ms), and every note must start within 64
// frames of its written place (FluidSynth's land within its own blocks of 64).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sound/smf_fixture.h"

namespace {

const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int32_t kRate = 44100;

std::string Tool(const char* name) { return std::string(TONMESH_BINARY_DIR) + "/bin/" + name; }

// argv: path, ticks per beat, bpm, notes. A note every two seconds, each
// delta rounded to whole ticks as a writer would.
const char* kScript = R"(
import sys, mido
path, ppq, bpm, notes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mid = mido.MidiFile(ticks_per_beat=ppq)
t = mido.MidiTrack(); mid.tracks.append(t)
t.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(bpm)))
t.append(mido.Message('program_change', program=0))
step = round(2 * bpm / 60 * ppq)
for i in range(notes):
    t.append(mido.Message('note_on', note=72, velocity=100, time=0 if i == 0 else step - ppq // 8))
    t.append(mido.Message('note_off', note=72, velocity=0, time=ppq // 8))
mid.save(path)
)";

// The frames where the left channel rises out of silence (above `level`)
// after at least half a second below it.
std::vector<int64_t> Onsets(const std::vector<int16_t>& left, int level) {
  std::vector<int64_t> out;
  int64_t last = -kRate;
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) <= level) continue;
    if (static_cast<int64_t>(i) - last > kRate / 2) out.push_back(static_cast<int64_t>(i));
    last = static_cast<int64_t>(i);
  }
  return out;
}

TEST(MidifileTempoExternal, NotesKeepTheWrittenTempoAsFluidSynthPlaysIt) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  if (::access(kSoundFont, R_OK) != 0) GTEST_SKIP() << "no " << kSoundFont;
  int status = 0;
  smf::Run("fluidsynth --version >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no fluidsynth";
  smf::TempDir dir;
  const std::string script = dir.Add("write.py");
  smf::WriteFile(script, smf::Bytes(kScript, kScript + std::string(kScript).size()));
  constexpr int32_t kNotes = 30;  // a minute
  struct Case {
    int32_t ppq, bpm;
  };
  for (const Case& c : {Case{96, 120}, Case{480, 97}, Case{480, 120}, Case{960, 150}}) {
    const std::string name = std::to_string(c.ppq) + "_" + std::to_string(c.bpm);
    SCOPED_TRACE(name);
    const std::string song = dir.Add(name + ".mid");
    const std::string ours = dir.Add(name + "_ours.wav");
    const std::string theirs = dir.Add(name + "_fluidsynth.wav");
    std::string out = smf::Run("/usr/bin/python3 " + script + " " + song + " " +
                                   std::to_string(c.ppq) + " " + std::to_string(c.bpm) + " " +
                                   std::to_string(kNotes) + " 2>&1",
                               &status);
    ASSERT_EQ(status, 0) << out;
    out = smf::Run("TONMESH_STORAGE_ROOT=" + dir.path + " " + Tool("tonmesh-play") + " --wav " +
                       ours + " " + song + " 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << out;
    out = smf::Run("fluidsynth -ni -F " + theirs + " -r " + std::to_string(kRate) + " " +
                       kSoundFont + " " + song + " 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<int64_t> a = Onsets(smf::LeftChannel(smf::ReadFile(ours)), 200);
    const std::vector<int64_t> b = Onsets(smf::LeftChannel(smf::ReadFile(theirs)), 200);
    ASSERT_EQ(a.size(), static_cast<size_t>(kNotes));
    ASSERT_EQ(b.size(), static_cast<size_t>(kNotes));
    // Each delta is whole ticks: the written step from the file's own numbers.
    const double tempo = std::round(60000000.0 / c.bpm);
    const double step = std::round(2.0 * c.bpm / 60 * c.ppq) * tempo / c.ppq * kRate / 1e6;
    for (size_t k = 1; k < a.size(); ++k) {
      EXPECT_LE(std::fabs(static_cast<double>(a[k] - a[0]) - k * step), 64.0)
          << "note " << k << " at " << a[k] - a[0] << " frames after the first, written at "
          << k * step;
    }
    const int64_t span = a.back() - a.front();
    const int64_t reference = b.back() - b.front();
    EXPECT_LE(std::llabs(span - reference), kRate / 100)
        << "first to last onset: " << span << " frames, FluidSynth " << reference << " ("
        << (span - reference) * 1e6 / static_cast<double>(reference) << " ppm)";
  }
}

}  // namespace
