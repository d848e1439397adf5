// tonmesh-play playing MOD modules and packed synth pieces through the MIDI
// file player, once and with --loop.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/sound/dls_test_helper.h"
#include "tests/sound/player_rig.h"
#include "tests/sound/smf_fixture.h"

using namespace playertest;

namespace {

constexpr double kDeviceRate = 44100;

using smf::LeftChannel;

// Seconds of sound in [from, to) of the left channel: windows of 10 ms
// with some signal.
bool Sounds(const std::vector<int16_t>& left, double from, double to) {
  int64_t peak = 0;
  for (size_t i = size_t(from * kDeviceRate); i < size_t(to * kDeviceRate) && i < left.size(); ++i)
    peak = std::max<int64_t>(peak, std::abs(left[i]));
  return peak > 200;
}

// Eight rows of 120 ms, the first note at row 0 and the second at row 4; a
// pattern break after row 7 ends the song: 960 ms, the notes end 240 ms later.
Bytes ShortModule() {
  ModFile m;
  m.title = "short";
  ModSampleData s;
  s.name = "square";
  s.data = SquareSample(256, 16);
  s.loopLength = 256;
  m.samples.push_back(s);
  m.order = {0};
  m.Cell(0, 0, 0) = {1, 428, 0xF, 6};
  m.Cell(0, 4, 0) = {1, 320, 0, 0};
  m.Cell(0, 7, 1) = {0, 0, 0xD, 0};
  return m.Write();
}

struct Played {
  int status = -1;
  std::string output;
  std::vector<int16_t> left;
};

Played Play(const std::string& file, const std::vector<std::string>& options) {
  Played p;
  smf::TempDir dir;
  const std::string bank = dir.Add("gm.dls"), wav = dir.Add("out.wav");
  smf::WriteFile(bank, synthtest::GeneratedBank());
  std::vector<std::string> argv = {dlstest::ToolPath("tonmesh-play"), "--wav", wav, "--bank", bank};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  p.status = dlstest::RunProgram(argv, &p.output);
  dir.files.push_back(wav + ".part");
  p.left = LeftChannel(smf::ReadFile(wav));
  return p;
}

}  // namespace

TEST(TonmeshPlayPlayer, ModuleOnceAndLooped) {
  smf::TempDir dir;
  const std::string mod = dir.Add("short.mod");
  smf::WriteFile(mod, ShortModule());
  struct Case {
    std::vector<std::string> options;
    int rounds;
  };
  const Case cases[] = {{{}, 1}, {{"--loop", "2"}, 3}, {{"--loop", "0"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rounds);
    Played p = Play(mod, c.options);
    ASSERT_EQ(p.status, 0) << p.output;
    const double seconds = double(p.left.size()) / kDeviceRate;
    // Each round lasts to the end of its last event; after the last one the
    // notes ring out (they end at once here) and half a second of digital
    // silence closes the file, within a block of the synthesiser and one of
    // the device.
    EXPECT_NEAR(seconds, 1.2 * c.rounds + 0.5, 0.06);
    EXPECT_FALSE(Sounds(p.left, seconds - 0.45, seconds));
    for (int r = 0; r < c.rounds; ++r) {
      SCOPED_TRACE(r);
      EXPECT_TRUE(Sounds(p.left, r * 1.2 + 0.05, r * 1.2 + 0.4));
      EXPECT_TRUE(Sounds(p.left, r * 1.2 + 0.5, r * 1.2 + 0.9));
    }
  }
}

TEST(TonmeshPlayPlayer, PackedSynthPiece) {
  smf::TempDir dir;
  const std::string piece = dir.Add("piece.synvale");
  const std::string xml =
      "<syv><samplewavetable><inst patch=\"0\"><rgn file=\"tone.wav\" pitch=\"60\" loop=\"1\">"
      "</rgn></inst></samplewavetable></syv>";
  smf::WriteFile(piece, Container({{"song.mid", WriterSmf({{0, Msg(0x90, 60, 100)},
                                                             {700, Msg(0x80, 60)}})},
                                   {"tone.wav", SineWav(22050.0 / 32, 22050, 4410)},
                                   {"piece.xml", Bytes(xml.begin(), xml.end())}}));
  Played p = Play(piece, {});
  ASSERT_EQ(p.status, 0) << p.output;
  // The piece ends at 0.7 s; its note's release rings on, then half a
  // second of digital silence closes the file.
  const double seconds = double(p.left.size()) / kDeviceRate;
  EXPECT_GT(seconds, 0.7 + 0.5);
  EXPECT_LT(seconds, 0.7 + 0.5 + 1.0);
  EXPECT_TRUE(Sounds(p.left, 0.05, 0.65));
  EXPECT_FALSE(Sounds(p.left, seconds - 0.45, seconds));

  // Data that is none of the three kinds fails with one line.
  const std::string junk = dir.Add("junk.synvale");
  smf::WriteFile(junk, Bytes{'S', 'Y', 'V', '2', 9, 0, 0, 0});
  Played bad = Play(junk, {});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("not a playable MIDI file, synth piece, MOD module or generative document"),
            std::string::npos)
      << bad.output;
  Played badLoop = Play(piece, {"--loop", "-1"});
  EXPECT_EQ(badLoop.status, 2);
}

// A file that shows an audio format by its first bytes or its extension but
// does not decode is named as that format, not as a MIDI file, a ".genwold"
// as a generative document; the usage text ends its line.
TEST(TonmeshPlayPlayer, AudioThatDoesNotDecodeIsReportedAsItsFormat) {
  smf::TempDir dir;
  const Bytes junk = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '.', '.', '.'};
  Bytes ogg = {'O', 'g', 'g', 'S', 0, 2, 0, 0};
  ogg.resize(300, 0x5A);  // a first page header cut short
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  };
  const Case cases[] = {
      {"cut.ogg", ogg, "cut.ogg: cannot be decoded as Ogg Vorbis\n"},
      {"no_extension", ogg, "no_extension: cannot be decoded as Ogg Vorbis\n"},
      {"junk.WAV", junk, "junk.WAV: cannot be decoded as WAV\n"},
      {"junk.au", junk, "junk.au: cannot be decoded as AU\n"},
      {"junk.mid", junk,
       "junk.mid: not a playable MIDI file, synth piece, MOD module or generative document\n"},
      {"junk.GenWold", junk, "junk.GenWold: is not a readable generative document\n"},
      // A name's bytes that are not UTF-8 are shown as replacement characters.
      {"b\xFF\xC3.mid", junk, "b\xEF\xBF\xBD\xEF\xBF\xBD.mid: not a playable MIDI file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Add(c.name);
    smf::WriteFile(path, c.data);
    Played p = Play(path, {});
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.output.find(c.message), std::string::npos) << p.output;
  }
  std::string usage;
  EXPECT_EQ(dlstest::RunProgram({dlstest::ToolPath("tonmesh-play")}, &usage), 2);
  EXPECT_EQ(usage.rfind("usage: tonmesh-play ", 0), 0u) << usage;
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back(), '\n');
}
