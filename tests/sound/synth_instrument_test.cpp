#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sound/dls.h"
#include "sound/dls_writer.h"
#include "sound/voice_pool.h"
#include "sound/synth_instrument.h"
#include "tests/sound/synth_test.h"

using namespace synthtest;

namespace {

// Messages handed straight to channel 0 (outside any render).
struct Channel {
  std::unique_ptr<Synth> s = MakeSynth();
  KSynthInstrument* ins = s ? s->Engine()->InstrumentAt(0) : nullptr;
  int Cc(uint8_t c, uint8_t v) { return ins->HandleShortMessage(0xB0, c, v); }
  int Msg(uint8_t status, uint8_t a, uint8_t b) { return ins->HandleShortMessage(status, a, b); }
};

TEST(KSynthInstrument, RegisteredParameterSetsTheBendRange) {
  struct Case {
    std::vector<std::pair<uint8_t, uint8_t>> controllers;
    int32_t cents;
  };
  const Case cases[] = {
      {{{101, 0}, {100, 0}, {6, 12}}, 1200},
      {{{101, 0}, {100, 0}, {6, 12}, {38, 50}}, 1200},     // the LSB is not used
      {{{99, 0}, {98, 0}, {6, 12}}, 200},                   // an NRPN changes nothing
      {{{101, 0}, {100, 1}, {6, 12}}, 200},                 // another RPN
      {{{101, 0}, {100, 0}, {101, 127}, {100, 127}, {6, 5}}, 200},  // the null RPN
      {{{6, 12}}, 200},                                     // nothing selected
  };
  for (const Case& c : cases) {
    Channel ch;
    ASSERT_TRUE(ch.ins);
    for (auto& cc : c.controllers) ch.Cc(cc.first, cc.second);
    EXPECT_EQ(ch.ins->BendRange(), c.cents);
  }
}

TEST(KSynthInstrument, PitchBendValues) {
  struct Case {
    uint8_t lsb, msb;
    int32_t offset;  // 2^20 per semitone at the default range of 200 cents
  };
  const Case cases[] = {{0, 64, 0}, {127, 127, 8191 * 256}, {0, 0, -8192 * 256}};
  for (const Case& c : cases) {
    Channel ch;
    ASSERT_TRUE(ch.ins);
    ch.Msg(0xE0, c.lsb, c.msb);
    EXPECT_EQ(ch.ins->BendOffset(), c.offset);
  }
  // A range of 96 semitones does not overflow.
  Channel wide;
  ASSERT_TRUE(wide.ins);
  wide.Cc(101, 0);
  wide.Cc(100, 0);
  wide.Cc(6, 96);
  wide.Msg(0xE0, 127, 127);
  EXPECT_EQ(wide.ins->BendOffset(), int32_t(int64_t{8191} * 9600 * 128 / 100));
  // Drum channels take no bend.
  Channel drums;
  ASSERT_TRUE(drums.s);
  KSynthInstrument* ch9 = drums.s->Engine()->InstrumentAt(9);
  EXPECT_EQ(ch9->HandleShortMessage(0xE9, 127, 127), 0);
  EXPECT_EQ(ch9->BendOffset(), 0);
}

TEST(KSynthInstrument, ProgramChangeBankKeys) {
  struct Case {
    std::vector<std::pair<uint8_t, uint8_t>> controllers;
    uint8_t msb, lsb;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{{0, 0}}, 0, 0},
      {{{0, 1}}, 0, 1},           // an MSB alone selects the LSB bank
      {{{0, 1}, {32, 2}}, 1, 2},
      {{{32, 2}, {0, 3}}, 0, 3},  // a later MSB forgets the LSB
  };
  for (const Case& c : cases) {
    Channel ch;
    ASSERT_TRUE(ch.ins);
    for (auto& cc : c.controllers) ch.Cc(cc.first, cc.second);
    ch.Msg(0xC0, 5, 0);
    EXPECT_EQ(ch.ins->KeyProgram(), 5);
    EXPECT_EQ(ch.ins->KeyBankMsb(), c.msb);
    EXPECT_EQ(ch.ins->KeyBankLsb(), c.lsb);
    // The bank has only bank 0: the fallback finds program 5 there.
    EXPECT_NE(ch.ins->Instrument(), nullptr);
  }
}

