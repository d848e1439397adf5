/*
 * Checks the tone oscillator at two levels: the 128-sample wave table it builds, compared by exact
 * value, and the audio it renders, judged by pitch, ring modulation and noise. Make builds a
 * formatted unit from text, Note fills a start record, Render collects blocks and Frequency
 * measures them. Parameter changes reach the table at the next Process, so the wave tests run a
 * block before reading WaveSamples. The remaining tests cover how note records are treated, the
 * modulation table and allocations.
 */
#include "fx/oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "platform/pf_clock.h"
#include "tests/common/alloc_count.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;

ZvAudioFormat Format(int32_t rate, int32_t channels, int32_t frames) {
  ZvAudioFormat f{};
  EXPECT_EQ(ZvAudioFormat_Make(rate, channels, frames, &f), ZV_OK);
  return f;
}

// A unit made by the factory from "type params", formatted.
template <typename T>
ZvRef<T> Make(const std::string& text, const ZvAudioFormat& format) {
  QelFxRegisterCoreUnits();
  ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(text.c_str(), -1, &format);
  EXPECT_TRUE(made.ok()) << text;
  return ZvRef<T>::Adopt(static_cast<T*>(made.ptr));
}

// Fields not set here keep the record's defaults, among them a null wave and no shape.
QelFxTgStartRecord Note(int32_t note, int32_t velocity) {
  QelFxTgStartRecord r;
  r.note = note;
  r.velocity = velocity;
  return r;
}

// Rising zero crossings, interpolated: the frequency of a steady tone.
double Frequency(const std::vector<int32_t>& s, int32_t rate) {
  // Negative marks that no crossing has been seen yet; a real crossing time is never below 0.
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // Places the crossing on the straight line between the two samples: from -300 to 100 it lies
      // 300/400, or 0.75, of a sample after the first. Doubles keep the difference of two large
      // 32-bit values from overflowing.
      double t = double(i - 1) + double(-s[i - 1]) / (double(s[i]) - double(s[i - 1]));
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // N crossings enclose N - 1 cycles. With fewer than three the result is 0, which fails the
  // frequency checks.
  return crossings < 3 ? 0.0 : (crossings - 1) * double(rate) / (last - first);
}

