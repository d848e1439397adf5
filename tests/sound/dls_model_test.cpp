// Lookups on the DLS model: instruments by bank and program, regions,
// connections with their defaults, voice preparation and the editor index.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "sound/dls.h"
#include "sound/dls_custom.h"
#include "sound/dls_writer.h"
#include "tests/common/alloc_count.h"
#include "tests/sound/dls_test_helper.h"

namespace {

using dlstest::Load;
using dlstest::RampWave;

// The region keeps the writer's defaults, so the instrument is complete as it stands. Tests that
// need key or velocity limits overwrite regions[0] afterwards.
DlsWriterInstrument Instrument(uint32_t bank, uint32_t program) {
  DlsWriterInstrument ins;
  ins.bank = bank;
  ins.program = program;
  ins.regions.push_back(DlsWriterRegion());
  return ins;
}

// The bank word holds the LSB in its low bits, the MSB from bit 8 up and the drum flag in bit 31,
// while a request passes low, high and drum separately. The cases check that these never mix: 1 <<
// 8 answers to MSB 1 only, and 3 to LSB 3 only.
TEST(DlsModel, FindInstrumentKeysBanksAsMsbShiftedEightOrLsb) {
  DlsWriter bank;
  bank.waves.push_back(RampWave(8));
  // The expected values below are positions in this list, so an entry may only be added at the
  // end. The shift binds tighter than the bar, which makes the last bank 0x80000200: a drum kit
  // under MSB 2.
  bank.instruments = {Instrument(0, 0),      Instrument(0, 5),     Instrument(1 << 8, 5),
                      Instrument(3, 5),      Instrument(0x80000000u, 0), Instrument(0x80000000u, 25),
                      Instrument(0x80000000u | 2 << 8, 25)};
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  auto& ins = m->GetCollection()->instruments;
  struct Case {
    const char* name;
    uint32_t low, high, program;
    bool drum, fallback;
    int expected;  // index into instruments, -1 none
  };
  // Fallback stays within the requested kind. Program 77 under MSB 9 ends at melodic bank 0,
  // program 0 (index 0), and drum program 99 at the drum bank's program 0 (index 4). In the last
  // row index 6 has the same MSB and program but is a kit, so the melodic request must pass it by
  // and reach index 0.
  const Case cases[] = {
      {"bank 0", 0, 0, 5, false, false, 1},
      {"MSB 1", 0, 1, 5, false, false, 2},
      {"LSB 3", 3, 0, 5, false, false, 3},
      {"MSB 3 is not LSB 3", 0, 3, 5, false, false, -1},
      {"LSB 1 is not MSB 1", 1, 0, 5, false, false, -1},
      {"missing bank, no fallback", 0, 9, 5, false, false, -1},
      {"missing bank falls back to bank 0", 0, 9, 5, false, true, 1},
      {"missing program falls back to program 0", 0, 9, 77, false, true, 0},
      {"drum bank 0", 0, 0, 25, true, false, 5},
      {"drum MSB 2", 0, 2, 25, true, false, 6},
      {"drum bank missing falls back to drum bank 0", 0, 7, 25, true, true, 5},
      {"drum program missing falls back to drum program 0", 0, 7, 99, true, true, 4},
      {"a melodic request falls back to melodic program 0, not a kit", 0, 2, 25, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DlsInstrument* found = m->FindInstrument(c.low, c.high, c.program, c.drum, c.fallback);
    // Pointers are compared, not contents, because only identity tells which of several similar
    // instruments was chosen. The -1 of a miss is never used as an index, since the conditional
    // evaluates just one branch.
    EXPECT_EQ(found, c.expected < 0 ? nullptr : ins[size_t(c.expected)].get());
  }
}

// The bank holds nothing but a kit, so a melodic request can succeed only if the drum bit is left
// out of the comparison.
TEST(DlsModel, SharedBankLevelIgnoresTheDrumBit) {
  DlsWriter bank;
  bank.waves.push_back(RampWave(8));
  bank.instruments = {Instrument(0x80000000u, 0)};
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->FindInstrument(0, 0, 0, false, false), nullptr);
  // The level is changed on the loaded collection without reading the bank again. The query that
  // just missed then finds the kit, which shows that the lookup consults the level at the time of
  // the call.
  m->GetCollection()->level = 210;
  EXPECT_NE(m->FindInstrument(0, 0, 0, false, false), nullptr);
  EXPECT_NE(m->FindInstrument(0, 0, 0, true, false), nullptr);
}

// Results come in the order of the instrument's region list, and the search stops filling once the
// caller's capacity is reached.
TEST(DlsModel, RegionLookupTakesInclusiveRangesInOrder) {
  DlsWriter bank;
  bank.waves.push_back(RampWave(8));
  DlsWriterInstrument ins;
  auto region = [](uint16_t k0, uint16_t k1, uint16_t v0, uint16_t v1) {
    DlsWriterRegion r;
    r.keys = {k0, k1};
    r.velocities = {v0, v1};
    return r;
  };
  // The last region overlaps the others on keys 50 to 70, so a hit there has to be listed after an
  // earlier one. The second and third regions meet at velocities 63 and 64 on key 60, which tests
  // both inclusive ends.
  ins.regions = {region(0, 59, 0, 127), region(60, 60, 0, 63), region(60, 127, 64, 127),
                 region(50, 70, 0, 127)};
  bank.instruments.push_back(ins);
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  const DlsInstrument* in = m->GetCollection()->instruments[0].get();
  struct Case {
    int key, velocity, capacity;
    std::vector<int> expected;
  };
  // Velocity 63 on key 60 selects regions 1 and 3, velocity 64 selects 2 and 3. Key 71 with
  // velocity 63 finds nothing: region 2 starts at velocity 64 and region 3 ends at key 70. Key 55
  // lies in regions 0 and 3, but a capacity of 1 keeps only the first.
  const Case cases[] = {
      {59, 1, 8, {0, 3}}, {60, 63, 8, {1, 3}}, {60, 64, 8, {2, 3}},
      {71, 64, 8, {2}},   {71, 63, 8, {}},     {55, 10, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << "/" << c.velocity);
    // Eight slots match the largest capacity in the table, so FindRegions has room in each case.
    const DlsRegion* out[8] = {};
    int n = in->FindRegions(c.key, c.velocity, c.capacity, out);
    // A wrong count has to stop the test here, because the loop below uses n to index the expected
    // list.
    ASSERT_EQ(n, int(c.expected.size()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], in->regions[size_t(c.expected[size_t(i)])].get());
  }
}

// No bank is read: the default table is in place as soon as the collection is constructed. A
// lookup asks the articulator first and turns to the defaults only for a routing it lacks.
TEST(DlsModel, DefaultConnectionsAnswerWhatArticulatorsLack) {
  DlsCollection c(nullptr);
  DlsArticulator art;
  // Both entries have the same routing and differ only in scale, so the result shows which one
  // wins: the first, with 1234.
  art.connections = {DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, 1234, 0),
                     DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, 5678, 0)};
  struct Case {
    const char* name;
    const DlsArticulator* art;
    uint16_t src, ctl, dst;
    bool found;
    int32_t scale;
  };
  // Scales are 16.16 fixed point. Sustain counts tenths of a percent, so 1000 * 65536 is 100 %,
  // and key to pitch spans 128 keys of 100 cents, 12800 in all. A routing with a default of 0 is
  // still found; only one that is in neither place gives null, as the last row shows.
  const Case cases[] = {
      {"articulator first", &art, 0, 0, CONN_DST_EG1_ATTACKTIME, true, 1234},
      {"default attack", nullptr, 0, 0, CONN_DST_EG1_ATTACKTIME, true, DLS_TIME_ZERO},
      {"default hold", &art, 0, 0, CONN_DST_EG1_HOLDTIME, true, DLS_TIME_ZERO},
      {"default sustain 100 %", &art, 0, 0, CONN_DST_EG1_SUSTAINLEVEL, true, 1000 * 65536},
      {"default EG2 sustain", &art, 0, 0, CONN_DST_EG2_SUSTAINLEVEL, true, 1000 * 65536},
      {"velocity to attack 0", &art, CONN_SRC_KEYONVELOCITY, 0, CONN_DST_EG1_ATTACKTIME, true, 0},
      {"key to decay 0", &art, CONN_SRC_KEYNUMBER, 0, CONN_DST_EG1_DECAYTIME, true, 0},
      {"key to pitch 12800 cents", &art, CONN_SRC_KEYNUMBER, 0, CONN_DST_PITCH, true, 12800 * 65536},
      {"vibrato to pitch 0", &art, CONN_SRC_VIBRATO, 0, CONN_DST_PITCH, true, 0},
      {"wheel vibrato 0", &art, CONN_SRC_VIBRATO, CONN_SRC_CC1, CONN_DST_PITCH, true, 0},
      {"pan 0", &art, 0, 0, CONN_DST_PAN, true, 0},
      {"filter off", &art, 0, 0, CONN_DST_FILTER_CUTOFF, true, DLS_FILTER_DISABLED},
      {"not a DLS routing", &art, CONN_SRC_EG1, CONN_SRC_CC93, CONN_DST_PAN, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const DlsConnection* f = c.FindConnection(k.art, k.src, k.ctl, k.dst);
    // Whether a connection was found is settled first, so the scale is read only when there is
    // one.
    ASSERT_EQ(f != nullptr, k.found);
    if (f) {
      EXPECT_EQ(f->scale, k.scale);
    }
  }
  // Times and frequencies given in seconds and hertz.
  auto ms = [&](uint16_t dst) {
    // The result is dereferenced directly, so the lambda suits only destinations that have an
    // entry in the default table.
    return DlsTimeCentsToMs(c.FindConnection(nullptr, 0, 0, dst)->scale);
  };
  EXPECT_NEAR(ms(CONN_DST_LFO_STARTDELAY), 10.0, 1e-6);
  EXPECT_NEAR(ms(CONN_DST_VIB_STARTDELAY), 10.0, 1e-6);
  EXPECT_NEAR(ms(CONN_DST_EG1_SHUTDOWNTIME), 15.0, 1e-6);
  for (uint16_t dst : {CONN_DST_LFO_FREQUENCY, CONN_DST_VIB_FREQUENCY})
    EXPECT_NEAR(DlsAbsolutePitchToFrequency(c.FindConnection(nullptr, 0, 0, dst)->scale), 5.0, 1e-3);
}

