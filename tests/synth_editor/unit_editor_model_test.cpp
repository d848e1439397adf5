// The unit editors' parameter models without their dialogs: the strings
// they write, the mappings between positions and values, the labels, the
// presets and the sample rate.
#include "synth_editor/unit_editors/unit_editor_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "synth_editor/unit_editors/unit_editor_kinds.h"
#include "synth_editor/unit_editors/unit_editor_models.h"

namespace {

// A model of the editor of type, opened on text (null: no string).
std::unique_ptr<UnitEditorModel> Open(const char* type, const char* text = nullptr) {
  const UnitEditorKind* k = UnitEditor_KindOf(type);
  if (!k) return nullptr;
  std::unique_ptr<UnitEditorModel> m = k->model();
  m->SetDefaults();
  m->Parse(text, text ? -1 : 0);
  m->TakeDirty();
  return m;
}

int32_t Index(const UnitEditorModel& m, const char* gadget) {
  for (int32_t i = 0; i < m.Count(); ++i) {
    const ParamSpec& p = m.Param(i);
    if ((p.gadget && std::string(p.gadget) == gadget) || (p.gadget2 && std::string(p.gadget2) == gadget))
      return i;
  }
  ADD_FAILURE() << "no parameter on " << gadget;
  return 0;
}

std::string Label(const UnitEditorModel& m, int32_t i) {
  char text[64];
  m.Label(i, text, sizeof text);
  return text;
}

}  // namespace

