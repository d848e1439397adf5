// Generative pieces played by the tools and checked from outside: midicsv
// reads what tonmesh-compose captured, sox measures what tonmesh-play
// rendered (a file, a grid cell, a synth piece's member).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/generative/genwold_compose_helper.h"
#include "tests/generative/genwold_test_helper.h"

namespace {

// The macro must expand to a string that names the build tree. The trailing slash lets a tool's
// name be appended directly.
const std::string kBin = std::string(TONMESH_BINARY_DIR) + "/bin/";

// The quotes keep spaces and odd bytes in a path away from the shell. The path itself must not
// hold a single quote, which would end the quoting early.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The records of a MIDI file as midicsv prints them, split at ", ".
std::vector<std::vector<std::string>> Csv(const std::string& smf) {
  // Errors are merged into the output, so a failing run shows its message in the test log.
  // Anything midicsv printed there would also turn up among the rows.
  CommandRun r = RunCommand("/usr/bin/midicsv " + Quote(smf) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t p = 0;
    // For "0, 0, Header" the first separator is at 1, so field "0" is cut and the next search
    // starts at 3, behind the comma and the space.
    for (size_t q; (q = line.find(", ", p)) != std::string::npos; p = q + 2)
      fields.push_back(line.substr(p, q - p));
    // The last field has no separator behind it. A line without a separator becomes a row of one
    // field, which is why readers of the rows check the size before they index.
    fields.push_back(line.substr(p));
    rows.push_back(fields);
  }
  return rows;
}

// Ticks of the records of a kind, with an optional field 3 (channel) and 4.
std::vector<int64_t> TicksOf(const std::vector<std::vector<std::string>>& rows, const char* kind) {
  std::vector<int64_t> out;
  // A midicsv record starts with the track, the tick and the kind, in that order, so the kind is
  // field 2 and the tick field 1.
  for (const auto& f : rows)
    if (f.size() > 2 && f[2] == kind) out.push_back(std::atoll(f[1].c_str()));
  return out;
}

// The arguments go to the shell as they stand, so callers quote the paths in them. The exit status
// and both output streams come back together.
CommandRun Compose(const std::string& args) {
  return RunCommand(Quote(kBin + "tonmesh-compose") + " " + args + " 2>&1");
}

CommandRun Play(const std::string& args) {
  return RunCommand(Quote(kBin + "tonmesh-play") + " " + args + " 2>&1");
}

// The left channel of a WAV as sox decodes it.
std::vector<int16_t> Left(const ZvTempFolder& dir, const std::string& wav) {
  const std::string raw = dir / (wav + ".raw");
  // The raw form has no header, so the file is nothing but samples. "remix 1" picks the first
  // channel; without it, reducing to one channel would mix left and right.
  CommandRun r = RunCommand("/usr/bin/sox " + Quote(dir / wav) + " -t raw -e signed -b 16 -c 1 " +
                            Quote(raw) + " remix 1 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes make one sample, copied in the machine's own byte order, which is what sox writes
  // for raw data unless told otherwise.
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Onsets in ms at 44.1 kHz: where the signal first passes a tenth of its
// peak after 250 ms below it.
std::vector<double> Onsets(const std::vector<int16_t>& s) {
  // Starting at 1 instead of 0 makes a silent file give no onsets, since 0 * 10 <= 1 skips each
  // sample. The peak is 32 bits wide because the magnitude of -32768 does not fit in 16.
  int32_t peak = 1;
  for (int16_t x : s) peak = std::max<int32_t>(peak, std::abs(x));
  std::vector<double> out;
  // Far enough in the past that a loud sample at index 0 already counts as an onset.
  int64_t lastLoud = -1000000;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) * 10 <= peak) continue;
    // 44100 / 4 is 11025 samples, or 250 ms. The distance is taken from the last loud sample, not
    // from the last onset, so a long ringing note stays one onset. Sample 22050 gives 22050 / 44.1
    // = 500 ms.
    if (static_cast<int64_t>(i) - lastLoud > 44100 / 4) out.push_back(i / 44.1);
    lastLoud = static_cast<int64_t>(i);
  }
  return out;
}

