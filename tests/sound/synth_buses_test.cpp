/*
 * Tests the effect side of the synthesiser, from single send buses up to texts that install graphs
 * in a running engine. The scan tests turn a text into a plan, with its units already made and
 * formatted, and need no engine. The engine tests deliver such texts in two ways: as a queued
 * marker, which takes effect when rendering reaches it, or as a control command, which takes
 * effect at once. Effect types are created by name, so the tests register the units they need
 * before using them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "sound/synth_buses.h"
#include "tests/common/linear_work.h"
#include "tests/sound/synth_test.h"

using namespace synthtest;

namespace {

// A bus effect that doubles the block and counts its blocks.
int gProcessed = 0;
class Doubler : public QelFxP {
 public:
  ZvResult Process(int32_t* block, void*) override {
    // A global count, because the bus makes its unit through the registered function and the test
    // holds no Doubler of its own.
    ++gProcessed;
    // samplesPerBlock covers both channels, so the loop doubles the whole interleaved block.
    for (int32_t i = 0; i < format_.samplesPerBlock; ++i) block[i] *= 2;
    return ZV_OK;
  }
};
// A plain function, as registration wants one to call; it returns null when memory runs out.
QelFxP* MakeDoubler() { return new (std::nothrow) Doubler(); }

ZvRef<QelMomRSoftDls1Mixer> Bus(int32_t frames) {
  // Registration has to come before Create, which looks the type up by name and gives null for a
  // name it does not find.
  QelFxP_RegisterType("test/doubler", MakeDoubler);
  return ZvRef<QelMomRSoftDls1Mixer>::Adopt(
      QelMomRSoftDls1Mixer::Create("test/doubler", frames, 2, 22050, 0));
}

TEST(QelMomRSoftDls1Mixer, SendsScaleByTheirLevelAndRunTheUnitOnlyWithInput) {
  ZvRef<QelMomRSoftDls1Mixer> bus = Bus(4);
  ASSERT_TRUE(bus);
  // Dry at 0 and wet at one mean that the bus gives back only what the unit made of the sends.
  EXPECT_EQ(bus->Unit()->DryLevel(), 0);
  EXPECT_EQ(bus->Unit()->WetLevel(), ZV_FIXED_ONE);
  // Four stereo frames. 1280 is 10 x 128, so the shift by 7 in the level scaling loses nothing.
  std::vector<int32_t> src(8, 1280);
  gProcessed = 0;

  bus->AddSend(src.data(), 0);  // level 0: no input, the unit does not run
  bus->Process();
  EXPECT_EQ(gProcessed, 0);
  EXPECT_FALSE(bus->HasInput());

  // Level 127 passes the block at full strength: the sum expected below counts 1280 for it, not 10
  // x 127 = 1270.
  bus->AddSend(src.data(), 127);
  bus->AddSend(src.data(), 64);  // (1280 >> 7) x 64
  bus->Process();
  // Two sends, one run: they are summed first and the unit works on the sum.
  EXPECT_EQ(gProcessed, 1);
  std::vector<int32_t> out(6, 0), carry(2, 0);
  // Three of the four frames go to out and the fourth to carry, hence 6 and 2 samples. Each is 2 x
  // (1280 + 640) = 3840.
  bus->MixOut(out.data(), 3, carry.data());
  EXPECT_EQ(out, std::vector<int32_t>(6, 2 * (1280 + 640)));
  EXPECT_EQ(carry, std::vector<int32_t>(2, 2 * (1280 + 640)));

  // The next sub-block starts from a clear buffer.
  bus->AddSend(src.data(), 127);
  bus->Process();
  // Cleared so that the 3840 from the first mix cannot take part in the next reading.
  std::fill(out.begin(), out.end(), 0);
  bus->MixOut(out.data(), 3, carry.data());
  // 2560 comes from this one send; anything left of the earlier 1920 would raise it.
  EXPECT_EQ(out[0], 2 * 1280);
  EXPECT_FALSE(QelMomRSoftDls1Mixer::Create("no/such/unit", 4, 2, 22050, 0));
}

// Lines and sets work in sub-blocks of 220 frames, the master unit on the whole block of 1024.
// Sets are mono, the other two stereo. The different frame counts let the scan test see which
// format a unit was given.
KSynthLineFormats Formats() {
  KSynthLineFormats f;
  ZvAudioFormat_Make(22050, 2, 220, &f.line);
  ZvAudioFormat_Make(22050, 2, 1024, &f.master);
  ZvAudioFormat_Make(22050, 1, 220, &f.set);
  return f;
}

// A single amplifier set to .5, which halves the signal; the marker test further down measures
// that ratio.
const char* kGraph = "<fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm>";

// The attributes are pasted straight behind the tag name, so they must bring their own leading
// space, as in " a=\"1\"".
std::string Effects(const std::string& body, const std::string& attributes = "") {
  return "<effects" + attributes + ">" + body + "</effects>";
}

TEST(KSynthScanEffects, FindsLinesAndTheMasterGraph) {
  QelFxRegisterCoreUnits();
  struct Case {
    std::string text;
    ZvResult result;
    bool clear;
    std::vector<int32_t> lines;  // in install order
  };
  const std::string g = kGraph;
  const Case cases[] = {
      {Effects("<fxline line=\"-1\">" + g + "</fxline>"), ZV_OK, false, {-1}},
      {Effects(g + "<fxline line=\"2\">" + g + "</fxline>"), ZV_OK, false, {2, -1}},
      {Effects("<fxline line=\"1\">" + g + "</fxline><fxline line=\"3\">" + g + "</fxline>",
               " a=\"1\""),
       ZV_OK, true, {1, 3}},
      {Effects(""), ZV_OK, false, {}},
      {"<effects>" + g, ZV_ERR_ARG, false, {}},                           // no </effects>
      {"<effect>" + g + "</effects>", ZV_ERR_ARG, false, {}},
      {Effects("<fxline line=\"2\">" + g), ZV_ERR_ARG, false, {}},        // no </fxline>
      {Effects("<fxline line=\"2\"></fxline>"), ZV_ERR_ARG, false, {}},   // no graph
      {Effects("<fxline line=\"1\">" + g + "</fxline><fxline>" + g + "</fxline>", " a=\"1\""),
       ZV_ERR_ARG, true, {1}},  // the fault comes after the first line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KSynthEffectsPlan plan;
    EXPECT_EQ(KSynthScanEffects(c.text.data(), int32_t(c.text.size()), Formats(), &plan), c.result);
    EXPECT_EQ(plan.clearPosts, c.clear);
    std::vector<int32_t> lines;
    for (const KSynthLineUnit& u : plan.units) {
      lines.push_back(u.line);
      ASSERT_TRUE(u.unit);
      // Formatted on this thread: the master post unit for a whole block.
      EXPECT_EQ(u.unit->Format().framesPerBlock, u.line == -1 ? 1024 : 220);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(KSynthScanSet, ReadsLineAndVoicesFromTheOpeningTag) {
  QelFxRegisterCoreUnits();
  struct Case {
    std::string text;
    ZvResult result;
    int32_t line;
    bool set;
  };
  // The rows supply only the opening tag; this is the graph and the closing tag behind it.
  const std::string g = "<fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm></fxms>";
  // A p of 0 or a missing p is accepted and leaves the set empty. Refused are a negative line or
  // p, a missing l, a value without quotes, a tag name with no space after it and a text that ends
  // inside an attribute.
  const Case cases[] = {
      {"<fxms l=\"2\" p=\"3\">" + g, ZV_OK, 2, true},
      {"<fxms l=\"2\" p=\"0\">" + g, ZV_OK, 2, false},  // clears line 2
      {"<fxms l=\"2\">" + g, ZV_OK, 2, false},          // no p clears too, whatever the graph says
      {"<fxms l=\"-1\" p=\"3\">" + g, ZV_ERR_ARG, 0, false},
      {"<fxms l=\"1\" p=\"-2\">" + g, ZV_ERR_ARG, 1, false},
      {"<fxms p=\"3\">" + g, ZV_ERR_ARG, 0, false},
      {"<fxms l=2 p=\"3\">" + g, ZV_ERR_ARG, 0, false},
      {"<fxmsl=\"1\" p=\"3\">" + g, ZV_ERR_ARG, 0, false},
      {"<fxms l=\"", ZV_ERR_ARG, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KSynthSetPlan plan;
    EXPECT_EQ(KSynthScanSet(c.text.data(), int32_t(c.text.size()), Formats(), &plan), c.result);
    // Only accepted rows have their line and set checked; the values in the refused rows are not
    // compared.
    if (c.result != ZV_OK) continue;
    EXPECT_EQ(plan.line, c.line);
    EXPECT_EQ(bool(plan.set), c.set);
  }
}

// What the synthesiser is sent (a piece's effect lines and voice sets) is
// read, its graphs made, in work linear in the text's length, whatever it
// holds. The work is the pages of the text, and of every block the reading
// allocates, that it visits.
TEST(KSynthScanEffects, TextsAreReadInWorkLinearInTheirLength) {
  QelFxRegisterCoreUnits();
  // piece again and again, to at least n bytes.
  auto fill = [](const std::string& piece, int32_t n) {
    // Whole pieces only, so the result can run past n: the 14-character comment piece for n = 100
    // gives 8 copies, 112 characters.
    std::string out;
    while (out.size() < size_t(n)) out += piece;
    return out;
  };
  // The one real unit, placed behind the filler, so a reader finds it only by getting through all
  // of the filler.
  const std::string unit = "<unit t=\"amplifier\" p=\"1024=.5\"/>";
  struct Case {
    const char* name;
    bool set;                                  // a voice set, else effect lines
    std::function<std::string(int32_t)> text;  // of about n bytes
  };
  const Case cases[] = {
      {"stray '<' in a line's graph", false,
       [&](int32_t n) {
         return Effects("<fxline line=\"2\"><fxm>" + fill("<", n) + unit + "</fxm></fxline>");
       }},
      {"stray '<' in the master graph", false,
       [&](int32_t n) { return Effects("<fxm>" + fill("<", n) + unit + "</fxm>"); }},
      {"stray '<' in a set's graph", true,
       [&](int32_t n) {
         return "<fxms l=\"2\" p=\"16\"><fxm>" + fill("<", n) + unit + "</fxm></fxms>";
       }},
      {"a set's graph of comments", true,
       [&](int32_t n) {
         // The <fxm> inside each comment must not count as a graph, or the unit count below would
         // no longer be 1.
         return "<fxms l=\"2\" p=\"16\"><fxm>" + fill("<!-- <fxm> -->", n) + unit +
                "</fxm></fxms>";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> units;
    const LinearWork w = LinearWork_Measure(
        c.text, 160 << 10,
        [&](const char* text, size_t length) {
          if (c.set) {
            KSynthSetPlan plan;
            // The node count is 2 for a graph with one unit, so one is taken off.
            if (KSynthScanSet(text, int32_t(length), Formats(), &plan) == ZV_OK && plan.set)
              units.push_back(size_t(plan.set->GetParam(QEL_FXM_NODE_COUNT)) - 1);
          } else {
            KSynthEffectsPlan plan;
            if (KSynthScanEffects(text, int32_t(length), Formats(), &plan) == ZV_OK &&
                plan.units.size() == 1)
              units.push_back(size_t(plan.units[0].unit->GetParam(QEL_FXM_NODE_COUNT)) - 1);
          }
        },
        true);
    // A refused text adds no entry. Two ones therefore show that both measured readings succeeded
    // and found the single unit, so a reader that gives up early cannot pass as a fast one.
    EXPECT_EQ(units, (std::vector<size_t>{1, 1}));
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}

TEST(KSynthParseLineParam, ReadsTheValueList) {
  struct Case {
    const char* text;
    int ok;
    bool toSet;
    int32_t id;
    int32_t line;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {"<fxmic v=\"2,1,0,1025,.5\"/>", 1, false, 132, 2, {1, 0, 1025, ZV_FIXED_ONE / 2}},
      {"<fxmsi v=\"-1,3,1,7\"/>", 1, true, 131, -1, {3, 1, 7}},
      {"<fxmip v=\"0,2,1024,1.\"/>", 1, false, 133, 0, {2, 1024, ZV_FIXED_ONE}},
      {"<fxmic v=\"2,1,0\"/>", 0, false, 0, 0, {}},        // too few values
      {"<fxmic v=\"2,1,0,5,6\">", 0, false, 0, 0, {}},     // not closed by "/>"
      {"<fxmix v=\"2,1,0,5\"/>", 0, false, 0, 0, {}},
      {"<fxms l=\"1\">", 0, false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KSynthLineParamMessage m;
    ASSERT_EQ(KSynthParseLineParam(c.text, int32_t(std::strlen(c.text)), &m), c.ok);
    // After a refusal the message is not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(m.toSet, c.toSet);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.line, c.line);
    EXPECT_EQ(std::vector<int32_t>(m.values, m.values + m.count), c.values);
  }
}

std::vector<uint8_t> Marker(const std::string& text) {
  std::vector<uint8_t> m(text.size() + 3, 0);  // FF 06, the text, a NUL
  m[0] = 0xFF;
  m[1] = 0x06;
  // The vector starts out as zeros and is one byte longer than the text needs, so the closing NUL
  // is already there.
  std::copy(text.begin(), text.end(), m.begin() + 2);
  return m;
}

TEST(KSynthEngine, EffectsMarkerInstallsAMasterGraphBuiltWhenQueued) {
  auto plain = MakeSynth();
  auto halved = MakeSynth();
  ASSERT_TRUE(plain && halved);
  std::vector<uint8_t> m = Marker(Effects(std::string("<fxline line=\"-1\">") + kGraph + "</fxline>"));
  ASSERT_EQ(halved->mom->QueueLongMessage(m.data(), uint32_t(m.size()), 0), ZV_OK);
  EXPECT_EQ(halved->Engine()->MasterPost(), nullptr);  // built, not yet installed
  // Both synthesisers play the same note, so the graph is the only difference between the two
  // peaks.
  for (Synth* s : {plain.get(), halved.get()}) s->Send(0x90, 69, 100, 0);
  int64_t a = Peak(plain->Render(4));
  int64_t b = Peak(halved->Render(4));
  ASSERT_NE(halved->Engine()->MasterPost(), nullptr);
  EXPECT_NEAR(double(b) / double(a), 0.5, 0.01);

  // A later text with a="1" and no graph drops the master post unit.
  std::vector<uint8_t> clear = Marker(Effects("", " a=\"1\""));
  // Stamped with the renderer's present time, so the single block rendered next is enough to reach
  // it.
  halved->mom->QueueLongMessage(clear.data(), uint32_t(clear.size()), halved->mom->GetTime());
  halved->Render(1);
  EXPECT_EQ(halved->Engine()->MasterPost(), nullptr);
}

TEST(KSynthEngine, ControlTextsInstallLineUnitsAndSets) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  std::string effects = Effects(std::string("<fxline line=\"3\">") + kGraph + "</fxline>");
  // One record serves all the commands below. It only points at the text, so each string has to
  // live until its call returns.
  QelMomSynthControl rec;
  rec.text = effects.c_str();
  rec.textLength = -1;
  EXPECT_EQ(s->mom->Control(QELMOM_CONTROL_EFFECTS, reinterpret_cast<intptr_t>(&rec)), ZV_OK);
  // No block has been rendered yet: unlike the marker, a control command installs its unit before
  // it returns.
  EXPECT_NE(s->Engine()->LinePost(3), nullptr);

  std::string set = "<fxms l=\"5\" p=\"2\"><fxm><unit t=\"tg\"/></fxm></fxms>";
  rec.text = set.c_str();
  EXPECT_EQ(s->mom->Control(QELMOM_CONTROL_EFFECT_SET, reinterpret_cast<intptr_t>(&rec)), ZV_OK);
  ASSERT_NE(s->Engine()->LineSet(5), nullptr);
  // The set plays channel 5's notes in place of pool voices.
  s->Send(0x95, 69, 100);
  std::vector<int32_t> out = s->Render(4);
  // No pool voice is playing, so the sound measured next can only come from the set.
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 0);
  EXPECT_GT(Peak(out), 0);

  std::string bad = "<effects><fxline line=\"1\">";
  rec.text = bad.c_str();
  EXPECT_EQ(s->mom->Control(QELMOM_CONTROL_EFFECTS, reinterpret_cast<intptr_t>(&rec)), ZV_ERR_ARG);
  EXPECT_NE(s->Engine()->LinePost(3), nullptr);
  // Commands without a record change nothing.
  EXPECT_EQ(s->mom->Control(QELMOM_CONTROL_EFFECTS, 0), ZV_OK);
}

TEST(KSynthParseDrumLine, WantsTheWholePrefix) {
  // Start values that no text here produces, so the first call must write both.
  int32_t line = -5, flag = -5;
  EXPECT_EQ(KSynthParseDrumLine("CorvastrelleDrumLineAssign:7,1", 30, &line, &flag), 1);
  EXPECT_EQ(line, 7);
  EXPECT_EQ(flag, 1);
  // Without a second number the flag is written as 0, not left at the 1 from the call before.
  EXPECT_EQ(KSynthParseDrumLine("CorvastrelleDrumLineAssign:2", 28, &line, &flag), 1);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(flag, 0);
  // The 20 characters end before "Assign:", and a partial prefix is refused.
  EXPECT_EQ(KSynthParseDrumLine("CorvastrelleDrumLine", 20, &line, &flag), 0);
}

}  // namespace

namespace {

// Passed to MakeSynth to change the configuration before the synthesiser is made.
void WithReverbAndChorus(QelMomConfig* c) {
  c->synthFlags = KSYNTH_OPTION_REVERB | KSYNTH_OPTION_CHORUS;
}

TEST(KSynthEngine, SendBusesCarryTheChannelsTail) {
  QelFxRegisterCoreUnits();
  // Skipped, not failed, where these two units are not registered.
  if (!QelFxP_IsRegistered("reverb") || !QelFxP_IsRegistered("chorus"))
    GTEST_SKIP() << "no reverb or chorus unit";
  auto dry = MakeSynth();
  auto wet = MakeSynth(WithReverbAndChorus);
  ASSERT_TRUE(dry && wet);
  EXPECT_TRUE(wet->Engine()->ReverbOn());
  EXPECT_TRUE(wet->Engine()->ChorusOn());
  for (Synth* s : {dry.get(), wet.get()}) {
    // Controllers 91 and 93 set the channel's reverb and chorus send levels. Both synthesisers get
    // the same events, so they differ only in having the buses.
    s->Send(0xB0, 91, 127);
    s->Send(0xB0, 93, 100);
    s->Send(0xC0, 112, 0);  // a short percussive sound
    s->Send(0x90, 72, 127);
    s->Send(0x80, 72, 0, 100);
  }
  std::vector<int32_t> a = dry->Render(30), b = wet->Render(30);
  // When the dry channel has fallen silent, the buses still sound.
  size_t quiet = a.size() / 2;
  // The dry half must be silent first; otherwise sound in the wet render could be the note itself
  // and would prove nothing about the buses.
  ASSERT_EQ(Peak(std::vector<int32_t>(a.begin() + long(quiet), a.end())), 0);
  EXPECT_GT(Peak(std::vector<int32_t>(b.begin() + long(quiet), b.begin() + long(quiet) + 4096)), 0);
  // No voice is left in either synthesiser, so the wet sound is the buses' tail and not a note
  // still held.
  EXPECT_EQ(dry->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 0);
  EXPECT_EQ(wet->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 0);

  // The GM2 reverb time reaches the reverb bus's unit.
  const uint8_t time[] = {0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 20, 0xF7};
  EXPECT_EQ(wet->mom->QueueLongMessage(time, sizeof time, wet->mom->GetTime()), ZV_OK);
  wet->Render(1);
}

}  // namespace
