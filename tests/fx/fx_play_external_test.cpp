// tonmesh-play --fx: files run through effect units on their way to the
// output manager, written as WAV files and measured by sox. The inputs are
// made here with sox (an impulse from a few raw samples converted by sox, a
// MIDI file from its bytes). Levels stay near -12 dBFS wherever a gain is
// measured, so the manager's soft clip (linear up to 0.8) leaves them alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const std::string kPlay = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-play";
constexpr int32_t kRate = 44100;

// One argument for the shell, quoted so that quotes and ';' pass unchanged.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string FxArgs(const std::vector<std::string>& texts) {
  std::string args;
  for (const std::string& t : texts) args += " --fx " + Quote(t);
  return args;
}

bool Make(const std::string& command) { return RunCommand(command + " 2>&1").status == 0; }

// tonmesh-play writing out; the status and what it printed.
CommandRun Play(const std::string& args, const std::string& out, const std::string& in) {
  return RunCommand(kPlay + args + " --wav " + out + " " + in + " 2>&1");
}

// A figure of sox's stat (field "RMS     amplitude") or stats (field "RMS lev
// dB", first column: all channels) over [from, from + length) seconds.
double SoxFigure(const std::string& path, double from, double length, const char* effect,
                 const char* field) {
  CommandRun r = RunCommand("/usr/bin/sox " + path + " -n trim " + std::to_string(from) + " " +
                            std::to_string(length) + " " + effect + " 2>&1 | grep '" + field +
                            "'");
  const size_t at = r.out.find_first_of(":-0123456789", r.out.find(field) + std::strlen(field));
  if (r.status != 0 || at == std::string::npos) return NAN;
  return std::strtod(r.out.c_str() + at + (r.out[at] == ':' ? 1 : 0), nullptr);
}

double RmsAmplitude(const std::string& path, double from, double length) {
  return SoxFigure(path, from, length, "stat", "RMS     amplitude");
}
double RmsDb(const std::string& path, double from, double length) {
  return SoxFigure(path, from, length, "stats", "RMS lev dB");
}
double PeakDb(const std::string& path, double from, double length) {
  return SoxFigure(path, from, length, "stats", "Pk lev dB");
}

// Every 16-bit sample of a WAV file, as sox converts it to raw.
std::vector<int16_t> Samples(const ZvTempFolder& tmp, const std::string& wav) {
  const std::string raw = "samples.raw";
  if (!Make("/usr/bin/sox " + wav + " -t raw -e signed -b 16 -L " + (tmp / raw))) return {};
  const std::string bytes = tmp.Read(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return s;
}

}  // namespace

TEST(FxPlayExternal, SineGainThroughEqualiserFilterAndGraph) {
  ZvTempFolder tmp;
  struct Case {
    const char* input;  // sox format of a 1 kHz sine at -12 dBFS
    std::vector<std::string> fx;
    double db;
    double tolerance;
  } cases[] = {
      {"-r 44100 -c 1 -b 16", {"equaliser 1055=6."}, 6.0, 0.3},
      // A cut is the exact inverse of the boost by the same amount.
      {"-r 44100 -c 1 -b 16", {"equaliser 1055=6.", "equaliser 1055=-6."}, 0.0, 0.1},
      // Band 0 lies five octaves below the sine.
      {"-r 44100 -c 1 -b 16", {"equaliser 1050=6."}, 0.0, 0.3},
      // The band-pass peaks at unity at its cutoff (the sweep off).
      {"-r 44100 -c 1 -b 16", {"filter p=\"1024=2;1025=1000;1031=0\""}, 0.0, 0.2},
      {"-r 44100 -c 1 -b 16",
       {"<fxm>\n  <unit t=\"equaliser\" p=\"1055=6.\"/>\n</fxm>\n"},
       6.0,
       0.3},
      // Other formats reach the units as 8.24 too.
      {"-r 44100 -c 1 -b 8", {"equaliser 1055=6."}, 6.0, 0.3},
      {"-r 48000 -c 2 -b 16", {"equaliser 1055=6."}, 6.0, 0.3},
      {"-r 22050 -c 1 -b 24", {"equaliser 1055=6."}, 6.0, 0.3},
  };
  for (const Case& c : cases) {
    const std::string args = FxArgs(c.fx);
    SCOPED_TRACE(std::string(c.input) + args);
    const std::string in = tmp / "sine.wav", plain = tmp / "plain.wav", out = tmp / "out.wav";
    ASSERT_TRUE(Make("/usr/bin/sox " + std::string(c.input) + " -n " + in +
                     " synth 2 sine 1000 vol 0.25"));
    CommandRun run = Play("", plain, in);
    ASSERT_EQ(run.status, 0) << run.out;
    run = Play(args, out, in);
    ASSERT_EQ(run.status, 0) << run.out;
    // The middle second: the filters have settled and no edge is in it.
    const double before = RmsAmplitude(plain, 0.5, 1.0);
    const double after = RmsAmplitude(out, 0.5, 1.0);
    ASSERT_GT(before, 0.15);
    EXPECT_NEAR(20 * std::log10(after / before), c.db, c.tolerance);
  }
}

