#include "fx/delay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/fx/fx_units_a_test_util.h"

using namespace fxa_test;

namespace {

constexpr int32_t kRate = 44100;
constexpr double kDecay = 0x99999A / kOneD;  // the default decay, 0.6
constexpr int32_t kImpulse = ZV_FIXED_ONE / 2;

// The response of a unit to an impulse of 0.5 on every channel at frame 0,
// frames long, in blocks of 1000 frames.
std::vector<int32_t> ImpulseResponse(QelFxP* unit, const ZvAudioFormat& f, int32_t frames) {
  std::vector<int32_t> in(static_cast<size_t>(frames) * f.channels, 0);
  for (int32_t c = 0; c < f.channels; ++c) in[static_cast<size_t>(c)] = kImpulse;
  return RunUnit(unit, in, f);
}

double At(const std::vector<int32_t>& v, int32_t channels, int32_t frame, int32_t channel) {
  return Real(v[static_cast<size_t>(frame) * channels + channel]);
}

// True when the channel is silent over frames [from, to).
bool Silent(const std::vector<int32_t>& v, int32_t channels, int32_t channel, int32_t from,
            int32_t to) {
  for (int32_t i = from; i < to; ++i)
    if (v[static_cast<size_t>(i) * channels + channel] != 0) return false;
  return true;
}

// 0.5 x weight / taps with a margin for the 8.24 roundings.
void ExpectTap(double got, double weight, int32_t taps) {
  const double want = 0.5 * weight / taps;
  EXPECT_NEAR(got, want, want * 1e-5 + 4.0 / kOneD);
}

int32_t* FailingAllocator(size_t) { return nullptr; }

// Restores the line allocator when a test ends, whatever happens.
struct AllocatorGuard {
  explicit AllocatorGuard(KSynthDelayLineAllocator a) { KSynthDelay_SetLineAllocator(a); }
  ~AllocatorGuard() { KSynthDelay_SetLineAllocator(nullptr); }
};

}  // namespace

TEST(QelFxPDelay, NewUnitHasAMonoLineAt11025Hz) {
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay");
  const KSynthDelay* e = delay->Engine();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->SampleRate(), 11025);
  EXPECT_EQ(e->Channels(), 1);
  EXPECT_EQ(e->tapCount, 4);
  EXPECT_EQ(e->tapSpacing, 0xC00000);
  EXPECT_EQ(e->LineFrames(), 33075);
  EXPECT_EQ(e->LineLength(), 33075);
  EXPECT_EQ(e->RightLine(), nullptr);
  // Left, centre, right, centre.
  EXPECT_EQ(e->TapPan(0), -ZV_FIXED_ONE);
  EXPECT_EQ(e->TapPan(1), 0);
  EXPECT_EQ(e->TapPan(2), ZV_FIXED_ONE);
  EXPECT_EQ(e->TapPan(3), 0);
}

TEST(QelFxPDelay, LineSizeFollowsTheFormat) {
  struct Case {
    int32_t channels;
    int32_t frames;
    int32_t words;
  } cases[] = {{1, 132300, 132300}, {2, 132300, 264600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    ZvAudioFormat f = Format(kRate, c.channels, 512);
    ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f);
    EXPECT_EQ(delay->Engine()->LineFrames(), c.frames);
    EXPECT_EQ(delay->Engine()->LineLength(), c.words);
    EXPECT_EQ(delay->Engine()->RightLine() != nullptr, c.channels == 2);
  }
}

TEST(QelFxPDelay, StereoImpulseArrivesAtTheTapsWithTheirPans) {
  ZvAudioFormat f = Format(kRate, 2, 1000);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f);
  std::vector<int32_t> out = ImpulseResponse(delay.get(), f, 198460);
  const double d = kDecay;
  // Stereo doubles the delays: 2, 66150, 132300 and 198450 frames, weights
  // d^8 (centre), d^4 (right), d^2 (centre) and d (left), each a quarter.
  EXPECT_TRUE(Silent(out, 2, 0, 0, 2));
  EXPECT_TRUE(Silent(out, 2, 1, 0, 2));
  ExpectTap(At(out, 2, 2, 0), std::pow(d, 8), 4);
  ExpectTap(At(out, 2, 2, 1), std::pow(d, 8), 4);
  // The echoes of the nearest tap die within a few frames; then silence up
  // to the next tap on its side.
  EXPECT_TRUE(Silent(out, 2, 1, 40, 66150));
  ExpectTap(At(out, 2, 66150, 1), std::pow(d, 4), 4);
  EXPECT_EQ(At(out, 2, 66150, 0), 0.0);  // panned fully right
  EXPECT_TRUE(Silent(out, 2, 0, 40, 132300));
  ExpectTap(At(out, 2, 132300, 0), std::pow(d, 2), 4);
  // The left tap: the right side hears only echoes of the right-hand taps.
  ExpectTap(At(out, 2, 198450, 0), d, 4);
  EXPECT_LT(std::fabs(At(out, 2, 198450, 1)), 0.1 * At(out, 2, 198450, 0));
  EXPECT_TRUE(Silent(out, 2, 0, 132340, 198450));
}

