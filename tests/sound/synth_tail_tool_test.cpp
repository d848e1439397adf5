// tonmesh-play's soft synthesiser after a piece's last note and with the
// instruments' own filters: released notes and the reverb ring out after the
// piece ends, --synth-filter on darkens an instrument whose articulation
// names a filter, and --bank refuses what is no DLS bank.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/dls.h"
#include "sound/dls_writer.h"
#include "tests/sound/dls_test_helper.h"
#include "tests/sound/smf_fixture.h"

namespace {

constexpr double kRate = 44100;

using smf::LeftChannel;

// RMS in 16-bit steps over [from, to) seconds; samples past the end count
// as silence.
double Rms(const std::vector<int16_t>& s, double from, double to) {
  const size_t a = size_t(from * kRate), b = size_t(to * kRate);
  double sum = 0;
  for (size_t i = a; i < b && i < s.size(); ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(b - a));
}

struct Outcome {
  int status = -1;
  std::string output;
  std::vector<int16_t> left;
};

Outcome Play(const smf::TempDir& dir, const std::string& wav, const std::vector<std::string>& options) {
  Outcome r;
  std::vector<std::string> argv = {"/usr/bin/env", "TONMESH_STORAGE_ROOT=" + dir.path,
                                   dlstest::ToolPath("tonmesh-play"), "--wav", wav};
  argv.insert(argv.end(), options.begin(), options.end());
  r.status = dlstest::RunProgram(argv, &r.output);
  r.left = LeftChannel(smf::ReadFile(wav));
  return r;
}

TEST(TonmeshPlayTail, ALoneNoteRingsOutAfterThePieceEnds) {
  smf::TempDir dir;
  // At 120 beats per minute and 96 ticks per beat a tick is 5.2 ms. The
  // piece ends with its note's release: a claves hit released at 0.1 s on
  // the drum channel, a piano note released at 0.25 s, each sent fully to
  // the reverb.
  const std::string claves = dir.Add("claves.mid"), piano = dir.Add("piano.mid");
  smf::WriteFile(claves, smf::File(0, 96, {smf::Track({{0, {0xB9, 91, 127}},
                                                        {0, {0x99, 75, 110}},
                                                        {19, {0x89, 75, 0}}})}));
  smf::WriteFile(piano, smf::File(0, 96, {smf::Track({{0, {0xC0, 0}},
                                                       {0, {0xB0, 91, 127}},
                                                       {0, {0x90, 60, 110}},
                                                       {48, {0x80, 60, 0}}})}));
  struct Case {
    const char* name;
    std::string file;
    const char* reverb;
    double releaseFloor;  // the RMS from 0.3 s to 0.4 s at least
    double tailFloor;     // the RMS from 0.8 s to 2.0 s at least
  };
  const Case cases[] = {
      {"claves, reverb on", claves, "on", 5.0, 0.5},
      {"claves, reverb off", claves, "off", 0.0, 0.0},
      {"piano, reverb on", piano, "on", 100.0, 3.0},
      {"piano, reverb off", piano, "off", 100.0, 0.0},
  };
  double tails[4] = {};
  int32_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = Play(dir, dir.Add(std::to_string(i) + ".wav"),
                       {"--synth-reverb", c.reverb, "--seconds", "3", c.file});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_GT(Rms(r.left, 0.0, 0.1), 100.0);
    EXPECT_GE(Rms(r.left, 0.3, 0.4), c.releaseFloor);
    tails[i] = Rms(r.left, 0.8, 2.0);
    EXPECT_GE(tails[i], c.tailFloor);
    // The tail ends in digital silence: the file stops once it has.
    EXPECT_LT(double(r.left.size()), 3.0 * kRate - 1024);
    ++i;
  }
  // The room is heard after the dry sound has gone.
  EXPECT_GT(tails[0], 4 * tails[1] + 0.4);
  EXPECT_GT(tails[2], 1.5 * tails[3]);
}