TEST(KSynthInstrument, ReducedBankMapsProgramsAndDrums) {
  Root root(true, "<data r=\"1\" g=\"0\"/>");
  QelMomConfig c;
  c.mode = 1;
  c.zvContext = root.Context();
  ZvRef<QelMomP> p = ZvRef<QelMomP>::Adopt(QelMomP_Create(nullptr, &c));
  ASSERT_TRUE(p);
  auto* soft = static_cast<QelMomRSoftDls1*>(p->Renderer());
  KSynthInstrument* ins = soft->Engine()->InstrumentAt(0);
  const QelMomDls* dls = c.dls;
  struct Case {
    uint8_t program;
    uint32_t plays;
    bool enabled;
  };
  const Case cases[] = {{47, 114, true}, {3, 0, true}, {45, 11, true}, {119, 0, false},
                        {118, 114, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.program));
    ins->HandleShortMessage(0xC0, k.program, 0);
    EXPECT_EQ(ins->Enabled(), k.enabled);
    if (k.enabled) {
      EXPECT_EQ(ins->Instrument(), dls->FindInstrument(0, 0, k.plays, false, false));
    }
  }
  // Drum keys outside 35-81 are silent; 37 plays the sound of 75.
  p->Start();
  struct Drum {
    uint8_t key;
    bool sounds;
  };
  for (const Drum& d : {Drum{34, false}, Drum{37, true}, Drum{82, false}}) {
    SCOPED_TRACE(int(d.key));
    p->QueueShortMessage(0x99, d.key, 100, 0, p->GetTime());
    std::vector<int32_t> out(2048);
    p->RenderBlock(out.data(), nullptr);
    EXPECT_EQ(p->GetInfo(QELMOM_INFO_VOICES_PLAYING) > 0, d.sounds);
    p->Flush();
  }
}

TEST(KSynthInstrument, SustainHoldsNoteOffsUntilThePedalRises) {
  Channel ch;
  ASSERT_TRUE(ch.ins);
  ch.Msg(0xC0, 16, 0);
  ch.Cc(64, 127);
  ch.Msg(0x90, 60, 100);
  ch.Msg(0x80, 60, 0);
  EXPECT_EQ(ch.s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 1);
  ch.Cc(64, 90);  // still down
  EXPECT_EQ(ch.s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 1);
  ch.Cc(64, 0);
  EXPECT_EQ(ch.s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 0);

  // All notes off under the pedal holds everything until it rises.
  ch.Cc(64, 127);
  ch.Msg(0x90, 62, 100);
  ch.Cc(123, 0);
  EXPECT_EQ(ch.s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 1);
  ch.Cc(121, 0);  // reset controllers releases them as well
  EXPECT_EQ(ch.s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 0);
  EXPECT_EQ(ch.ins->Sustain(), 0);
}

TEST(KSynthInstrument, IgnoresWhatItDoesNotKnow) {
  Channel ch;
  ASSERT_TRUE(ch.ins);
  EXPECT_EQ(ch.Msg(0xA0, 60, 10), 0);   // aftertouch
  EXPECT_EQ(ch.Msg(0xD0, 60, 0), 0);    // channel pressure
  EXPECT_EQ(ch.Msg(0x90, 200, 10), 0);  // no such note
  EXPECT_EQ(ch.Msg(0x80, 128, 0), 0);
  EXPECT_EQ(ch.Cc(200, 1), 0);
  EXPECT_EQ(ch.s->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Banks whose regions layer, whose envelopes drive the gain in decibels, move
// the pitch or cut each other, made here with the bank writer.

namespace {

constexpr int32_t kRate = 22050;

// A looped sine of 64 samples at 28,160 Hz (440 Hz at unity note 69), or of
// its second harmonic.
DlsWriterWave SineLoop(int harmonic) {
  std::vector<int16_t> v(64);
  for (int i = 0; i < 64; ++i)
    v[size_t(i)] = int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * harmonic * i / 64.0)));
  DlsWriterWave w;
  w.SetPcm16(v);
  w.sampleRate = 28160;
  w.hasSample = true;
  w.sample.unityNote = 69;
  w.sample.loopCount = 1;
  w.sample.loopLength = 64;
  return w;
}

struct Envelope {
  double decay = 0.0, sustain = 100.0, release = 0.0;  // seconds and percent
  bool decibels = true;                               // an EG1-to-gain connection of 96 dB
  int32_t pitchCents = 0;                             // EG2 to pitch, EG2 held for 300 ms
};