// Routings are compared as source, control and destination. Two entries with the same triple would
// collapse into one in the set and leave its size below the count.
TEST(DlsModel, DefaultTableHas56DistinctRoutings) {
  DlsCollection c(nullptr);
  std::set<std::tuple<int, int, int>> seen;
  for (const DlsConnection& d : c.defaults) seen.insert({d.source, d.control, d.destination});
  EXPECT_EQ(seen.size(), size_t(kDlsDefaultConnectionCount));
}

// A bank of one region with the given articulation on the instrument.
std::vector<uint8_t> ArticulatedBank(std::vector<DlsConnection> conns, int32_t attenuation = 0) {
  DlsWriterWave w = RampWave(100);
  // The attenuation reaches the bank as part of the wave's sample info, which is written only with
  // this flag set.
  w.hasSample = true;
  w.sample.attenuation = attenuation;
  DlsWriter bank = dlstest::OneRegionBank(w);
  bank.instruments[0].connections = std::move(conns);
  return bank.Write();
}

// Each call loads the bank afresh and prepares one voice on the instrument at bank 0, program 0.
// The articulation is returned by value because the module is released on return, and the wave and
// region must not be used after that. The checks are EXPECTs since gtest's fatal ASSERTs cannot be
// used in a function that returns a value; a failed load returns the articulation as Reset left
// it.
QelMomDlsArticulation Prepare(const std::vector<uint8_t>& bytes, int note, int velocity,
                              uint32_t groups = DLS_PREPARE_ALL) {
  QelMomDlsArticulation a;
  a.Reset();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  EXPECT_TRUE(m);
  if (!m) return a;
  DlsVoiceWave wave;
  const DlsRegion* region = nullptr;
  EXPECT_EQ(m->PrepareVoice(m->FindInstrument(0, 0, 0, false, false), note, velocity, &wave, &region,
                            groups, &a),
            ZV_OK);
  EXPECT_EQ(wave.owner, m.get());
  EXPECT_NE(region, nullptr);
  return a;
}