// The RMS amplitude sox's stat finds in one second of a WAV.
double SecondRms(const ZvTempFolder& dir, const std::string& wav, int second) {
  // No audio is written (-n). The figures of stat go to the error stream, so the redirection is
  // needed to see them at all.
  CommandRun r = RunCommand("/usr/bin/sox " + Quote(dir / wav) + " -n trim " +
                            std::to_string(second) + " 1 stat 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  const size_t at = r.out.find("RMS     amplitude:");
  // The label is 18 characters long, its five inner spaces included, and the number follows it.
  // Change both together. A missing label gives -1, which no real amplitude can be.
  return at == std::string::npos ? -1.0 : std::atof(r.out.c_str() + at + 18);
}

// The drum fixture's kick every half second to 7.5 s, and a silent end.
void ExpectDrumWav(const ZvTempFolder& dir, const std::string& wav) {
  const std::vector<int16_t> left = Left(dir, wav);
  // Ten seconds at 44100 samples a second. This also pins the sample rate that the onset times are
  // computed with.
  EXPECT_EQ(left.size(), 441000u);
  const std::vector<double> onsets = Onsets(left);
  // Sixteen kicks at 0, 500 and so on to 15 * 500 = 7500 ms. A failed ASSERT here leaves this
  // helper but not the test that called it.
  ASSERT_EQ(onsets.size(), 16u);
  for (size_t i = 0; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i], 500.0 * i, 15.0) << i;
  double loudest = 0;
  // Starting from 0 means that a reading of -1 cannot raise the maximum, so if no second could be
  // measured the check below stops the comparison.
  for (int s = 0; s < 10; ++s) loudest = std::max(loudest, SecondRms(dir, wav, s));
  const double last = SecondRms(dir, wav, 9);
  ASSERT_GT(loudest, 0);
  // An amplitude ratio of 100 is 20 * log10(100) = 40 dB.
  EXPECT_LT(last, loudest / 100.0) << "40 dB below the loudest second";
}

}  // namespace