TEST(FxPlayExternal, DelayEchoesAnImpulseAtTheSecondTap) {
  ZvTempFolder tmp;
  // Two seconds of mono 44.1 kHz silence with one impulse of 0.5 at 0.1 s.
  constexpr int32_t kAt = 4410;
  std::string raw(2 * 2 * kRate, '\0');
  raw[2 * kAt + 1] = 0x40;
  tmp.Write("impulse.raw", raw);
  const std::string in = tmp / "impulse.wav", out = tmp / "out.wav";
  ASSERT_TRUE(Make("/usr/bin/sox -t raw -r 44100 -e signed -b 16 -c 1 -L " +
                   (tmp / "impulse.raw") + " " + in));
  CommandRun run = Play(FxArgs({"delay"}), out, in);
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<int16_t> s = Samples(tmp, out);
  ASSERT_EQ(s.size(), size_t{2} * 2 * kRate);
  // The nearest tap sounds one frame late and dies within a few frames;
  // then nothing until the second tap, 0.75 s after the impulse.
  int32_t echo = -1;
  for (int32_t f = kAt + 40; f < 2 * kRate && echo < 0; ++f) {
    if (std::abs(s[2 * size_t(f)]) > 100) echo = f;
  }
  EXPECT_EQ(echo, kAt + 33075);
  if (echo > 0) {
    EXPECT_EQ(s[2 * size_t(echo)], s[2 * size_t(echo) + 1]);  // mono on both sides
  }
}

TEST(FxPlayExternal, ReverbOnFullScaleNoiseStaysBelowTheClipAndDies) {
  ZvTempFolder tmp;
  // Ten seconds of full-scale noise, then five of silence.
  const std::string in = tmp / "noise.wav", out = tmp / "out.wav";
  ASSERT_TRUE(Make("/usr/bin/sox -r 44100 -c 2 -n -b 16 -D " + in +
                   " synth 10 whitenoise pad 0 5"));
  // The soft clip's ceiling, 0.99296 of full scale, and a rounding step.
  constexpr int32_t kCeiling = 32537 + 1;
  // Alone, and summed with the full dry signal so the soft clip works.
  for (const char* fx : {"reverb", "reverb 0=1."}) {
    SCOPED_TRACE(fx);
    CommandRun run = Play(FxArgs({fx}), out, in);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<int16_t> s = Samples(tmp, out);
    ASSERT_EQ(s.size(), size_t{2} * 15 * kRate);
    int32_t peak = 0;
    int64_t full = 0;
    for (int16_t v : s) {
      peak = std::max(peak, std::abs(int32_t{v}));
      full += std::abs(int32_t{v}) >= 32767;
    }
    EXPECT_EQ(full, 0);
    EXPECT_LE(peak, kCeiling);
    const double driven = RmsDb(out, 5.0, 4.0);
    EXPECT_GT(driven, -25.0);
    // It rings on after the noise stops, then falls 60 dB and more.
    EXPECT_GT(RmsDb(out, 10.0, 0.1), driven - 20.0);
    EXPECT_LT(RmsDb(out, 13.0, 1.9), driven - 60.0);
    EXPECT_LT(PeakDb(out, 13.0, 1.9), -60.0);
  }
}