// One articulator mixes plain values, values scaled by key or velocity, and routings left to the
// defaults. The table then reads single words of the result in the channel's units: milliseconds,
// percent, millihertz, thousandths of a cent and hertz.
TEST(DlsModel, PrepareVoiceConvertsToTheChannelsUnits) {
  const int32_t second = 0;  // time cents of one second
  const int32_t octave = 1200 * 65536;
  // The octave of 1200 time cents doubles a time at full velocity, and the negative one halves it
  // at the top key. The wheel vibrato depth has a fractional part, 25.5 cents, so that a
  // conversion dropping the low 16 bits would give 25000 instead of 25500.
  std::vector<DlsConnection> conns = {
      DlsMakeConnection(0, 0, CONN_DST_EG1_DELAYTIME, DlsSecondsToTimeCents(0.25), 0),
      DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, second, 0),
      DlsMakeConnection(CONN_SRC_KEYONVELOCITY, 0, CONN_DST_EG1_ATTACKTIME, octave, 0),
      DlsMakeConnection(0, 0, CONN_DST_EG1_HOLDTIME, second, 0),
      DlsMakeConnection(CONN_SRC_KEYNUMBER, 0, CONN_DST_EG1_HOLDTIME, -octave, 0),
      DlsMakeConnection(0, 0, CONN_DST_EG1_RELEASETIME, DlsSecondsToTimeCents(0.5), 0),
      DlsMakeConnection(0, 0, CONN_DST_EG1_SUSTAINLEVEL, DlsPercentToDls(40), 0),
      DlsMakeConnection(0, 0, CONN_DST_VIB_FREQUENCY, DlsFrequencyToAbsolutePitch(6.0), 0),
      DlsMakeConnection(0, 0, CONN_DST_VIB_STARTDELAY, DlsSecondsToTimeCents(0.1), 0),
      DlsMakeConnection(CONN_SRC_VIBRATO, 0, CONN_DST_PITCH, 50 * 65536, 0),
      DlsMakeConnection(CONN_SRC_VIBRATO, CONN_SRC_CC1, CONN_DST_PITCH, 25 * 65536 + 32768, 0),
      DlsMakeConnection(0, 0, CONN_DST_LFO_FREQUENCY, DlsFrequencyToAbsolutePitch(440.0), 0),
      DlsMakeConnection(CONN_SRC_LFO, CONN_SRC_CC1, CONN_DST_PITCH, -100 * 65536, 0),
      DlsMakeConnection(0, 0, CONN_DST_PAN, DlsPercentToDls(-25), 0),
      DlsMakeConnection(0, 0, CONN_DST_FILTER_CUTOFF, DlsFrequencyToAbsolutePitch(1000.0), 0),
      DlsMakeConnection(0, 0, CONN_DST_FILTER_Q, 6 * 65536, 0),
  };
  // Gain is stored in tenths of a decibel as 16.16, so one decibel is 655360 and this is -6 dB.
  auto bytes = ArticulatedBank(conns, -6 * 655360);
  struct Case {
    const char* name;
    int note, velocity, word;
    int32_t expected;
  };
  // Key and velocity sources reach their full effect at 127: one second of attack becomes exactly
  // 2000 ms, where a scale of 127/128 would give about 1989. The gain row expects exactly half of
  // the unity value 1 << 24, although 10^(-6/20) is nearer 0.5012. Rows that do not depend on the
  // note use key 60 and velocity 100.
  const Case cases[] = {
      {"gain -6 dB is half", 60, 100, DLS_ART_GAIN, 1 << 23},
      {"delay", 60, 100, DLS_ART_EG1_DELAY, 250},
      {"attack at velocity 0", 60, 0, DLS_ART_EG1_ATTACK, 1000},
      {"attack doubles at velocity 127", 60, 127, DLS_ART_EG1_ATTACK, 2000},
      {"hold at key 0", 0, 100, DLS_ART_EG1_HOLD, 1000},
      {"hold halves at key 127", 127, 100, DLS_ART_EG1_HOLD, 500},
      {"decay from the defaults", 60, 100, DLS_ART_EG1_DECAY, 0},
      {"release", 60, 100, DLS_ART_EG1_RELEASE, 500},
      {"sustain percent", 60, 100, DLS_ART_EG1_SUSTAIN, 40},
      {"EG2 from the defaults", 60, 100, DLS_ART_EG2_SUSTAIN, 100},
      {"vibrato millihertz", 60, 100, DLS_ART_VIB_FREQUENCY, 6000},
      {"vibrato delay", 60, 100, DLS_ART_VIB_DELAY, 100},
      {"vibrato depth in thousandths of a cent", 60, 100, DLS_ART_VIB_PITCH, 50000},
      {"wheel vibrato depth", 60, 100, DLS_ART_VIB_PITCH_CC1, 25500},
      {"LFO 440 Hz", 60, 100, DLS_ART_LFO_FREQUENCY, 440000},
      {"LFO delay from the defaults", 60, 100, DLS_ART_LFO_DELAY, 10},
      {"LFO depth from the defaults", 60, 100, DLS_ART_LFO_PITCH, 0},
      {"wheel LFO depth", 60, 100, DLS_ART_LFO_PITCH_CC1, -100000},
      {"pan", 60, 100, DLS_ART_PAN, -25},
      {"cutoff in Hz", 60, 100, DLS_ART_FILTER_CUTOFF, 1000},
      {"resonance as stored", 60, 100, DLS_ART_FILTER_Q, 6 * 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelMomDlsArticulation a = Prepare(bytes, c.note, c.velocity);
    EXPECT_EQ(a.words[DLS_ART_SIZE], 116);
    EXPECT_EQ(a.words[c.word], c.expected);
  }
}

