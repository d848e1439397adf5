// Live MIDI into the running program in an X server (xvfb-run), written to a
// FIFO the program reads (TONMESH_MIDI_IN): the synth screen's "External
// MIDI" check box lets notes into the output and keeps them out while the
// piece plays on at its level, notes sound in the next block played, a
// generative piece's Listening voice answers a note played to it, and the
// options' "Synth filters" row is kept in the options file. The steps are in
// live_midi_window_drive.sh; what they left is judged with sox and xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
    ASSERT_EQ(CommandStatus("mkdir -p '" + Tonmesh("configuration") + "' '" + out_ +
                         "/storage/corvastrelle/media/midi' && mkfifo '" + out_ + "/in.midi'"),
              0);
  }
  // The state of a start in the synth screen on a piece below
  // corvastrelle/media/midi (or, without bytes, one the program ships) with
  // the external-MIDI option.
  void StartIn(const std::string& name, const std::string& bytes, int extmidi) {
    const std::string piece = bytes.empty() ? name : "corvastrelle/media/midi/" + name;
    if (!bytes.empty()) std::ofstream(out_ + "/storage/" + piece, std::ios::binary) << bytes;
    std::ofstream(Tonmesh("configuration/state.xml"))
        << "<qmstate mode=\"synvale\" qmpath=\"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/"
           "opening.tonmesh\" qmpak=\"ZV_GenMix1_DMaj\"><synvale svpath=\""
        << piece << "\" extmidi=\"" << extmidi << "\"> </synvale></qmstate>";
  }
  void Drive(const char* route, const std::string& input = "") {
    const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
    const std::string script =
        std::string(TONMESH_SOURCE_DIR) + "/tests/app/live_midi_window_drive.sh";
    CommandStatus("rm -f '" + out_ + "/log.txt' '" + out_ + "/marks.txt' '" + out_ + "/status'");
    ASSERT_EQ(CommandStatus("timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                         "' '" + out_ + "' '" + program + "' " + route +
                         (input.empty() ? "" : " '" + input + "'") + " > '" + out_ +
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
  // The amplitude (0..1) of sox's stat line that starts with label (all
  // its labels are 18 characters) in out.wav between two marks; -1 when a
  // mark or sox's answer is missing.
  double Stat(const std::string& from, const std::string& to, const char* label) {
    if (!marks_.count(from) || !marks_.count(to)) return -1;
    const std::string stat =
        Output("sox '" + out_ + "/out.wav' -n trim " + std::to_string(marks_[from] / 4) + "s =" +
                   std::to_string(marks_[to] / 4) + "s stat",
               out_ + "/stat.txt");
    const size_t at = stat.find(label);
    return at == std::string::npos ? -1 : std::atof(stat.c_str() + at + 18);
  }
  double Peak(const std::string& from, const std::string& to) {
    return Stat(from, to, "Maximum amplitude:");
  }
  double Rms(const std::string& from, const std::string& to) {
    return Stat(from, to, "RMS     amplitude:");
  }
  // The left channel of out.wav (44,100 Hz stereo 16-bit, as the program
  // writes it).
  std::vector<int16_t> LeftChannel() {
    const std::string wav = Read(out_ + "/out.wav");
    std::vector<int16_t> left;
    const size_t data = wav.find("data");
    if (data == std::string::npos) return left;
    for (size_t i = data + 8; i + 4 <= wav.size(); i += 4)
      left.push_back(static_cast<int16_t>(uint8_t(wav[i]) | uint8_t(wav[i + 1]) << 8));
    return left;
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

// With the option on, the synth screen plays its piece as loud as it does
// with the option off: ticked from the start, and again after the box is
// unticked and the piece stopped and played.
TEST_F(LiveMidiWindow, TheSynthScreenPlaysItsPieceWhileItTakesExternalMidi) {
  StartIn("corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/melody.mid", "", 1);
  Drive("piece");
  const double ticked = Rms("ticked.start", "ticked.end");
  const double unticked = Rms("unticked.start", "unticked.end");
  std::printf("RMS ticked %.4f, unticked %.4f\n", ticked, unticked);
  EXPECT_GT(ticked, 0.05);
  EXPECT_GT(unticked, 0.05);
  EXPECT_NEAR(ticked, unticked, 0.5 * unticked);
}

// Twenty live notes, each message written by a writer of its own (as
// printf to the FIFO writes it), are all heard, and a note sounds within
// 50 ms of its write (the median; the output's position follows the
// clock): it goes into the next block played, not after the blocks the
// output renders ahead.
TEST_F(LiveMidiWindow, LiveNotesSoundInTheNextBlockPlayed) {
  if (!Have("python3")) GTEST_SKIP() << "python3 is not installed";
  StartIn("silence.mid", std::string(kSilentPiece, sizeof kSilentPiece - 1), 1);
  Drive("latency");
  const std::vector<int16_t> left = LeftChannel();
  std::vector<double> delays;
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    const std::string mark = "n" + std::to_string(i) + ".start";
    ASSERT_TRUE(marks_.count(mark));
    size_t at = static_cast<size_t>(marks_[mark] / 4);
    ASSERT_LT(at, left.size());
    EXPECT_LT(std::abs(left[at]), 300) << "the last note still sounds";
    while (at < left.size() && std::abs(left[at]) <= 300) ++at;
    const double delay = double(at) / 44100 - double(marks_[mark] / 4) / 44100;
    EXPECT_LT(delay, 0.5) << "a note was not heard";
    delays.push_back(delay);
  }
  std::sort(delays.begin(), delays.end());
  const double median = (delays[9] + delays[10]) / 2;
  std::printf("write to onset: median %.1f ms, %.1f .. %.1f ms\n", median * 1000,
              delays.front() * 1000, delays.back() * 1000);
  EXPECT_LE(median, 0.050);
}

// Notes played while the synth screen is stopped are not kept for later:
// Play starts in silence, not with all of them at once.
TEST_F(LiveMidiWindow, NotesPlayedWhileStoppedDoNotSoundAtPlay) {
  StartIn("silence.mid", std::string(kSilentPiece, sizeof kSilentPiece - 1), 1);
  Drive("stopped");
  const double peak = Peak("stopped", "held");
  std::printf("from Play on: peak %.4f\n", peak);
  ASSERT_GE(peak, 0.0);
  EXPECT_LT(peak, 0.002);
}

// Random bytes as the live input while the synth screen takes it: the
// program's memory stays where it was once the flood began (the live queue
// drops what does not fit), and it says so once.
TEST_F(LiveMidiWindow, AFloodOfRandomBytesKeepsTheProgramsMemory) {
  StartIn("silence.mid", std::string(kSilentPiece, sizeof kSilentPiece - 1), 1);
  Drive("flood", "/dev/urandom");
  ASSERT_TRUE(marks_.count("rss.before") && marks_.count("rss.early") && marks_.count("rss.late"));
  std::printf("resident %ld kB before Play, %ld kB, then %ld kB\n", marks_["rss.before"],
              marks_["rss.early"], marks_["rss.late"]);
  EXPECT_LT(marks_["rss.early"] - marks_["rss.before"], 40 * 1024);
  EXPECT_LT(marks_["rss.late"] - marks_["rss.early"], 20 * 1024);
  const std::string err = Read(out_ + "/stderr");
  size_t lines = 0;
  for (size_t at = 0; (at = err.find("sends more than can be played", at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
}

// A live input that cannot be read is named at the start, with the reason,
// in one line.
TEST_F(LiveMidiWindow, AnInputThatCannotBeReadIsSaidAtTheStart) {
  const std::string file = out_ + "/notes.txt";
  std::ofstream(file) << "not MIDI";
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{file, "is a file"}, Case{out_ + "/storage", "is a folder"},
                        Case{out_ + "/missing", "No such file"}}) {
    SCOPED_TRACE(c.path);
    Drive("start", c.path);
    const std::string err = Read(out_ + "/stderr");
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("live MIDI input " + c.path, at)) != std::string::npos;
         ++at)
      ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}

// The options' "Synth filters" row flips the synthesisers' articulation
// filter: kept in options.xml, read back at the next start, where the row
// flips it back.
TEST_F(LiveMidiWindow, TheSynthFiltersRowIsKeptInTheOptions) {
  const std::string options = Tonmesh("configuration/options.xml");
  for (const char* want : {"1", "0"}) {
    SCOPED_TRACE(want);
    Drive("filters");
    EXPECT_EQ(CommandStatus("xmllint --noout '" + options + "'"), 0);
    EXPECT_EQ(XPath(options, "string(//dls/@filter)"), want);
  }
}

}  // namespace
