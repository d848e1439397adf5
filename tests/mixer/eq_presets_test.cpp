/*
 * Tests the equaliser's gains from preset text to the rendered mix. Text in decibels is read into
 * 8.24 fixed-point gains, which the glue holds per layout, limits to 14 steps either way and sends
 * to an effect unit; a flag in the core then decides whether the render runs that unit. Most tests
 * build an Eq, which swaps in a unit that records its parameters, so a test can compare the glue's
 * state with what was sent. The last test renders sound through the real unit, so it registers the
 * core units first.
 */
#include "mixer/eq_presets.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fx/equaliser.h"
#include "fx/fx_factory.h"
#include "mixer/tonmesh_core_glue.h"
#include "tests/common/german_locale.h"
#include "tests/mixer/glue_rig_helper.h"

namespace {

// In 8.24 fixed point 12 dB is 12 * 16777216 = 201326592; divided by 14 and truncated, that is
// 14380470. Fourteen steps therefore give 201326580, slightly under 12 dB, which is why the tests
// expect 14 * kStep12 and not 12 * 0x1000000.
constexpr int32_t kStep12 = 14380470;  // a boost of 12 dB over 14 steps
constexpr const char* kBoosts =
    "<fxeq5 basefreqkhz=\"0.0625\" bandboosts=\"12,12,12,12,12\"> </fxeq5>"
    "<fxeq10 basefreqkhz=\"0.03125\" bandboosts=\"12,12,12,12,12,12,12,12,12,12\"> </fxeq10>";
// The exact bytes expected on disk, so spacing, line ends and the four decimals all matter. It
// also serves as a ready-made preset file in the list test.
constexpr const char* kP1 =
    "<?xml version=\"1.0\"?>\n<presets>\n  <fxeq5 name=\"P1\" "
    "bands=\"0.0000,0.0000,0.0000,0.0000,0.0000\"> </fxeq5>\n</presets>\n";

struct Dialogs : TonmeshCoreDialogs {
  // Hands out the scripted replies in order. With none left it returns false and leaves the text
  // alone, like a cancelled box; the prompt is noted either way.
  bool TextEntry(const char* prompt, std::string* text) override {
    prompts.push_back(prompt);
    if (replies.empty()) return false;
    *text = replies.front();
    replies.erase(replies.begin());
    return true;
  }
  std::vector<std::string> replies;
  std::vector<std::string> prompts;
};

// A master equaliser that only counts the blocks it is given.
class CountingUnit : public QelFxP {
 public:
  CountingUnit() { Init(nullptr); }
  // Leaves the samples as they are, so the count is the one effect of being called.
  ZvResult Process(int32_t*, void*) override {
    ++blocks;
    return 0;
  }
  int blocks = 0;
};

// An equaliser that keeps the last value of every parameter it is sent.
class SpyUnit : public QelFxP {
 public:
  // Records the value before passing it on, so a parameter counts as sent even if the base class
  // refuses it.
  ZvResult SetParam(int32_t id, intptr_t value) override {
    sent[id] = value;
    return QelFxP::SetParam(id, value);
  }
  std::map<int32_t, intptr_t> sent;
};

QelFxP* MakeSpy() { return new SpyUnit(); }

// The glue with the equaliser of a layout (a spy unit) and the steps of
// 12 dB boosts.
struct Eq {
  // The order matters: the type is registered and named before CreateEqualiser makes the unit, so
  // that the unit is a spy, and the boosts are read first so that the steps are known by then.
  explicit Eq(int32_t bands) {
    QelFxP_RegisterType("test/eqspy", MakeSpy);
    g.glue.eqUnitType = "test/eqspy";
    g.glue.ReadEqSettings(kBoosts, std::strlen(kBoosts));
    EXPECT_EQ(g.glue.CreateEqualiser(bands), ZV_OK);
    g.glue.dialogs = &dialogs;
  }
  // The cast holds because the constructor had the unit made through MakeSpy.
  SpyUnit* Spy() const { return static_cast<SpyUnit*>(g.glue.EqualiserUnit()); }
  // Returns -1 for a parameter that was not sent, which tells it apart from one sent as 0. A gain
  // of exactly -1 would look the same, so tests should not use it.
  intptr_t Sent(int32_t id) const {
    auto it = Spy()->sent.find(id);
    return it == Spy()->sent.end() ? -1 : it->second;
  }
  GlueRig g;
  Dialogs dialogs;
};

TEST(EqPresets, BandLabelsNameTheCentreFrequencies) {
  struct Case {
    int32_t baseKhz;  // 8.24
    bool five;
    std::vector<std::string> labels;
  };
  // 0.05 kHz in 8.24. The division truncates to 838860, a little under 50 Hz, yet the labels must
  // still come out round.
  const int32_t k50Hz = 0x1000000 / 20;
  // A base of 0 falls back to the 31 Hz series. Ten bands double from one to the next, while five
  // bands go up fourfold: 31, 125, 500.
  const Case cases[] = {
      {0, true, {"31", "125", "500", "2k", "8k"}},
      {0, false, {"31", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"}},
      {k50Hz, false, {"50", "100", "200", "400", "800", "1.6k", "3.2k", "6.4k", "12.8k", "25.6k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels.front());
    for (size_t b = 0; b < c.labels.size(); ++b)
      EXPECT_EQ(TonmeshEq_BandLabel(c.baseKhz, c.five, static_cast<int32_t>(b)), c.labels[b]);
  }
}

// A German locale writes a decimal comma, which would run into the commas between the bands. The
// file must be the same bytes under both locales.
TEST(EqPresets, APresetFileIsExactUnderAnyLocale) {
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    // Without a German locale on the machine this round is skipped, and the C round still counts.
    if (locale[0] == 'd' && !TestLocale_EnsureGerman()) continue;
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "the locale is missing";
    const int32_t zeros[TONMESH_EQ_MAX_BANDS] = {};
    std::string text;
    TonmeshEq_WritePresetFile(5, "P1", zeros, &text);
    EXPECT_EQ(text, kP1);
    Eq e(5);
    ASSERT_EQ(e.g.glue.SaveEqPresetAs("P1"), ZV_OK);
    // The file name carries the prefix of the user's presets; the preset
    // keeps its name.
    EXPECT_EQ(e.g.Stored("corvastrelle/tonmesh/presets/My P1.5band"), kP1);
    EXPECT_EQ(e.g.glue.eq.name5, "P1");
    e.g.glue.SetEqBandGain(1, -kStep12 * 3);
    // A third of a decibel is not a whole number of steps. It is stored as given and written as
    // 0.3333, so gains are not rounded to steps.
    e.g.glue.SetEqBandGain(4, 0x1000000 / 3);
    // This name already starts with the prefix, so the file name does not get a second one. The
    // quotes, ampersand and angle brackets stay plain in the file name but are escaped in the XML.
    ASSERT_EQ(e.g.glue.SaveEqPresetAs("My \"x\" & <y>"), ZV_OK);
    EXPECT_EQ(e.g.Stored("corvastrelle/tonmesh/presets/My \"x\" & <y>.5band"),
              "<?xml version=\"1.0\"?>\n<presets>\n  <fxeq5 name=\"My &quot;x&quot; &amp; "
              "&lt;y&gt;\" bands=\"0.0000,-2.5714,0.0000,0.0000,0.3333\"> </fxeq5>\n"
              "</presets>\n");
  }
  // The locale belongs to the whole process, so later tests would otherwise inherit the last one
  // set here.
  std::setlocale(LC_ALL, "C");
}

TEST(EqPresets, BoostsBecomeStepsInSixtyFourBits) {
  // 200 dB is 3355443200 in 8.24, too large for 32 bits, but its step of 239674514 fits. The
  // product must therefore be formed in 64 bits and divided by 14 before it is narrowed. Zero and
  // negative boosts give a step of 0, and a step that is still too large is held at the maximum.
  struct Case {
    int32_t boost;
    int32_t step;
  } cases[] = {
      {12, 14380470},   {200, 239674514},
      {128, 153391689}, {0, 0},
      {-5, 0},          {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}};
  for (const Case& c : cases) EXPECT_EQ(TonmeshEq_StepOfBoost(c.boost), c.step) << c.boost;

  GlueRig g;
  const std::string fixed =
      "<fxeq5 basefreqkhz=\"0.0625\" bandboosts=\"12,200\"> </fxeq5>"
      "<fxeq10 basefreqkhz=\"1e40\" bandboosts=\"1,2,3,4,5,6,7,8,9,10,11,12\"> </fxeq10>";
  g.glue.ReadEqSettings(fixed.data(), fixed.size());
  EXPECT_EQ(g.glue.eq.steps5[0], 14380470);
  EXPECT_EQ(g.glue.eq.steps5[1], 239674514);
  EXPECT_EQ(g.glue.eq.steps5[2], 0) << "bands without a boost keep their step";
  EXPECT_EQ(g.glue.eq.steps10[9], TonmeshEq_StepOfBoost(10)) << "extra values are ignored";
  EXPECT_EQ(g.glue.eq.baseFrequency5, 0x100000) << "0.0625 kHz";
  EXPECT_EQ(g.glue.eq.baseFrequency10, std::numeric_limits<int32_t>::max())
      << "held within 32 bits";
  // At 200 dB a band's range passes 32 bits: its gains saturate.
  EXPECT_EQ(TonmeshEq_Clamp(int64_t{239674514} * 14, 239674514),
            std::numeric_limits<int32_t>::max());
}

TEST(EqPresets, APresetWithFewerValuesChangesOnlyTheLeadingBands) {
  Eq e(10);
  int32_t gains[TONMESH_EQ_MAX_BANDS];
  for (int32_t b = 0; b < TONMESH_EQ_MAX_BANDS; ++b) gains[b] = 1000 + b;
  // Seven values for ten bands: 1.5 becomes 1.5 * 16777216 = 25165824, text that is no number and
  // nan become 0, and huge values stop at the 32-bit limits. Bands 7 to 9 keep 1007 to 1009.
  // Reading does not apply the 14-step range.
  const std::string text =
      "<fxeq10 bands=\"1.5,-2,abc,1e30,-1e30,nan, +0.25\" name=\"A &amp; B\"> </fxeq10>";
  ASSERT_EQ(e.g.glue.ReadEqPreset(text.data(), text.size(), 10, gains), ZV_OK);
  const int32_t want[TONMESH_EQ_MAX_BANDS] = {25165824,
                                              -33554432,
                                              0,
                                              std::numeric_limits<int32_t>::max(),
                                              std::numeric_limits<int32_t>::min(),
                                              0,
                                              4194304,
                                              1007,
                                              1008,
                                              1009};
  for (int32_t b = 0; b < TONMESH_EQ_MAX_BANDS; ++b) EXPECT_EQ(gains[b], want[b]) << b;
  EXPECT_EQ(e.g.glue.eq.name10, "A & B");
  // No bands attribute and no name: nothing changes.
  const std::string bare = "<fxeq10> </fxeq10>";
  ASSERT_EQ(e.g.glue.ReadEqPreset(bare.data(), bare.size(), 10, gains), ZV_OK);
  EXPECT_EQ(gains[0], 25165824);
  EXPECT_EQ(e.g.glue.eq.name10, "A & B");
  // The element must match the layout asked for: a ten-band preset read as five bands is an error.
  EXPECT_EQ(e.g.glue.ReadEqPreset(bare.data(), bare.size(), 5, gains), ZV_ERR_ARG);
}

TEST(EqPresets, ZeroGainsClearTheFlagAndTheRenderSkipsTheUnit) {
  Eq e(10);
  GlueRig& g = e.g;
  g.rig.AddFile("tone.wav", ShortWav(3000));
  ASSERT_EQ(g.rig.Put(0, 0, "tone.wav"), ZV_OK);
  // The probe takes the core's place for the unit, while the glue still sends gains to its own
  // spy. That way the test sees both the parameters and whether the render calls the unit.
  CountingUnit probe;
  {
    // The pointer is swapped under the core's lock because the render uses it too.
    ZvMutexLock lock(g.core.appLock);
    g.core.masterEq = &probe;
  }
  ASSERT_EQ(g.rig.Play(), 0);
  g.rig.Pump(10);
  // A unit is in place, but with every gain at zero the flag is clear and ten blocks pass it by.
  EXPECT_EQ(probe.blocks, 0);
  EXPECT_EQ(g.core.masterEqInUse, 0);
  g.glue.SetEqBandGain(3, 5 * kStep12);
  EXPECT_EQ(g.core.masterEqInUse, 1);
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BAND_GAIN + 3), 5 * kStep12);
  g.rig.Pump(4);
  EXPECT_EQ(probe.blocks, 4);
  g.glue.SetEqBandGain(3, 0);
  EXPECT_EQ(g.core.masterEqInUse, 0);
  g.rig.Pump(4);
  EXPECT_EQ(probe.blocks, 4);
  {
    ZvMutexLock lock(g.core.appLock);
    // The glue's own unit goes back before the teardown, as the probe is a local that dies with
    // this test. DestroyEqualiser is then expected to leave the core with no unit.
    g.core.masterEq = g.glue.EqualiserUnit();
  }
  g.core.DestroyServer();
  g.glue.DestroyEqualiser();
  EXPECT_EQ(g.core.masterEq, nullptr);
}

// The unit has ten bands, so band b of the five-band layout drives unit band 2 * b: band 2 goes to
// 4 and band 4 goes to 8.
TEST(EqPresets, TheFiveBandLayoutSendsEveryOtherBand) {
  Eq e(5);
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BAND_STEP), 2);
  e.g.glue.SetEqBandGain(2, kStep12);
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BAND_GAIN + 4), kStep12);
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BAND_GAIN + 2), -1) << "never sent";
  // Sends the whole state again, including the base frequency and bands that were not touched,
  // such as the last one at 0.
  e.g.glue.ApplyEqSettings();
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BASE_FREQUENCY), 0x100000) << "0.0625 kHz";
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BAND_GAIN + 8), 0);
  e.g.glue.SetEqBandGain(5, kStep12);  // no sixth band
  EXPECT_EQ(e.g.glue.eq.gains5[5], 0);
}