TEST(DlsModel, PrepareVoiceFillsOnlyTheGroupsAsked) {
  // One connection is enough to give the instrument an articulator. The other words asked for are
  // then filled from the defaults, whereas with no connection at all only the gain would be given.
  auto bytes = ArticulatedBank({DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, 0, 0)});
  struct Case {
    uint32_t groups;
    int presentWord, absentWord;
  };
  // Each row pairs a word of the requested group with one from a group that was not requested. A
  // mask tested against the wrong bit therefore fails on one side or the other.
  const Case cases[] = {
      {DLS_PREPARE_EG1, DLS_ART_EG1_ATTACK, DLS_ART_EG2_ATTACK},
      {DLS_PREPARE_EG2, DLS_ART_EG2_ATTACK, DLS_ART_EG1_ATTACK},
      {DLS_PREPARE_VIBRATO, DLS_ART_VIB_FREQUENCY, DLS_ART_LFO_FREQUENCY},
      {DLS_PREPARE_LFO, DLS_ART_LFO_FREQUENCY, DLS_ART_VIB_FREQUENCY},
      {DLS_PREPARE_PAN, DLS_ART_PAN, DLS_ART_EG1_SUSTAIN},
      {DLS_PREPARE_FILTER, DLS_ART_FILTER_Q, DLS_ART_PAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    QelMomDlsArticulation a = Prepare(bytes, 60, 100, c.groups);
    EXPECT_NE(a.words[c.presentWord], DLS_ART_ABSENT);
    EXPECT_EQ(a.words[c.absentWord], DLS_ART_ABSENT);
    // The default cutoff means no filter: never a value.
    EXPECT_EQ(a.words[DLS_ART_FILTER_CUTOFF], DLS_ART_ABSENT);
  }
}

