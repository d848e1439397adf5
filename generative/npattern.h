#pragma once
// Pattern texts of Fixed Pattern voices, parsed: an NPattern holds groups
// (SubPattern) of nodes (SubPatternNode), each node a duration and, in the
// scale-degree and fixed-pitch modes, a pitch value (SubPatternValue).
//
// A text such as "<100 B 240 0> <50 F59 60 1 60 5.80-20> <S20 R 60 -60>" is
// read group by group: every part between '<' and the next '>' is a group of
// blank-separated tokens:
//   1. the use percent; a leading "s" or "S" makes a secondary group, with
//      the percent right after the letter;
//   2. the mode letter, any case: "r" rhythm only, "b" scale degrees, "f"
//      fixed pitches with the base pitch right after the letter (0 when none);
//      a secondary group must be "r"; any other letter drops the group;
//   3. the nodes, each written a[-b][.p[-q]]: value a, range b, velocity
//      percent p (100 when absent) and velocity addition q (0 when absent).
//      A leading "-" is a sign: "-60" is -60 and "60-10" is 60 with range 10.
// In rhythm groups every token is a duration, and a negative one is a rest of
// that length. In the other modes the tokens go in pairs, a duration then a
// pitch value; a pitch value below 1 makes the pair a rest, a negative
// duration too, and a duration left without its pitch value at the end is
// dropped. Rest durations are kept positive.
//
// The text is valid when it holds at least one primary group and no group
// with a negative use percent.

#include <cstddef>
#include <cstdint>

#include "foundation/zv_base.h"
#include "foundation/zv_list.h"

// Group kinds and modes.
constexpr int32_t SUBPATTERN_PRIMARY = 0;
constexpr int32_t SUBPATTERN_SECONDARY = 1;
constexpr int32_t SUBPATTERN_MODE_RHYTHM = 1;     // the rules choose the pitch
constexpr int32_t SUBPATTERN_MODE_SCALE = 2;      // pitch = n-th degree of the scale
constexpr int32_t SUBPATTERN_MODE_FIXED = 3;      // pitch = base pitch + value
constexpr int32_t SUBPATTERN_MODE_SECONDARY = 4;  // a secondary rhythm group

// Bounds on what one text may hold; further groups and nodes are ignored.
constexpr int32_t NPATTERN_MAX_GROUPS = 256;
constexpr int32_t NPATTERN_MAX_NODES = 4096;

// One value of a node: a, its range b, velocity percent p and addition q.
struct SubPatternValue {
  int32_t a = 0;
  int32_t b = 0;
  int32_t p = 100;
  int32_t q = 0;
};

class SubPatternNode : public ZvBase {
 public:
  const char* GetClassName() const override { return "SubPatternNode"; }

  // The velocity of the node's note for a voice velocity: v x (p + a draw
  // below q) / 100 in 1..127, the draw from the node's own word. A q of 0 or
  // less adds nothing (and draws nothing).
  int32_t Velocity(int32_t voiceVelocity);

  // The node's own random word, seeded from the seed source when parsed.
  uint32_t random = 0;
  uint8_t isNote = 1;
  SubPatternValue duration;  // in 60ths of a beat
  SubPatternValue pitch;     // scale degree or offset from the base pitch
};

class SubPattern : public ZvBase {
 public:
  SubPattern() { nodes.ownsElements = 1; }
  const char* GetClassName() const override { return "SubPattern"; }

  int32_t kind = SUBPATTERN_PRIMARY;
  int32_t usePercent = 0;
  int32_t mode = SUBPATTERN_MODE_RHYTHM;
  int32_t basePitch = 0;  // fixed-pitch groups
  int32_t nodeCount = 0;
  TZvElementList<SubPatternNode> nodes;
  // The next node to play, or null.
  TZvElementListNode<SubPatternNode>* cursor = nullptr;
};

// Scale degrees: the n-th pitch (n from 1) counting upwards over the pitch
// classes whose weight is above 0 (scale indexed from the root), starting at
// the root placed at or below pitch + 11; the result folded into 0..127 by
// octaves. The root's place when no weight is above 0.
int32_t NPattern_DegreePitch(int32_t degree, int32_t pitch, int32_t root, const int32_t* scale);
// The inverse for a pitch the rules chose: the degree whose pitch is the
// highest one of the scale at or below it (1 for the root's place).
int32_t NPattern_PitchDegree(int32_t notePitch, int32_t pitch, int32_t root, const int32_t* scale);

class NPattern : public ZvBase {
 public:
  const char* GetClassName() const override { return "NPattern"; }

  // Parses a pattern text of length bytes (not necessarily terminated).
  // ZV_ERR_ARG for a text that is not valid, ZV_ERR_NOMEM when memory ran
  // out.
  static ZvPtrResult<NPattern> Create(const char* text, size_t length);

  // The base pitch of the current group; 60 while no group is current.
  int32_t GetBasePitch() const { return current ? current->basePitch : 60; }
  // The mode of the current group; rhythm only while none is current.
  int32_t GetMode() const { return current ? current->mode : SUBPATTERN_MODE_RHYTHM; }

  // Starts a new pass: a primary group with nodes is drawn by its use
  // percent with the pattern's own word (when every such group has use 0,
  // the first of them plays), its cursor goes back to its first node, and the
  // pattern is no longer in progress. Returns the group, or null when no
  // primary group has a node. Secondary groups are kept, not played.
  SubPattern* Restart();
  // The current group's next node, or null when the pass is over. Taking a
  // node puts the pattern in progress.
  SubPatternNode* TakeNode();

  // Primary groups (modes 1 to 3) with their count and the sum of their use
  // percents; secondary groups (mode 4) likewise.
  TZvElementList<SubPattern> primary;
  int64_t primaryUseSum = 0;
  int32_t primaryCount = 0;
  TZvElementList<SubPattern> secondary;
  int64_t secondaryUseSum = 0;
  int32_t secondaryCount = 0;

  // Playing state: the current group, set when a node has been taken since
  // the last restart, and the pattern's own random word.
  SubPattern* current = nullptr;
  uint8_t inProgress = 0;
  uint32_t random = 0;

 private:
  // Reads one group from the text between '<' and '>'. False when memory ran
  // out.
  bool ParseGroup(const char* p, const char* end, int32_t* nodesLeft, bool* negativePercent);
};