TEST(QelFxPDelay, MonoImpulseArrivesAtHalfTheStereoDelays) {
  ZvAudioFormat f = Format(kRate, 1, 1000);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f);
  std::vector<int32_t> out = ImpulseResponse(delay.get(), f, 99230);
  const double d = kDecay;
  struct Case {
    int32_t frame;
    double weight;
    double tolerance;  // relative: later taps also carry earlier taps' echoes
  } cases[] = {
      {1, std::pow(d, 8), 1e-5},
      {33075, std::pow(d, 4), 1e-5},
      {66150, d * d, 0.04},
      {99225, d, 0.12},
  };
  int32_t previous = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_TRUE(Silent(out, 1, 0, previous + (previous ? 40 : 0), c.frame));
    const double want = 0.5 * c.weight / 4;
    EXPECT_NEAR(At(out, 1, c.frame, 0), want, want * c.tolerance + 4.0 / kOneD);
    EXPECT_GE(At(out, 1, c.frame, 0), want - 4.0 / kOneD);
    previous = c.frame;
  }
}

TEST(QelFxPDelay, OneTapIsPannedByThePingPongPhase) {
  // One tap sounds two frames late with two channels, weight d, the whole
  // mean; phase 0.5 puts it at sin(1.5 pi) (left), phase 0 at sin(0.5 pi).
  struct Case {
    const char* params;
    double left;
    double right;
  } cases[] = {
      {"1024=1", 0.5 * kDecay, 0.0},
      {"1024=1;1029=0.", 0.0, 0.5 * kDecay},
      {"1024=1;1029=.25", 0.5 * kDecay, 0.5 * kDecay},  // sin(pi) = 0: centre
  };
  ZvAudioFormat f = Format(kRate, 2, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f, c.params);
    std::vector<int32_t> out = ImpulseResponse(delay.get(), f, 64);
    EXPECT_TRUE(Silent(out, 2, 0, 0, 2));
    EXPECT_TRUE(Silent(out, 2, 1, 0, 2));
    EXPECT_NEAR(At(out, 2, 2, 0), c.left, 1e-6);
    EXPECT_NEAR(At(out, 2, 2, 1), c.right, 1e-6);
  }
}

TEST(QelFxPDelay, MoreThanFourTapsInStereo) {
  // Eight taps 0.75 s apart: tap 4 sounds 198450 frames late (two channels),
  // panned fully left, with weight d^16 and an eighth of the mean.
  ZvAudioFormat f = Format(kRate, 2, 1000);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f, "1024=8");
  EXPECT_EQ(delay->Engine()->LineFrames(), 264600);
  EXPECT_EQ(delay->Engine()->TapPan(4), -ZV_FIXED_ONE);
  std::vector<int32_t> out = ImpulseResponse(delay.get(), f, 198460);
  ExpectTap(At(out, 2, 198450, 0), std::pow(kDecay, 16), 8);
  EXPECT_EQ(At(out, 2, 198450, 1), 0.0);
  // All twenty taps in stereo run clean too.
  delay->SetParamsString("1024=20;1025=1", -1);
  EXPECT_EQ(delay->Engine()->tapCount, 20);
  std::vector<int32_t> block = Sine(300.0, 1.0, kRate, 2, 1000);
  for (int i = 0; i < 20; ++i) delay->Process(block.data(), nullptr);
}