TEST(DlsModel, WithoutAnyArticulatorOnlyTheGainIsGiven) {
  // The defaults only complete an articulator that exists. With an empty connection list they are
  // not applied, even though every group is requested, and the gain stays at unity, 1 << 24.
  QelMomDlsArticulation a = Prepare(ArticulatedBank({}), 60, 100);
  EXPECT_EQ(a.words[DLS_ART_GAIN], 1 << 24);
  for (int i = 2; i < kDlsArticulationWords; ++i) EXPECT_EQ(a.words[i], DLS_ART_ABSENT) << i;
}

// The region's articulator takes the place of the instrument's as a whole; the two are not merged.
// A routing the region leaves out goes straight to the defaults.
TEST(DlsModel, RegionArticulatorReplacesTheInstruments) {
  DlsWriter bank = dlstest::OneRegionBank(RampWave(100));
  bank.instruments[0].connections = {
      DlsMakeConnection(0, 0, CONN_DST_EG1_RELEASETIME, DlsSecondsToTimeCents(2.0), 0)};
  bank.instruments[0].regions[0].connections = {
      DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, DlsSecondsToTimeCents(0.5), 0)};
  QelMomDlsArticulation a = Prepare(bank.Write(), 60, 100);
  EXPECT_EQ(a.words[DLS_ART_EG1_ATTACK], 500);
  EXPECT_EQ(a.words[DLS_ART_EG1_RELEASE], 0);  // the default, not the instrument's 2 s
}