TEST(EqPresets, KeysAndThePenStopAtFourteenSteps) {
  Eq e(10);
  QelAppTonmeshCoreGlue& glue = e.g.glue;
  TonmeshEqPanel& panel = glue.eq.panel;
  // Two band sliders side by side, the right key of the first moving to the
  // second; then OK and Cancel.
  TonmeshEqArea band0{0, 0, 0, 10, 100, {-1, 1, -1, -1}};
  TonmeshEqArea band1{1, 10, 0, 20, 100, {0, -1, -1, -1}};
  TonmeshEqArea ok{TONMESH_EQ_ACTION_CLOSE, 20, 0, 30, 50, {-1, -1, -1, -1}};
  TonmeshEqArea cancel{TONMESH_EQ_ACTION_CANCEL, 20, 50, 30, 100, {-1, -1, -1, -1}};
  panel.areas = {band0, band1, ok, cancel};
  panel.sliderTop = 0;
  panel.sliderHeight = 100;
  glue.eq.focus = 0;
  // With no link to follow, the key changes the focused band instead. EqKeyUp adds its argument in
  // steps and EqKeyDown subtracts it, so -1 here lowers the gain, and the last six of the twenty
  // presses are held at -14.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(glue.EqKeyUp(-1), 1);  // link 1 none: the band
  EXPECT_EQ(glue.eq.gains10[0], -14 * kStep12);
  // From -14 it takes 28 presses to reach +14; the other twelve change nothing.
  for (int i = 0; i < 40; ++i) glue.EqKeyDown(-1);
  EXPECT_EQ(glue.eq.gains10[0], 14 * kStep12);
  glue.EqKeyDown(3);
  EXPECT_EQ(glue.eq.gains10[0], 14 * kStep12 - 3 * kStep12 + 0) << "down three steps";
  // This time a link exists, so the focus moves and the first band keeps its 11 steps.
  EXPECT_EQ(glue.EqKeyUp(1), 1);  // link 2: to the second band
  EXPECT_EQ(glue.eq.focus, 1);
  EXPECT_EQ(glue.eq.gains10[0], 11 * kStep12);

  // The slider runs from y 10 (+14 steps) to y 90 (-14 steps).
  panel.sliderTop = 10;
  panel.sliderHeight = 80;
  // The 28 steps are spread over 80 pixels and the distance from the top is cut to whole steps. At
  // y 49 that is 39 * 28 / 80 = 13.65, cut to 13, which gives 14 - 13 = 1; rounding would give 0.
  // Points above or below the slider but inside the area hold at the ends. Bottom edges are
  // exclusive, so y 100 hits nothing and the gain stays.
  struct Pen {
    int32_t x, y;
    int32_t result;
    int32_t gain1;
  } pens[] = {{15, 0, 1, 14 * kStep12},   {15, 50, 1, 0},
              {15, 99, 1, -14 * kStep12}, {15, 100, 0, -14 * kStep12},  // outside every area
              {15, 31, 1, 7 * kStep12},   {15, 49, 1, 1 * kStep12}};
  for (const Pen& p : pens) {
    SCOPED_TRACE(p.y);
    EXPECT_EQ(glue.EqPenDown(p.x, p.y), p.result);
    EXPECT_EQ(glue.eq.gains10[1], p.gain1);
  }
  // A slider of no height ignores the pen.
  panel.sliderHeight = 0;
  // The pen still moves the focus to the band; just the gain is left alone, since a height of 0
  // gives no scale to divide by.
  EXPECT_EQ(glue.EqPenDown(5, 10), 1);
  EXPECT_EQ(glue.eq.focus, 0);
  EXPECT_EQ(glue.eq.gains10[0], 11 * kStep12);

  // Cancel goes back to the saved state; OK closes the panel.
  panel.sliderHeight = 80;
  // The saved state has band 0 at 11 steps. The pen then raises it to 14, and Cancel must bring
  // back 11 while the panel stays open.
  glue.SaveEqState();
  glue.EqPenDown(5, 0);
  EXPECT_EQ(glue.eq.gains10[0], 14 * kStep12);
  EXPECT_EQ(glue.EqPenDown(25, 75), 1);
  EXPECT_EQ(glue.eq.gains10[0], 11 * kStep12);
  // A pen press also moves the focus, so EqCommand repeats the action of the area pressed last.
  EXPECT_EQ(glue.EqCommand(), 1) << "the focus is on Cancel";
  EXPECT_EQ(glue.EqPenDown(25, 10), TONMESH_EQ_CLOSE_PANEL);
  EXPECT_EQ(glue.EqCommand(), TONMESH_EQ_CLOSE_PANEL);
  glue.eq.focus = 0;
  EXPECT_EQ(glue.EqCommand(), 0) << "a band is no command";
}

