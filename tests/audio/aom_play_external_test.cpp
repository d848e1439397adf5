// tonmesh-play mixing files of different lengths, rates and kinds through
// the output manager into a WAV file, read back by soxi and sox. The inputs
// are made here with sox and oggenc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const std::string kPlay = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-play";

std::string Soxi(const char* flag, const std::string& path) {
  return RunCommand("/usr/bin/soxi " + std::string(flag) + " " + path + " 2>/dev/null").out;
}

// The RMS amplitude sox measures over [from, from + length) seconds.
double Rms(const std::string& path, double from, double length) {
  CommandRun r = RunCommand("/usr/bin/sox " + path + " -n trim " + std::to_string(from) + " " +
                            std::to_string(length) + " stat 2>&1 | grep 'RMS *amplitude'");
  const size_t colon = r.out.find(':');
  return colon == std::string::npos ? -1 : std::strtod(r.out.c_str() + colon + 1, nullptr);
}

bool Make(const std::string& command) { return RunCommand(command + " 2>&1").status == 0; }

}  // namespace

TEST(TonmeshPlayExternal, MixesAWavAndAnOggOfDifferentRatesAndLengths) {
  ZvTempFolder tmp;
  const std::string a = tmp / "a.wav", bw = tmp / "b.wav", b = tmp / "b.ogg", out = tmp / "out.wav";
  ASSERT_TRUE(Make("/usr/bin/sox -n -r 22050 -c 1 -b 16 " + a + " synth 1.5 sine 440 vol 0.4"));
  ASSERT_TRUE(Make("/usr/bin/sox -n -r 48000 -c 2 -b 16 " + bw + " synth 0.7 sine 660 vol 0.4"));
  ASSERT_TRUE(Make("/usr/bin/oggenc -Q -o " + b + " " + bw));
  CommandRun run = RunCommand(kPlay + " --wav " + out + " " + a + " " + b + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Soxi("-r", out), "44100");
  EXPECT_EQ(Soxi("-c", out), "2");
  EXPECT_EQ(Soxi("-b", out), "16");
  // As long as the longer file, within one device block.
  const long samples = std::atol(Soxi("-s", out).c_str());
  EXPECT_NEAR(samples, 66150, 1024);
  // Both sound while the short one lasts; then the long one alone, at its
  // own level (a sine of amplitude 0.4 has an RMS of 0.283).
  const double alone = Rms(out, 0.75, 0.7);
  const double both = Rms(out, 0.05, 0.6);
  EXPECT_NEAR(alone, 0.283, 0.015);
  EXPECT_GT(both, alone * 1.3);
}

TEST(TonmeshPlayExternal, MonoAt22050ComesOutStereoAt44100KeepingItsDuration) {
  ZvTempFolder tmp;
  const std::string in = tmp / "mono.wav", out = tmp / "out.wav";
  ASSERT_TRUE(Make("/usr/bin/sox -n -r 22050 -c 1 -b 16 " + in + " synth 1.2345 sine 300 vol 0.5"));
  const long inSamples = std::atol(Soxi("-s", in).c_str());
  ASSERT_GT(inSamples, 0);
  CommandRun run = RunCommand(kPlay + " --wav " + out + " " + in + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Soxi("-r", out), "44100");
  EXPECT_EQ(Soxi("-c", out), "2");
  EXPECT_NEAR(std::atol(Soxi("-s", out).c_str()), inSamples * 2, 1024);
  EXPECT_NEAR(Rms(out, 0.1, 1.0), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(TonmeshPlayExternal, SecondsCutThePlayShort) {
  ZvTempFolder tmp;
  const std::string in = tmp / "long.wav", out = tmp / "out.wav";
  ASSERT_TRUE(Make("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + in + " synth 3 sine 500 vol 0.3"));
  CommandRun run = RunCommand(kPlay + " --seconds 0.5 --wav " + out + " " + in + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Soxi("-s", out), "22050");
}

TEST(TonmeshPlayExternal, BadInputsFailWithOneLine) {
  ZvTempFolder tmp;
  tmp.Write("junk.wav", "this is not audio at all, not even close to it");
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"--wav " + (tmp / "o.wav") + " " + (tmp / "missing.wav"), 1},
      {"--wav " + (tmp / "o.wav") + " " + (tmp / "junk.wav"), 1},
      {"", 2},
      {"--seconds -1 " + (tmp / "junk.wav"), 2},
      {"--bogus " + (tmp / "junk.wav"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandRun run = RunCommand(kPlay + " " + c.args + " 2>&1");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.find('\n'), std::string::npos) << run.out;
    EXPECT_FALSE(run.out.empty());
  }
  EXPECT_FALSE(tmp.Exists("o.wav"));
  EXPECT_FALSE(tmp.Exists("o.wav.part"));
}