TEST(FxPlayExternal, MidiFilePlaysThroughChorus) {
  ZvTempFolder tmp;
  // Middle C for two seconds (384 ticks at 96 a beat, 120 beats a minute).
  const char kSong[] =
      "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60"
      "MTrk\x00\x00\x00\x0d\x00\x90\x3c\x64\x83\x00\x80\x3c\x00\x00\xff\x2f\x00";
  tmp.Write("song.mid", std::string(kSong, sizeof kSong - 1));
  const std::string out = tmp / "out.wav", plain = tmp / "plain.wav";
  // The program's General MIDI bank, from its content zip.
  const std::string play = "TONMESH_STORAGE_ROOT=" + tmp.path() + " " + kPlay;
  const std::string song = tmp / "song.mid";
  CommandRun run = RunCommand(play + " --fx chorus --wav " + out + " " + song + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  const long frames = std::atol(RunCommand("/usr/bin/soxi -s " + out).out.c_str());
  // The song's two seconds, then its note and the chorus ring out.
  EXPECT_GE(frames, 2 * kRate - 1024);
  EXPECT_LT(frames, 5 * kRate);
  EXPECT_GT(RmsDb(out, 0.1, 1.5), -60.0);
  // Not the synthesiser's output unchanged.
  run = RunCommand(play + " --wav " + plain + " " + song + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(Samples(tmp, out), Samples(tmp, plain));
}

TEST(FxPlayExternal, BadEffectTextsFailWithOneLine) {
  ZvTempFolder tmp;
  const std::string in = tmp / "in.wav", out = tmp / "out.wav";
  ASSERT_TRUE(Make("/usr/bin/sox -r 44100 -c 1 -n -b 16 " + in + " synth 0.2 sine 440 vol 0.25"));
  struct Case {
    std::string args;
    int status;
    const char* says;  // part of the message
  } cases[] = {
      {FxArgs({"nosuchunit"}), 1, "no such effect unit"},
      {FxArgs({""}), 1, "no such effect unit"},
      {FxArgs({"equaliser 1055=6.", "nosuchunit 1=2"}), 1, "'nosuchunit 1=2'"},
      {FxArgs({"<fxm>\n<unit t=\"nosuchunit\"/>\n</fxm>"}), 1, "\"nosuchunit\" in the graph"},
      {FxArgs({"<fxm><unit t=\"reverb\""}), 1, "makes no effect unit"},
      {FxArgs({"c/envelope"}), 1, "control source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandRun run = Play(c.args, out, in);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.find('\n'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
  // A missing text is a wrong command line.
  EXPECT_EQ(RunCommand(kPlay + " " + in + " --fx 2>&1").status, 2);
  EXPECT_FALSE(tmp.Exists("out.wav"));
  EXPECT_FALSE(tmp.Exists("out.wav.part"));
}

namespace {

// The generative pack's chord loop as the content build made it: centred,
// tonal, about -12 dB RMS on both sides.
const std::string kLoopPack =
    std::string(TONMESH_BINARY_DIR) + "/content/stage/corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj";
const std::string kShippedFx =
    std::string(TONMESH_BINARY_DIR) + "/content/stage/corvastrelle/tonmesh/fx";

// RMS level in dB of one channel (1 left, 2 right) over the whole file.
double ChannelDb(const std::string& path, int channel) {
  CommandRun r = RunCommand("/usr/bin/sox " + path + " -n remix " + std::to_string(channel) +
                            " stats 2>&1 | grep 'RMS lev dB'");
  const size_t at = r.out.find_first_of("-0123456789", r.out.find("dB") + 2);
  return r.status != 0 || at == std::string::npos ? NAN : std::strtod(r.out.c_str() + at, nullptr);
}

// A whole file, "" when it cannot be read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FxPlayExternal, ReverbKeepsBothSidesOfACentredLoopLevel) {
  ZvTempFolder tmp;
  const std::string loop = kLoopPack + "/chords.wav";
  ASSERT_TRUE(std::filesystem::exists(loop)) << "the content build makes " << loop;
  const std::string out = tmp / "out.wav";
  // The rooms a person meets: a new unit (one comb), the shipped hall
  // chain's room at full wet (one comb) and a preset (six combs); each
  // at the widths 0, 0.5 and 1.
  const char* rooms[] = {"0=0.;1=1.", "0=0.;1=1.;1027=1.5;1028=.5", "0=0.;1=1.;1024=0"};
  const char* widths[] = {"0.", ".5", "1."};
  for (const char* room : rooms) {
    for (const char* width : widths) {
      const std::string fx = std::string("<fxm><unit t=\"reverb\" p=\"") + room + ";1029=" +
                             width + "\"/></fxm>";
      SCOPED_TRACE(fx);
      CommandRun run = Play(" --seconds 6" + FxArgs({fx}), out, loop);
      ASSERT_EQ(run.status, 0) << run.out;
      const double left = ChannelDb(out, 1), right = ChannelDb(out, 2);
      EXPECT_GT(left, -40.0);
      EXPECT_NEAR(left, right, 1.5);
    }
  }
}

TEST(FxPlayExternal, EveryShippedChainKeepsALoopNearItsDryLevel) {
  ZvTempFolder tmp;
  const std::string loop = kLoopPack + "/chords.wav";
  ASSERT_TRUE(std::filesystem::exists(loop)) << "the content build makes " << loop;
  // The chains of the effects list (one file each) and the numbered chains
  // that short mix texts carry (one a line after its number and a tab).
  std::vector<std::string> chains;
  for (const char* file : {"echo.fxm", "hall_reverb.fxm", "level_trim.fxm"}) {
    const std::string text = ReadFile(kShippedFx + "/" + file);
    ASSERT_FALSE(text.empty()) << file;
    chains.push_back(text);
  }
  const std::string numbered = ReadFile(kShippedFx + "/chains.txt");
  for (size_t at = 0; at < numbered.size();) {
    size_t end = numbered.find('\n', at);
    if (end == std::string::npos) end = numbered.size();
    const std::string line = numbered.substr(at, end - at);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) chains.push_back(line.substr(tab + 1));
    at = end + 1;
  }
  ASSERT_GE(chains.size(), 9u);
  const std::string dry = tmp / "dry.wav", out = tmp / "out.wav";
  CommandRun run = Play(" --seconds 8", dry, loop);
  ASSERT_EQ(run.status, 0) << run.out;
  const double dryDb = ChannelDb(dry, 1);
  EXPECT_NEAR(ChannelDb(dry, 2), dryDb, 0.1);
  for (const std::string& chain : chains) {
    SCOPED_TRACE(chain);
    run = Play(" --seconds 8" + FxArgs({chain}), out, loop);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NEAR(ChannelDb(out, 1), dryDb, 4.0);
    EXPECT_NEAR(ChannelDb(out, 2), dryDb, 4.0);
  }
}

// The power-weighted spectral centroid (Hz) of a file's channels mixed,
// over [from, from + length) seconds, from sox's spectrum (stat -freq).
double CentroidHz(const std::string& path, double from, double length) {
  CommandRun r = RunCommand("/usr/bin/sox " + path + " -n trim " + std::to_string(from) + " " +
                            std::to_string(length) + " remix - stat -freq 2>&1");
  double weighted = 0, total = 0;
  const char* at = r.out.c_str();
  while (*at) {
    char* end = nullptr;
    const double hz = std::strtod(at, &end);
    const char* line = std::strchr(at, '\n');
    if (end != at && *end == ' ') {
      char* end2 = nullptr;
      const double power = std::strtod(end, &end2);
      if (end2 != end && (!line || end2 <= line)) {
        weighted += hz * power;
        total += power;
      }
    }
    if (!line) break;
    at = line + 1;
  }
  return total > 0 ? weighted / total : NAN;
}

TEST(FxPlayExternal, ShippedHallReverbSoundsLikeAHall) {
  ZvTempFolder tmp;
  // A burst of pink noise (0.3 s, a fixed seed), then silence: after the
  // burst only the reverb sounds.
  const std::string in = tmp / "burst.wav", out = tmp / "out.wav";
  ASSERT_TRUE(Make("/usr/bin/sox -R -n -r 44100 -c 2 -b 16 " + in +
                   " synth 0.3 pinknoise vol 0.5 pad 0 3"));
  const std::string chain = ReadFile(kShippedFx + "/hall_reverb.fxm");
  ASSERT_FALSE(chain.empty());
  CommandRun run = Play(FxArgs({chain}), out, in);
  ASSERT_EQ(run.status, 0) << run.out;
  const double direct = RmsDb(out, 0, 0.3);
  const double tail = RmsDb(out, 0.4, 1.0);
  const double later = RmsDb(out, 1.4, 1.0);
  EXPECT_NEAR(direct, RmsDb(in, 0, 0.3), 1.5) << "the dry sound keeps its level";
  // A hall is heard under the sound and rings on for seconds, dying away.
  EXPECT_GT(tail, direct - 25.0);
  EXPECT_LT(tail, direct - 10.0);
  EXPECT_LT(later, tail - 15.0);
  EXPECT_GT(later, tail - 45.0);
  // Its sound keeps the brightness of a hall, not the dull rumble of one
  // low-passed comb: the tail's centroid is at least a sixth of the burst's.
  const double burst = CentroidHz(in, 0, 0.3);
  const double ring = CentroidHz(out, 0.4, 1.0);
  ASSERT_FALSE(std::isnan(burst));
  ASSERT_FALSE(std::isnan(ring));
  EXPECT_GT(ring, burst / 6) << "tail " << ring << " Hz, burst " << burst << " Hz";
  // A loop through it stays within two decibels of its dry level.
  const std::string loop = kLoopPack + "/chords.wav", dry = tmp / "dry.wav";
  ASSERT_EQ(Play(" --seconds 8", dry, loop).status, 0);
  ASSERT_EQ(Play(" --seconds 8" + FxArgs({chain}), out, loop).status, 0);
  EXPECT_NEAR(ChannelDb(out, 1), ChannelDb(dry, 1), 2.0);
  EXPECT_NEAR(ChannelDb(out, 2), ChannelDb(dry, 2), 2.0);
}

TEST(FxPlayExternal, ShippedEchoRepeatsALoopOnTheBeat) {
  ZvTempFolder tmp;
  // A 50 ms tone, then silence: the echo chain gives it back on the beat
  // of the packs' 120 bpm (0.5 s), clearly heard and then fading.
  const std::string in = tmp / "burst.wav", out = tmp / "out.wav";
  ASSERT_TRUE(Make("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + in +
                   " synth 0.05 sine 440 vol 0.5 pad 0 3"));
  const std::string chain = ReadFile(kShippedFx + "/echo.fxm");
  ASSERT_FALSE(chain.empty());
  CommandRun run = Play(FxArgs({chain}), out, in);
  ASSERT_EQ(run.status, 0) << run.out;
  const double direct = RmsDb(out, 0, 0.05);
  const double gap = RmsDb(out, 0.1, 0.35);
  const double first = RmsDb(out, 0.5, 0.05);
  const double second = RmsDb(out, 1.0, 0.05);
  EXPECT_NEAR(direct, RmsDb(in, 0, 0.05), 3.0) << "the dry sound stays";
  EXPECT_LT(gap, direct - 40.0);
  EXPECT_GT(first, direct - 15.0);
  EXPECT_LT(first, direct - 3.0);
  EXPECT_LT(second, first - 3.0);
  EXPECT_GT(second, direct - 30.0);
}