TEST(QelFxPDelay, ParametersThatChangeTheSpacing) {
  struct Case {
    const char* params;
    int32_t spacing;
    int32_t taps;
    bool rebuilt;
  } cases[] = {
      {"1026=1.5", 0xC00000, 4, false},      // 0.5 x 1.5: still 0.75 s, no rebuild
      {"1026=1.25", 0xA00000, 4, true},      // 0.625 s
      {"1025=10", ZV_FIXED_ONE, 4, true},    // 1.0 s
      {"1025=9", 0xC00000, 4, false},        // already 9: nothing happens
      {"1026=1.", 0xC00000, 4, false},
      {"1026=2", 0xC00000, 4, false},        // the whole number 2 is out of range
      {"1026=2.", ZV_FIXED_ONE, 4, true},    // 2.0
      {"1025=1", 0x8000, 4, true},           // 1/512 s
      {"1025=0", 0xC00000, 4, false},
      {"1025=17", 0xC00000, 4, false},       // 2^7 leaves the 8.24 range
      {"1025=13", 8 * ZV_FIXED_ONE, 4, true},
      // A line may span less than 128 s: 4 taps of 32 s are refused, one tap
      // of 64 s is taken, and a fine value that makes it 128 s is refused.
      {"1025=15", 0xC00000, 4, false},
      {"1024=1;1025=16;1026=2.", 64 * ZV_FIXED_ONE, 1, true},
      {"1024=4", 0xC00000, 4, false},
      {"1024=3", 0xC00000, 3, true},
      {"1024=21", 0xC00000, 4, false},
      {"1024=0", 0xC00000, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay");
    const KSynthDelay* e = delay->Engine();
    const int32_t* line = e->LeftLine();
    const int32_t generation = e->Generation();
    delay->SetParamsString(c.params, -1);
    EXPECT_EQ(e->tapSpacing, c.spacing);
    EXPECT_EQ(e->tapCount, c.taps);
    EXPECT_EQ(e->Generation() != generation, c.rebuilt);
    if (!c.rebuilt) {
      EXPECT_EQ(e->LeftLine(), line);
    }
  }
}

TEST(QelFxPDelay, AnUnchangedMultiplierKeepsTheEchoes) {
  ZvAudioFormat f = Format(kRate, 1, 1000);
  for (const char* params : {"1025=9", "1025=10"}) {
    SCOPED_TRACE(params);
    ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f);
    std::vector<int32_t> block(1000, 0);
    block[0] = kImpulse;
    delay->Process(block.data(), nullptr);
    delay->SetParamsString(params, -1);
    // Frames 1000 .. 33999 of the response: the second tap's echo at 33075.
    double loudest = 0;
    for (int i = 0; i < 33; ++i) {
      std::fill(block.begin(), block.end(), 0);
      delay->Process(block.data(), nullptr);
      for (int32_t v : block) loudest = std::max(loudest, std::fabs(Real(v)));
    }
    if (std::string(params) == "1025=9") {
      EXPECT_NEAR(loudest, 0.5 * std::pow(kDecay, 4) / 4, 1e-5);
    } else {
      EXPECT_EQ(loudest, 0.0);  // a rebuild empties the lines
    }
  }
}

TEST(QelFxPDelay, FailedLineAllocationSilencesTheWetPathUntilARebuildSucceeds) {
  ZvAudioFormat f = Format(kRate, 2, 256);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f, "0=.5;1024=2");
  std::vector<int32_t> in = Sine(500.0, 0.8, kRate, 2, 256);
  {
    AllocatorGuard failing(FailingAllocator);
    delay->SetParamsString("1024=3", -1);
    EXPECT_EQ(delay->Engine()->LeftLine(), nullptr);
    EXPECT_EQ(delay->Engine()->tapCount, 3);
    // Only the dry half of the input comes out, block after block.
    for (int i = 0; i < 4; ++i) {
      std::vector<int32_t> block = in;
      delay->Process(block.data(), nullptr);
      for (size_t k = 0; k < block.size(); ++k) ASSERT_EQ(block[k], ZvMul824(in[k], Fx(0.5)));
    }
    // A format change that cannot get its lines stays silent as well.
    ZvAudioFormat mono = Format(kRate, 1, 256);
    EXPECT_EQ(delay->SetFormat(&mono), ZV_OK);
    std::vector<int32_t> block(256, Fx(0.25));
    delay->Process(block.data(), nullptr);
    EXPECT_EQ(block[100], Fx(0.125));
    delay->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);  // nothing to clear
  }
  // The next rebuild that gets its lines brings the echoes back.
  delay->SetParamsString("1024=1", -1);
  ASSERT_NE(delay->Engine()->LeftLine(), nullptr);
  std::vector<int32_t> block(256, 0);
  block[0] = kImpulse;
  delay->Process(block.data(), nullptr);
  // One tap sounds one frame late (one channel), weight d, the whole mean.
  EXPECT_NEAR(Real(block[1]), 0.5 * kDecay, 1e-6);
}

