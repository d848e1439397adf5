/*
 * Checks how parameter text becomes numbers and back, and then how a base unit takes its defaults
 * and mixes its wet and dry signals. Fractions are 8.24 fixed point, and a decimal point in the
 * text is what sets them apart from whole numbers. The parsing tests run each case as a terminated
 * string and as an exact-size copy without a terminator. The unit tests register the test units
 * before they create test/fx, whose effect adds a constant to its input.
 */
#include "fx/qel_fx.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fx/fx_factory.h"
#include "tests/common/german_locale.h"
#include "tests/fx/fx_test_units.h"

namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// The setter handed to the string parser. The value points into the middle of the full text, where
// the next pair may follow, so the length has to go along with it.
void Record(void* target, int32_t id, const char* value, int32_t length) {
  static_cast<Pairs*>(target)->push_back({id, QelFxParams_ParseValue(value, length, 0)});
}

// Parses the text from an exact-size heap copy without a terminator, so a
// read past the end is caught by the address sanitizer.
Pairs ParseExact(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  Pairs out;
  QelFxP_ParseParamString(&out, copy.get(), static_cast<int32_t>(text.size()), Record);
  return out;
}

// Gives a single value the same unterminated copy, so that nothing but the length stops the parse.
int32_t ParseValueExact(const std::string& text, int mode) {
  std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  return QelFxParams_ParseValue(copy.get(), static_cast<int32_t>(text.size()), mode);
}

}  // namespace

// In mode 0 a decimal point makes the value 8.24 and its absence leaves a plain integer, while
// mode 1 always scales: "3" is 3 in mode 0 and 0x3000000 in mode 1. Text after the number is
// ignored, and fractions of a step are cut off, so 1e-1 gives 1677721 from 1677721.6. 128.0 would
// be 2^31, one more than fits, and saturates.
TEST(QelFxParams, ParseValueReadsWholeNumbersAndDecimals) {
  struct Case {
    const char* text;
    int mode;
    int32_t expect;
  } cases[] = {
      {"1024", 0, 1024},
      {"0.5", 0, 0x800000},
      {"1.", 0, 0x1000000},
      {"1.0", 0, 0x1000000},
      {"-0.25", 0, -4194304},
      {"1.5x", 0, 25165824},
      {".5", 0, 0x800000},
      {"0.", 0, 0},
      {"2.", 0, 0x2000000},
      {"-3", 0, -3},
      {"+7", 0, 7},
      {"-", 0, 0},
      {"", 0, 0},
      {"1;1026=0.5", 0, 1},        // the '.' of the next pair is not this value's
      {"0.25;1026=1", 0, 0x400000},
      {"3", 1, 0x3000000},
      {"1", 1, 0x1000000},
      {".25", 1, 0x400000},
      {"-1.5", 1, -0x1800000},
      {"1e-1", 1, 1677721},
      // Beyond the 8.24 range: saturated, never undefined.
      {"128.0", 0, INT32_MAX},
      {"1000.5", 0, INT32_MAX},
      {"-129.5", 0, INT32_MIN},
      {"1e300", 1, INT32_MAX},
      {"1e999", 1, INT32_MAX},
      {"1e-999", 1, 0},
      {"99999999999", 0, INT32_MAX},
      {"-99999999999", 0, INT32_MIN},
      {"nan", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(QelFxParams_ParseValue(c.text, c.mode), c.expect);
    EXPECT_EQ(ParseValueExact(c.text, c.mode), c.expect);
  }
  EXPECT_EQ(QelFxParams_ParseValue(nullptr, 0), 0);
}

TEST(QelFxParams, ParseValueStopsAtItsLength) {
  // Only "0" of "0.75" is inside the length: a whole number.
  EXPECT_EQ(QelFxParams_ParseValue("0.75", 1, 0), 0);
  EXPECT_EQ(QelFxParams_ParseValue("12345", 2, 0), 12);
  // With two characters the point is inside but its digits are not, so the text reads as "1." and
  // yields 1.0, not the integer 1.
  EXPECT_EQ(QelFxParams_ParseValue("1.75", 2, 0), 0x1000000);
}

// Trailing zeros go, and so does the leading 0 of a positive fraction, while negative ones keep
// it. The point stays even on whole values: "3." reads back in mode 0 as 0x3000000, whereas "3"
// would read back as the integer 3.
TEST(QelFxParams, FormatParamValueWritesShortDecimals) {
  struct Case {
    int32_t value;
    int decimals;
    const char* expect;
  } cases[] = {
      {0x800000, 3, ".5"},
      {-0x400000, 3, "-0.25"},
      {0x3000000, 3, "3."},
      {0x1000000, 0, "1."},
      {0x1000000, 6, "1."},
      {0x2000000, 3, "2."},
      {0, 5, "0."},
      {0x1800000, 2, "1.5"},
      {0x19999A, 3, ".1"},
      {0x4CCCCD, 1, ".3"},  // rounded to the decimals asked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    char buf[32];
    int32_t n = QelFxP_FormatParamValue(buf, sizeof buf, c.value, c.decimals);
    EXPECT_STREQ(buf, c.expect);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.expect)));
  }
}

