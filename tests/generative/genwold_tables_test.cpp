// The compiled tables of generative documents: object types, parameter rows
// and value names, checked as a whole and against the parsers.
#include "generative/genwold_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "generative/genwold_values.h"
#include "generative/npattern.h"

namespace {

// Ids start at 1 and follow the table order, so entry i holds id i + 1. The lookup is compared by
// address, which means it has to hand back the table's own entry.
TEST(GenwoldTables, SevenObjectTypesInOrder) {
  struct Case {
    int32_t id;
    const char* name;
    const char* noBlanks;
    const char* display;
  };
  const Case cases[] = {
      {1, "File", "File", "File"},
      {2, "Frequency Jump Rule", "FrequencyJumpRule", "Next Note Rule"},
      {3, "Harmony Rule", "HarmonyRule", "Harmony Rule"},
      {4, "Rhythm Rule", "RhythmRule", "Rhythm Rule"},
      {5, "Scale Rule", "ScaleRule", "Scale Rule"},
      {6, "Piece", "Piece", "Piece"},
      {7, "Voice", "Voice", "Voice"},
  };
  // The loop below indexes both arrays up to 6, so a table of another size has to stop the test
  // here, before a read past the end.
  ASSERT_EQ(sizeof GenwoldObjectTypes / sizeof GenwoldObjectTypes[0], 7u);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GenwoldObjectTypes[i].id, cases[i].id);
    EXPECT_STREQ(GenwoldObjectTypes[i].name, cases[i].name);
    EXPECT_STREQ(GenwoldObjectTypes[i].nameNoBlanks, cases[i].noBlanks);
    EXPECT_STREQ(GenwoldObjectTypes[i].displayName, cases[i].display);
    EXPECT_EQ(Genwold_FindObjectType(cases[i].id), &GenwoldObjectTypes[i]);
  }
  EXPECT_EQ(Genwold_FindObjectType(8), nullptr);
}

// One walk gathers the row count, the rows per type and the ids seen, and the checks after the
// loop compare these totals with the constants and with the lookups.
TEST(GenwoldTables, ParameterRowsByTypeWithUniqueIds) {
  std::map<int32_t, int32_t> perType;
  std::set<int32_t> ids;
  int32_t rows = 0;
  int32_t lastType = 0;
  // The walk ends at the first row whose objectType is 0. The closing row is therefore part of the
  // table's contract, and no real row may use type 0.
  for (const GenwoldParamRow* r = GenwoldParamRows; r->objectType; ++r) {
    SCOPED_TRACE(r->id);
    ++rows;
    ++perType[r->objectType];
    // Equal types may follow each other but a smaller one may not. That keeps the rows of a type
    // contiguous, which a first row plus a count needs to describe them.
    EXPECT_GE(r->objectType, lastType) << "rows are grouped by type in type order";
    lastType = r->objectType;
    EXPECT_TRUE(ids.insert(r->id).second) << "id used twice";
    // Comparing addresses also catches a lookup that stops at an earlier row with the same id.
    EXPECT_EQ(Genwold_FindParamRow(r->id), r);
    EXPECT_NE(r->name, nullptr);
    EXPECT_NE(r->defaultText, nullptr);
    EXPECT_LE(r->id, GENWOLD_PARAM_ID_MAX);
  }
  EXPECT_EQ(rows, GENWOLD_PARAM_ROW_COUNT);
  EXPECT_EQ(rows, 170);
  const GenwoldParamRow& closing = GenwoldParamRows[GENWOLD_PARAM_ROW_COUNT];
  EXPECT_EQ(closing.objectType, 0);
  EXPECT_EQ(closing.id, 0);
  EXPECT_EQ(closing.name, nullptr);
  // The counts add up to the total above: 9 + 1 + 1 + 1 + 1 + 21 + 136 = 170. A new row changes
  // its type's count here as well as the total.
  const std::map<int32_t, int32_t> expected = {{1, 9}, {2, 1},  {3, 1},  {4, 1},
                                               {5, 1}, {6, 21}, {7, 136}};
  EXPECT_EQ(perType, expected);
  for (const auto& [type, count] : expected) {
    int32_t n = 0;
    const GenwoldParamRow* first = Genwold_FirstParamRow(type, &n);
    EXPECT_EQ(n, count);
    // The pointer is dereferenced next, so a null one must end the test instead of crashing it.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectType, type);
  }
  // The rows that open and close each type, as the table orders them.
  EXPECT_EQ(Genwold_FirstParamRow(7, nullptr)->id, 296);
  // The count argument may be null when just the row is wanted. Ids do not rise along the table:
  // type 6 opens with 10, while type 7 opens with 296 and closes with 322.
  EXPECT_EQ(Genwold_FirstParamRow(6, nullptr)->id, 10);
  EXPECT_EQ(GenwoldParamRows[GENWOLD_PARAM_ROW_COUNT - 1].id, 322);
  // The ids have gaps, and one that no row uses gives null.
  EXPECT_EQ(Genwold_FindParamRow(2), nullptr);
  EXPECT_EQ(Genwold_FindParamRow(-1), nullptr);
}