TEST(QelFxPDelay, DecayIsClampedAndZeroSilencesTheWetPath) {
  struct Case {
    const char* params;
    int32_t stored;
  } cases[] = {{"1027=.7", 0xA66666}, {"1027=.3", 5033164}, {"1027=-.3", -5033164},
               {"1027=0.", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", nullptr, c.params);
    EXPECT_EQ(delay->Engine()->Decay(), c.stored);
  }
  // Decay 0 or below: the wet output is silent while the lines go on recording.
  ZvAudioFormat f = Format(kRate, 1, 100);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f, "1024=2;1027=-.3");
  std::vector<int32_t> block(100, 0);
  block[0] = kImpulse;
  delay->Process(block.data(), nullptr);
  EXPECT_TRUE(Silent(block, 1, 0, 0, 100));
  // Two taps: the first one hears the impulse 33075 frames late, by then
  // with a decay of 0.5.
  delay->SetParamsString("1027=.5", -1);
  std::vector<int32_t> out = RunUnit(delay.get(), std::vector<int32_t>(33100, 0), f);
  EXPECT_NEAR(Real(out[33075 - 100]), 0.5 * 0.5 / 2, 1e-6);
}

TEST(QelFxPDelay, TapCountModulationLastsOneBlock) {
  // With one channel the last tap reads one frame back; its weight is
  // d^(2^(n-1)) and the mean divides by n, so the first echo tells n.
  struct Case {
    int32_t taps;
    const char* modulation;
    int32_t n;
  } cases[] = {
      {2, "1040=.5", 3},   // 0.5 x 3.4 = 1.7, rounded down
      {2, "1040=1.", 4},   // 5, clamped to 4
      {4, "1040=-1.", 1},  // 0, clamped to 1
      {4, "1040=0.", 4},
      {8, "1040=0.", 4},   // any modulated block uses at most 4 taps
  };
  ZvAudioFormat f = Format(kRate, 1, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulation + std::string(" on ") + std::to_string(c.taps));
    ZvRef<QelFxPDelay> delay =
        MakeUnit<QelFxPDelay>("delay", &f, ("1024=" + std::to_string(c.taps)).c_str());
    delay->SetParamsString(c.modulation, -1);
    std::vector<int32_t> block(64, 0);
    block[0] = kImpulse;
    delay->Process(block.data(), nullptr);
    ExpectTap(Real(block[1]), std::pow(kDecay, 1 << (c.n - 1)), c.n);
    // The next block is unmodulated again.
    std::fill(block.begin(), block.end(), 0);
    block[0] = kImpulse;
    delay->Process(block.data(), nullptr);
    EXPECT_EQ(delay->Engine()->tapCount, c.taps);
    ExpectTap(Real(block[1]), std::pow(kDecay, 1 << (c.taps - 1)), c.taps);
  }
}

TEST(QelFxPDelay, LevelModulationAddsToTheBaseAndIsClamped) {
  ZvAudioFormat f = Format(kRate, 1, 16);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f, "0=.5;1=.5");
  std::vector<int32_t> block(16, 0);
  for (int i = 0; i < 3; ++i) {
    delay->SetParamsString("1042=.25;1041=.75", -1);
    delay->Process(block.data(), nullptr);
    EXPECT_EQ(delay->DryLevel(), Fx(0.75));
    EXPECT_EQ(delay->WetLevel(), ZV_FIXED_ONE);
  }
  // The levels stay until the next modulated block or level parameter.
  delay->Process(block.data(), nullptr);
  EXPECT_EQ(delay->DryLevel(), Fx(0.75));
  delay->SetParamsString("1042=-2.", -1);
  delay->Process(block.data(), nullptr);
  EXPECT_EQ(delay->DryLevel(), 0);
  delay->SetParamsString("0=.25", -1);
  EXPECT_EQ(delay->DryLevel(), Fx(0.25));
}

TEST(QelFxPDelay, ModulationBeforeAFormatIsAppliedAndCleared) {
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay");
  delay->SetParamsString("1042=.25", -1);
  EXPECT_EQ(delay->Process(nullptr, nullptr), ZV_OK);
  EXPECT_EQ(delay->DryLevel(), Fx(0.25));
  delay->SetParamsString("0=0.", -1);
  delay->Process(nullptr, nullptr);
  EXPECT_EQ(delay->DryLevel(), 0);
}

