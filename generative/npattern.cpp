/*
 * Turns a pattern text into groups of nodes, then draws a group and hands out its nodes one at a
 * time. Create finds the bracketed parts and ParseGroup builds a group from each usable one, with
 * one node budget shared by the whole text. Playback calls Restart to choose a group and rewind
 * its cursor, then TakeNode until it returns null. The degree functions at the end keep no state
 * and convert between scale degrees and note numbers.
 */
#include "generative/npattern.h"

#include <cstring>
#include <limits>
#include <new>

#include "foundation/zv_text.h"
#include "generative/zv_random.h"

namespace {

bool Blank(char c) { return ZvIsBlankChar(static_cast<unsigned char>(c)) != 0; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The next blank-separated token of [*p, end); false at the end.
bool NextToken(const char** p, const char* end, const char** start, const char** stop) {
  const char* q = *p;
  while (q < end && Blank(*q)) ++q;
  // On failure neither *p nor the outputs are changed.
  if (q >= end) return false;
  *start = q;
  while (q < end && !Blank(*q)) ++q;
  *stop = q;
  *p = q;
  return true;
}

// Decimal digits at *p, saturated to 32 bits; *found tells whether there
// were any.
int32_t Digits(const char** p, const char* end, bool* found) {
  int64_t v = 0;
  const char* q = *p;
  for (; q < end && *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + (*q - '0');
    // Clamping after each digit keeps the next multiplication by 10 far inside 64 bits, however
    // long the number is: 3000000000 ends as 2147483647.
    if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
  }
  if (found) *found = q != *p;
  *p = q;
  return static_cast<int32_t>(v);
}

// An integer with an optional sign at [p, end); 0 when there is none.
int32_t Signed(const char* p, const char* end) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
  const int32_t v = Digits(&p, end, nullptr);
  // Digits returns at most the largest 32-bit integer, so the negation cannot overflow.
  return negative ? -v : v;
}

// A node value a[-b][.p[-q]]; a leading '-' is a's sign.
SubPatternValue ParseValue(const char* p, const char* end) {
  // "60-10.80-20" gives a 60, b 10, p 80 and q 20. Reading stops at the first character that does
  // not fit, and whatever follows it in the token is ignored.
  SubPatternValue v;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  v.a = Digits(&p, end, nullptr);
  if (negative) v.a = -v.a;
  if (p < end && *p == '-') {
    ++p;
    v.b = Digits(&p, end, nullptr);
  }
  if (p < end && *p == '.') {
    ++p;
    bool found = false;
    const int32_t percent = Digits(&p, end, &found);
    // A dot without digits keeps the default of 100 instead of silencing the note with 0.
    if (found) v.p = percent;
    if (p < end && *p == '-') {
      ++p;
      v.q = Digits(&p, end, nullptr);
    }
  }
  return v;
}

// A duration value: a negative one is a rest of that length.
void SetDuration(SubPatternNode* node, const SubPatternValue& v) {
  node->duration = v;
  if (v.a < 0) {
    // Only a changes sign; the range, percent and addition stay as parsed. "-60" becomes a rest of
    // 60.
    node->duration.a = -v.a;
    node->isNote = 0;
  }
}

}  // namespace

ZvPtrResult<NPattern> NPattern::Create(const char* text, size_t length) {
  auto* pattern = new (std::nothrow) NPattern();
  if (!pattern) return ZvPtrResult<NPattern>::Fail(ZV_ERR_NOMEM);
  pattern->Init();
  pattern->random = ZvRandom_Seed();
  const char* p = text;
  // A null text skips the loop and ends as ZV_ERR_ARG, since no primary group was counted.
  const char* end = text ? text + length : nullptr;
  int32_t nodesLeft = NPATTERN_MAX_NODES;
  int32_t groups = 0;
  bool negativePercent = false;
  while (p && p < end && groups < NPATTERN_MAX_GROUPS) {
    const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!open) break;
    const char* close =
        static_cast<const char*>(std::memchr(open + 1, '>', static_cast<size_t>(end - open - 1)));
    // An unclosed group ends the scan, but the groups before it still count.
    if (!close) break;
    if (!pattern->ParseGroup(open + 1, close, &nodesLeft, &negativePercent)) {
      pattern->Destroy(1);
      return ZvPtrResult<NPattern>::Fail(ZV_ERR_NOMEM);
    }
    // Dropped groups count towards the limit too, as ParseGroup returns true for them.
    ++groups;
    p = close + 1;
  }
  if (pattern->primaryCount == 0 || negativePercent) {
    pattern->Destroy(1);
    return ZvPtrResult<NPattern>::Fail(ZV_ERR_ARG);
  }
  return ZvPtrResult<NPattern>::Ok(pattern);
}

