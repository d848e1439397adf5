/*
 * Runs the control-rate oscillator as the factory builds it and judges it by the one value it
 * leaves per block. Make turns a text into a formatted unit, LfoValues gathers values of
 * consecutive blocks, and PeriodInBlocks turns them into a cycle length, so frequencies are
 * checked in blocks rather than samples. Further tests let the oscillator move a filter cutoff
 * inside a graph and count allocations during Process.
 */
#include "fx/lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fx/filter.h"
#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "tests/common/alloc_count.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;

ZvAudioFormat Format(int32_t rate, int32_t channels, int32_t frames) {
  ZvAudioFormat f{};
  EXPECT_EQ(ZvAudioFormat_Make(rate, channels, frames, &f), ZV_OK);
  return f;
}

// Registers the core units first, since creation by name depends on it. The cast to T is
// unchecked, so the type named in the text must really be a T. Adopt takes over the reference from
// creation, and the returned ref releases it.
template <typename T>
ZvRef<T> Make(const std::string& text, const ZvAudioFormat& format) {
  QelFxRegisterCoreUnits();
  ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(text.c_str(), -1, &format);
  EXPECT_TRUE(made.ok()) << text;
  return ZvRef<T>::Adopt(static_cast<T*>(made.ptr));
}

TEST(QelFxPCLfo, IsTheOscillatorAtControlRate) {
  const ZvAudioFormat f = Format(22050, 1, 32);
  auto lfo = Make<QelFxPCLfo>("c/lfo", f);
  EXPECT_STREQ(lfo->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Control: LFO");
  EXPECT_STREQ(lfo->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/c/lfo/gui2");
  EXPECT_EQ(lfo->GetParam(QEL_FX_PARAM_CONTROL_RATE), 1);
  EXPECT_EQ(lfo->GetParam(QEL_FX_PARAM_TONE_GENERATOR), 1);
  auto osc = Make<QelFxPTgOsc>("tg/osc", f);
  EXPECT_EQ(lfo->GetModTable(), osc->GetModTable());
  // It runs without a note.
  int32_t value = 0;
  // Magnitudes are summed, because positive and negative half cycles would otherwise cancel.
  int64_t moved = 0;
  lfo->SetParam(QEL_FX_TG_FIXED_FREQUENCY, 5000);
  for (int b = 0; b < 100; ++b) {
    lfo->Process(&value, nullptr);
    moved += std::llabs(value);
  }
  EXPECT_GT(moved, 0);
}

// Values of consecutive blocks.
std::vector<int32_t> LfoValues(QelFxP* lfo, int blocks) {
  std::vector<int32_t> v;
  for (int b = 0; b < blocks; ++b) {
    // The second slot is a guard: a unit that wrote a whole audio block instead of one value would
    // overwrite 456.
    int32_t value[2] = {123, 456};
    lfo->Process(value, nullptr);
    EXPECT_EQ(value[1], 456) << "one value per block";
    v.push_back(value[0]);
  }
  return v;
}

// Blocks from one rising zero crossing to the next, averaged.
double PeriodInBlocks(const std::vector<int32_t>& v) {
  std::vector<size_t> rises;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i - 1] < 0 && v[i] >= 0) rises.push_back(i);
  // One crossing bounds no full cycle. The 0 returned then fails every period check here and also
  // avoids dividing by zero.
  if (rises.size() < 2) return 0;
  // Crossings fall on whole blocks, so averaging spreads that rounding. With a period of 200
  // blocks, 1000 blocks still hold several cycles, which keeps the error under the 0.5 tolerance.
  return double(rises.back() - rises.front()) / double(rises.size() - 1);
}