TEST(QelFxPDelay, PingPongModulationMovesThePansOfTwoChannels) {
  ZvAudioFormat f = Format(kRate, 2, 16);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f);
  std::vector<int32_t> block(32, 0);
  // Phase 0.5 + 0.25 = 0.75 and frequency 0: every tap at sin(1.5 pi), left.
  delay->SetParamsString("1045=.25;1044=-1.", -1);
  delay->Process(block.data(), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(delay->Engine()->TapPan(i), -ZV_FIXED_ONE);
  // The stored frequency and phase are unchanged: a new phase recomputes.
  delay->SetParamsString("1029=.5", -1);
  EXPECT_EQ(delay->Engine()->TapPan(2), ZV_FIXED_ONE);
  delay->SetParamsString("1028=-.1", -1);  // ignored
  EXPECT_EQ(delay->Engine()->TapPan(0), -ZV_FIXED_ONE);
}

TEST(QelFxPDelay, StopEmptiesBothLines) {
  ZvAudioFormat f = Format(kRate, 2, 100);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f, "1024=1");
  std::vector<int32_t> block(200, kImpulse);
  delay->Process(block.data(), nullptr);
  delay->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  const KSynthDelay* e = delay->Engine();
  for (int32_t i = 0; i < e->LineLength(); ++i) {
    ASSERT_EQ(e->LeftLine()[i], 0);
    ASSERT_EQ(e->RightLine()[i], 0);
  }
  std::fill(block.begin(), block.end(), 0);
  delay->Process(block.data(), nullptr);
  EXPECT_TRUE(Silent(block, 2, 0, 0, 100));
}

TEST(QelFxPDelay, GettersAndModulationTable) {
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("DELAY", nullptr, "1024=3;1027=.5");
  EXPECT_STREQ(delay->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Delay");
  EXPECT_STREQ(delay->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/delay/gui2");
  for (int32_t id = 1024; id <= 1029; ++id) EXPECT_EQ(delay->GetParam(id), 0) << id;
  const QelFxModTable* t = delay->GetModTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 8);
  EXPECT_EQ(t->entrySize, static_cast<int32_t>(sizeof(QelFxModEntry)));
  EXPECT_EQ(t->entries[0].paramId, 1024);
  EXPECT_EQ(t->entries[0].modId, 1040);
  EXPECT_STREQ(t->entries[0].name, "Number of Taps");
  EXPECT_EQ(t->entries[0].range[0], 4);  // default first
  EXPECT_EQ(t->entries[3].paramId, 0);
  EXPECT_EQ(t->entries[3].modId, 1042);
  EXPECT_EQ(t->entries[7].range[0], 0x800000);
}

TEST(QelFxPDelay, ChangesWhileProcessingNeverTouchAFreedLine) {
  // Formats and line changes from one thread while another processes: the
  // lines are swapped under the block lock and freed after it.
  ZvAudioFormat stereo = Format(kRate, 2, 128);
  ZvAudioFormat mono = Format(22050, 1, 128);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &stereo, "0=.5");
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<int32_t> block = Sine(700.0, 1.0, kRate, 2, 128);
    while (!done) delay->Process(block.data(), nullptr);
  });
  for (int i = 0; i < 60; ++i) {
    delay->SetFormat(i % 2 ? &mono : &stereo);
    delay->SetParamsString(i % 3 ? "1024=2;1025=3" : "1024=5;1025=4;514=0", -1);
  }
  done = true;
  audio.join();
}

TEST(QelFxPDelay, ProcessAllocatesNothing) {
  if (!AllocProbe::Available()) GTEST_SKIP() << "needs the sanitizer allocation hooks";
  ZvAudioFormat f = Format(kRate, 2, 256);
  ZvRef<QelFxPDelay> delay = MakeUnit<QelFxPDelay>("delay", &f, "0=.5;1024=6");
  std::vector<int32_t> block = Sine(440.0, 1.0, kRate, 2, 256);
  delay->Process(block.data(), nullptr);
  delay->SetParamsString("1040=.5;1043=.1;1044=.1", -1);
  AllocProbe probe;
  for (int i = 0; i < 8; ++i) delay->Process(block.data(), nullptr);
  EXPECT_EQ(probe.Count(), 0);
}