TEST(EqPresets, ARenameNeverReplacesAnotherPreset) {
  Eq e(5);
  QelAppTonmeshCoreGlue& glue = e.g.glue;
  glue.SetEqBandGain(0, kStep12);
  ASSERT_EQ(glue.SaveEqPresetAs("A"), ZV_OK);
  glue.SetEqBandGain(0, -kStep12);
  ASSERT_EQ(glue.SaveEqPresetAs("B"), ZV_OK);
  const std::string folder = "corvastrelle/tonmesh/presets/";
  const std::string a = e.g.Stored(folder + "My A.5band");
  const std::string b = e.g.Stored(folder + "My B.5band");
  // My B.5band exists already, so the rename is refused and both files keep their bytes.
  EXPECT_EQ(glue.RenameEqPreset((folder + "My A.5band").c_str(), "B"), ZV_ERR_ARG);
  EXPECT_EQ(e.g.Stored(folder + "My A.5band"), a);
  EXPECT_EQ(e.g.Stored(folder + "My B.5band"), b);
  // A preset's name becomes part of a file name, so empty or blank names, path separators, dots
  // alone and control characters are refused before anything is written.
  for (const char* bad : {"", " ", "x/y", "x\\y", "..", "tab\there"})
    EXPECT_EQ(glue.SaveEqPresetAs(bad), ZV_ERR_ARG) << bad;
  EXPECT_EQ(glue.RenameEqPreset((folder + "My A.5band").c_str(), "../up"), ZV_ERR_ARG);
  EXPECT_EQ(e.g.Listing("corvastrelle/tonmesh/presets"),
            (std::vector<std::string>{"My A.5band", "My B.5band"}));

  ASSERT_EQ(glue.RenameEqPreset((folder + "My A.5band").c_str(), "C"), ZV_OK);
  EXPECT_EQ(e.g.Listing("corvastrelle/tonmesh/presets"),
            (std::vector<std::string>{"My B.5band", "My C.5band"}));
  // A rename also rewrites the name inside the file. The gain of one step, 14380470 / 16777216, is
  // written as 0.8571.
  EXPECT_NE(e.g.Stored(folder + "My C.5band").find("name=\"C\" bands=\"0.8571,"),
            std::string::npos);
}

