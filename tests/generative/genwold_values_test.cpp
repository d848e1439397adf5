// Value texts: rule weights, envelopes, note names, meters, voice types and
// the small one-letter texts, each as a table of cases.
#include "generative/genwold_values.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "generative/genwold_tables.h"
#include "tests/common/german_locale.h"

namespace {

std::string Weights(const char* text, int32_t count, std::vector<int32_t>* out = nullptr) {
  // The -1 filler makes an entry that the parser leaves untouched show up in the result.
  std::vector<int32_t> w(static_cast<size_t>(count), -1);
  Genwold_ParseWeights(text, count, w.data());
  if (out) *out = w;
  std::string s;
  Genwold_FormatWeights(w.data(), count, &s);
  return s;
}

TEST(GenwoldValues, RuleWeightsParseClampAndRescale) {
  struct Case {
    const char* text;
    int32_t count;
    const char* written;
  };
  // Where rescaling applies, each weight is divided by the largest: .063 / .127 is 0.49606,
  // written as 0.4961. In "0.1 0.05" nothing is rescaled, so 0.1000 stays the largest.
  const Case cases[] = {
      // The band about 0.127 was the full scale of older texts.
      {".127 .0635", 12,
       "1.0000 0.5000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000"},
      // Above 1.0 the largest becomes 1.0, in 64 bits and without wrapping.
      {"200 100", 9, "1.0000 0.5000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000"},
      {"1e300 1", 3, "1.0000 0.0000 0.0000"},
      // Below the band and at most 1.0 the weights stay as they are.
      {"0.5 0.25 1", 3, "0.5000 0.2500 1.0000"},
      {"0.1 0.05", 2, "0.1000 0.0500"},
      // Negative, not a number, infinite: 0. Missing ones stay 0, extra
      // ones are ignored.
      {"-1 nan inf x 0.5", 5, "0.0000 0.0000 0.0000 0.0000 0.5000"},
      {"1 1 1 7", 3, "1.0000 1.0000 1.0000"},
      {"", 2, "0.0000 0.0000"},
      {"  +.5\t.25 ", 2, "0.5000 0.2500"},
      // The defaults of the four rules.
      {".127 0 .063 0 .127 .063 0 .127 0 .063 0 .063", 12,
       "1.0000 0.0000 0.4961 0.0000 1.0000 0.4961 0.0000 1.0000 0.0000 0.4961 0.0000 0.4961"},
      {".0379 .127 .127 .0879 .0379 .025 .012 .012 .012 .012 .006 .003 0", 12,
       "0.2984 1.0000 1.0000 0.6921 0.2984 0.1969 0.0945 0.0945 0.0945 0.0945 0.0472 0.0236"},
      {"0 0 .127 .063 .063 .0309 .0309 0 0", 9,
       "0.0000 0.0000 1.0000 0.4961 0.4961 0.2433 0.2433 0.0000 0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Weights(c.text, c.count), c.written);
    // What is written reads back the same.
    EXPECT_EQ(Weights(c.written, c.count), c.written);
  }
  std::vector<int32_t> w;
  Weights(".127 .0635", 12, &w);
  // Weights are fixed-point numbers with 24 fraction bits: 16777216 is 1.0 and 8388608 is 0.5. The
  // exact values matter here because the four written decimals would hide a small error.
  EXPECT_EQ(w[0], 16777216);
  EXPECT_EQ(w[1], 8388608);
  Weights("200 100", 9, &w);
  EXPECT_EQ(w[0], 1 << 24);
  EXPECT_EQ(w[1], 1 << 23);
  // Three numbers for two places give 2; the result does not count the surplus.
  EXPECT_EQ(Genwold_ParseWeights("1 2 3", 2, w.data()), 2);
}

TEST(GenwoldValues, NumbersIgnoreTheLocale) {
  // The name is copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const bool german = TestLocale_EnsureGerman() && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // With a comma as decimal sign 0.5 would read as 0 and 1,5 as 1.5. The expected text shows 0.5
  // read whole and 1,5 cut at the comma to 1.
  EXPECT_EQ(Weights("0.5 1,5", 2), "0.5000 1.0000");
  std::string s;
  const int32_t w[1] = {1 << 23};
  Genwold_FormatWeights(w, 1, &s);
  EXPECT_EQ(s, "0.5000");
  // The locale belongs to the whole process, so it is restored before GTEST_SKIP, which returns
  // from the test at once.
  std::setlocale(LC_ALL, saved.c_str());
  // Without the German locale the checks above have still run in the current one; the skip reports
  // that the comma case was not exercised.
  if (!german) GTEST_SKIP() << "no German locale installed";
}

std::vector<int32_t> Envelope(const char* text) {
  // As with the weights, -1 marks entries the parser did not write, so even an empty text must
  // fill them all with 0.
  std::vector<int32_t> e(GENWOLD_ENVELOPE_ENTRIES, -1);
  Genwold_ParseEnvelope(text, e.data());
  return e;
}

std::string EnvelopeText(const char* text) {
  std::string s;
  Genwold_FormatEnvelope(Envelope(text).data(), &s);
  return s;
}

TEST(GenwoldValues, EnvelopesParseAndRegenerate) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Percents that no item names are 0, and neighbours with equal values are written as one run. So
  // "0%=10 50%=20" becomes four items: 0, 1-49, 50 and 51-100.
  const Case cases[] = {
      {"0-100%=64 ", "0-100%=64"},
      {"0%=10 50%=20", "0%=10 1-49%=0 50%=20 51-100%=0"},
      {"0-50%=20 51-100%=40", "0-50%=20 51-100%=40"},
      {"100%=5", "0-99%=0 100%=5"},
      {"0-99%=1 100%=5", "0-99%=1 100%=5"},
      // Values above 127 are 127, below 0 or not numbers are 0; fractions
      // are kept inside but written as their integer part.
      {"0-100%=200", "0-100%=127"},
      {"0-100%=1e400", "0-100%=127"},
      {"0-10%=-5 11-100%=nan", "0-100%=0"},
      {"0-100%=12.75", "0-100%=12"},
      // b beyond 100 stops at 100; b below a sets a alone and ends parsing.
      {"0-500%=3", "0-100%=3"},
      {"5-2%=9 0-100%=1", "0-4%=0 5%=9 6-100%=0"},
      // Parsing ends at an item without "=", at a above 100 and after 100.
      {"0-9%=1 junk 10-100%=2", "0-9%=1 10-100%=0"},
      {"0-9%=1 101%=4 10-100%=2", "0-9%=1 10-100%=0"},
      {"0-100%=3 0-100%=4", "0-100%=3"},
      {"", "0-100%=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EnvelopeText(c.text), c.written);
    EXPECT_EQ(EnvelopeText(c.written), c.written);
  }
  // Envelope entries carry 16 fraction bits: 12.75 is 12 * 65536 plus 0.75 * 65536, which is
  // 49152. The written text drops the fraction, so only the entry itself can show that it is kept.
  EXPECT_EQ(Envelope("0-100%=12.75")[7], 12 * 65536 + 49152);
}

TEST(GenwoldValues, EnvelopeValuesStepOrInterpolate) {
  const std::vector<int32_t> e = Envelope("0%=10 50%=20");
  // One percent in fixed point with 24 fraction bits. 100 * percent is 1677721600 and still fits
  // in int32_t, whose maximum is just under 128 percent.
  const int32_t percent = 1 << 24;
  struct Case {
    int32_t percent824;
    int32_t step;
    int32_t value;
  };
  // With step 0 the value moves linearly towards the next entry: a quarter of the way from 10 to 0
  // is 7.5, cut to 7, and 49.5 percent lies midway between 0 and 20. With step 1 the entry holds
  // until the next percent. Positions below 0 use the first entry, and positions beyond 100 use
  // the last.
  const Case cases[] = {
      {percent / 2, 0, 5},  // halfway from 10 down to 0
      {percent / 2, 1, 10},
      {percent / 4, 0, 7},
      {0, 0, 10},
      {-5, 0, 10},
      {49 * percent + percent / 2, 0, 10},
      {50 * percent, 0, 20},
      {100 * percent, 0, 0},
      {std::numeric_limits<int32_t>::max(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent824);
    EXPECT_EQ(Genwold_EnvelopeValue(e.data(), c.percent824, c.step), c.value);
  }
  const std::vector<int32_t> last = Envelope("0-99%=0 100%=90");
  // Interpolation has to reach the last entry: midway from 0 at 99 percent to 90 at 100 percent is
  // 45.
  EXPECT_EQ(Genwold_EnvelopeValue(last.data(), 99 * percent + percent / 2, 0), 45);
}

TEST(GenwoldValues, NoteNamesAndRootLists) {
  struct Case {
    const char* text;
    int32_t note;
  };
  // The octave is not the usual C to B: a and b lie below c at 60, while g lies above it at 67. A
  // text without a known letter also gives 67. In "bb" the first b is the note and the second the
  // flat, so the result is 58.
  const Case cases[] = {
      {"a", 57},  {"B", 59},  {"c", 60}, {"D", 62}, {"e", 64}, {"F", 65},  {"g", 67},  {"c#", 61},
      {"Bb", 58}, {"bb", 58}, {"x", 67}, {"?", 67}, {"", 67},  {"Ab", 56}, {"G#", 68}, {"E#", 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Genwold_ParseNoteName(c.text), c.note);
  }
  const char* roots = "Ab A Bb B C Db D Eb E F Gb G";
  EXPECT_EQ(Genwold_CountNoteNames(roots), 12);
  const int32_t expected[12] = {56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67};
  // The list climbs in semitones from Ab at 56 to G at 67, so position i gives 56 + i.
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(Genwold_NoteNameAt(roots, i), expected[i]) << i;
  EXPECT_EQ(Genwold_CountNoteNames("  C \t D  "), 2);
  EXPECT_EQ(Genwold_NoteNameAt("  C \t D  ", 1), 62);
  EXPECT_EQ(Genwold_CountNoteNames(""), 0);
  // A position in an empty list gives 60, unlike an empty note name, which gives 67.
  EXPECT_EQ(Genwold_NoteNameAt("", 0), 60);
}

TEST(GenwoldValues, Meters) {
  struct Case {
    const char* text;
    int32_t beats, unit, bar, subBeat;
  };
  // A beat is 60 units long with unit 4 and 20 with unit 8, so 7:16, taken as unit 4, lasts 7 * 60
  // = 420, and a bare "7" lasts 7 * 20 = 140. Beat counts below 1 become 4 and large ones stop at
  // 100.
  const Case cases[] = {
      {"4:4", 4, 4, 240, 15}, {"7:16", 7, 4, 420, 15},  {"6:8", 6, 8, 120, 20},
      {"3:4", 3, 4, 180, 15}, {"12:8", 12, 8, 240, 20}, {"7", 7, 8, 140, 20},
      {"0:4", 4, 4, 240, 15}, {"-3:8", 4, 8, 80, 20},   {"500:4", 100, 4, 6000, 15},
      {"?", 4, 8, 80, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GenwoldMeter m;
    Genwold_ParseMeter(c.text, &m);
    EXPECT_EQ(m.beats, c.beats);
    EXPECT_EQ(m.unit, c.unit);
    EXPECT_EQ(m.barLength, c.bar);
    EXPECT_EQ(m.subBeat, c.subBeat);
  }
}

TEST(GenwoldValues, VoiceTypesAndOneLetterTexts) {
  struct Case {
    const char* text;
    int32_t type;
  };
  // F alone means Follows, yet "Fixed" is neither that nor FixedPattern: it falls back to 0 like
  // any unknown text in this table.
  const Case types[] = {
      {"Rhythmic", 0},
      {"r", 0},
      {"FixedPattern", 1},
      {"Fixed Pattern", 1},
      {"fp", 1},
      {"Ambient", 2},
      {"A", 2},
      {"Follows", 3},
      {"F", 3},
      {"RepeatBar", 4},
      {"repeat bar", 4},
      {"RB", 4},
      {"Listening", 5},
      {"Listen", 5},
      {"l", 5},
      {"zz", 0},
      {"", 0},
      {"Fixed", 0},
  };
  for (const Case& c : types) EXPECT_EQ(Genwold_ParseVoiceType(c.text), c.type) << c.text;

  // The parsers share one signature, so a function pointer per row lets a single loop run them
  // all.
  struct Letter {
    int32_t (*parse)(const char*);
    const char* text;
    int32_t value;
  };
  // The codes belong to their parser: "Full seconds" is 2 for ParseUnit but 1 for ParseUpdateUnit.
  // Integers read the leading number and ignore the rest, so "-1 - Off" is -1, and numbers too
  // large for 32 bits stop at the limits instead of wrapping.
  const Letter letters[] = {
      {Genwold_ParseYesNo, "Yes", 1},
      {Genwold_ParseYesNo, "y", 1},
      {Genwold_ParseYesNo, "No", 0},
      {Genwold_ParseYesNo, "", 0},
      {Genwold_ParseUnit, "Beats (60ths of a)", 1},
      {Genwold_ParseUnit, "Seconds (thousandths of a)", 0},
      {Genwold_ParseUnit, "Full seconds", 2},
      {Genwold_ParseChordUnit, "beats", 1},
      {Genwold_ParseChordUnit, "S", 0},
      {Genwold_ParseChordUnit, "Quantized Beats (60ths of a)", 3},
      {Genwold_ParseUpdateUnit, "Seconds (thousandths of a)", 0},
      {Genwold_ParseUpdateUnit, "Full seconds", 1},
      {Genwold_ParseStrategy, "Chordal Harmony", 0},
      {Genwold_ParseStrategy, "Interval Within Scale Rule", 1},
      {Genwold_ParseStrategy, "Semitone Shift", 2},
      {Genwold_ParseControllerNumber, "?", 11},
      {Genwold_ParseControllerNumber, "74", 74},
      {Genwold_ParseInteger, "-1 - Off", -1},
      {Genwold_ParseInteger, "  42abc", 42},
      {Genwold_ParseInteger, "x", 0},
      {Genwold_ParseInteger, "99999999999", std::numeric_limits<int32_t>::max()},
      {Genwold_ParseInteger, "-99999999999", std::numeric_limits<int32_t>::min()},
  };
  for (const Letter& c : letters) EXPECT_EQ(c.parse(c.text), c.value) << c.text;
  // These two parsers accept a null text and treat it like one without a value.
  EXPECT_EQ(Genwold_ParseYesNo(nullptr), 0);
  EXPECT_EQ(Genwold_ParseInteger(nullptr), 0);
}

}  // namespace
