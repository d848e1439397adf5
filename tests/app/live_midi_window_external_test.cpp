// Live MIDI into the running program in an X server (xvfb-run), written to a
// FIFO the program reads (TONMESH_MIDI_IN): the synth screen's "External
// MIDI" check box lets notes into the output and keeps them out, a
// generative piece's Listening voice answers a note played to it, and the
// options' "Synth filters" row is kept in the options file. The steps are in
// live_midi_window_drive.sh; what they left is judged with sox and xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/app/window_test.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// A format 0 MIDI file at 120 beats a minute that sounds nothing for two
// minutes: a volume controller at its start and its end.
const char kSilentPiece[] =
    "MThd\0\0\0\6\0\0\0\1\1\xE0"
    "MTrk\0\0\0\x15"
    "\0\xFF\x51\3\7\xA1\x20"
    "\0\xB0\7\x64"
    "\x87\x84\0\xB0\7\x64"
    "\0\xFF\x2F\0";

// A generative piece of two minutes whose one voice listens on channel 6:
// it answers every note it follows with a loud middle C.
const char kListeningPiece[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<genwold>
 <objects>
  <File>
  </File>
  <FrequencyJumpRule>
    <objinst type="FrequencyJumpRule" id="Unison">
      <param id="6" name="Value"><parinst value="1 0 0 0 0 0 0 0 0 0 0 0"> </parinst></param>
    </objinst>
  </FrequencyJumpRule>
  <HarmonyRule>
  </HarmonyRule>
  <RhythmRule>
    <objinst type="RhythmRule" id="Quarters">
      <param id="8" name="Value"><parinst value="0 0 0 0 1 0 0 0 0"> </parinst></param>
    </objinst>
  </RhythmRule>
  <ScaleRule>
    <objinst type="ScaleRule" id="Root">
      <param id="7" name="Value"><parinst value="1 0 0 0 0 0 0 0 0 0 0 0"> </parinst></param>
    </objinst>
  </ScaleRule>
  <Piece>
    <objinst type="Piece" id="Piece">
      <param id="10" name="Tempo"><parinst value="120"> </parinst></param>
      <param id="11" name="Tempo Range"><parinst value="0"> </parinst></param>
      <param id="15" name="Piece Length"><parinst value="120"> </parinst></param>
      <param id="291" name="Piece Auto Restart"><parinst value="No"> </parinst></param>
      <param id="19" name="Piece Roots"><parinst value="C"> </parinst></param>
      <param id="25" name="Next Note Rules"><parinst value="Unison"> </parinst></param>
      <param id="27" name="Scale Rules"><parinst value="Root"> </parinst></param>
    </objinst>
  </Piece>
  <Voice>
    <objinst type="Voice" id="Ears">
      <param id="69" name="Voice Type"><parinst value="Listening"> </parinst></param>
      <param id="49" name="MIDI Channel"><parinst value="6"> </parinst></param>
      <param id="43" name="Pitch"><parinst value="60"> </parinst></param>
      <param id="44" name="Pitch Range"><parinst value="11"> </parinst></param>
      <param id="61" name="Next Note Rules"><parinst value="Unison"> </parinst></param>
      <param id="64" name="Scale Rules"><parinst value="Root"> </parinst></param>
      <param id="63" name="Rhythm Rules"><parinst value="Quarters"> </parinst></param>
      <param id="56" name="Phrase Gaps"><parinst value="0"> </parinst></param>
      <param id="57" name="Phrase Gaps Range"><parinst value="0"> </parinst></param>
      <param id="65" name="Velocity"><parinst value="0-100%=120"> </parinst></param>
      <param id="66" name="Velocity Range"><parinst value="0-100%=0"> </parinst></param>
      <param id="67" name="Velocity Change"><parinst value="0-100%=0"> </parinst></param>
      <param id="68" name="Velocity Change Range"><parinst value="0-100%=0"> </parinst></param>
      <param id="46" name="Harmonize?"><parinst value="No"> </parinst></param>
      <param id="48" name="Patch"><parinst value="001-Acoustic Grand Piano"> </parinst></param>
    </objinst>
  </Voice>
 </objects>
</genwold>
)";

class LiveMidiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare", "sox", "xmllint"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    out_ = folder_.path();
    ASSERT_EQ(RunCommand("mkdir -p '" + Tonmesh("configuration") + "' '" + out_ +
                         "/storage/corvastrelle/media/midi' && mkfifo '" + out_ + "/in.midi'"),
              0);
  }
  // The state of a start in the synth screen on a piece below
  // corvastrelle/media/midi with the external-MIDI option.
  void StartIn(const std::string& name, const std::string& bytes, int extmidi) {
    const std::string piece = "corvastrelle/media/midi/" + name;
    std::ofstream(out_ + "/storage/" + piece, std::ios::binary) << bytes;
    std::ofstream(Tonmesh("configuration/state.xml"))
        << "<qmstate mode=\"synvale\" qmpath=\"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/"
           "opening.tonmesh\" qmpak=\"ZV_GenMix1_DMaj\"><synvale svpath=\""
        << piece << "\" extmidi=\"" << extmidi << "\"> </synvale></qmstate>";
  }
  void Drive(const char* route) {
    const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
    const std::string script =
        std::string(TONMESH_SOURCE_DIR) + "/tests/app/live_midi_window_drive.sh";
    RunCommand("rm -f '" + out_ + "/log.txt' '" + out_ + "/marks.txt' '" + out_ + "/status'");
    ASSERT_EQ(RunCommand("timeout 600 xvfb-run -a -s '-screen 0 1280x1024x24' bash '" + script +
                         "' '" + out_ + "' '" + program + "' " + route + " > '" + out_ +
                         "/xvfb.log' 2>&1"),
              0)
        << Read(out_ + "/xvfb.log");
    EXPECT_EQ(Read(out_ + "/log.txt"), "") << "stderr: " << Read(out_ + "/stderr");
    EXPECT_EQ(Read(out_ + "/status"), "0\n");
    std::istringstream lines(Read(out_ + "/marks.txt"));
    std::string name;
    long bytes = 0;
    marks_.clear();
    while (lines >> name >> bytes) marks_[name] = bytes;
  }
  std::string Tonmesh(const std::string& path) const {
    return out_ + "/storage/corvastrelle/tonmesh/" + path;
  }
  // The peak amplitude (0..1) sox finds in out.wav between two marks; -1
  // when a mark or sox's answer is missing.
  double Peak(const std::string& from, const std::string& to) {
    if (!marks_.count(from) || !marks_.count(to)) return -1;
    const std::string stat =
        Output("sox '" + out_ + "/out.wav' -n trim " + std::to_string(marks_[from] / 4) + "s =" +
                   std::to_string(marks_[to] / 4) + "s stat",
               out_ + "/stat.txt");
    const size_t at = stat.find("Maximum amplitude:");
    return at == std::string::npos ? -1 : std::atof(stat.c_str() + at + 18);
  }
  // The text xmllint's XPath gives, without its line end.
  std::string XPath(const std::string& file, const std::string& path) {
    std::string text = Output("xmllint --xpath '" + path + "' '" + file + "'", out_ + "/xpath.txt");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  ZvTempFolder folder_;
  std::string out_;
  std::map<std::string, long> marks_;
};

// With the option off a note played live is not heard; ticked, the next
// note sounds; unticked again, silence; the state written at the end keeps
// the option as last ticked.
TEST_F(LiveMidiWindow, TheSynthScreensExternalMidiBoxLetsLiveNotesIntoTheOutput) {
  StartIn("silence.mid", std::string(kSilentPiece, sizeof kSilentPiece - 1), 0);
  Drive("switch");
  struct Case {
    const char* note;
    bool heard;
  };
  for (const Case& c : {Case{"off1", false}, Case{"on", true}, Case{"off2", false}}) {
    SCOPED_TRACE(c.note);
    const double peak = Peak(std::string(c.note) + ".start", std::string(c.note) + ".end");
    std::printf("%s: peak %.4f\n", c.note, peak);
    ASSERT_GE(peak, 0.0);
    if (c.heard) {
      EXPECT_GT(peak, 0.02);
    } else {
      EXPECT_LT(peak, 0.002);
    }
  }
  EXPECT_EQ(XPath(Tonmesh("configuration/state.xml"), "string(//synvale/@extmidi)"), "1");
}

// A generative piece on the synth screen with the option on: a note played
// so quietly that the synthesiser itself hardly sounds it is answered by the
// piece's Listening voice, loud; before it, the piece is silent.
TEST_F(LiveMidiWindow, AListeningVoiceOnTheSynthScreenAnswersALiveNote) {
  StartIn("listen.genwold", kListeningPiece, 1);
  Drive("listen");
  const double before = Peak("played", "quiet.start");
  const double answer = Peak("quiet.start", "quiet.end");
  std::printf("before the note: peak %.4f; the answer: peak %.4f\n", before, answer);
  ASSERT_GE(before, 0.0);
  EXPECT_LT(before, 0.002);
  EXPECT_GT(answer, 0.02);
}

// The options' "Synth filters" row flips the synthesisers' articulation
// filter: kept in options.xml, read back at the next start, where the row
// flips it back.
TEST_F(LiveMidiWindow, TheSynthFiltersRowIsKeptInTheOptions) {
  const std::string options = Tonmesh("configuration/options.xml");
  for (const char* want : {"1", "0"}) {
    SCOPED_TRACE(want);
    Drive("filters");
    EXPECT_EQ(RunCommand("xmllint --noout '" + options + "'"), 0);
    EXPECT_EQ(XPath(options, "string(//dls/@filter)"), want);
  }
}

}  // namespace