std::vector<int32_t> Render(QelFxP* unit, const ZvAudioFormat& f, int blocks) {
  std::vector<int32_t> out;
  // The size comes from f, so f has to be the format the unit was given, or Process would run past
  // the block.
  std::vector<int32_t> block(size_t(f.samplesPerBlock));
  for (int b = 0; b < blocks; ++b) {
    // Cleared before every block, because Process works in place and ring modulation would take
    // the previous output as its input.
    std::fill(block.begin(), block.end(), 0);
    unit->Process(block.data(), nullptr);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(QelFxPTgOsc, WavesAreBitExact) {
  struct Sample {
    int index;
    int16_t value;
  };
  struct Case {
    const char* params;
    std::vector<Sample> samples;
  };
  // Values with a dot are decimals: 1283=25. is 25 percent, so 32 of 128 samples, 0 to 31, are up.
  // 1288 and 1289 are the levels the wave is stretched between: with 0. and 1. the sine's middle
  // lands on 0.5, or 16384. With -2. and 2. sample 16, about 0.707, doubles to 1.41 and is held at
  // 32767.
  const Case cases[] = {
      {"", {{0, 0}, {32, 32767}, {64, 0}, {96, -32767}}},
      {"1280=1;", {{0, -32768}, {1, -32256}, {64, 0}, {127, 32256}}},
      {"1280=2;", {{0, 32767}, {1, 32256}, {127, -32256}}},
      {"1280=3;", {{0, -32768}, {1, -31744}, {63, 31744}, {64, 32767}, {127, -31744}}},
      {"1280=4;1283=25.;", {{0, 32767}, {31, 32767}, {32, -32768}, {127, -32768}}},
      {"1280=4;1283=0.;", {{0, -32768}, {127, -32768}}},
      {"1280=4;1283=100.;", {{0, 32767}, {127, 32767}}},
      {"1280=5;",
       {{0, -32768}, {8, 0}, {15, 28672}, {16, 32767}, {48, 32767}, {49, 28671}, {63, -28672},
        {64, -32768}, {127, -32768}}},
      {"1280=5;1283=0.;", {{0, -32768}, {1, 18432}, {2, -32768}, {127, -32768}}},
      // A whole-number ratio is 50 / 2^24 percent: no up part at all.
      {"1280=4;1283=50;", {{0, -32768}, {127, -32768}}},
      {"1288=0.;1289=1.;", {{0, 16384}, {32, 32767}, {96, 0}}},
      // Upside down: the saw's -1.0 becomes 1.0, full scale, kept at 32767.
      {"1280=1;1288=1.;1289=-1.;", {{0, 32767}, {64, 0}, {127, -32256}}},
      // Levels beyond +-1.0 stay inside the 16-bit range instead of wrapping.
      {"1280=4;1288=-2.;1289=2.;", {{0, 32767}, {63, 32767}, {64, -32768}}},
      {"1288=-2.;1289=2.;", {{0, 0}, {16, 32767}, {32, 32767}, {96, -32768}}},
  };
  const ZvAudioFormat f = Format(44100, 1, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto osc = Make<QelFxPTgOsc>(std::string("tg/osc ") + c.params, f);
    ASSERT_TRUE(osc);
    std::vector<int32_t> block(64);
    // The table is built inside Process, even with no note playing, so one block has to run before
    // it is read.
    osc->Process(block.data(), nullptr);
    for (const Sample& s : c.samples) {
      SCOPED_TRACE(s.index);
      EXPECT_EQ(osc->WaveSamples()[s.index], s.value);
    }
  }
}

TEST(QelFxPTgOsc, WaveShapesFollowTheirRules) {
  const ZvAudioFormat f = Format(44100, 1, 64);
  std::vector<int32_t> block(64);
  // Saw left rises by exactly 512 per sample from -32768.
  auto saw = Make<QelFxPTgOsc>("tg/osc 1280=1;", f);
  saw->Process(block.data(), nullptr);
  for (int i = 0; i < QEL_FX_OSC_WAVE_SAMPLES; ++i) EXPECT_EQ(saw->WaveSamples()[i], -32768 + 512 * i);
  // The triangle rises by 1024 to sample 63 and falls by 1024 after 64.
  auto tri = Make<QelFxPTgOsc>("tg/osc 1280=3;", f);
  tri->Process(block.data(), nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tri->WaveSamples()[i], -32768 + 1024 * i);
  // Sample 64 is left out of both loops: the rule gives 32768 there, which 16 bits cannot hold, so
  // the table has 32767, as checked below.
  for (int i = 65; i < 128; ++i) EXPECT_EQ(tri->WaveSamples()[i], 32768 - 1024 * (i - 64));
  // A shape outside 0..6 keeps the wave built last.
  tri->SetParam(QEL_FX_OSC_SHAPE, 9);
  tri->Process(block.data(), nullptr);
  EXPECT_EQ(tri->WaveSamples()[64], 32767);
  // A changed ratio is built at the next block.
  auto square = Make<QelFxPTgOsc>("tg/osc 1280=4;", f);
  square->Process(block.data(), nullptr);
  EXPECT_EQ(square->WaveSamples()[63], 32767);
  square->SetParam(QEL_FX_OSC_UP_DOWN, 25 * kOne);
  // Still the old 50 percent wave: SetParam alone does not touch the table.
  EXPECT_EQ(square->WaveSamples()[63], 32767);
  square->Process(block.data(), nullptr);
  // At 25 percent the up part ends after sample 31, so sample 63 is now low.
  EXPECT_EQ(square->WaveSamples()[63], -32768);
  // A modulation input moves the ratio by a fraction of a cycle.
  square->SetParam(QEL_FX_OSC_UP_DOWN_MOD, kOne / 4);
  square->Process(block.data(), nullptr);
  EXPECT_EQ(square->WaveSamples()[63], 32767);
  EXPECT_EQ(square->WaveSamples()[64], -32768);
}

TEST(QelFxPTgOsc, Note60SoundsAt261Hz) {
  const ZvAudioFormat f = Format(44100, 1, 512);
  auto osc = Make<QelFxPTgOsc>("tg/osc", f);
  QelFxTgStartRecord rec = Note(60, 127);
  ASSERT_EQ(osc->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec)), ZV_OK);
  std::vector<int32_t> out = Render(osc.get(), f, 88);  // about 1 s
  // Drops the first tenth of a second, 4410 samples, so that the start of the note does not
  // disturb the measurement.
  std::vector<int32_t> steady(out.begin() + 4410, out.end());
  double hz = Frequency(steady, 44100);
  // 33487 / 128 is about 261.62 Hz, the pitch of middle C.
  EXPECT_NEAR(hz, 33487.0 / 128.0, 0.1);
  RecordProperty("note60_hz", std::to_string(hz));
  // An octave up doubles it.
  rec = Note(72, 127);
  osc->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec));
  out = Render(osc.get(), f, 88);
  EXPECT_NEAR(Frequency(std::vector<int32_t>(out.begin() + 4410, out.end()), 44100),
              2 * 33487.0 / 128.0, 0.2);
}