// A bank of one instrument: a looped 440 Hz sawtooth whose articulation
// puts a low-pass filter at 500 Hz, released within 50 ms.
smf::Bytes FilteredSawBank() {
  std::vector<int16_t> saw(64);
  for (int32_t k = 0; k < 64; ++k) saw[size_t(k)] = int16_t(-16000 + k * 500);
  DlsWriterWave w;
  w.SetPcm16(saw);
  w.sampleRate = 28160;
  w.hasSample = true;
  w.sample.unityNote = 69;
  w.sample.loopCount = 1;
  w.sample.loopStart = 0;
  w.sample.loopLength = 64;
  DlsWriter bank = dlstest::OneRegionBank(w);
  const int32_t cutoff = int32_t(std::lround((1200.0 * std::log2(500.0 / 440.0) + 6900.0) * 65536.0));
  bank.instruments[0].connections = {
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF, cutoff, 0),
      DlsMakeConnection(CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_RELEASETIME,
                        DlsSecondsToTimeCents(0.05), 0)};
  return bank.Write();
}

// RMS of the first difference over [from, to) seconds: a measure that grows
// with the frequency of what sounds (6 dB an octave).
double SlopeRms(const std::vector<int16_t>& s, double from, double to) {
  const size_t a = size_t(from * kRate) + 1, b = size_t(to * kRate);
  double sum = 0;
  for (size_t i = a; i < b && i < s.size(); ++i) {
    const double d = double(s[i]) - s[i - 1];
    sum += d * d;
  }
  return std::sqrt(sum / double(b - a));
}

TEST(TonmeshPlayTail, TheSynthFilterSwitchDarkensAFilteredInstrument) {
  smf::TempDir dir;
  const std::string bank = dir.Add("saw.dls"), song = dir.Add("saw.mid");
  smf::WriteFile(bank, FilteredSawBank());
  smf::WriteFile(song, smf::File(0, 96, {smf::Track({{0, {0x90, 69, 110}}, {192, {0x80, 69, 0}}})}));
  double brightness[2] = {}, level[2] = {};
  const char* switches[2] = {"off", "on"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(switches[k]);
    const std::string wav = dir.Add(std::string("saw-") + switches[k] + ".wav");
    const Outcome r = Play(dir, wav, {"--bank", bank, "--synth-filter", switches[k], song});
    ASSERT_EQ(r.status, 0) << r.output;
    level[k] = Rms(r.left, 0.1, 0.9);
    brightness[k] = SlopeRms(r.left, 0.1, 0.9) / std::max(level[k], 1.0);
  }
  EXPECT_GT(level[0], 300.0);
  EXPECT_GT(level[1], 100.0);  // the fundamental passes
  // A 440 Hz sawtooth against the same through a 500 Hz low-pass.
  EXPECT_LT(brightness[1], brightness[0] / 2) << brightness[0] << " " << brightness[1];
}

TEST(TonmeshPlayTail, ABankThatIsNoDlsBankIsRefusedInOneLine) {
  smf::TempDir dir;
  const std::string song = dir.Add("one.mid");
  smf::WriteFile(song, smf::File(0, 96, {smf::Track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}})}));
  // A SoundFont's and a wave's RIFF heads with a chunk each; a DLS bank
  // without instruments.
  smf::Bytes sf2 = {'R', 'I', 'F', 'F', 12, 0, 0, 0, 's', 'f', 'b', 'k',
                    'L', 'I', 'S', 'T', 0,  0, 0, 0};
  smf::Bytes wave = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                     16,  0,   0,   0,   1,  0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0,
                     2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  wave[4] = uint8_t(wave.size() - 8);
  DlsWriter empty;
  struct Case {
    const char* name;
    smf::Bytes bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"a SoundFont", sf2, "is not a DLS sound bank"},
      {"a wave file", wave, "is not a DLS sound bank"},
      {"a bank without instruments", empty.Write(), "without instruments"},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bank = dir.Add("bank" + std::to_string(n) + ".dls");
    const std::string wav = dir.Add("out" + std::to_string(n++) + ".wav");
    smf::WriteFile(bank, c.bytes);
    const Outcome r = Play(dir, wav, {"--bank", bank, song});
    EXPECT_EQ(r.status, 1) << r.output;
    // One line, naming the bank and the reason.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find(bank), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    EXPECT_TRUE(smf::ReadFile(wav).empty());
  }
}

}  // namespace
