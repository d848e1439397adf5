// Mix documents checked by outside programs: xmllint (libxml2-utils) finds
// every saved mix well-formed, sox measures what tonmesh-play renders of the
// shipped demo mix and the length of its loops, and Debian's python3 with
// mido the length of its MIDI cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mixer/mix_document.h"
#include "mixer/tonmesh_core.h"
#include "tests/audio/command_helper.h"
#include "tests/mixer/glue_rig_helper.h"

namespace {

const std::string kPlay = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-play";
const std::string kDemo =
    std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/paks/demo/demo.tonmesh";
// The mix text is read from the source tree, but the sounds are measured in the staged copy the
// build makes.
const std::string kStagedDemo =
    std::string(TONMESH_BINARY_DIR) + "/content/stage/corvastrelle/tonmesh/paks/demo";

// Single quotes keep blanks in a path from splitting the shell's arguments; the path itself must
// hold no single quote.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

CommandRun Xmllint(const std::string& path) {
  return RunCommand("/usr/bin/xmllint --noout " + Quote(path) + " 2>&1");
}

// Runs the stat effect, which reports on standard error, hence the redirection, and takes the
// number after the colon in the row asked for. The row's text has to match sox's own spacing.
// Without such a row the result is -1, which fails the comparisons made with it.
double SoxStat(const std::string& file, const std::string& trim, const char* row) {
  const CommandRun r = RunCommand("/usr/bin/sox " + Quote(file) + " -n " + trim + " stat 2>&1");
  const size_t at = r.out.find(row);
  if (at == std::string::npos) return -1;
  return std::atof(r.out.c_str() + r.out.find(':', at) + 1);
}

int64_t SoxSamples(const std::string& file) {
  return std::atoll(RunCommand("/usr/bin/soxi -s " + Quote(file)).out.c_str());
}

int32_t DemoTempo() {
  std::ifstream in(kDemo);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t global = text.find("<global ");
  // The leading blank keeps a longer name that ends in tempo from matching. The search starts at
  // the global element, and the 8 added below is the length of the text searched for. Without
  // either text the result is 0, which the caller refuses.
  const size_t tempo = text.find(" tempo=\"", global);
  return global == std::string::npos || tempo == std::string::npos
             ? 0
             : std::atoi(text.c_str() + tempo + 8);
}

TEST(MixDocumentExternal, SavedMixesAreWellFormedAndReopenToTheSameBytes) {
  GlueRig g;
  FillEveryField(&g);
  const std::string path = "mixes/every field.tonmesh";
  ASSERT_EQ(g.glue.WriteMix(path.c_str()), ZV_OK);
  const std::string first = g.Stored(path);
  const CommandRun lint = Xmllint(g.root / path);
  EXPECT_EQ(lint.status, 0) << lint.out << "\n" << first;

  GlueRig h;
  AddEveryFieldFiles(&h);
  h.root.Write(path, first);
  ASSERT_EQ(h.glue.ReadMix(path.c_str(), nullptr, 0, 0), ZV_OK);
  ASSERT_EQ(h.glue.WriteMix(path.c_str()), ZV_OK);
  // The second rig has just the file and the sounds it names, so equal bytes mean that every field
  // written was also read.
  EXPECT_EQ(h.Stored(path), first);

  // The version-1 chain of an old mix comes back as a graph, saved escaped.
  GlueRig old;
  old.root.Write("old.tonmesh",
                 "<tonmesh><global tempo=\"90\" fx=\"{fxm}{unit t='amplifier'/}{/fxm}\"> </global>"
                 "</tonmesh>");
  ASSERT_EQ(old.glue.ReadMix("old.tonmesh", nullptr, 0, 0), ZV_OK);
  EXPECT_EQ(old.glue.chainText[0], "<fxm><unit t=\"amplifier\"/></fxm>");
  ASSERT_EQ(old.glue.WriteMix("resaved.tonmesh"), ZV_OK);
  EXPECT_EQ(Xmllint(old.root / "resaved.tonmesh").status, 0);

  EXPECT_EQ(Xmllint(kDemo).status, 0) << "the shipped demo mix";
}

TEST(MixDocumentExternal, DemoLoopsAreWholeBarsAtTheMixTempo) {
  const int32_t tempo = DemoTempo();
  ASSERT_GT(tempo, 0);
  TonmeshTempo t;
  t.tempo = tempo;
  const int64_t bar = ZvBarLengthSamples(44100, &t);
  // The bar length is a whole number of frames, so a tempo that does not divide evenly would
  // already be rounded here and the loop lengths below would prove nothing. At 100 beats a minute
  // a bar is 105840 frames, and 105840 * 100 equals 44100 * 240.
  ASSERT_EQ(bar * tempo, int64_t{44100} * 60 * 4) << "a bar is a whole number of frames";
  struct Loop {
    const char* file;
    int64_t bars;
  };
  const Loop loops[] = {
      {"drums.wav", 2}, {"fill.wav", 2}, {"bass.wav", 4}, {"bassb.wav", 4}, {"chords.wav", 4}};
  for (const Loop& l : loops) {
    SCOPED_TRACE(l.file);
    EXPECT_EQ(SoxSamples(kStagedDemo + "/" + l.file), l.bars * bar);
    EXPECT_GT(SoxStat(kStagedDemo + "/" + l.file, "", "RMS     amplitude"), 0.05);
  }
  // The MIDI cell's piece ends with its last note, within its fourth bar.
  const CommandRun mido = RunCommand("/usr/bin/python3 -c \"import mido; print(mido.MidiFile('" +
                                     kStagedDemo + "/melody.mid').length)\" 2>&1");
  ASSERT_EQ(mido.status, 0) << mido.out;
  const double seconds = std::atof(mido.out.c_str());
  // Four beats of 60 / tempo seconds: 2.4 s at tempo 100, where the piece must last more than 9.36
  // s and at most 9.6 s.
  const double barSeconds = 240.0 / tempo;
  EXPECT_GT(seconds, 3.9 * barSeconds);
  EXPECT_LE(seconds, 4 * barSeconds);
}

TEST(MixDocumentExternal, TonmeshPlayRendersTheDemoMix) {
  ZvTempFolder tmp;
  const std::string out = tmp / "demo.wav";
  CommandRun run = RunCommand(kPlay + " --wav " + out + " " + kDemo + " --seconds 20 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  // Standard error is in the captured text too, so a cell that could not be loaded would show up
  // here.
  EXPECT_EQ(run.out, "") << "every cell loads";
  EXPECT_EQ(SoxSamples(out), 20 * 44100);
  for (int s = 0; s < 20; s += 4) {
    SCOPED_TRACE(s);
    EXPECT_GT(SoxStat(out, "trim " + std::to_string(s) + " 4", "RMS     amplitude"), 0.1);
  }

  // Commands work on a mix as on a grid: everything stops at 10 s.
  run = RunCommand(kPlay + " --wav " + out + " --command 10000:2 " + kDemo + " --seconds 20 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_GT(SoxStat(out, "trim 0 10", "RMS     amplitude"), 0.1);
  // The first tenth of a second after the stop is left out. From there on the output must be
  // exactly silent; a failed measurement gives -1 and does not pass for silence.
  EXPECT_EQ(SoxStat(out, "trim 10.1", "Maximum amplitude"), 0.0);
}

TEST(MixDocumentExternal, TonmeshPlayRefusesWhatIsNoMix) {
  ZvTempFolder tmp;
  tmp.Write("not.tonmesh", "<options/>");
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  // Status 2 is for a command line that does not fit: no length, two mixes, or a grid together
  // with a mix. Status 1 is for a mix that cannot be opened or read, and its message names the
  // file.
  const Case cases[] = {
      {kDemo, 2, "usage"},  // no --seconds
      {"--seconds 1 " + kDemo + " " + kDemo, 2, "usage"},
      {"--seconds 1 --grid 0,0=a.wav " + kDemo, 2, "usage"},
      {"--seconds 1 " + (tmp / "none.tonmesh"), 1, "none.tonmesh: cannot be opened"},
      {"--seconds 1 " + (tmp / "not.tonmesh"), 1, "not.tonmesh: is not a readable mix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = RunCommand(kPlay + " --wav " + (tmp / "o.wav") + " " + c.args + " 2>&1");
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
