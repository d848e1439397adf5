// General MIDI files played by tonmesh-play through the soft synthesiser with
// the TimGM6mb SoundFont converted by tonmesh-sf2dls; the files are written,
// and their length measured, by Debian's python3-mido (run by
// /usr/bin/python3, the interpreter that sees it).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sound/smf_fixture.h"

namespace {

const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// Turns seconds into frame counts for the runs without --rate, so the length and level checks hold
// only while the player writes WAV files at this rate by default.
constexpr int32_t kDeviceRate = 44100;
constexpr int64_t kBlock = 1024;  // the device's block

// Path of a built program below TONMESH_BINARY_DIR, which the build has to define. The result goes
// into shell commands unquoted, so that directory must not contain spaces.
std::string Tool(const char* name) { return std::string(TONMESH_BINARY_DIR) + "/bin/" + name; }

// Writes the script's MIDI file and prints its length in seconds as mido
// computes it.
const char* kSongScript = R"(
import sys, mido
mid = mido.MidiFile(ticks_per_beat=480)
t = mido.MidiTrack(); mid.tracks.append(t)
t.append(mido.MetaMessage('set_tempo', tempo=600000))
for ch, prog in ((0, 0), (1, 48), (2, 33)):
    t.append(mido.Message('program_change', channel=ch, program=prog))
first = True
for bar in range(4):
    root = (60, 65, 67, 60)[bar]
    for beat in range(4):
        wait = 0 if first else 80
        first = False
        if beat == 0:
            for k, n in enumerate((root - 12, root - 8, root - 5)):
                t.append(mido.Message('note_on', channel=1, note=n, velocity=70, time=wait if k == 0 else 0))
            t.append(mido.Message('note_on', channel=2, note=root - 24, velocity=90))
            wait = 0
        t.append(mido.Message('note_on', channel=0, note=root + (0, 4, 7, 12)[beat], velocity=100, time=wait))
        t.append(mido.Message('note_on', channel=9, note=(36, 42, 38, 42)[beat], velocity=110))
        t.append(mido.Message('note_off', channel=0, note=root + (0, 4, 7, 12)[beat], time=400))
        t.append(mido.Message('note_off', channel=9, note=(36, 42, 38, 42)[beat]))
        if beat == 3:
            for n in (root - 12, root - 8, root - 5):
                t.append(mido.Message('note_off', channel=1, note=n))
            t.append(mido.Message('note_off', channel=2, note=root - 24))
t.append(mido.MetaMessage('end_of_track', time=80))
mid.save(sys.argv[1])
print(mido.MidiFile(sys.argv[1]).length)
)";

// Frames of a 16-bit stereo WAV's data chunk, left channel.
std::vector<int16_t> LeftChannel(const smf::Bytes& wav) {
  std::vector<int16_t> out;
  // The chunks start after the 12 bytes of "RIFF", the RIFF size and "WAVE".
  size_t p = 12;
  while (p + 8 <= wav.size()) {
    // Little-endian size. The top byte is widened first because as a promoted int a value of 128
    // or more would be shifted into the sign bit.
    uint32_t size = wav[p + 4] | wav[p + 5] << 8 | wav[p + 6] << 16 | uint32_t(wav[p + 7]) << 24;
    if (std::string(wav.begin() + long(p), wav.begin() + long(p) + 4) == "data") {
      // A frame is four bytes and the first two are the left sample. Both bounds must hold, so
      // neither a file cut short nor an incomplete last frame is read: a size of 10 gives two
      // frames and drops the last two bytes.
      for (size_t i = p + 8; i + 3 < wav.size() && i + 3 < p + 8 + size; i += 4)
        out.push_back(int16_t(wav[i] | wav[i + 1] << 8));
      break;
    }
    // Chunks are padded to an even length and the size field leaves the pad byte out: a chunk of 5
    // bytes moves p on by 8 + 5 + 1 = 14.
    p += 8 + size + (size & 1);
  }
  // Without a data chunk this is empty, and the callers' lower bounds on length then fail.
  return out;
}

// RMS over frames [from, to), divided by the width of the window and not by the frames found.
// Frames past the end thus count as silence: 100 samples of 300 in a window of 200 give about 212,
// so a file that ends early shows up as a lower level. An empty window gives 0.
double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) sum += double(s[i]) * s[i];
  return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