bool NPattern::ParseGroup(const char* p, const char* end, int32_t* nodesLeft,
                          bool* negativePercent) {
  const char *start, *stop;
  // A group without both a percent and a mode token is dropped, which is not an error.
  if (!NextToken(&p, end, &start, &stop)) return true;
  const bool isSecondary = Lower(*start) == 's';
  const int32_t percent = Signed(start + (isSecondary ? 1 : 0), stop);
  if (!NextToken(&p, end, &start, &stop)) return true;
  int32_t mode = 0;
  int32_t basePitch = 0;
  switch (Lower(*start)) {
    case 'r':
      mode = isSecondary ? SUBPATTERN_MODE_SECONDARY : SUBPATTERN_MODE_RHYTHM;
      break;
    case 'b':
      mode = isSecondary ? 0 : SUBPATTERN_MODE_SCALE;
      break;
    case 'f':
      mode = isSecondary ? 0 : SUBPATTERN_MODE_FIXED;
      basePitch = Signed(start + 1, stop);
      break;
    default:
      break;
  }
  // Leaving here also skips the negative percent check below, so a dropped group cannot make the
  // text invalid.
  if (mode == 0) return true;  // the group is dropped

  auto* group = new (std::nothrow) SubPattern();
  if (!group) return false;
  group->Init();
  group->kind = isSecondary ? SUBPATTERN_SECONDARY : SUBPATTERN_PRIMARY;
  group->usePercent = percent;
  group->mode = mode;
  group->basePitch = basePitch;
  const bool pairs = mode == SUBPATTERN_MODE_SCALE || mode == SUBPATTERN_MODE_FIXED;
  // Once the shared budget is used up, later groups are still added, but without nodes; Restart
  // passes over them.
  while (*nodesLeft > 0 && NextToken(&p, end, &start, &stop)) {
    const SubPatternValue duration = ParseValue(start, stop);
    SubPatternValue pitch;
    if (pairs) {
      if (!NextToken(&p, end, &start, &stop)) break;  // a duration without its pitch
      pitch = ParseValue(start, stop);
    }
    auto* node = new (std::nothrow) SubPatternNode();
    if (!node) {
      group->Destroy(1);
      return false;
    }
    node->Init();
    node->random = ZvRandom_Seed();
    SetDuration(node, duration);
    if (pairs) {
      node->pitch = pitch;
      // Applies to fixed-pitch groups as well, so an offset of 0 is a rest and not the base pitch.
      if (pitch.a < 1) node->isNote = 0;
    }
    if (group->nodes.Insert(node) != 0) {
      // The node is not in the list yet, so it has to be freed on its own; the group's Destroy
      // frees the nodes it owns.
      node->Destroy(1);
      group->Destroy(1);
      return false;
    }
    ++group->nodeCount;
    --*nodesLeft;
  }
  group->cursor = group->nodes.Head();
  TZvElementList<SubPattern>& list = isSecondary ? secondary : primary;
  if (list.Insert(group) != 0) {
    group->Destroy(1);
    return false;
  }
  if (percent < 0) *negativePercent = true;
  if (isSecondary) {
    secondaryUseSum += percent;
    ++secondaryCount;
  } else {
    primaryUseSum += percent;
    ++primaryCount;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Playing

int32_t SubPatternNode::Velocity(int32_t voiceVelocity) {
  // A voice velocity of 100 with p 80 and q 20 draws a percent from 80 to 99, so the result is 80
  // to 99.
  int64_t percent = duration.p;
  if (duration.q > 0) {
    ZvRandom r{random};
    percent += static_cast<int64_t>((ZvRandom_Next(&r) >> 8) % static_cast<uint32_t>(duration.q));
    // Stores the advanced word back; without this each call would repeat the same draw.
    random = r.x;
  }
  int64_t v = static_cast<int64_t>(voiceVelocity) * percent / 100;
  if (v < 1) v = 1;
  if (v > 127) v = 127;
  return static_cast<int32_t>(v);
}

SubPattern* NPattern::Restart() {
  inProgress = 0;
  current = nullptr;
  int64_t sum = 0;
  SubPattern* first = nullptr;
  for (auto* g = primary.Head(); g; g = g->next) {
    SubPattern* group = g->element;
    // Groups without nodes are left out of the sum and of the walk below. Both loops must filter
    // alike, or the draw could run past the last group.
    if (group->nodeCount <= 0) continue;
    if (!first) first = group;
    if (group->usePercent > 0) sum += group->usePercent;
  }
  if (!first) return nullptr;
  SubPattern* chosen = first;
  if (sum > 0) {
    ZvRandom r{random};
    // With percents 100 and 50 the draw is below 150. A draw of 120 passes the first group, leaves
    // 20, and 20 is below 50, so the second group plays.
    int64_t left = static_cast<int64_t>((ZvRandom_Next(&r) >> 8) % static_cast<uint64_t>(sum));
    random = r.x;
    for (auto* g = primary.Head(); g; g = g->next) {
      SubPattern* group = g->element;
      if (group->nodeCount <= 0 || group->usePercent <= 0) continue;
      if (left < group->usePercent) {
        chosen = group;
        break;
      }
      left -= group->usePercent;
    }
  }
  current = chosen;
  current->cursor = current->nodes.Head();
  return current;
}

SubPatternNode* NPattern::TakeNode() {
  // At the end of a pass current stays set and only the cursor is null, so this keeps returning
  // null until Restart.
  if (!current || !current->cursor) return nullptr;
  SubPatternNode* node = current->cursor->element;
  current->cursor = current->cursor->next;
  inProgress = 1;
  return node;
}

namespace {

// Pitch classes above the root (0..11) whose weight is above 0, in order.
int32_t ScaleSteps(const int32_t* scale, int32_t* steps) {
  // The caller's steps array needs room for 12 entries. A null scale counts as one without
  // weights.
  int32_t n = 0;
  for (int32_t k = 0; k < 12; ++k)
    if (scale && scale[k] > 0) steps[n++] = k;
  return n;
}

// The root's note at or below pitch + 11.
int64_t RootPlace(int32_t pitch, int32_t root) {
  // The place lies in pitch..pitch + 11. With pitch 60 and root 62, top is 71, nine semitones
  // above the root's class, which gives 62.
  const int64_t top = static_cast<int64_t>(pitch) + 11;
  const int64_t cls = ((root % 12) + 12) % 12;
  const int64_t topClass = ((top % 12) + 12) % 12;
  return top - ((topClass - cls + 12) % 12);
}

int32_t FoldOctaves(int64_t p) {
  // Moves by whole octaves, rounded up, so the pitch class is kept: -1 becomes 11 and 130 becomes
  // 118.
  if (p < 0) p += 12 * ((-p + 11) / 12);
  if (p > 127) p -= 12 * ((p - 127 + 11) / 12);
  return static_cast<int32_t>(p);
}

}  // namespace

int32_t NPattern_DegreePitch(int32_t degree, int32_t pitch, int32_t root, const int32_t* scale) {
  const int64_t place = RootPlace(pitch, root);
  int32_t steps[12];
  const int32_t n = ScaleSteps(scale, steps);
  if (n == 0 || degree < 1) return FoldOctaves(place);
  // In a major scale with pitch and root 60, degree 9 has index 8: one full round of seven steps
  // plus step 1, so 60 + 12 + 2 = 74.
  const int64_t index = static_cast<int64_t>(degree) - 1;
  return FoldOctaves(place + 12 * (index / n) + steps[index % n]);
}

int32_t NPattern_PitchDegree(int32_t notePitch, int32_t pitch, int32_t root, const int32_t* scale) {
  const int64_t place = RootPlace(pitch, root);
  int32_t steps[12];
  const int32_t n = ScaleSteps(scale, steps);
  if (n == 0) return 1;
  int64_t above = static_cast<int64_t>(notePitch) - place;
  // A note below the root's place is raised by octaves first: with the place at 60, note 59 counts
  // as 11 above it and gets degree 7 in a major scale.
  if (above < 0) above += 12 * ((-above + 11) / 12);
  int64_t degree = (above / 12) * n;
  const int64_t within = above % 12;
  // Counts the steps at or below the note, so a pitch between two degrees takes the lower one.
  // Note 74 over place 60 is one octave (7) plus steps 0 and 2, hence degree 9.
  for (int32_t i = 0; i < n && steps[i] <= within; ++i) ++degree;
  // The count can be 0 when the root itself has no weight and the note lies below the first step.
  return static_cast<int32_t>(degree < 1 ? 1 : degree);
}
