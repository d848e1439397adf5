/*
 * Checks how the glue reads lists whose entries end in ';': counting them, parsing one by index,
 * expanding catalogue numbers in names and settling on the format to record in. The parsers take
 * the caller's count along with the index and refuse an index outside it. Literal lists probe the
 * edges, the shipped options file goes through the same calls, and at the end a whole glue selects
 * from its options.
 */
#include "mixer/record_formats.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "mixer/tonmesh_core_glue.h"
#include "tests/mixer/glue_rig_helper.h"

namespace {

using Glue = QelAppTonmeshCoreGlue;

// The ';' ends an entry rather than separating two, so text after the last one is not counted; a
// null list counts as empty.
TEST(RecordFormats, CountListEntriesCountsSemicolons) {
  EXPECT_EQ(Glue::CountListEntries(nullptr), 0);
  EXPECT_EQ(Glue::CountListEntries(""), 0);
  EXPECT_EQ(Glue::CountListEntries("a,b,1,;"), 1);
  EXPECT_EQ(Glue::CountListEntries("44100,2;22050,1;8000,1"), 2) << "the last has no ';'";
}

TEST(RecordFormats, FormatEntriesParseOrAreRefused) {
  // Entries 0 to 4. Each needs three commas before its own ';', so "Late,x,8;" with two is
  // refused, while ",,,;" passes with empty fields and 0 bits.
  const char* list = "WAV 16-bit,wav,16,;AU mu-law,au,16,ulaw;Short,wav;Late,x,8;,,,;";
  struct Case {
    const char* list;
    int32_t count;  // -1: the list's own
    int32_t index;
    ZvResult result;
    const char* name;
    const char* extension;
    int32_t bits;
    const char* encoding;
  } cases[] = {
      {list, -1, 0, ZV_OK, "WAV 16-bit", "wav", 16, ""},
      {list, -1, 1, ZV_OK, "AU mu-law", "au", 16, "ulaw"},
      // The second and third commas of "Short" lie only in later entries.
      {list, -1, 2, ZV_ERR_ARG, "", "", 0, ""},
      {list, -1, 3, ZV_ERR_ARG, "", "", 0, ""},
      {list, -1, 4, ZV_OK, "", "", 0, ""},
      {list, -1, 5, ZV_ERR_ARG, "", "", 0, ""},  // index = count
      {list, -1, -1, ZV_ERR_ARG, "", "", 0, ""},
      {list, 9, 6, ZV_ERR_ARG, "", "", 0, ""},       // a count the text does not hold
      {"A,b,8,x", 1, 0, ZV_ERR_ARG, "", "", 0, ""},  // no ';'
      {" Padded ,\tmp3 , 24 , alaw ;", 1, 0, ZV_OK, "Padded", "mp3", 24, "alaw"},
      {"This name is far longer than thirty-one bytes,"
       "anextensionlongerthantwentyninebytes,16,anencodingthatistoolongforitsfield;",
       1, 0, ZV_OK, "This name is far longer than th", "anextensionlongerthantwentyni", 16,
       "anencodingthatistoolongforits"},
      // A cut never splits a character: 30 bytes and a two-byte letter.
      {"123456789012345678901234567890\xc3\xa9,wav,16,;", 1, 0, ZV_OK,
       "123456789012345678901234567890", "wav", 16, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " #" + std::to_string(c.index));
    TonmeshRecordFormat r;
    // The row with 9 keeps that count, so index 6 lies within it and the parser has to notice that
    // the text ends after five entries.
    const int32_t count = c.count >= 0 ? c.count : Glue::CountListEntries(c.list);
    ASSERT_EQ(Glue::ParseFormatEntry(c.list, &r, count, c.index), c.result);
    EXPECT_EQ(r.displayName, c.name);
    EXPECT_EQ(r.extension, c.extension);
    EXPECT_EQ(r.bits, c.bits);
    EXPECT_EQ(r.encoding, c.encoding);
  }
  // A refused entry leaves the record as it was.
  TonmeshRecordFormat r;
  // A fresh extension is empty, so a marker is needed to show that the refusal neither cleared the
  // field nor wrote the "wav" of entry 2.
  r.extension = "mid";
  EXPECT_EQ(Glue::ParseFormatEntry(list, &r, 5, 2), ZV_ERR_ARG);
  EXPECT_EQ(r.extension, "mid");
}

TEST(RecordFormats, RateEntriesNeedTheirComma) {
  // Entry 1 has no comma of its own; a search running past its ';' would wrongly take the one in
  // "8000,1".
  const char* list = "44100,2;22050;8000,1;";
  TonmeshRecordFormat r;
  ASSERT_EQ(Glue::ParseRateEntry(list, &r, 3, 0), ZV_OK);
  EXPECT_EQ(r.rate, 44100);
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(Glue::ParseRateEntry(list, &r, 3, 1), ZV_ERR_ARG);
  ASSERT_EQ(Glue::ParseRateEntry(list, &r, 3, 2), ZV_OK);
  EXPECT_EQ(r.rate, 8000);
  EXPECT_EQ(r.channels, 1);
  EXPECT_EQ(Glue::ParseRateEntry(list, &r, 3, 3), ZV_ERR_ARG);
}

TEST(RecordFormats, EveryShippedEntryParses) {
  std::ifstream in(std::string(TONMESH_SOURCE_DIR) + "/content/" + TONMESH_FIXED_OPTIONS_PATH);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TonmeshFixedOptions f;
  TonmeshOptions o;
  TonmeshFixedOptions_Read(text.data(), text.size(), TonmeshOptionsLimits(), &f, &o);
  struct List {
    const std::string* text;
    bool formats;
    int32_t entries;
  } lists[] = {{&f.recordFormats, true, 4},
               {&f.recordRates, false, 4},
               {&f.voiceFormats, true, 2},
               {&f.voiceRates, false, 4}};
  for (const List& l : lists) {
    SCOPED_TRACE(*l.text);
    const int32_t n = Glue::CountListEntries(l.text->c_str());
    EXPECT_EQ(n, l.entries);
    for (int32_t i = 0; i < n; ++i) {
      TonmeshRecordFormat r;
      if (l.formats) {
        ASSERT_EQ(Glue::ParseFormatEntry(l.text->c_str(), &r, n, i), ZV_OK) << i;
        EXPECT_TRUE(r.extension == "wav" || r.extension == "au") << r.extension;
        EXPECT_EQ(r.bits, 16);
        EXPECT_TRUE(r.encoding.empty() || r.encoding == "ima_adpcm" || r.encoding == "ulaw");
      } else {
        ASSERT_EQ(Glue::ParseRateEntry(l.text->c_str(), &r, n, i), ZV_OK) << i;
        EXPECT_GT(r.rate, 0);
        EXPECT_TRUE(r.channels == 1 || r.channels == 2);
      }
    }
  }
  // The options hold a rate as an index into such a list, so the order of the entries matters as
  // much as their values.
  EXPECT_EQ(f.recordRates, "44100,2;22050,2;22050,1;8000,1;");
  EXPECT_EQ(f.voiceRates, "44100,1;22050,1;16000,1;8000,1;");
}

TEST(RecordFormats, NamesOfTheCatalogueAreExpanded) {
  GlueRig g;  // the shipped catalogue: 16 is "Save failed", 1000 has no text
  // A number without text and "%x" both become "?", but a '%' directly before the comma stays, as
  // does the unfinished "tail".
  const std::string list = "%16,wav,16,;%1000,au,8,;Plain,wav,16,;%x,wav,8,;%,a,1,;tail";
  EXPECT_EQ(g.glue.ExpandNameList(list.data(), list.size()),
            "Save failed,wav,16,;?,au,8,;Plain,wav,16,;?,wav,8,;%,a,1,;tail");
}

TEST(RecordFormats, ASelectionThatDoesNotParseFallsBackToTheDefault) {
  GlueRig g;
  g.glue.fixed.recordFormats = "WAV,wav,16,;Broken;AU,au,16,;";
  g.glue.fixed.recordRates = "44100,2;8000,1;";
  g.glue.fixed.recordFormatDefault = 2;
  // Index 1 is "Broken", which has no commas, so the default 2 supplies "AU". The rate's own index
  // 1 parses and gives 8000.
  g.glue.options.ringtone.formatIndex = 1;
  g.glue.options.ringtone.rateIndex = 1;
  ASSERT_EQ(g.glue.SelectRecordFormat(), ZV_OK);
  EXPECT_EQ(g.glue.recordFormat.displayName, "AU");
  EXPECT_EQ(g.glue.recordFormat.rate, 8000);
  // With no entries, neither index 1 nor the default 2 can parse. The extension must then be
  // "mid", not the "au" left by the call before.
  g.glue.fixed.recordFormats.clear();
  EXPECT_EQ(g.glue.SelectRecordFormat(), ZV_ERR_ARG);
  EXPECT_EQ(g.glue.recordFormat.extension, "mid") << "a mix recording's own default";
}

}  // namespace