TEST(EqPresets, TheListOffersCommandsThenPresetsAndLoadsTheChosenOne) {
  Eq e(5);
  QelAppTonmeshCoreGlue& glue = e.g.glue;
  const std::string folder = "corvastrelle/tonmesh/presets/";
  e.g.root.Write(folder + "Flat.5band", kP1);
  e.g.root.Write(folder + "Bass.5band",
                 "<presets><fxeq5 name=\"Bass\" bands=\"6,3.4286\"> </fxeq5></presets>");
  e.g.root.Write(folder + "Ten.10band", "<fxeq10 bands=\"1\"> </fxeq10>");
  e.g.root.Write(folder + "Empty.5band", "");
  glue.options.fxeqShowAdv = 1;
  // Rows are the files of the current layout in name order, so Ten.10band is left out. Empty.5band
  // is listed, since its content is looked at on loading.
  EXPECT_EQ(glue.FillEqPresetList(),
            (std::vector<std::string>{"<Preset commands...", folder + "Bass.5band",
                                      folder + "Empty.5band", folder + "Flat.5band"}));
  EXPECT_EQ(glue.LoadEqPreset(0), 2);  // the edit commands
  // Opening the commands puts four rows in front of the three presets, so Bass moves from row 1 to
  // row 4.
  EXPECT_EQ(glue.eq.rows.size(), 7u);
  EXPECT_EQ(glue.eq.rows[1], "<Save the equaliser as a preset...");

  EXPECT_EQ(glue.LoadEqPreset(4), 2);  // Bass
  EXPECT_EQ(glue.eq.name5, "Bass");
  EXPECT_EQ(glue.eq.gains5[0], 6 * 0x1000000);
  // 3.4286 * 16777216, truncated. It is close to four steps (57521880) but is kept as read.
  EXPECT_EQ(glue.eq.gains5[1], 57522362);
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BAND_GAIN + 2), 57522362);
  EXPECT_EQ(e.g.core.masterEqInUse, 1);
  EXPECT_EQ(glue.LoadEqPreset(5), 0) << "an empty preset changes nothing";
  EXPECT_EQ(glue.eq.name5, "Bass");

  // Save through the list, then rename and delete: only the user's own.
  e.dialogs.replies = {"Mine"};
  EXPECT_EQ(glue.LoadEqPreset(1), 2);
  EXPECT_TRUE(e.g.root.Exists(folder + "My Mine.5band"));
  EXPECT_EQ(glue.LoadEqPreset(2), 2);  // rename
  EXPECT_EQ(glue.eq.listMode, 2);
  // The rename and delete lists hold just the user's presets, shown without folder or extension,
  // so row numbers start again at 0.
  EXPECT_EQ(glue.eq.rows, std::vector<std::string>{"My Mine"});
  e.dialogs.replies = {"Yours"};
  EXPECT_EQ(glue.LoadEqPreset(0), 2);
  EXPECT_EQ(glue.eq.listMode, 0);
  EXPECT_TRUE(e.g.root.Exists(folder + "My Yours.5band"));
  EXPECT_EQ(glue.eq.name5, "Yours");
  // After the rename the command rows are back, so row 3 is delete again. Deleting asks for no
  // text, which is why two prompts are expected below.
  EXPECT_EQ(glue.LoadEqPreset(3), 2);  // delete
  EXPECT_EQ(glue.eq.rows, std::vector<std::string>{"My Yours"});
  EXPECT_EQ(glue.LoadEqPreset(0), 2);
  EXPECT_FALSE(e.g.root.Exists(folder + "My Yours.5band"));
  EXPECT_EQ(e.dialogs.prompts,
            (std::vector<std::string>{"Name of the preset:", "New name of the preset:"}));
}