// EG1's connection to the gain over 96 dB, spelt out.
DlsConnection DecibelEnvelope() {
  // The scale is -960 tenths of a decibel in 16.16, which VoiceShape reports as an envelope range
  // of 960.
  return DlsMakeConnection(CONN_SRC_EG1, 0, CONN_DST_GAIN, -96 * 655360, 0);
}

// Overlapping regions sound together only when their articulation is Level 2 and routes EG1 to the
// gain. Taking away either condition leaves one layer, the first region in list order.
TEST(DlsModel, RegionsThatPlayInFullLayerTheNote) {
  // Two regions over keys 50-70 and 60-80, keys 60-70 in both.
  struct Case {
    const char* name;
    bool level2, decibels;
    int layers;
  };
  // Other banks' regions do not overlap: a note starts the first, as ever.
  const Case cases[] = {{"Level 2 in full", true, true, 2},
                        {"Level 2 without EG1 to gain", true, false, 1},
                        {"Level 1", false, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DlsWriter bank = dlstest::OneRegionBank(RampWave(100));
    DlsWriterRegion second;
    second.keys = {60, 80};
    bank.instruments[0].regions.push_back(second);
    bank.instruments[0].regions[0].keys = {50, 70};
    // Both regions get the same articulation, so the layer count depends on the case and not on a
    // difference between them.
    for (DlsWriterRegion& r : bank.instruments[0].regions) {
      r.level2 = c.level2;
      r.connections = {DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, 0, 0)};
      if (c.decibels) r.connections.push_back(DecibelEnvelope());
    }
    auto bytes = bank.Write();
    ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
    ASSERT_TRUE(m);
    const DlsInstrument* ins = m->FindInstrument(0, 0, 0, false, false);
    const DlsRegion* out[4];
    EXPECT_EQ(m->FindLayers(ins, 65, 100, 4, out), c.layers);
    EXPECT_EQ(out[0], ins->regions[0].get());
    // Only the first slots, as many as the returned count, are filled, so the second is looked at
    // only when two layers are due.
    if (c.layers == 2) {
      EXPECT_EQ(out[1], ins->regions[1].get());
    }
    // A capacity of 1 cuts the two layers to the first. Key 75 lies only in the second region,
    // which then takes slot 0, and key 90 lies in neither, so the count is 0.
    EXPECT_EQ(m->FindLayers(ins, 65, 100, 1, out), 1);
    EXPECT_EQ(m->FindLayers(ins, 75, 100, 4, out), 1);
    EXPECT_EQ(out[0], ins->regions[1].get());
    EXPECT_EQ(m->FindLayers(ins, 90, 100, 4, out), 0);
    // Each layer prepares its own voice.
    DlsVoiceWave w;
    QelMomDlsArticulation a;
    // PrepareRegion takes the region it is given and does no search of its own. That makes it work
    // for the second region even in the cases where FindLayers reports only the first.
    EXPECT_EQ(m->PrepareRegion(ins, ins->regions[1].get(), 65, 100, &w, DLS_PREPARE_ALL, &a), ZV_OK);
    EXPECT_EQ(w.frames, 100u);
  }
}

