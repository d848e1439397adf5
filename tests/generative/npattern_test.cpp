// Pattern texts parsed into groups and nodes.
#include "generative/npattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "generative/zv_random.h"

namespace {

// Parses from exactly the text's bytes.
ZvPtrResult<NPattern> Parse(const std::string& text) {
  std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
  std::memcpy(exact.get(), text.data(), text.size());
  return NPattern::Create(exact.get(), text.size());
}

// A group as text: "kind percent mode base: a-b.p-q[/pitch] ..." with "r"
// before a rest.
std::string Describe(SubPattern* g) {
  std::string s = (g->kind == SUBPATTERN_SECONDARY ? "S" : "P") + std::to_string(g->usePercent) +
                  " m" + std::to_string(g->mode) + " b" + std::to_string(g->basePitch) + ":";
  for (auto* n = g->nodes.Head(); n; n = n->next) {
    const SubPatternNode* node = n->element;
    auto value = [](const SubPatternValue& v) {
      return std::to_string(v.a) + "-" + std::to_string(v.b) + "." + std::to_string(v.p) + "-" +
             std::to_string(v.q);
    };
    s += std::string(" ") + (node->isNote ? "" : "r") + value(node->duration);
    if (g->mode == SUBPATTERN_MODE_SCALE || g->mode == SUBPATTERN_MODE_FIXED)
      s += "/" + value(node->pitch);
  }
  return s;
}

std::string Describe(NPattern* p) {
  std::string s;
  for (auto* g = p->primary.Head(); g; g = g->next) s += "[" + Describe(g->element) + "]";
  for (auto* g = p->secondary.Head(); g; g = g->next) s += "[" + Describe(g->element) + "]";
  return s;
}

TEST(NPattern, TextsParse) {
  struct Case {
    const char* text;
    const char* groups;
  };
  const Case cases[] = {
      {"<100 B 240 0>", "[P100 m2 b0: r240-0.100-0/0-0.100-0]"},
      {"<100 B 60 1 60 3 60 5 60 8>",
       "[P100 m2 b0: 60-0.100-0/1-0.100-0 60-0.100-0/3-0.100-0 60-0.100-0/5-0.100-0 "
       "60-0.100-0/8-0.100-0]"},
      {"<100 F59 60 1 60 13>", "[P100 m3 b59: 60-0.100-0/1-0.100-0 60-0.100-0/13-0.100-0]"},
      // A leading "-" is a sign: a rest of 60; "60-10" has range 10.
      {"<100 R 60 -60 120 60-10>", "[P100 m1 b0: 60-0.100-0 r60-0.100-0 120-0.100-0 60-10.100-0]"},
      {"<100 r 60.80 60.80-20 60-5.70-3 -30-2.50>",
       "[P100 m1 b0: 60-0.80-0 60-0.80-20 60-5.70-3 r30-2.50-0]"},
      // A pitch value below 1 rests in B and F groups alike; a duration left
      // without its pitch value is dropped.
      {"<50 b 60 0 60 -2 60> <50 F 60 0 120 7>",
       "[P50 m2 b0: r60-0.100-0/0-0.100-0 r60-0.100-0/-2-0.100-0]"
       "[P50 m3 b0: r60-0.100-0/0-0.100-0 120-0.100-0/7-0.100-0]"},
      // Secondary groups: "S" before the percent, mode R only.
      {"<100 R 60> <S30 R 60 -60> <s20 B 60 1> <S10 F 60 1>",
       "[P100 m1 b0: 60-0.100-0][S30 m4 b0: 60-0.100-0 r60-0.100-0]"},
      // Unknown mode letters and empty groups are dropped; text outside the
      // brackets is not read.
      {"x <100 Q 60> <> <7> y <100 R 15 > z <", "[P100 m1 b0: 15-0.100-0]"},
      {"\n<\t0   R\t60\r\n>", "[P0 m1 b0: 60-0.100-0]"},
      {"<100 R>", "[P100 m1 b0:]"},
      {"<100 R x 60.>", "[P100 m1 b0: 0-0.100-0 60-0.100-0]"},
      {"<100 R 99999999999>", "[P100 m1 b0: 2147483647-0.100-0]"},
      // A negative duration in a pitch group rests too.
      {"<100 F60 -120 3>", "[P100 m3 b60: r120-0.100-0/3-0.100-0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZvPtrResult<NPattern> r = Parse(c.text);
    ASSERT_EQ(r.code, ZV_OK);
    ZvRef<NPattern> p = ZvRef<NPattern>::Adopt(r.ptr);
    EXPECT_EQ(Describe(p.get()), c.groups);
    EXPECT_EQ(p->current, nullptr);
    EXPECT_EQ(p->GetBasePitch(), 60);
  }
}

TEST(NPattern, CountsSumsAndCursors) {
  ZvRef<NPattern> p =
      ZvRef<NPattern>::Adopt(Parse("<70 B 120 1 120 5> <30 F36 240 0> <S50 R 60 -60> <S5 R>").ptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->primaryCount, 2);
  EXPECT_EQ(p->primaryUseSum, 100);
  EXPECT_EQ(p->secondaryCount, 2);
  EXPECT_EQ(p->secondaryUseSum, 55);
  SubPattern* first = p->primary.Head()->element;
  EXPECT_EQ(first->nodeCount, 2);
  EXPECT_EQ(first->cursor, first->nodes.Head());
  EXPECT_EQ(first->kind, SUBPATTERN_PRIMARY);
  p->current = p->primary.Tail()->element;
  EXPECT_EQ(p->GetBasePitch(), 36);
  EXPECT_EQ(p->inProgress, 0);
}

TEST(NPattern, InvalidTexts) {
  const char* invalid[] = {
      "",
      "no groups",
      "<S50 R 60>",            // secondary groups only
      "<100 X 60>",            // the only group is dropped
      "<-1 R 60> <100 R 60>",  // a negative use percent
      "<100 R 60> <S-5 R 60>",
      "<100 R 60",  // never closed
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    ZvPtrResult<NPattern> r = Parse(text);
    EXPECT_EQ(r.code, ZV_ERR_ARG);
    EXPECT_EQ(r.ptr, nullptr);
  }
  EXPECT_EQ(NPattern::Create(nullptr, 0).code, ZV_ERR_ARG);
}

TEST(NPattern, NodesAndGroupsAreBounded) {
  std::string many = "<100 R";
  for (int i = 0; i < NPATTERN_MAX_NODES + 100; ++i) many += " 15";
  many += ">";
  for (int i = 0; i < NPATTERN_MAX_GROUPS + 10; ++i) many += "<1 R 60>";
  ZvRef<NPattern> p = ZvRef<NPattern>::Adopt(Parse(many).ptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->primary.Head()->element->nodeCount, NPATTERN_MAX_NODES);
  EXPECT_EQ(p->primaryCount, NPATTERN_MAX_GROUPS);
  EXPECT_EQ(p->primary.Tail()->element->nodeCount, 0);
}

}  // namespace

TEST(NPattern, RandomWordsComeFromTheSeedSource) {
  auto words = [](uint32_t seed) {
    ZvRandom_UseFixedSeeds(seed);
    ZvPtrResult<NPattern> p = Parse("<100 R 60.80-20 60.80-20>");
    std::vector<uint32_t> out{p.ptr->random};
    for (auto* n = p.ptr->primary.Head()->element->nodes.Head(); n; n = n->next)
      out.push_back(n->element->random);
    p.ptr->Destroy(1);
    return out;
  };
  const std::vector<uint32_t> a = words(5);
  EXPECT_EQ(a, words(5));
  EXPECT_NE(a, words(6));
  EXPECT_EQ(std::set<uint32_t>(a.begin(), a.end()).size(), 3u);
}