TEST(EqPresets, OptionsKeepBothLayoutsPresets) {
  Eq e(10);
  QelAppTonmeshCoreGlue& glue = e.g.glue;
  e.g.root.Write(TONMESH_OPTIONS_PATH,
                 "<options><fxeq5 name=\"Five\" bands=\"1,2,3,4,5\"> </fxeq5>"
                 "<fxeq10 name=\"Ten\" bands=\"0,0,-30\"> </fxeq10></options>");
  ASSERT_EQ(glue.ReadOptions(), ZV_OK);
  // Reading the options fills both layouts, but the unit runs ten bands, so it is the ten-band
  // gains that are sent, with a band step of 1.
  glue.ApplyEqPresets();
  EXPECT_TRUE(glue.keptOptionsText.empty());
  EXPECT_EQ(glue.eq.name5, "Five");
  EXPECT_EQ(glue.eq.gains5[4], 5 * 0x1000000);
  EXPECT_EQ(glue.eq.name10, "Ten");
  EXPECT_EQ(glue.eq.gains10[2], -14 * kStep12) << "held to its range";
  EXPECT_EQ(e.g.core.masterEqInUse, 1);
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BAND_GAIN + 2), -14 * kStep12);
  EXPECT_EQ(e.Sent(QEL_FX_EQ_BAND_STEP), 1);
}