TEST(UnitEditorModel, DefaultStrings) {
  const struct {
    const char* type;
    const char* want;
  } cases[] = {
      {"amplifier", "1024=1.;1027=0.;1026=0;1029=0;2048=0"},
      {"compressor", "1024=0;1025=.001;1026=.1;1027=2.;1028=-10.;1029=-3.;1030=0.;1031=0."},
      {"distortion", "1024=.2;1025=.8;1026=.75;0=0.;1=1."},
      {"overdrive", "1024=50.;0=0.;1=1."},
      {"chorus", "1024=0;0=0;1=16777216"},
      {"reverb", "1024=0;0=0.;1=1.;"},
      {"c/envelope", "1040=0;1042=10;1044=10;1046=50;1048=10;1050=0;1052=400;1054=100;1056=50;1058=0;"},
      {"c/lfo", "1280=0;1031=0;1028=400000;1281=1.;1282=0.;1283=50.;1284=50.;1285=50.;1288=-1.;1289=1."},
      {"equaliser", "1024=1;1028=1;1026=.03125;1027=0.;1050=0.;1051=0.;1052=0.;1053=0.;1054=0.;"
                    "1055=0.;1056=0.;1057=0.;1058=0.;1059=0.;"},
      {"delay", "1024=4;1025=9;1026=1.;1027=.6;1028=.25;1029=.5;0=0.;1=1."},
      {"fastreverb", "1026=200;1027=.6;0=0.;1=1."},
      {"tg/particle", ""},
      {"tg/dsynth", "1296=200000"},
      {"tg/osc", "1280=0;1030=1;1031=1;1297=0;1026=0;1033=0;1034=0;1035=0;1028=400000;1281=1.;"
                 "1282=0.;1283=50.;1284=50.;1285=50.;1288=-1.;1289=1.;1040=0;1042=10;1044=10;"
                 "1046=50;1048=0;1050=0;1052=400;1054=100;1056=50;1058=0;"},
      {"filter", "1024=1;1052=1;1025=1500;1026=3100;1027=200;1028=4000;1029=200;1030=0;1031=1;"
                 "1032=0;1042=0;1043=0;1044=0;1033=0;2048=0;0=0.;1=1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto m = Open(c.type);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->String(), c.want);
  }
}

TEST(UnitEditorModel, FrequencyCurve) {
  const struct {
    int32_t position;
    int32_t milliHertz;
  } cases[] = {{0, 0},          {999, 999},       {1000, 1000},      {1449, 9980},
               {1450, 10000},   {1809, 99750},    {1810, 100000},    {1870, 400000},
               {1989, 995000},  {1990, 1000000},  {2150, 5000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(UnitEditor_FrequencyValue(c.position), c.milliHertz);
    EXPECT_EQ(UnitEditor_FrequencyPosition(c.milliHertz), c.position);
  }
  for (const char* type : {"c/lfo", "tg/osc"}) {
    SCOPED_TRACE(type);
    auto m = Open(type);
    const int32_t f = Index(*m, "frequencyslider");
    EXPECT_EQ(m->PositionOf(f), 1870);
    EXPECT_EQ(Label(*m, f), "400.000 Hz");
    m->Move(f, 999);
    EXPECT_EQ(m->Value(f), 999);
    EXPECT_EQ(Label(*m, f), "0.999 Hz");
    m->Move(f, 2150);
    EXPECT_EQ(m->Value(f), 5000000);
  }
}

TEST(UnitEditorModel, LogarithmicScale) {
  const struct {
    int32_t position;
    int32_t value;
  } cases[] = {{0, 20}, {33, 195}, {50, 632}, {100, 20000}};
  for (const auto& c : cases) EXPECT_EQ(UnitEditor_LogValue(c.position, 100, 20, 20000), c.value);
  EXPECT_EQ(UnitEditor_LogPosition(1000, 100, 20, 20000), 57);
  EXPECT_EQ(UnitEditor_LogPosition(10, 100, 20, 20000), 0);
  EXPECT_EQ(UnitEditor_LogPosition(30000, 100, 20, 20000), 100);
}

TEST(UnitEditorModel, LabelFormats) {
  const struct {
    const char* format;
    double number;
    const char* want;
  } cases[] = {{"%d", 12.9, "12"},          {"%d", -3.7, "-3"},      {"%0.3f", 0.5, "0.500"},
               {"%3.1f", 1.5, "1.5"},       {"%3.0f", 31.25, " 31"}, {"%3.0f", 62.5, " 62"},
               {"%d %%", 50, "50 %"},       {"%2.2f sec", 1.1, "1.10 sec"},
               {"%0.1f %%", 50, "50.0 %"},  {"%dK", 16, "16K"},      {"---", 0, "---"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    char out[32];
    ASSERT_GE(UnitEditor_FormatNumber(out, sizeof out, c.format, c.number), 0);
    EXPECT_STREQ(out, c.want);
  }
  char tiny[3];
  EXPECT_EQ(UnitEditor_FormatNumber(tiny, sizeof tiny, "%d", 1234), -1);
}

TEST(UnitEditorModel, ReverbPresetsRowsAndRate) {
  auto plate = Open("reverb", "1024=8;");
  EXPECT_EQ(plate->PositionOf(0), 5);
  EXPECT_EQ(plate->Param(0).rows[5], std::string("8  - Plate"));
  // Every number that is no room (the empty slots 5-7 too) is the user's.
  for (const char* text : {"1024=6;", "1024=5;", "1024=7;", "1024=32;", "1024=-1;", "1024=40;"}) {
    SCOPED_TRACE(text);
    auto m = Open("reverb", text);
    EXPECT_EQ(m->Value(0), 32);
    EXPECT_EQ(m->PositionOf(0), 29);
    EXPECT_EQ(m->Param(0).rows[29], std::string("User defined"));
  }
  // The user's room: no preset applied, every change sends all twelve pairs.
  auto user = Open("reverb", "1024=32;");
  EXPECT_EQ(user->String(), "1024=32;0=0.;1=1.;1027=0.;1028=0.;1029=0.;1033=0;1034=0;1031=0;1032=0;1030=0;");

  // Generic at 22050 Hz: the low-pass doubles and stops at 1.0.
  auto generic = Open("reverb", "1024=9;");
  const int32_t lp = generic->IndexOf(1031);
  EXPECT_EQ(generic->Value(lp), 15938355);  // 0.95 at 44.1 kHz
  bool send = false;
  EXPECT_EQ(generic->SetOption(1, 22050, &send), 0);
  EXPECT_TRUE(send);
  EXPECT_EQ(generic->Value(lp), UNIT_ONE);
  EXPECT_EQ(generic->SetOption(1, 79, &send), -999);
  EXPECT_FALSE(send);
  EXPECT_EQ(generic->Value(lp), UNIT_ONE);
  EXPECT_EQ(generic->SetOption(2, 44100, &send), -996);

  // A room slider makes the room the user's; dry and wet keep the preset.
  auto m = Open("reverb");
  m->Move(m->IndexOf(1), 50);
  EXPECT_EQ(m->Value(0), 0);
  EXPECT_EQ(m->String(), "1024=0;0=0.;1=.5;");
  m->Move(m->IndexOf(1028), 20);
  EXPECT_EQ(m->Value(0), 32);
  EXPECT_EQ(m->PositionOf(0), 29);
  // Choosing "User defined" sends nothing; a room row applies and sends.
  auto c = Open("reverb");
  EXPECT_FALSE(c->Choose(0, 29));
  EXPECT_TRUE(c->Choose(0, 6));
  EXPECT_EQ(c->Value(0), 9);
  EXPECT_EQ(c->Value(c->IndexOf(1033)), 6);
}

TEST(UnitEditorModel, EqualiserBandLabelsAndLock) {
  auto m = Open("equaliser");
  auto& eq = static_cast<UnitEqualiserModel&>(*m);
  auto labels = [&] {
    std::string all;
    for (int32_t n = 0; n < 10; ++n) {
      char t[16];
      eq.FrequencyLabel(n, t, sizeof t);
      all += (n ? " " : "") + std::string(t);
    }
    return all;
  };
  EXPECT_EQ(labels(), " 31  62 125 250 500 1K 2K 4K 8K ---");
  bool send = true;
  EXPECT_EQ(eq.SetOption(1, 44100, &send), 0);
  EXPECT_FALSE(send);
  EXPECT_EQ(labels(), " 31  62 125 250 500 1K 2K 4K 8K 16K");
  EXPECT_EQ(eq.SetOption(1, 50, &send), -999);
  EXPECT_EQ(eq.Rate(), 44100);
  // Five bands: the odd ones show "---", and come back from the base.
  eq.Toggle(eq.StepIndex(), 1, true);
  EXPECT_EQ(m->ValueOfId(1028), 2);
  EXPECT_EQ(labels(), " 31 --- 125 --- 500 --- 2K --- 8K ---");
  eq.Toggle(eq.StepIndex(), 1, false);
  EXPECT_EQ(labels(), " 31  62 125 250 500 1K 2K 4K 8K 16K");

  // Lock: pulling band 0 to the top moves every band by the same distance,
  // each stopping at +14 dB.
  const int32_t band0 = m->IndexOf(1050);
  const int32_t band5 = m->IndexOf(1055);
  m->Move(band5, 28 + 10);  // +5 dB
  m->Toggle(m->IndexOf(-2), 1, false);
  m->Move(band0, 56);
  EXPECT_EQ(m->Value(band0), 14 * UNIT_ONE);
  EXPECT_EQ(m->Value(m->IndexOf(1051)), 14 * UNIT_ONE);
  EXPECT_EQ(m->Value(band5), 14 * UNIT_ONE);
  m->Move(band0, 0);
  EXPECT_EQ(m->Value(band0), -14 * UNIT_ONE);
  EXPECT_EQ(m->Value(band5), -9 * UNIT_ONE);  // keeps its 5 dB from band 0
  // Unlocked, one band moves alone.
  m->Toggle(m->IndexOf(-2), 0, false);
  m->Move(band0, 28);
  EXPECT_EQ(m->Value(band5), -9 * UNIT_ONE);
  // The base frequency in the string is kHz; reading it back places the slider.
  auto b = Open("equaliser", "1026=.0625;");
  EXPECT_EQ(b->PositionOf(2), 170);  // 62.5 Hz
}

TEST(UnitEditorModel, FilterRateCutsAndSections) {
  auto m = Open("filter", "1025=5000;");
  const int32_t cutoff = m->IndexOf(1025);
  bool send = false;
  EXPECT_EQ(m->SetOption(1, 8000, &send), 0);
  EXPECT_TRUE(send);
  EXPECT_EQ(m->Value(cutoff), 4000);
  EXPECT_EQ(m->PositionOf(cutoff), 100);
  EXPECT_EQ(m->Range(m->IndexOf(1028)), 80);
  EXPECT_EQ(m->Value(m->IndexOf(1028)), 4000);  // the sweep range too
  EXPECT_EQ(m->SetOption(1, 44100, &send), 0);
  EXPECT_FALSE(send);
  EXPECT_EQ(m->SetOption(1, 79, &send), -999);
  EXPECT_EQ(m->SetOption(3, 8000, &send), -996);

  auto s = Open("filter");
  const int32_t sections = s->IndexOf(1052);
  const struct {
    int32_t position, value, shown;
  } cases[] = {{0, 1, 0}, {49, 1, 0}, {50, 2, 100}, {149, 2, 100}, {150, 3, 200}, {200, 3, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    s->Move(sections, c.position);
    EXPECT_EQ(s->Value(sections), c.value);
    EXPECT_EQ(s->PositionOf(sections), c.shown);
  }
  // Types outside 1..4 and sweep modes outside 0..3 keep the value.
  auto t = Open("filter", "1024=3;1024=7;1030=2;1030=9;");
  EXPECT_EQ(t->ValueOfId(1024), 3);
  EXPECT_EQ(t->ValueOfId(1030), 2);
}

TEST(UnitEditorModel, AmplifierPanAndScale) {
  auto m = Open("amplifier");
  const struct {
    int32_t position;
    int32_t pan;
    const char* label;
  } cases[] = {{64, 0, "64 *"}, {0, -UNIT_ONE, "0"}, {127, UNIT_ONE, "127"}, {1, -16513008, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    m->Move(1, c.position);
    EXPECT_EQ(m->Value(1), c.pan);
    EXPECT_EQ(Label(*m, 1), c.label);
    EXPECT_EQ(m->PositionOf(1), c.position);
  }
  EXPECT_EQ(Label(*m, 0), "1.00*");
  m->Move(0, 41);
  EXPECT_EQ(Label(*m, 0), "1.02");
  EXPECT_EQ(m->PositionOf(0), 41);
  auto near = Open("amplifier", "1024=.999;");
  EXPECT_EQ(near->Value(0), UNIT_ONE);
  EXPECT_EQ(Label(*near, 0), "1.00*");
}

TEST(UnitEditorModel, SparseStringsAndRoundedPositions) {
  // Drum synth: fq 0 is 0.002 and reopens at 0; 1296 is always written.
  auto d = Open("tg/dsynth");
  const int32_t fq = d->IndexOf(1287);
  d->Move(fq, 0);
  EXPECT_EQ(d->Value(fq), 33554);
  EXPECT_EQ(Label(*d, fq), "0.002");
  EXPECT_EQ(d->String(), "1287=.002;1296=200000");
  EXPECT_EQ(Open("tg/dsynth", d->String().c_str())->PositionOf(fq), 0);
  d->Move(d->IndexOf(1282), 5);
  EXPECT_EQ(d->String(), "1282=.005;1287=.002;1296=200000");
  d->Move(d->IndexOf(1286), 14989);
  EXPECT_EQ(d->ValueOfId(1286), 14999);
  d->Move(d->IndexOf(1296), 0);
  EXPECT_EQ(d->ValueOfId(1296), 30000);
  EXPECT_EQ(Label(*d, d->IndexOf(1296)), "30.0");
  d->Move(d->IndexOf(1304), 29);
  EXPECT_EQ(Label(*d, d->IndexOf(1304)), "3.9");

  // Particle: harmonics 250 then elements at 4; a slider back on its default
  // leaves the string again.
  auto p = Open("tg/particle");
  p->Move(p->IndexOf(1281), 250);
  p->Move(p->IndexOf(1291), 4);
  EXPECT_EQ(p->String(), "1281=.25;1291=5");
  p->Move(p->IndexOf(1281), 500);
  EXPECT_EQ(p->String(), "1291=5");
  EXPECT_EQ(Label(*p, p->IndexOf(1284)), "50 ms");  // 838860: 0.05 s as the unit plays it
  p->Move(p->IndexOf(1280), 440);
  EXPECT_EQ(p->String(), "1280=440;1291=5");

  // Compressor: the default attack sits at 0; ratio and thresholds span
  // their ranges.
  auto c = Open("compressor");
  EXPECT_EQ(c->PositionOf(1), 0);
  EXPECT_EQ(c->PositionOf(c->IndexOf(1028)), 500);
  c->Move(1, 1999);
  EXPECT_EQ(Label(*c, 1), "2.000 sec");
  c->Move(c->IndexOf(1027), 0);
  EXPECT_EQ(Label(*c, c->IndexOf(1027)), "0.2");
  c->Move(c->IndexOf(1027), 98);
  EXPECT_EQ(Label(*c, c->IndexOf(1027)), "10.0");

  // Chorus: slider 126 sends 126; a slider makes the setting the user's.
  auto ch = Open("chorus");
  ch->Move(ch->IndexOf(1026), 126);
  EXPECT_EQ(ch->String(), "1024=32;1025=3;1026=126;1027=0;0=0;1=16777216");
  EXPECT_EQ(ch->PositionOf(0), 6);
  auto three = Open("chorus", "1024=3;1025=100;");
  EXPECT_EQ(three->PositionOf(three->IndexOf(1025)), 9);  // preset 3's 1100 mHz
  EXPECT_EQ(three->String(), "1024=3;0=0;1=16777216");
  EXPECT_FALSE(three->Choose(0, 6));

  // Overdrive: the gain read stays in 0..100.
  EXPECT_EQ(Open("overdrive", "1024=120.0;")->Value(0), 100 * UNIT_ONE);
  EXPECT_EQ(Open("overdrive", "1024=-3.;")->Value(0), 0);
  EXPECT_EQ(Open("overdrive", "1024=250;")->Value(0), 250);

  // Fast reverb: time from position x 85 / 100, placed at the first
  // position giving it.
  auto f = Open("fastreverb");
  EXPECT_EQ(f->PositionOf(0), 236);
  f->Move(0, 100);
  EXPECT_EQ(f->Value(0), 85);
  EXPECT_EQ(f->PositionOf(0), 100);
  f->Move(0, 2353);
  EXPECT_EQ(f->Value(0), 2000);
  f->Move(f->IndexOf(1027), 60);
  EXPECT_EQ(f->String(), "1026=2000;1027=.6;0=0.;1=1.");

  // Delay: decay over 0..0.65, every pair written.
  auto dl = Open("delay");
  dl->Move(dl->IndexOf(1027), 100);
  EXPECT_EQ(dl->ValueOfId(1027), 10905190);
  dl->Move(dl->IndexOf(1), 50);
  dl->Move(dl->IndexOf(1), 100);
  EXPECT_EQ(dl->String(), "1024=4;1025=9;1026=1.;1027=.65;1028=.25;1029=.5;0=0.;1=1.");
  EXPECT_TRUE(dl->Press("reset"));
  EXPECT_EQ(dl->String(), "1024=4;1025=9;1026=1.;1027=.6;1028=.25;1029=.5;0=0.;1=1.");
  EXPECT_FALSE(dl->Press("other"));

  // Envelope: a level at 0 is -100 %; odd ids and ids outside are ignored.
  auto e = Open("c/envelope", "1052=1000;1041=5;1060=7;-1=3;");
  EXPECT_EQ(e->ValueOfId(1052), 1000);
  e->Move(e->IndexOf(1056), 0);
  EXPECT_EQ(Label(*e, e->IndexOf(1056)), "-100 %");
  EXPECT_EQ(e->String(),
            "1040=0;1042=10;1044=10;1046=50;1048=10;1050=0;1052=1000;1054=100;1056=-100;1058=0;");
  // LFO minimum at 50 is 0.
  auto l = Open("c/lfo");
  l->Move(l->IndexOf(1288), 50);
  EXPECT_EQ(Label(*l, l->IndexOf(1288)), "0.000");
  EXPECT_TRUE(l->Choose(0, 6));
  EXPECT_EQ(l->String().substr(0, 7), "1280=6;");
}