// The shape is all or nothing: without Level 2 articulation and a lowering EG1 to gain connection,
// the pitch envelope and key group are reported as 0 as well.
TEST(DlsModel, VoiceShapeComesFromRegionsThatPlayInFull) {
  const DlsConnection pitch = DlsMakeConnection(CONN_SRC_EG2, 0, CONN_DST_PITCH, -700 * 65536, 0);
  struct Case {
    const char* name;
    std::vector<DlsConnection> connections;
    bool level2;
    DlsVoiceShape shape;
  };
  // The expected shapes list envelope range, pitch envelope and key group in that order. The range
  // is in tenths of a decibel and the pitch envelope in cents, so -96 dB reads as 960 and the EG2
  // connection as -700.
  const Case cases[] = {
      {"EG1 to gain over 96 dB", {DecibelEnvelope()}, true, {960, 0, 7}},
      {"and EG2 to pitch", {DecibelEnvelope(), pitch}, true, {960, -700, 7}},
      // Everything else plays as ever: no range, pitch envelope or key group.
      {"no EG1 to gain", {pitch}, true, {0, 0, 0}},
      {"a gain raised by EG1 is no range",
       {DlsMakeConnection(CONN_SRC_EG1, 0, CONN_DST_GAIN, 6 * 655360, 0), pitch}, true, {0, 0, 0}},
      {"a Level 1 bank", {DecibelEnvelope(), pitch}, false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DlsWriter bank = dlstest::OneRegionBank(RampWave(100));
    DlsWriterRegion& r = bank.instruments[0].regions[0];
    // The key group is written in each case, so an expected 0 means that it was suppressed and not
    // that it was missing from the bank.
    r.keyGroup = 7;
    r.level2 = c.level2;
    r.connections = c.connections;
    r.connections.push_back(DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, 0, 0));
    auto bytes = bank.Write();
    ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
    ASSERT_TRUE(m);
    const DlsInstrument* ins = m->FindInstrument(0, 0, 0, false, false);
    const DlsVoiceShape shape = m->VoiceShape(ins, ins->regions[0].get());
    EXPECT_EQ(shape.envelopeRange, c.shape.envelopeRange);
    EXPECT_EQ(shape.pitchEnvelope, c.shape.pitchEnvelope);
    EXPECT_EQ(shape.keyGroup, c.shape.keyGroup);
  }
  // The instrument's articulation serves a region without its own.
  DlsWriter bank = dlstest::OneRegionBank(RampWave(100));
  // This time the Level 2 flag goes with the connections on the instrument, and the region has
  // none of its own.
  bank.instruments[0].level2 = true;
  bank.instruments[0].connections = {DecibelEnvelope()};
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  const DlsInstrument* ins = m->FindInstrument(0, 0, 0, false, false);
  EXPECT_EQ(m->VoiceShape(ins, ins->regions[0].get()).envelopeRange, 960);
}

TEST(DlsModel, PrepareVoiceFailsWhereNoRegionCoversTheNote) {
  DlsWriter bank = dlstest::OneRegionBank(RampWave(100));
  bank.instruments[0].regions[0].keys = {60, 72};
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  const DlsInstrument* ins = m->FindInstrument(0, 0, 0, false, false);
  DlsVoiceWave w;
  // Keys 60 to 72 are inclusive, so 59 fails and 72 succeeds. The region and articulation outputs
  // may be null when no groups are requested, and a null instrument is answered with an error.
  EXPECT_EQ(m->PrepareVoice(ins, 59, 100, &w, nullptr, 0, nullptr), ZV_ERR_ARG);
  EXPECT_EQ(m->PrepareVoice(ins, 72, 100, &w, nullptr, 0, nullptr), ZV_OK);
  EXPECT_EQ(m->PrepareVoice(nullptr, 72, 100, &w, nullptr, 0, nullptr), ZV_ERR_ARG);
}