// The mix of a 1 kHz tone through the real equaliser, its band 5 raised
// 14 steps, with the bypass as given; the left samples of 8192 frames.
std::vector<int16_t> RenderThroughTheEqualiser(int32_t raised, int32_t bypass) {
  GlueRig g;
  g.glue.ReadEqSettings(kBoosts, std::strlen(kBoosts));
  EXPECT_EQ(g.glue.CreateEqualiser(10), ZV_OK);
  g.rig.AddFile("tone.wav", TestWav(44100, 2, 44100, [](int32_t frame, int32_t) {
    return static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * frame / 44100.0)));
  }));
  EXPECT_EQ(g.rig.Put(0, 0, "tone.wav"), ZV_OK);
  if (raised) g.glue.SetEqBandGain(5, 14 * kStep12);
  g.glue.SetEqBypass(bypass);
  EXPECT_EQ(g.core.masterEqInUse, raised && !bypass ? 1 : 0);
  EXPECT_EQ(g.rig.Play(), 0);
  g.rig.RenderTo(8192);
  std::vector<int16_t> left;
  for (int64_t f = 0; f < 8192; ++f) left.push_back(g.rig.Left(f));
  g.core.DestroyServer();
  g.glue.DestroyEqualiser();
  return left;
}

TEST(EqPresets, TheBypassSendsTheMixOutUnequalisedAndIsKeptWithTheGains) {
  QelFxRegisterCoreUnits();
  const std::vector<int16_t> plain = RenderThroughTheEqualiser(0, 0);
  double energy = 0;
  for (int16_t v : plain) energy += double(v) * v;
  // Guards the comparisons below: two silent renders would be equal and prove nothing about the
  // bypass.
  ASSERT_GT(energy, 0) << "the tone plays";
  EXPECT_NE(RenderThroughTheEqualiser(1, 0), plain) << "the raised band is heard";
  EXPECT_EQ(RenderThroughTheEqualiser(1, 1), plain) << "bypassed, sample for sample";

  // Kept in the options with the gains, and applied when they are read.
  Eq e(10);
  QelAppTonmeshCoreGlue& glue = e.g.glue;
  glue.SetEqBandGain(2, 3 * kStep12);
  ASSERT_EQ(e.g.core.masterEqInUse, 1);
  glue.SetEqBypass(1);
  EXPECT_EQ(e.g.core.masterEqInUse, 0);
  EXPECT_EQ(glue.eq.gains10[2], 3 * kStep12) << "the gains stay";
  std::string text;
  glue.OptionsText(&text);
  EXPECT_NE(text.find("  <fxeqbypass value=\"1\"> </fxeqbypass>\n"), std::string::npos) << text;
  Eq again(10);
  again.g.root.Write(TONMESH_OPTIONS_PATH, text);
  ASSERT_EQ(again.g.glue.ReadOptions(), ZV_OK);
  again.g.glue.ApplyEqPresets();
  EXPECT_EQ(again.g.glue.eq.bypass, 1);
  // Written with four decimals of a decibel.
  EXPECT_NEAR(again.g.glue.eq.gains10[2], 3 * kStep12, 0x1000000 / 10000 + 1);
  EXPECT_EQ(again.g.core.masterEqInUse, 0);
  // Switched on again: the gains are heard, and the file says so.
  again.g.glue.SetEqBypass(0);
  EXPECT_EQ(again.g.core.masterEqInUse, 1);
  again.g.glue.OptionsText(&text);
  EXPECT_NE(text.find("<fxeqbypass value=\"0\">"), std::string::npos);
  // An options file without the element leaves the equaliser on.
  int32_t bypass = 7;
  // A missing element returns false and leaves the caller's value alone, so the 7 survives. The 19
  // is the length of the text.
  EXPECT_FALSE(TonmeshEq_ReadBypassElement("<options></options>", 19, &bypass));
  EXPECT_EQ(bypass, 7);
}

}  // namespace