TEST(QelFxPTgOsc, NoteOnLeavesTheCallersRecordAlone) {
  const ZvAudioFormat f = Format(22050, 1, 64);
  auto osc = Make<QelFxPTgOsc>("tg/osc", f);
  QelFxTgStartRecord rec = Note(64, 100);
  QelFxTgStartRecord before = rec;
  ASSERT_EQ(osc->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec)), ZV_OK);
  // Compares the whole record byte by byte, so a change to any field would show, not just to those
  // read below.
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
  EXPECT_EQ(rec.wave, nullptr);
  EXPECT_EQ(osc->GetParam(QEL_FX_TG_NOTE), 64);
  EXPECT_EQ(osc->GetParam(QEL_FX_TG_PLAYING), 1);
}

// A note that comes from a bank voice carries the bank region's shape: the
// oscillator's own envelope and pitch play it, not the region's decibel
// range, pitch envelope or key group.
TEST(QelFxPTgOsc, ABankRegionsShapeLeavesTheOscillatorsOwnEnvelope) {
  const ZvAudioFormat f = Format(22050, 1, 64);
  auto plain = Make<QelFxPTgOsc>("tg/osc", f);
  auto shaped = Make<QelFxPTgOsc>("tg/osc", f);
  QelFxTgStartRecord rec = Note(60, 100);
  ASSERT_EQ(plain->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec)), ZV_OK);
  // Group 3 and the pitch envelope are values that would be noticed if the oscillator took them
  // over: the group through GetParam, the envelope in the rendered samples.
  QelFxTgShape shape;
  shape.envelopeRange = 960;
  shape.pitchEnvelope = 1200;
  shape.keyGroup = 3;
  rec.shape = &shape;
  ASSERT_EQ(shaped->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec)), ZV_OK);
  EXPECT_EQ(shaped->GetParam(QEL_FX_TG_KEY_GROUP), 0);
  // 400 blocks of 64 frames are about 1.16 seconds, which gives a differing envelope or pitch time
  // to show. The two outputs have to match sample for sample.
  EXPECT_EQ(Render(shaped.get(), f, 400), Render(plain.get(), f, 400));
}

TEST(QelFxPTgOsc, MissingOrZeroedNoteRecordsPlayNothing) {
  const ZvAudioFormat f = Format(22050, 2, 64);
  auto osc = Make<QelFxPTgOsc>("tg/osc", f);
  // A null record is an error, whereas the records below are accepted and simply start no note.
  EXPECT_EQ(osc->SetParam(QEL_FX_PARAM_NOTE_ON, 0), ZV_ERR_ARG);
  // The mixer's chain notification: 36 zero bytes with the size in front.
  alignas(16) unsigned char zeroed[36] = {};
  zeroed[0] = 36;
  EXPECT_EQ(osc->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(zeroed)), ZV_OK);
  // Its size of 8 marks it as the short note record, which lacks the fields of a start record. It
  // is ignored although it names note 60.
  QelFxNoteRecord shortRecord{8, 60};
  EXPECT_EQ(osc->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&shortRecord)), ZV_OK);
  for (int32_t v : Render(osc.get(), f, 8)) ASSERT_EQ(v, 0);
}

