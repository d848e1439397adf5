#include <gtest/gtest.h>

#include <vector>

#include "sound/dls.h"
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