TEST(GenwoldPlayExternal, ComposeCapturesTheFirstRunAsAMidiFile) {
  ZvTempFolder dir;
  const CommandRun r = Compose(Quote(GenwoldFixturePath("root_only.genwold")) + " " +
                               Quote(dir / "root.mid"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = Csv(dir / "root.mid");
  ASSERT_FALSE(rows.empty());
  // Track 0 at time 0: format 0, one track, 960 ticks to the quarter note. The tick numbers below
  // rest on that resolution.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "0", "Header", "0", "1", "960"}));
  auto has = [&](const std::vector<std::string>& want) {
    for (const auto& f : rows)
      if (f == want) return true;
    return false;
  };
  // The denominator is a power of two, so 4 and 2 mean 4/4. The tempo is in microseconds per
  // quarter note: 500000 is 120 beats a minute.
  EXPECT_TRUE(has({"1", "0", "Time_signature", "4", "2", "24", "8"}));
  EXPECT_TRUE(has({"1", "0", "Tempo", "500000"}));
  std::vector<int64_t> ons;
  for (const auto& f : rows)
    if (f.size() == 6 && f[2] == "Note_on_c" && f[3] == "0" && f[4] == "60" && f[5] == "64")
      ons.push_back(std::atoll(f[1].c_str()));
  std::vector<int64_t> want;
  // One note per quarter: 15360 / 960 = 16 notes, the last starting at 14400.
  for (int64_t t = 0; t < 15360; t += 960) want.push_back(t);
  EXPECT_EQ(ons, want);
  EXPECT_EQ(TicksOf(rows, "Note_off_c").back(), 15360);
  // The track ends on the tick of the last note-off, with no silence added behind it.
  EXPECT_EQ(TicksOf(rows, "End_track"), std::vector<int64_t>{15360});
}

TEST(GenwoldPlayExternal, ComposeMarksEveryRunWithItsTempoAndKeepsTheGaps) {
  ZvTempFolder dir;
  dir.Write("gaps.genwold",
            GenwoldDocText({{GENWOLD_TYPE_PIECE,
                             "Piece",
                             {{10, "100"}, {11, "40"}, {15, "3"}, {17, "1"}, {291, "Yes"}}},
                            {GENWOLD_TYPE_VOICE, "Pad", {{56, "0"}, {57, "0"}}}}));
  const CommandRun r = Compose("--seed 11 --seconds 30 " + Quote(dir / "gaps.genwold") + " " +
                               Quote(dir / "gaps.mid"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = Csv(dir / "gaps.mid");
  std::vector<int64_t> starts;
  std::vector<std::string> tempos;
  for (const auto& f : rows) {
    // Each run's tempo record marks its start, so the two lists grow in step and index i means the
    // same run in both.
    if (f.size() == 4 && f[2] == "Tempo") {
      starts.push_back(std::atoll(f[1].c_str()));
      tempos.push_back(f[3]);
    }
  }
  // A run and its gap take about 4 s, so some seven starts fit into 30 s. The lower bound leaves
  // room, and stopping here guards the indexing below.
  ASSERT_GE(starts.size(), 4u) << "30 s of runs of 3 s and gaps of 1 s";
  EXPECT_EQ(starts[0], 0);
  bool differ = false;
  for (const std::string& t : tempos) differ |= t != tempos[0];
  EXPECT_TRUE(differ) << "each run draws its own tempo";
  // Before each new run: a second or more without a note (at most 140 beats
  // a minute, a second is at least 1600 ticks).
  const std::vector<int64_t> ons = TicksOf(rows, "Note_on_c");
  for (size_t i = 1; i < starts.size(); ++i) {
    // The maximum is taken over all notes, so their order in the file does not matter. The
    // distance is measured from a note's start, not its end.
    int64_t before = -1;
    for (int64_t t : ons)
      if (t < starts[i]) before = std::max(before, t);
    EXPECT_GE(starts[i] - before, 1600) << "run " << i;
  }
}

TEST(GenwoldPlayExternal, ASeedGivesTheSameFileEveryTime) {
  ZvTempFolder dir;
  const std::string in = Quote(GenwoldFixturePath("full_feature.genwold"));
  ASSERT_EQ(Compose("--seed 7 " + in + " " + Quote(dir / "a.mid")).status, 0);
  ASSERT_EQ(Compose("--seed 7 " + in + " " + Quote(dir / "b.mid")).status, 0);
  ASSERT_EQ(Compose("--seed 8 " + in + " " + Quote(dir / "c.mid")).status, 0);
  const std::string a = dir.Read("a.mid");
  // Without a least size, two equally empty files would pass as the same.
  EXPECT_GT(a.size(), 100u);
  EXPECT_EQ(a, dir.Read("b.mid"));
  EXPECT_NE(a, dir.Read("c.mid"));
  EXPECT_EQ(Csv(dir / "a.mid").size() > 10, true);
}

TEST(GenwoldPlayExternal, ComposeRefusesBadInputWithOneLine) {
  ZvTempFolder dir;
  dir.Write("junk.genwold", "neither XML nor the tab form");
  // The print call lacks its closing parenthesis, so this script fails to compile, unlike the two
  // below, which fail while running.
  dir.Write("bad.genwold", GenwoldDocText({{GENWOLD_TYPE_PIECE,
                                            "Piece",
                                            {{15, "1"}, {291, "No"},
                                             {312, "function kq_trigger_start() print('hi' end"}}}}));
  // A trigger that fails as it runs, and one that runs past its budget.
  auto withStart = [](const char* script) {
    return GenwoldDocText({{GENWOLD_TYPE_PIECE, "Piece", {{15, "1"}, {291, "No"}, {312, script}}}});
  };
  dir.Write("fails.genwold", withStart("function kq_trigger_start() local t = nil; t.x = 1 end"));
  dir.Write("endless.genwold", withStart("function kq_trigger_start() while true do end end"));
  // An input that cannot be read ends with 1 and a wrong command line with 2, while a failing
  // script leaves the status at 0.
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {Quote(dir / "missing.genwold") + " " + Quote(dir / "o.mid"), 1, "cannot read"},
      // Bytes of a name that are not UTF-8 are shown as replacement characters.
      {Quote(dir / "m\xFF.genwold") + " " + Quote(dir / "o.mid"), 1, "m\xEF\xBF\xBD.genwold"},
      {Quote(dir / "junk.genwold") + " " + Quote(dir / "o.mid"), 1,
       "does not read as a generative document"},
      {"--seed x " + Quote(dir / "junk.genwold") + " " + Quote(dir / "o.mid"), 2, "usage"},
      {"--seconds -1 a b", 2, "usage"},
      {"a", 2, "usage"},
      // A script error is reported and the piece still composes.
      {Quote(dir / "bad.genwold") + " " + Quote(dir / "o.mid"), 0, "lua: [string \"?\"]:1:"},
      {Quote(dir / "fails.genwold") + " " + Quote(dir / "o.mid"), 0, "lua: [string \"?\"]:1:"},
      {Quote(dir / "endless.genwold") + " " + Quote(dir / "o.mid"), 0,
       "script ran for more than 1000000 instructions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = Compose(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // First and last match coincide when the text occurs once. They would also coincide if it were
    // absent, which the check before this one rules out.
    EXPECT_EQ(r.out.find(c.says), r.out.rfind(c.says)) << "one line: " << r.out;
  }
  EXPECT_TRUE(dir.Exists("o.mid"));
}

// A script may queue controllers without end; the tool keeps as many
// waiting at once as the program does, says how many it dropped, and so
// finishes. A moderate script loses nothing.
TEST(GenwoldPlayExternal, ComposeBoundsWhatAScriptQueuesAtOnce) {
  ZvTempFolder dir;
  auto piece = [](int32_t perBar) {
    // The last argument counts down: 7919 % 240 is 239 and 2 * 7919 % 240 is 238, so the calls do
    // not come in ascending order of it. The value stays within 0 to 127.
    const std::string script = "function kq_trigger_bar(b) for i = 1, " +
                               std::to_string(perBar) +
                               " do genwold_Trigger_EmitMidiCC(1, 7, i % 128, (i * 7919) % 240) "
                               "end end";
    return GenwoldDocText(
        {{GENWOLD_TYPE_RHYTHM_RULE, "Quarters", {{8, "0 0 0 0 1 0 0 0 0"}}},
         {GENWOLD_TYPE_PIECE,
          "Piece",
          {{10, "120"}, {11, "0"}, {15, "2"}, {291, "No"}, {19, "C"}, {314, script}}},
         {GENWOLD_TYPE_VOICE, "Kick", {{48, "D036-Kick Drum 1"}, {63, "Quarters"}}}});
  };
  dir.Write("flood.genwold", piece(50000));
  dir.Write("some.genwold", piece(1000));
  struct Case {
    const char* name;
    bool dropped;
  };
  const Case cases[] = {{"flood", true}, {"some", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Quote(dir / (std::string(c.name) + ".genwold"));
    const std::string out = dir / (std::string(c.name) + ".mid");
    // Unbounded, the flood took minutes: the limit only stops a hang.
    const CommandRun r = RunCommand("timeout 120 " + Quote(kBin + "tonmesh-compose") + " " + in +
                                    " " + Quote(out) + " 2>&1");
    // If the time limit strikes, timeout exits with 124 and the test stops here. The message is
    // cut because a flood can print a lot.
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 500);
    // Comparing with the flag tests both ways: the flood must report drops and the moderate script
    // must not.
    EXPECT_EQ(r.out.find("composed events dropped") != std::string::npos, c.dropped) << r.out;
    int64_t controllers = 0;
    for (const auto& f : Csv(out))
      if (f.size() > 4 && f[2] == "Control_c" && f[4] == "7") ++controllers;
    if (c.dropped) {
      EXPECT_GT(controllers, 1000);
      EXPECT_LT(controllers, 2 * 50000);
    } else {
      EXPECT_GE(controllers, 1000) << "every controller of the first bar";
    }
  }
}

TEST(GenwoldPlayExternal, PlayRendersTheDrumFixture) {
  ZvTempFolder dir;
  const std::string drum = Quote(GenwoldFixturePath("drum.genwold"));
  CommandRun r = Play("--wav " + Quote(dir / "file.wav") + " --seconds 10 " + drum);
  ASSERT_EQ(r.status, 0) << r.out;
  {
    SCOPED_TRACE("a file");
    ExpectDrumWav(dir, "file.wav");
  }
  // The quotes enclose just the path, and the shell joins it to "0,0=" as one argument.
  r = Play("--wav " + Quote(dir / "grid.wav") + " --seconds 10 --grid 0,0=" + drum);
  ASSERT_EQ(r.status, 0) << r.out;
  {
    SCOPED_TRACE("a grid cell");
    ExpectDrumWav(dir, "grid.wav");
  }
}

// A generative cell composes at the mix's tempo, not at its own 120 beats
// a minute: the kick comes once a beat of the mix.
TEST(GenwoldPlayExternal, AGridCellFollowsTheMixTempo) {
  ZvTempFolder dir;
  const std::string drum = Quote(GenwoldFixturePath("drum.genwold"));
  for (int tempo : {60, 90}) {
    SCOPED_TRACE(tempo);
    const std::string wav = "grid" + std::to_string(tempo) + ".wav";
    const CommandRun r = Play("--wav " + Quote(dir / wav) + " --seconds 10 --tempo " +
                              std::to_string(tempo) + " --grid 0,0=" + drum);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> onsets = Onsets(Left(dir, wav));
    const double beat = 60000.0 / tempo;
    // Rounds up to whole beats: 10000 / 1000 + 0.999 gives 10 at tempo 60, and 10000 / 666.67 +
    // 0.999 gives 15 at 90. The kick is thus expected until the end of the render.
    ASSERT_EQ(onsets.size(), static_cast<size_t>(10000.0 / beat + 0.999));
    for (size_t i = 0; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i], beat * i, 15.0) << i;
  }
}

TEST(GenwoldPlayExternal, ASynthPieceWithAGenerativeMemberPlays) {
  ZvTempFolder dir;
  dir.Write("doc.xml", "<syv> </syv>\n");
  // Packs a minimal document with the drum fixture as a member. The container must then render to
  // the same kicks and silent end as the bare file.
  CommandRun r = RunCommand(Quote(kBin + "tonmesh-synvale") + " pack " +
                            Quote(dir / "drum.synvale") + " " + Quote(dir / "doc.xml") +
                            " piece.genwold=" + Quote(GenwoldFixturePath("drum.genwold")) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  r = Play("--wav " + Quote(dir / "piece.wav") + " --seconds 10 " + Quote(dir / "drum.synvale"));
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectDrumWav(dir, "piece.wav");
}