TEST(DlsModel, InstrumentIndexListsBanksProgramsAndRanges) {
  DlsWriter bank;
  bank.waves.push_back(RampWave(8));
  // The bank word is 256 + 2 = 258, so both MSB and LSB are set and the index has to carry them
  // unsplit.
  DlsWriterInstrument a = Instrument(1 << 8 | 2, 7);
  a.regions[0].keys = {10, 20};
  a.regions[0].velocities = {30, 40};
  DlsWriterInstrument b = Instrument(DLS_DRUM_BANK_BIT, 0);
  b.regions.push_back(DlsWriterRegion());
  bank.instruments = {a, b};
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  ZvPtrResult<QelMomDlsInstrumentIndex> r = m->BuildInstrumentIndex(0);
  ASSERT_TRUE(r.ok());
  const QelMomDlsInstrumentIndex* x = r.ptr;
  // The size fields pin the layout of the header and of both record kinds, so a field added to any
  // of them shows up here.
  EXPECT_EQ(x->size, 20);
  ASSERT_EQ(x->instrumentCount, 2);
  ASSERT_EQ(x->regionCount, 3);
  EXPECT_EQ(x->instruments[0].size, 144);
  EXPECT_EQ(x->instruments[0].bank, 258);
  EXPECT_EQ(x->instruments[0].patch, 7);
  EXPECT_EQ(x->instruments[0].isDrum, 0);
  EXPECT_EQ(x->instruments[0].regionCount, 1);
  // Regions of all instruments lie in one flat array, and firstRegion is the running total. The
  // first instrument has one region, so the second starts at 1 and its two regions are entries 1
  // and 2.
  EXPECT_EQ(x->instruments[0].firstRegion, 0);
  // The drum bit stays in the bank field, which makes the signed value negative; isDrum repeats it
  // as a flag.
  EXPECT_EQ(x->instruments[1].bank, int32_t(0x80000000u));
  EXPECT_EQ(x->instruments[1].isDrum, 1);
  EXPECT_EQ(x->instruments[1].regionCount, 2);
  EXPECT_EQ(x->instruments[1].firstRegion, 1);
  EXPECT_EQ(x->regions[0].size, 424);
  EXPECT_EQ(x->regions[0].keyMin, 10);
  EXPECT_EQ(x->regions[0].keyMax, 20);
  EXPECT_EQ(x->regions[0].velMin, 30);
  EXPECT_EQ(x->regions[0].velMax, 40);
  EXPECT_EQ(x->regions[2].keyMax, 127);
  // The index is not released with the module: the caller hands it back through this call.
  QelMomDls::FreeInstrumentIndex(r.ptr);
}

TEST(DlsModel, AudioThreadLookupsAllocateNothing) {
  DlsWriter bank = dlstest::OneRegionBank(RampWave(100));
  bank.instruments[0].connections = {
      DlsMakeConnection(0, 0, CONN_DST_EG1_ATTACKTIME, DlsSecondsToTimeCents(0.5), 0),
      DlsMakeConnection(CONN_SRC_KEYONVELOCITY, 0, CONN_DST_EG1_ATTACKTIME, 65536, 0)};
  auto bytes = bank.Write();
  ZvRef<QelMomDls> m = ZvRef<QelMomDls>::Adopt(Load(bytes));
  ASSERT_TRUE(m);
  QelMomDlsCustomInstruments list;
  QelMomDlsInstrumentRequest q;
  q.set = m.get();
  q.kind = QELMOM_CUSTOM_ANY;
  // The request is applied before the count is taken, so only the lookup through the list is
  // measured.
  ASSERT_EQ(list.Apply(q, nullptr), ZV_OK);

  // Between the two counts there are only lookups. Results go into locals and are checked
  // afterwards, because an assertion in between could allocate and spoil the difference.
  int64_t before = ZvTestAllocationCount();
  // Bank 9 and program 44 do not exist, so this call runs through the fallback as well before it
  // reaches the only instrument.
  const DlsInstrument* ins = m->FindInstrument(0, 9, 44, false, true);
  DlsVoiceWave w;
  const DlsRegion* region = nullptr;
  QelMomDlsArticulation art;
  ZvResult r = m->PrepareVoice(ins, 60, 100, &w, &region, DLS_PREPARE_ALL, &art);
  const DlsRegion* layers[4];
  const int count = m->FindLayers(ins, 60, 100, 4, layers);
  ZvResult layer = m->PrepareRegion(ins, layers[0], 60, 100, &w, DLS_PREPARE_ALL, &art);
  const DlsVoiceShape shape = m->VoiceShape(ins, layers[0]);
  QelMomDlsInstrumentLookup lookup;
  const DlsInstrument* custom = list.Find(&lookup);
  int64_t after = ZvTestAllocationCount();

  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(r, ZV_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(layer, ZV_OK);
  // The articulator has no EG1 to gain connection, so the shape is empty and the note has a single
  // layer.
  EXPECT_EQ(shape.envelopeRange, 0);
  EXPECT_EQ(custom, ins);
}

}  // namespace