// An 8.24 value is a multiple of 2^-24, which has exactly 24 decimals. Asking for 24 therefore
// writes it without rounding, and it has to read back bit for bit.
TEST(QelFxParams, FormattedValuesReadBack) {
  for (int32_t v : {0x800000, -0x400000, 0x3000000, 0x1800000, 0x100000, -0x7000000, 0x10}) {
    SCOPED_TRACE(v);
    char buf[64];
    ASSERT_GT(QelFxP_FormatParamValue(buf, sizeof buf, v, 24), 0);
    EXPECT_EQ(QelFxParams_ParseValue(buf, 0), v) << buf;
  }
}

// The keep flag leaves the point on a value whose fraction was trimmed away, so 3.0 becomes "3."
// with it and "3" without. With 0 decimals there is no point to keep, and 12.0 gives "12" either
// way.
TEST(QelFxParams, FormatDoubleTrimsAndKeepsThePointOnRequest) {
  struct Case {
    double value;
    int decimals;
    int keep;
    const char* expect;
  } cases[] = {
      {0.5, 2, 1, ".5"},     {2.25, 2, 1, "2.25"}, {3.0, 2, 1, "3."}, {-0.5, 2, 1, "-0.5"},
      {3.0, 2, 0, "3"},      {0.0, 2, 0, "0"},     {0.0, 2, 1, "0."}, {12.0, 0, 1, "12"},
      {0.126, 2, 1, ".13"},  {100.5, 3, 0, "100.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    char buf[32];
    ZvFormatDouble(buf, sizeof buf, c.value, c.decimals, c.keep);
    EXPECT_STREQ(buf, c.expect);
  }
}

// "1234.5" needs seven bytes with its terminator. A refusal leaves an empty string and no partial
// number, while ".25" fills the four bytes exactly and returns its length without the terminator.
TEST(QelFxParams, FormatDoubleRefusesASmallBuffer) {
  char buf[4];
  EXPECT_EQ(ZvFormatDouble(buf, sizeof buf, 1234.5, 2, 1), ZV_ERR_ARG);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ZvFormatDouble(buf, sizeof buf, 0.25, 2, 1), 3);
  EXPECT_STREQ(buf, ".25");
}

TEST(QelFxParams, FormatDoubleIgnoresTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string its result points to.
  std::string saved = old ? old : "C";
  bool switched = false;
  TestLocale_EnsureGerman();
  // The German and French locales write a comma for the decimal point and are tried first. C.UTF-8
  // writes a point and is only the fallback.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) {
      switched = true;
      break;
    }
  char buf[32];
  ZvFormatDouble(buf, sizeof buf, 2.25, 2, 1);
  int32_t read = QelFxParams_ParseValue("2.25", 0);
  // The old locale is back before the checks run, so a failure cannot carry the other one into
  // later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_STREQ(buf, "2.25");
  EXPECT_EQ(read, 0x2400000);
  if (!switched) GTEST_LOG_(INFO) << "no other locale installed; checked under C only";
}