TEST(GenwoldTables, StoredOnlyRowsHaveNoHandler) {
  const std::set<int32_t> stored = {3,   4,   90,  91,  308, 309, 310, 311, 323, 12,  312, 314, 315,
                                    318, 320, 47,  83,  84,  85,  87,  88,  89,  141, 142, 143, 144,
                                    145, 163, 234, 235, 236, 247, 313, 316, 317, 319, 321, 322};
  for (const GenwoldParamRow* r = GenwoldParamRows; r->objectType; ++r) {
    SCOPED_TRACE(r->id);
    // The equality works in both directions: a listed row that gains a handler fails, and so does
    // an unlisted row that has none.
    EXPECT_EQ(r->apply == GENWOLD_APPLY_NONE, stored.count(r->id) == 1);
    EXPECT_LT(r->apply, GENWOLD_APPLY_COUNT);
    if (r->kind == GENWOLD_KIND_SCRIPT) {
      EXPECT_STREQ(r->defaultText, "");
    }
  }
}

TEST(GenwoldTables, ValueNamesByIndex) {
  int32_t n = 0;
  std::set<int32_t> indices;
  // Index 0 closes this table, which is why it can also serve as "not found" in the searches
  // below.
  for (const GenwoldValueName* v = GenwoldValueNames; v->index; ++v) {
    ++n;
    EXPECT_TRUE(indices.insert(v->index).second) << v->index;
  }
  EXPECT_EQ(n, 260);
  // With 260 distinct indices, a lowest of 1 and a highest of 260, every index between them is
  // present exactly once.
  EXPECT_EQ(*indices.begin(), 1);
  EXPECT_EQ(*indices.rbegin(), 260);
  EXPECT_EQ(GenwoldValueNames[260].text, nullptr);
  // Chord delay units are stored as 26, 24, 25, right after the update units.
  EXPECT_EQ(GenwoldValueNames[23].index, 30);
  // Position and index part here: entry 25 holds index 26. Taking index - 1 as the position would
  // return the wrong text for these units.
  EXPECT_EQ(GenwoldValueNames[25].index, 26);
  EXPECT_EQ(GenwoldValueNames[26].index, 24);
  EXPECT_EQ(GenwoldValueNames[27].index, 25);
  struct Case {
    int32_t index;
    const char* text;
  };
  const Case cases[] = {
      {1, "No"},
      {2, "Yes"},
      {11, "Listening"},
      {24, "Beats (60ths of a)"},
      {25, "Quantized Beats (60ths of a)"},
      {26, "Seconds (thousandths of a)"},
      {32, "001-Acoustic Grand Piano"},
      {129, "098-FX 2 (soundtrack)"},
      {159, "128-Gunshot"},
      {160, "D027-High Q"},
      {169, "D036-Kick Drum 1"},
      {220, "D087-Open Surto"},
      {221, "?"},
      {225, "4:4"},
      {229, "8:4"},
      {230, "1:8"},
      {241, "12:8"},
      {242, "Ab A Bb B C Db D Eb E F Gb G"},
      {248, "C"},
      {259, "Gb"},
      {260, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_STREQ(Genwold_ValueName(c.index), c.text);
  }
  EXPECT_EQ(Genwold_ValueName(0), nullptr);
  EXPECT_EQ(Genwold_ValueName(261), nullptr);
  // The result is the index of the name, and both bounds belong to the range. The range matters
  // because a text can occur twice: "?" is both 221 and 260.
  EXPECT_EQ(Genwold_FindValueName("Yes", 1, 2), 2);
  EXPECT_EQ(Genwold_FindValueName("Yes", 3, 5), 0);
  // The comparison is case-sensitive, so a default text has to match its value name letter for
  // letter.
  EXPECT_EQ(Genwold_FindValueName("yes", 1, 2), 0);
}

// Every default text is legal for its row: enumerated defaults lie in their
// value-name range, numbers in their range, and the structured kinds parse.
TEST(GenwoldTables, EveryDefaultTextParses) {
  for (const GenwoldParamRow* r = GenwoldParamRows; r->objectType; ++r) {
    SCOPED_TRACE(std::to_string(r->id) + " " + r->name + " = \"" + r->defaultText + "\"");
    const char* t = r->defaultText;
    switch (r->kind) {
      case GENWOLD_KIND_ENUMERATION:
      case GENWOLD_KIND_PATCH:
      case GENWOLD_KIND_NOTE_NAMES:
      case GENWOLD_KIND_VOICE_TYPE:
        // For these kinds minimum and maximum are value-name indices that bound the search, while
        // for the numeric kinds below they limit the number itself.
        EXPECT_NE(Genwold_FindValueName(t, r->minimum, r->maximum), 0);
        break;
      case GENWOLD_KIND_INTEGER:
      case GENWOLD_KIND_PER_MILLE:
      case GENWOLD_KIND_NOTE_NUMBER: {
        const int32_t v = Genwold_ParseInteger(t);
        // The parser stops at the first character that is not part of the number, so "42abc" would
        // pass as 42. Writing the number back and comparing texts rejects such a default.
        EXPECT_EQ(std::to_string(v), t);
        EXPECT_GE(v, r->minimum);
        EXPECT_LE(v, r->maximum);
        break;
      }
      case GENWOLD_KIND_CONTROLLER: {
        const int32_t v = Genwold_ParseControllerNumber(t);
        // A "?" parses as controller 11, so the range checks alone would accept it; the text
        // comparison does not.
        EXPECT_EQ(std::to_string(v), t);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 127);
        break;
      }
      case GENWOLD_KIND_WEIGHTS: {
        int32_t w[GENWOLD_WEIGHTS_MAX] = {};
        // How many weights a row takes depends on its parameter id, not on its text.
        const int32_t count = Genwold_WeightCount(r->id);
        EXPECT_EQ(Genwold_ParseWeights(t, count, w), count);
        int32_t largest = 0;
        for (int32_t i = 0; i < count; ++i) largest = std::max(largest, w[i]);
        // 1 << 24 stands for a weight of 1.0, so each default must reach full scale after parsing.
        EXPECT_EQ(largest, 1 << 24);
        break;
      }
      case GENWOLD_KIND_ENVELOPE: {
        int32_t e[GENWOLD_ENVELOPE_ENTRIES];
        EXPECT_EQ(Genwold_ParseEnvelope(t, e), 1);
        // Every default envelope is flat: all entries equal the first.
        for (int32_t v : e) EXPECT_EQ(v, e[0]);
        break;
      }
      case GENWOLD_KIND_PATTERN: {
        ZvPtrResult<NPattern> p = NPattern::Create(t, std::strlen(t));
        EXPECT_EQ(p.code, ZV_OK);
        // Create hands over a reference that the caller has to release.
        if (p.ptr) p.ptr->Release();
        break;
      }
      case GENWOLD_KIND_HARMONY_RULE_NAME:
      case GENWOLD_KIND_SCALE_RULE_NAME:
      case GENWOLD_KIND_NEXT_NOTE_RULE_NAME:
      case GENWOLD_KIND_RHYTHM_RULE_NAME:
      case GENWOLD_KIND_VOICE_NAME:
        EXPECT_STREQ(t, "?");
        break;
      case GENWOLD_KIND_TEXT:
      case GENWOLD_KIND_NOTES:
      case GENWOLD_KIND_SCRIPT:
        break;
      // A kind added without a case here fails for each row that uses it.
      default:
        ADD_FAILURE() << "unknown kind " << r->kind;
    }
  }
  // Defaults with a meaning beyond their name.
  EXPECT_EQ(Genwold_ParseVoiceType(Genwold_FindParamRow(69)->defaultText), GENWOLD_VOICE_RHYTHMIC);
  EXPECT_EQ(Genwold_CountNoteNames(Genwold_FindParamRow(19)->defaultText), 12);
  GenwoldMeter m;
  Genwold_ParseMeter(Genwold_FindParamRow(14)->defaultText, &m);
  // A bar of 240 is what 4:4 gives: 4 beats of 60 units each.
  EXPECT_EQ(m.barLength, 240);
}

}  // namespace
