// An independent reader plays our banks: fluidsynth renders a MIDI file with
// the DLS banks our tools write, and sox measures that the result is sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sound/dls_test_helper.h"

namespace {

using dlstest::FileExists;
using dlstest::RunProgram;
using dlstest::TempPath;
using dlstest::ToolPath;

// A format 0 MIDI file: a piano chord, a string note and a few drum hits
// (the hi-hats without note-offs, as drum parts often have them).
std::vector<uint8_t> Song() {
  std::vector<uint8_t> track;
  auto ev = [&](uint8_t delta, std::initializer_list<uint8_t> bytes) {
    track.push_back(delta);
    track.insert(track.end(), bytes);
  };
  ev(0, {0xC0, 0});   // piano
  ev(0, {0xC1, 48});  // strings
  for (uint8_t n : {60, 64, 67}) ev(0, {0x90, n, 100});
  ev(0, {0x91, 55, 90});
  for (int i = 0; i < 4; ++i) {
    ev(0, {0x99, uint8_t(i % 2 ? 38 : 36), 110});
    ev(0, {0x99, 42, 90});
    ev(96, {0x89, uint8_t(i % 2 ? 38 : 36), 0});
  }
  for (uint8_t n : {60, 64, 67}) ev(0, {0x80, n, 0});
  ev(0, {0x81, 55, 0});
  ev(96, {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                            'M', 'T', 'r', 'k'};
  uint32_t n = uint32_t(track.size());
  for (int s = 24; s >= 0; s -= 8) f.push_back(uint8_t(n >> s));
  f.insert(f.end(), track.begin(), track.end());
  return f;
}

// Peak amplitude (0..1) of a WAV file as sox's "stat" reports it; -1 on failure.
double MaximumAmplitude(const std::string& wav) {
  std::string out;
  if (RunProgram({"sox", wav, "-n", "stat"}, &out) != 0) return -1.0;
  size_t at = out.find("Maximum amplitude:");
  if (at == std::string::npos) return -1.0;
  return std::strtod(out.c_str() + at + 18, nullptr);
}

void RenderAndMeasure(const std::string& dls, const std::string& stem) {
  std::string mid = TempPath(stem + ".mid");
  std::string wav = TempPath(stem + ".wav");
  std::vector<uint8_t> song = Song();
  FILE* f = std::fopen(mid.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(song.data(), 1, song.size(), f);
  std::fclose(f);
  std::string log;
  // fluidsynth renders until every voice has ended; a voice that never ends
  // would fill the disk, so the render is bounded. A bank it cannot load makes
  // it fall back to the system's default SoundFont: that fallback is turned
  // off, so only our bank can make a sound.
  ASSERT_EQ(RunProgram({"timeout", "120", "fluidsynth", "-ni", "-o",
                        "synth.default-soundfont=/nonexistent.sf2", "-F", wav, "-r", "44100", dls,
                        mid},
                       &log),
            0)
      << log;
  EXPECT_EQ(log.find("Failed to load"), std::string::npos) << log;
  double peak = MaximumAmplitude(wav);
  EXPECT_GT(peak, 0.01) << log;
  std::remove(wav.c_str());
}

bool HaveOracles() { return FileExists("/usr/bin/fluidsynth") && FileExists("/usr/bin/sox"); }

TEST(DlsFluidsynth, RendersOurGeneratedBank) {
  if (!HaveOracles()) GTEST_SKIP() << "fluidsynth or sox missing";
  std::string dls = TempPath("fs_gen.dls");
  ASSERT_EQ(RunProgram({ToolPath("tonmesh-dlsgen"), dls}), 0);
  RenderAndMeasure(dls, "fs_gen");
}

TEST(DlsFluidsynth, RendersTheConvertedSoundFont) {
  if (!HaveOracles()) GTEST_SKIP() << "fluidsynth or sox missing";
  const char* sf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!FileExists(sf2)) GTEST_SKIP() << sf2 << " is not installed";
  std::string dls = TempPath("fs_tim.dls");
  ASSERT_EQ(RunProgram({ToolPath("tonmesh-sf2dls"), sf2, dls}), 0);
  RenderAndMeasure(dls, "fs_tim");
}

}  // namespace