// Pairs are divided by semicolons, and blanks and one leading "p=" in either case are passed over.
// A pair without an equals sign or with an id that is not a number calls no setter, but an empty
// value does, with 0.
TEST(QelFxParams, ParseParamStringCallsTheSetterPerPair) {
  struct Case {
    const char* text;
    Pairs expect;
  } cases[] = {
      {"p=1024=0.5;1026=1;", {{1024, 0x800000}, {1026, 1}}},
      {"  P=1=0.;0=1.", {{1, 0}, {0, 0x1000000}}},
      {"1026=1", {{1026, 1}}},
      {"1024=0.5; 1025=.25", {{1024, 0x800000}, {1025, 0x400000}}},
      {"1024=1.5x", {{1024, 25165824}}},
      {"1024=", {{1024, 0}}},
      {"x=5;1024=2", {{1024, 2}}},        // an id that is not a number is skipped
      {"abc=1.;=2;1025=3", {{1025, 3}}},
      {"", {}},
      {"p=", {}},
      {"1024", {}},
      {"  ", {}},
      {";;;", {}},
      {"1024=1;   ", {{1024, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseExact(c.text), c.expect);
    Pairs terminated;
    QelFxP_ParseParamString(&terminated, c.text, -1, Record);
    EXPECT_EQ(terminated, c.expect);
  }
}

TEST(QelFxParams, ParseParamStringStaysInsideEveryTruncation) {
  const std::string full = " p=1024=0.5;1025=-0.25;1026=1;1027=3.;1028=";
  // Cuts the text after each character in turn, so the parser meets its end inside the prefix, an
  // id, a sign and a fraction. The full text has five pairs, and no cut may produce more.
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    Pairs got = ParseExact(full.substr(0, n));
    EXPECT_LE(got.size(), 5u);
  }
  // The length bounds the scan even when a terminator lies further on.
  Pairs out;
  QelFxP_ParseParamString(&out, "1024=1;1025=2", 6, Record);
  EXPECT_EQ(out, (Pairs{{1024, 1}}));
}

TEST(QelFxP, InitSetsDefaultsAndKeepsTheCreationValue) {
  RegisterFxTestUnits();
  QelFxCreateRecord rec;
  rec.creationValue = 0x1234;
  auto made = QelFxP_CreateUnit("test/fx", &rec);
  ASSERT_TRUE(made.ok());
  ZvRef<QelFxP> u = ZvRef<QelFxP>::Adopt(made.ptr);
  EXPECT_EQ(u->GetParam(QEL_FX_PARAM_DRY), 0);
  EXPECT_EQ(u->GetParam(QEL_FX_PARAM_WET), 0x1000000);
  EXPECT_EQ(u->GetParam(QEL_FX_PARAM_CREATION_VALUE), 0x1234);
  // Creation hands over a single reference and Adopt does not add another.
  EXPECT_EQ(u->GetRefCount(), 1);
  EXPECT_EQ(u->SetFormat(nullptr), ZV_ERR_ARG);
}

TEST(QelFxP, ParamsStringSetsWetAndDry) {
  RegisterFxTestUnits();
  auto made = QelFxP_CreateUnit("test/fx", nullptr);
  ASSERT_TRUE(made.ok());
  ZvRef<QelFxP> u = ZvRef<QelFxP>::Adopt(made.ptr);
  u->SetParamsString(" P=1=0.;0=1.", -1);
  EXPECT_EQ(u->WetLevel(), 0);
  EXPECT_EQ(u->DryLevel(), 0x1000000);
  u->SetParamString(QEL_FX_PARAM_WET, "0.5", -1);
  EXPECT_EQ(u->WetLevel(), 0x800000);
}

// The wet level scales what goes into the effect, not what comes out. With wet 0.5 and dry 1.0 an
// input of 0.25 gives 0.125 + 0.125 + 0.25 = 0.5; scaling the output instead would give 0.4375.
// The dry part is always taken from the untouched input, and a wet level of 0 skips the effect.
TEST(QelFxP, DryWetRuleMixesEffectAndInput) {
  RegisterFxTestUnits();
  const int32_t x = 0x400000;         // 0.25
  const int32_t effect = 0x200000;    // the test effect adds 0.125
  struct Case {
    const char* params;
    int32_t expect;
  } cases[] = {
      {"0=0.;1=0.", 0},                                     // silence, effect skipped
      {"0=1.;1=0.", x},                                     // untouched, effect skipped
      {"0=.5;1=1.", x + effect + x / 2},                    // effect(input) + 0.5 input
      {"0=0.;1=1.", x + effect},                            // effect only
      {"0=1.;1=.5", x / 2 + effect + x},                    // effect(0.5 input) + input
      {"0=.5;1=0.", x / 2},                                 // dry scaled, effect skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto made = QelFxP_CreateUnit("test/fx", nullptr);
    ASSERT_TRUE(made.ok());
    ZvRef<QelFxP> u = ZvRef<QelFxP>::Adopt(made.ptr);
    ZvAudioFormat f = TestFormat(8, 2);
    u->SetFormat(&f);
    u->SetParamsString(c.params, -1);
    std::vector<int32_t> block(16, x);
    u->Process(block.data(), nullptr);
    for (int32_t s : block) EXPECT_EQ(s, c.expect);
  }
}

// The dry signal is saved before the effect overwrites the block. After the change of format only
// 4 samples may be copied; the earlier format's 128 would run past the end of this buffer.
TEST(QelFxP, DryCopyOnlyCoversTheFormatsBlock) {
  RegisterFxTestUnits();
  auto made = QelFxP_CreateUnit("test/fx", nullptr);
  ASSERT_TRUE(made.ok());
  ZvRef<QelFxP> u = ZvRef<QelFxP>::Adopt(made.ptr);
  u->SetParamsString("0=1.;1=1.", -1);
  ZvAudioFormat big = TestFormat(64, 2), small = TestFormat(4, 1);
  u->SetFormat(&big);
  u->SetFormat(&small);  // a smaller block after a larger one
  std::vector<int32_t> block(4, 0x100000);
  u->Process(block.data(), nullptr);
  for (int32_t s : block) EXPECT_EQ(s, 0x100000 + 0x200000 + 0x100000);
}