TEST(QelFxPTgOsc, RingModulationMultipliesTheBlock) {
  const ZvAudioFormat f = Format(22050, 1, 128);
  auto plain = Make<QelFxPTgOsc>("tg/osc 1280=3;", f);
  auto ring = Make<QelFxPTgOsc>("tg/osc 1280=3;1297=1;", f);
  QelFxTgStartRecord rec = Note(60, 127);
  plain->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec));
  ring->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec));
  int64_t energy = 0;
  for (int b = 0; b < 20; ++b) {
    // The plain unit starts from silence and yields the bare tone; the ring unit gets a constant
    // 0.5 and should return the tone times that input. Both got the same note, so they stay in
    // step.
    std::vector<int32_t> own(128, 0), half(128, kOne / 2);
    plain->Process(own.data(), nullptr);
    ring->Process(half.data(), nullptr);
    for (int i = 0; i < 128; ++i) {
      // Exact equality, rounding included: a tone sample of 0.25 has to come out as 0.125.
      ASSERT_EQ(half[size_t(i)], ZvMul824(own[size_t(i)], kOne / 2)) << b << " " << i;
      energy += std::llabs(own[size_t(i)]);
    }
  }
  // Two silent units would pass every comparison above, so this makes sure there was a tone.
  EXPECT_GT(energy, 0);
}

TEST(QelFxPTgOsc, NoiseComesFromTheSeededGenerator) {
  PfFakeClock clock(12345);
  // The clock supplies the generator's seed, so it has to be pinned before the unit is made.
  PfClockOverride pin(&clock);
  const ZvAudioFormat f = Format(22050, 2, 32);
  auto noise = Make<QelFxPTgOsc>("tg/osc 1280=6;", f);
  // 32 frames of 2 channels. The fill of 7 shows that noise replaces the block's content, and does
  // so without a note.
  std::vector<int32_t> block(64, 7);
  EXPECT_EQ(noise->Process(block.data(), nullptr), 0);
  uint32_t x = 12345;
  for (int32_t v : block) {
    // Repeats the generator step by step and relies on unsigned arithmetic wrapping at 2^32. The
    // sequence advances per sample, not per frame, so the two channels differ.
    x = x * 1664525u + 1013904223u;
    // The low 25 bits span 0 to 2^25 - 1; taking off 1.0 gives -1.0 up to one step below 1.0.
    EXPECT_EQ(v, int32_t(x & 0x1FFFFFF) - kOne);
  }
  // Levels 0..1.0 put it above zero; amplitude 0 silences it.
  noise->SetParam(QEL_FX_OSC_MINIMUM, 0);
  noise->Process(block.data(), nullptr);
  for (int32_t v : block) EXPECT_GE(v, 0);
  noise->SetParam(QEL_FX_OSC_AMPLITUDE, 0);
  noise->Process(block.data(), nullptr);
  for (int32_t v : block) EXPECT_EQ(v, 0);
}

TEST(QelFxPTgOsc, NamesAndModulationTable) {
  const ZvAudioFormat f = Format(22050, 1, 32);
  auto osc = Make<QelFxPTgOsc>("tg/osc", f);
  EXPECT_STREQ(osc->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Tone: Osc");
  EXPECT_STREQ(osc->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/tg/osc/gui2");
  EXPECT_EQ(osc->GetParam(QEL_FX_PARAM_TONE_GENERATOR), 1);
  EXPECT_EQ(osc->GetParam(QEL_FX_PARAM_CONTROL_RATE), 0);
  const QelFxModTable* t = osc->GetModTable();
  ASSERT_NE(t, nullptr);
  // Has to hold before the entries are read, since index 7 is the last one. The control-rate LFO
  // shares this table, so a change to it shows there too.
  ASSERT_EQ(t->count, 8);
  EXPECT_STREQ(t->entries[0].name, "Square Ratio");
  EXPECT_EQ(t->entries[1].modId, QEL_FX_TG_PITCH_MOD);
  EXPECT_EQ(t->entries[7].paramId, QEL_FX_TG_GLIDE);

}

TEST(QelFxPTgOsc, ProcessAllocatesNothing) {
  const ZvAudioFormat f = Format(22050, 2, 256);
  auto osc = Make<QelFxPTgOsc>("tg/osc 1280=5;1297=1;", f);
  QelFxTgStartRecord rec = Note(60, 127);
  osc->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec));
  std::vector<int32_t> block(512, kOne / 2);
  // Counted from after the note on, so only the parameter changes and blocks in the loop have to
  // be free of allocations.
  int64_t before = ZvTestAllocationCount();
  for (int b = 0; b < 50; ++b) {
    // A new value before every block keeps the unit from running on unchanged parameters.
    osc->SetParam(QEL_FX_OSC_SLANT_MOD, b * 1000);
    osc->Process(block.data(), nullptr);
  }
  EXPECT_EQ(ZvTestAllocationCount(), before);
}

}  // namespace