std::vector<DlsConnection> Blocks(const Envelope& e, int32_t panPercent) {
  auto block = [](uint16_t src, uint16_t dst, int32_t scale) {
    return DlsMakeConnection(src, CONN_SRC_NONE, dst, scale, CONN_TRN_NONE);
  };
  std::vector<DlsConnection> c = {
      block(CONN_SRC_NONE, CONN_DST_EG1_ATTACKTIME, DLS_TIME_ZERO),
      block(CONN_SRC_NONE, CONN_DST_EG1_HOLDTIME, DLS_TIME_ZERO),
      block(CONN_SRC_NONE, CONN_DST_EG1_DECAYTIME, DlsSecondsToTimeCents(e.decay)),
      block(CONN_SRC_NONE, CONN_DST_EG1_SUSTAINLEVEL, DlsPercentToDls(e.sustain)),
      block(CONN_SRC_NONE, CONN_DST_EG1_RELEASETIME, DlsSecondsToTimeCents(e.release)),
  };
  if (e.decibels) c.push_back(block(CONN_SRC_EG1, CONN_DST_GAIN, -96 * 655360));
  if (panPercent) c.push_back(block(CONN_SRC_NONE, CONN_DST_PAN, DlsPercentToDls(panPercent)));
  if (e.pitchCents) {
    c.push_back(block(CONN_SRC_NONE, CONN_DST_EG2_ATTACKTIME, DLS_TIME_ZERO));
    c.push_back(block(CONN_SRC_NONE, CONN_DST_EG2_HOLDTIME, DlsSecondsToTimeCents(0.3)));
    c.push_back(block(CONN_SRC_NONE, CONN_DST_EG2_DECAYTIME, DLS_TIME_ZERO));
    c.push_back(block(CONN_SRC_NONE, CONN_DST_EG2_SUSTAINLEVEL, 0));
    c.push_back(block(CONN_SRC_EG2, CONN_DST_PITCH, e.pitchCents * 65536));
  }
  return c;
}

struct Region {
  int keyLo, keyHi, harmonic;
  Envelope envelope;
  int32_t panPercent = 0;
  uint16_t keyGroup = 0;
};

// Program p of the bank plays the regions of programs[p].
std::vector<uint8_t> Bank(const std::vector<std::vector<Region>>& programs, bool level2) {
  DlsWriter bank;
  bank.waves = {SineLoop(1), SineLoop(2)};
  for (size_t p = 0; p < programs.size(); ++p) {
    DlsWriterInstrument ins;
    ins.program = uint32_t(p);
    for (const Region& r : programs[p]) {
      DlsWriterRegion region;
      region.keys = {uint16_t(r.keyLo), uint16_t(r.keyHi)};
      region.tableIndex = uint32_t(r.harmonic - 1);
      region.keyGroup = r.keyGroup;
      region.connections = Blocks(r.envelope, r.panPercent);
      region.level2 = level2;
      ins.regions.push_back(region);
    }
    bank.instruments.push_back(ins);
  }
  return bank.Write();
}

// RMS of a channel over frames [from, to) of a render.
double Rms(const Synth& s, const std::vector<int32_t>& out, int channel, size_t from, size_t to) {
  std::vector<int32_t> c = ChannelOf(out, s.Channels(), channel, from, to);
  double sum = 0.0;
  for (int32_t v : c) sum += double(v) * double(v);
  return c.empty() ? 0.0 : std::sqrt(sum / double(c.size()));
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

size_t Frames(double seconds) { return size_t(seconds * kRate); }

int32_t Sounding(const Synth& s) { return s.Engine()->Pool()->CountSounding(); }

}  // namespace