TEST(QelFxPCLfo, RunsFreeAtItsFrequencyOneValuePerBlock) {
  // 441 frames at 44.1 kHz: 100 blocks a second.
  const ZvAudioFormat f = Format(44100, 1, 441);
  struct Case {
    const char* params;
    double periodBlocks;
  };
  // Parameter 1028 counts thousandths of a hertz: 500 is 0.5 Hz, and at 100 blocks a second one
  // cycle takes 200 blocks.
  const Case cases[] = {{"1028=1000;", 100.0}, {"1028=2000;", 50.0}, {"1028=500;1280=1;", 200.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto lfo = Make<QelFxPCLfo>(std::string("c/lfo ") + c.params, f);
    std::vector<int32_t> v = LfoValues(lfo.get(), 1000);
    EXPECT_NEAR(PeriodInBlocks(v), c.periodBlocks, 0.5);
    int32_t lo = kOne, hi = -kOne;
    for (int32_t x : v) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    // The upper bound is looser than the lower one because of the rising saw: its highest table
    // sample is 32256 of 32768, about 98.4 percent, while its lowest is exactly -1.0.
    EXPECT_GT(hi, kOne * 98 / 100);
    EXPECT_LT(lo, -kOne * 99 / 100);
    EXPECT_LE(hi, kOne);
    EXPECT_GE(lo, -kOne);
  }
}

TEST(QelFxPCLfo, AFrequencySetAfterTheFormatIsHeard) {
  const ZvAudioFormat f = Format(44100, 1, 441);
  auto lfo = Make<QelFxPCLfo>("c/lfo 1028=1000;", f);
  EXPECT_NEAR(PeriodInBlocks(LfoValues(lfo.get(), 400)), 100.0, 0.5);
  // The same unit keeps running without a new SetFormat, so a step worked out only when the format
  // arrives would still measure 100 blocks here instead of 25.
  lfo->SetParam(QEL_FX_TG_FIXED_FREQUENCY, 4000);
  EXPECT_NEAR(PeriodInBlocks(LfoValues(lfo.get(), 400)), 25.0, 0.5);
}

TEST(QelFxPCLfo, SquareAndRingAtControlRate) {
  const ZvAudioFormat f = Format(44100, 1, 441);
  auto square = Make<QelFxPCLfo>("c/lfo 1028=1000;1280=4;", f);
  int high = 0, low = 0;
  for (int32_t v : LfoValues(square.get(), 200)) {
    // The 16-bit peak 32767 times 512 is 2^24 - 512, just below 1.0; the trough -32768 times 512
    // is exactly -1.0. Hence the two different comparisons.
    if (v == 32767 * 512) ++high;
    if (v == -kOne) ++low;
  }
  // 200 blocks are two cycles of 100, half of each high. The tolerance allows for edges that land
  // a block early or late.
  EXPECT_NEAR(high, 100, 3);
  EXPECT_NEAR(low, 100, 3);
  // With ring modulation on the single value is 0.
  auto ring = Make<QelFxPCLfo>("c/lfo 1028=1000;1297=1;", f);
  // LfoValues hands in 123, so the 0 has to come from Process and not from an untouched slot.
  for (int32_t v : LfoValues(ring.get(), 50)) EXPECT_EQ(v, 0);
  // Noise yields one new value per block.
  auto noise = Make<QelFxPCLfo>("c/lfo 1280=6;", f);
  std::vector<int32_t> n = LfoValues(noise.get(), 20);
  EXPECT_NE(n[0], n[1]);
}

TEST(QelFxPCLfo, ModulatesAFilterCutoffInAGraph) {
  // 441 frames at 44.1 kHz: 100 blocks a second; a 2 Hz LFO sweeps the
  // cutoff of 1000 Hz by a factor m / 2 + 1.0 between 500 and 1500 Hz.
  const ZvAudioFormat f = Format(44100, 1, 441);
  const std::string text =
      "<fxm><unit t=\"c/lfo\" r=\"c\" p=\"1028=2000;\"/>"
      "<unit t=\"filter\" c=\"1#1050,1\" p=\"1024=1;1025=1000;1031=0;\"/></fxm>";
  auto graph = Make<QelFxM>(text, f);
  ASSERT_TRUE(graph);
  // Node 2 is the filter, the second unit in the text. The command returns the pointer as an
  // integer, and Adopt makes this ref release the reference that comes with it.
  ZvRef<QelFxPFilter> filter = ZvRef<QelFxPFilter>::Adopt(
      reinterpret_cast<QelFxPFilter*>(graph->Command(QEL_FXM_NODE_UNIT, 2)));
  ASSERT_TRUE(filter);
  std::vector<int32_t> block(441);
  std::vector<int32_t> cutoffs;
  // 200 blocks are two seconds, or four sweeps at 2 Hz, enough for both extremes and several
  // rises.
  for (int b = 0; b < 200; ++b) {
    std::fill(block.begin(), block.end(), 0);
    graph->Process(block.data(), nullptr);
    cutoffs.push_back(filter->LastCutoff());
  }
  const auto [lo, hi] = std::minmax_element(cutoffs.begin(), cutoffs.end());
  EXPECT_NEAR(*lo, 500, 5);
  EXPECT_NEAR(*hi, 1500, 5);
  // Rising through 1000 Hz once every 50 blocks.
  std::vector<size_t> rises;
  for (size_t i = 1; i < cutoffs.size(); ++i)
    if (cutoffs[i - 1] < 1000 && cutoffs[i] >= 1000) rises.push_back(i);
  // Stops here if the cutoff hardly moved, since the next line divides by the number of rises less
  // one.
  ASSERT_GE(rises.size(), 3u);
  EXPECT_NEAR(double(rises.back() - rises.front()) / double(rises.size() - 1), 50.0, 1.0);
  RecordProperty("sweep_hz", std::to_string(*lo) + ".." + std::to_string(*hi));
}

TEST(QelFxPCLfo, ProcessAllocatesNothing) {
  const ZvAudioFormat f = Format(22050, 2, 256);
  auto lfo = Make<QelFxPCLfo>("c/lfo 1028=3000;1280=5;", f);
  int32_t value[2] = {};
  // Read after the unit exists, so that building it does not count.
  int64_t before = ZvTestAllocationCount();
  for (int b = 0; b < 50; ++b) {
    lfo->SetParam(QEL_FX_OSC_SLANT_MOD, b * 1000);
    lfo->Process(value, nullptr);
  }
  EXPECT_EQ(ZvTestAllocationCount(), before);
}

}  // namespace