TEST(TonmeshPlay, GeneralMidiFileWithTheConvertedSoundFont) {
  // The interpreter and the SoundFont belong to the system and not to the build, so a machine
  // without them skips the test and does not fail it.
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  if (::access(kSoundFont, R_OK) != 0) GTEST_SKIP() << "no " << kSoundFont;
  smf::TempDir dir;
  std::string bank = dir.Add("timgm.dls"), song = dir.Add("song.mid");
  std::string script = dir.Add("song.py"), wav = dir.Add("out.wav");
  // The range stops before the terminating zero, which must not end up in the script.
  smf::WriteFile(script, smf::Bytes(kSongScript, kSongScript + std::strlen(kSongScript)));
  int status = -1;
  smf::Run(Tool("tonmesh-sf2dls") + " " + kSoundFont + " " + bank + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  // The output is parsed as a number, so this command does not merge stderr into it as the others
  // do.
  std::string length = smf::Run("/usr/bin/python3 " + script + " " + song, &status);
  ASSERT_EQ(status, 0) << length;
  double seconds = std::strtod(length.c_str(), nullptr);
  // Four bars of four beats at 0.6 s make 9.6 s. This also catches output that is no number, for
  // which strtod returns 0.
  ASSERT_GT(seconds, 9.0);

  std::string out = smf::Run(Tool("tonmesh-play") + " --wav " + wav + " --bank " + bank + " " +
                                 song + " 2>&1",
                             &status);
  ASSERT_EQ(status, 0) << out;
  dir.files.push_back(wav + ".part");
  std::vector<int16_t> left = LeftChannel(smf::ReadFile(wav));

  // As long as the file, then its last notes' release and half a second of
  // silence.
  EXPECT_GT(double(left.size()), (seconds + 0.5) * kDeviceRate - double(kBlock));
  // The four seconds leave room for the release of the last notes, whose length depends on the
  // converted bank.
  EXPECT_LT(double(left.size()), (seconds + 4.0) * kDeviceRate);
  // Audible all through: every beat (0.6 s) has sound.
  double whole = Rms(left, 0, left.size());
  // An absolute floor for the whole file; the checks after it are only relative to this level.
  EXPECT_GT(whole, 300.0);
  // The strict comparison leaves out a window that reaches the end of the song, where only the
  // release would be left to hear.
  for (double t = 0.0; t + 0.6 < seconds; t += 0.6) {
    SCOPED_TRACE(t);
    EXPECT_GT(Rms(left, size_t(t * kDeviceRate), size_t((t + 0.6) * kDeviceRate)), whole / 10);
  }
  // The first notes start at once.
  EXPECT_GT(Rms(left, 0, size_t(0.05 * kDeviceRate)), whole / 20);
}

TEST(TonmeshPlay, NotesStartOnTime) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  if (::access(kSoundFont, R_OK) != 0) GTEST_SKIP() << "no " << kSoundFont;
  smf::TempDir dir;
  std::string bank = dir.Add("timgm.dls"), song = dir.Add("late.mid");
  std::string script = dir.Add("late.py"), wav = dir.Add("late.wav");
  // At 1,000,000 microseconds a beat and 1000 ticks a beat, one tick is a millisecond: the note
  // starts at 1.5 s and lasts 0.5 s.
  const char* kLate = R"(
import sys, mido
mid = mido.MidiFile(ticks_per_beat=1000)
t = mido.MidiTrack(); mid.tracks.append(t)
t.append(mido.MetaMessage('set_tempo', tempo=1000000))
t.append(mido.Message('program_change', channel=0, program=16))
t.append(mido.Message('note_on', channel=0, note=69, velocity=100, time=1500))
t.append(mido.Message('note_off', channel=0, note=69, time=500))
mid.save(sys.argv[1])
)";
  smf::WriteFile(script, smf::Bytes(kLate, kLate + std::strlen(kLate)));
  int status = -1;
  smf::Run(Tool("tonmesh-sf2dls") + " " + kSoundFont + " " + bank + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  smf::Run("/usr/bin/python3 " + script + " " + song, &status);
  ASSERT_EQ(status, 0);
  std::string out = smf::Run(Tool("tonmesh-play") + " --wav " + wav + " --bank " + bank +
                                 " --voices 8 " + song + " 2>&1",
                             &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<int16_t> left = LeftChannel(smf::ReadFile(wav));
  // Finds the first sample of at least 8 either way, so that faint noise does not count as the
  // note. If there is none, first ends at the file's length. The tolerance below is 10 ms plus
  // 1024 / 44100 = 23.2 ms, rounded up to 35 ms.
  size_t first = 0;
  while (first < left.size() && std::abs(left[first]) < 8) ++first;
  // 1.5 s, within the synthesiser's 10 ms sub-block and one device block.
  EXPECT_NEAR(double(first) / kDeviceRate, 1.5, 0.035);
  // Two seconds, the note's release and half a second of silence.
  EXPECT_GT(double(left.size()) / kDeviceRate, 2.5 - double(kBlock) / kDeviceRate);
  EXPECT_LT(double(left.size()) / kDeviceRate, 6.0);
}

// Runs without --bank and needs neither Python nor the SoundFont, so it has nothing to skip for.
// The storage root is the temporary directory, which keeps the user's own options out of the
// result.
TEST(TonmeshPlay, PlaysWithTheProgramsBankFromItsContentZip) {
  smf::TempDir dir;
  std::string song = dir.Add("two.mid"), wav = dir.Add("two.wav");
  // Two seconds at 120 beats per minute, 96 ticks per beat.
  smf::WriteFile(song, smf::File(0, 96, {smf::Track({{0, {0x90, 60, 100}}, {384, {0x80, 60, 0}}})}));
  int status = -1;
  std::string out = smf::Run("TONMESH_STORAGE_ROOT=" + dir.path + " " + Tool("tonmesh-play") +
                                 " --wav " + wav + " " + song + " 2>&1",
                             &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<int16_t> left = LeftChannel(smf::ReadFile(wav));
  // Two seconds, then the last note's release and half a second of silence.
  EXPECT_GT(double(left.size()), 2.5 * kDeviceRate - double(kBlock));
  EXPECT_LT(double(left.size()), 6.0 * kDeviceRate);
  EXPECT_GT(Rms(left, 0, left.size()), 100.0);
}

// A note sent to the reverb (controller 91 at 127), released after one
// second, in a file three seconds long.
smf::Bytes ReverbNote() {
  // Times are ticks since the previous event, and without a tempo event a beat lasts 0.5 s: 192
  // ticks are 1 s and the next 384 are 2 s more. The closing volume message is there for its time:
  // it keeps the file running for two seconds after the release.
  return smf::File(0, 96, {smf::Track({{0, {0xB0, 91, 127}},
                                       {0, {0x90, 60, 110}},
                                       {192, {0x80, 60, 0}},
                                       {384, {0xB0, 7, 100}}})});
}

// The left channel's level (RMS) from 1.8 s to 2.6 s after the start, once
// the note's own release has died away (below -85 dBFS without reverb).
double TailAfterRelease(const std::vector<int16_t>& left, int32_t rate) {
  // The window opens 0.8 s after the note-off and closes 0.4 s before the file's last event, so
  // the player cannot have stopped within it.
  return Rms(left, size_t(1.8 * rate), size_t(2.6 * rate));
}

// Plays one song under four combinations of stored options and flags and compares what rings on
// after the release. The second and fourth cases set the flag against what the storage root gives,
// which shows that the command line wins.
TEST(TonmeshPlay, TheSynthesisersReverbFollowsTheOptionsAndTheCommandLine) {
  smf::TempDir dir;
  const std::string song = dir.Add("verb.mid");
  smf::WriteFile(song, ReverbNote());
  // A storage root whose options switch the reverb on, as the program
  // writes them.
  const std::string options = dir.path + "/corvastrelle/tonmesh/configuration/options.xml";
  ASSERT_EQ(std::system(("mkdir -p '" + dir.path + "/corvastrelle/tonmesh/configuration'").c_str()),
            0);
  const std::string text =
      "<options><dls defred=\"0\" file=\"\" red=\"0\" poly=\"0\" chorus=\"0\" reverb=\"1\" "
      "boost=\"0\" spmidi=\"0\"> </dls></options>\n";
  smf::WriteFile(options, smf::Bytes(text.begin(), text.end()));
  struct Case {
    const char* name;
    std::string root;  // the storage root ("" none of its own)
    std::string flags;
    bool tail;
  };
  // An existing directory without an options file, so the built-in defaults apply and not the
  // settings of whoever runs the test.
  const std::string empty = dir.Add("empty");
  ASSERT_EQ(std::system(("mkdir -p '" + empty + "'").c_str()), 0);
  const Case cases[] = {
      {"the options' reverb", dir.path, "", true},
      {"switched off on the command line", dir.path, "--synth-reverb off", false},
      {"no options: off", empty, "", false},
      {"switched on on the command line", empty, "--synth-reverb on", true},
  };
  // on keeps the largest tail with reverb and off the smallest without; the starting values give
  // way to the first measurement.
  double on = 0, off = 1e9;
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes a file of its own, so a run that wrote nothing cannot pass on the output of
    // the one before.
    const std::string wav = dir.Add("case" + std::to_string(n++) + ".wav");
    int status = -1;
    const std::string out = smf::Run("TONMESH_STORAGE_ROOT='" + c.root + "' " + Tool("tonmesh-play") +
                                         " --wav " + wav + " " + c.flags + " " + song + " 2>&1",
                                     &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<int16_t> left = LeftChannel(smf::ReadFile(wav));
    // Three seconds, then whatever still rings and half a second of silence.
    EXPECT_GT(double(left.size()), 3.5 * kDeviceRate - double(kBlock));
    EXPECT_LT(double(left.size()), 8.0 * kDeviceRate);
    const double tail = TailAfterRelease(left, kDeviceRate);
    if (c.tail) {
      on = std::max(on, tail);
      EXPECT_GT(tail, 4.0);
    } else {
      off = std::min(off, tail);
      EXPECT_LT(tail, 2.0);
    }
  }
  // Stricter than the limits in the loop, which allow a ratio of little more than 2: with off at
  // 1.9, on has to exceed 7.6.
  EXPECT_GT(on, 4 * off);
}

TEST(TonmeshPlay, WritesTheOutputAtTheRateAsked) {
  smf::TempDir dir;
  const std::string song = dir.Add("rate.mid"), wav = dir.Add("rate.wav");
  smf::WriteFile(song, ReverbNote());
  int status = -1;
  const std::string out = smf::Run("TONMESH_STORAGE_ROOT=" + dir.path + " " + Tool("tonmesh-play") +
                                       " --rate 22050 --wav " + wav + " " + song + " 2>&1",
                                   &status);
  ASSERT_EQ(status, 0) << out;
  const smf::Bytes bytes = smf::ReadFile(wav);
  // Must come before the bytes are indexed. 44 bytes are the RIFF header, a 16-byte format chunk
  // and the data chunk's header; with the format chunk first, the sample rate lies at offset 24.
  ASSERT_GT(bytes.size(), 44u);
  const uint32_t rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | uint32_t(bytes[27]) << 24;
  EXPECT_EQ(rate, 22050u);
  const std::vector<int16_t> left = LeftChannel(bytes);
  // The bounds use the requested rate: had the player changed only the header and still written
  // 44100 frames a second, the upper bound would fail.
  EXPECT_GT(double(left.size()), 3.5 * 22050 - double(kBlock));
  EXPECT_LT(double(left.size()), 8.0 * 22050);
  // Stops at 0.9 s, before the note-off at 1 s, so only the held note is measured.
  EXPECT_GT(Rms(left, 0, size_t(0.9 * 22050)), 100.0);
  // A rate out of range and two values other than on and off. Status 2 stands for a command line
  // that is refused, as against 1 for a bank that cannot be used.
  for (const char* bad : {"--rate 100", "--synth-reverb maybe", "--synth-chorus 1"}) {
    SCOPED_TRACE(bad);
    smf::Run(Tool("tonmesh-play") + " " + bad + " " + song + " 2>&1", &status);
    EXPECT_EQ(status, 2);
  }
}

TEST(TonmeshPlay, RefusesABankThatIsNotDls) {
  smf::TempDir dir;
  std::string song = dir.Add("one.mid"), bank = dir.Add("bank.dls");
  // The song itself is valid, so the failure can only come from the bank.
  smf::WriteFile(song, smf::File(0, 96, {smf::Track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}})}));
  smf::WriteFile(bank, smf::Bytes{'n', 'o', 't', ' ', 'd', 'l', 's'});
  int status = -1;
  std::string out = smf::Run(Tool("tonmesh-play") + " --wav " + dir.Add("x.wav") + " --bank " +
                                 bank + " " + song + " 2>&1",
                             &status);
  EXPECT_EQ(status, 1) << out;
  // The message has to name the format; 2>&1 in the command brings it into out even if it goes to
  // stderr.
  EXPECT_NE(out.find("DLS"), std::string::npos) << out;
  smf::Run(Tool("tonmesh-play") + " --voices 0 " + song + " 2>&1", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