TEST(KSynthInstrument, OverlappingRegionsThatPlayInFullSoundTogether) {
  struct Case {
    const char* name;
    bool level2, decibels;
    int32_t voices;
    bool centred;
  };
  // Other banks' regions do not overlap: their first region plays, as ever.
  const Case cases[] = {{"Level 2 in full", true, true, 2, true},
                        {"Level 2 without EG1 to gain", true, false, 1, false},
                        {"Level 1", false, true, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope e;
    e.decibels = c.decibels;
    // A left and a right half of one sound, as a stereo sample pair plays.
    auto s = MakeSynthWithBank(Bank({{{0, 127, 1, e, -50}, {60, 127, 2, e, 50}}}, c.level2));
    ASSERT_TRUE(s);
    s->Send(0x90, 69, 100);
    std::vector<int32_t> out = s->Render(4);
    EXPECT_EQ(Sounding(*s), c.voices);
    // One pan for the channel: the layers' mean.
    const double left = Rms(*s, out, 0, 1000, 4000), right = Rms(*s, out, 1, 1000, 4000);
    ASSERT_GT(left, 0.0);
    EXPECT_EQ(std::fabs(Db(right / left)) < 0.1, c.centred) << Db(right / left);
    // Note 40 lies in the first region only.
    s->Send(0x80, 69, 0);
    s->Send(0x90, 40, 100);
    s->Render(2);
    EXPECT_EQ(Sounding(*s), 1);
  }
}

TEST(KSynthInstrument, AnEnvelopeDrivingTheGainInDecibelsSustainsAtItsPartOfTheRange) {
  struct Case {
    const char* name;
    Envelope envelope;
    double sustainDb;  // against the same note at full sustain
  };
  const Case cases[] = {
      {"75 % of 96 dB", {0.1, 75.0, 0.0, true}, -24.0},
      {"25 % of 96 dB", {0.1, 25.0, 0.0, true}, -72.0},
      // Without the connection the sustain is a part of the amplitude.
      {"75 % of the amplitude", {0.1, 75.0, 0.0, false}, Db(0.75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope full = c.envelope;
    full.sustain = 100.0;
    const std::vector<uint8_t> bank = Bank({{{0, 127, 1, full}}, {{0, 127, 1, c.envelope}}}, true);
    // The sustained level of program 0 (full) and of program 1.
    double level[2];
    for (uint8_t program : {0, 1}) {
      auto s = MakeSynthWithBank(bank);
      ASSERT_TRUE(s);
      s->Send(0xC0, program, 0);
      s->Send(0x90, 69, 100);
      std::vector<int32_t> out = s->Render(24);  // a little more than a second
      level[program] = Rms(*s, out, 0, Frames(0.6), Frames(1.0));
    }
    ASSERT_GT(level[0], 0.0);
    EXPECT_NEAR(Db(std::max(level[1], 1e-9) / level[0]), c.sustainDb, 0.5);
  }
}

TEST(KSynthInstrument, ADecibelReleaseFallsTheRangeInItsTimeFromAnyLevel) {
  // A release of one second falls 96 dB a second: 24 dB in a quarter of a
  // second, from full level and from a sustain 48 dB down alike.
  for (double sustain : {100.0, 50.0}) {
    SCOPED_TRACE(sustain);
    auto s = MakeSynthWithBank(Bank({{{0, 127, 1, {0.01, sustain, 1.0, true}}}}, true));
    ASSERT_TRUE(s);
    s->Send(0x90, 69, 100);
    s->Send(0x80, 69, 0, 500);
    std::vector<int32_t> out = s->Render(24);
    const double before = Rms(*s, out, 0, Frames(0.45), Frames(0.5));
    const double after = Rms(*s, out, 0, Frames(0.74), Frames(0.76));
    EXPECT_NEAR(Db(after / before), -24.0, 1.5);
  }
}

TEST(KSynthInstrument, TheSecondEnvelopeMovesThePitch) {
  Envelope octave;
  octave.pitchCents = 1200;
  auto s = MakeSynthWithBank(Bank({{{0, 127, 1, octave}}}, true));
  ASSERT_TRUE(s);
  s->Send(0x90, 69, 100);
  std::vector<int32_t> out = s->Render(12);
  // Held for 300 ms an octave up, then at once back on the note.
  EXPECT_NEAR(Frequency(ChannelOf(out, 2, 0, Frames(0.05), Frames(0.25)), kRate), 880.0, 1.0);
  EXPECT_NEAR(Frequency(ChannelOf(out, 2, 0, Frames(0.35), Frames(0.55)), kRate), 440.0, 0.5);
}

TEST(KSynthInstrument, ANoteOfAKeyGroupCutsTheOthersOfItsGroup) {
  auto program = [](bool decibels) {
    Envelope held;
    held.decibels = decibels;
    return std::vector<Region>{{60, 60, 1, held, 0, 1}, {62, 62, 1, held, 0, 1},
                               {64, 64, 1, held, 0, 0}};
  };
  struct Case {
    const char* name;
    bool level2, decibels;
    int32_t afterSecond;  // voices once 62 followed 60
  };
  // Key groups cut where the regions play in full; other banks' notes ring
  // on as ever.
  const Case cases[] = {{"Level 2 in full", true, true, 1},
                        {"Level 2 without EG1 to gain", true, false, 2},
                        {"Level 1", false, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = MakeSynthWithBank(Bank({program(c.decibels)}, c.level2));
    ASSERT_TRUE(s);
    s->Send(0x90, 60, 100);
    s->Render(2);
    s->Send(0x90, 62, 100);
    s->Render(2);
    EXPECT_EQ(Sounding(*s), c.afterSecond);
    s->Send(0x90, 64, 100);  // no group: cuts nothing
    s->Render(2);
    EXPECT_EQ(Sounding(*s), c.afterSecond + 1);
  }
}
