#include "generative/npattern.h"

#include <cstring>
#include <limits>
#include <new>

#include "foundation/zv_text.h"

namespace {

bool Blank(char c) { return ZvIsBlankChar(static_cast<unsigned char>(c)) != 0; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The next blank-separated token of [*p, end); false at the end.
bool NextToken(const char** p, const char* end, const char** start, const char** stop) {
  const char* q = *p;
  while (q < end && Blank(*q)) ++q;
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
  return negative ? -v : v;
}

// A node value a[-b][.p[-q]]; a leading '-' is a's sign.
SubPatternValue ParseValue(const char* p, const char* end) {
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
    node->duration.a = -v.a;
    node->isNote = 0;
  }
}

}  // namespace

ZvPtrResult<NPattern> NPattern::Create(const char* text, size_t length) {
  auto* pattern = new (std::nothrow) NPattern();
  if (!pattern) return ZvPtrResult<NPattern>::Fail(ZV_ERR_NOMEM);
  pattern->Init();
  const char* p = text;
  const char* end = text ? text + length : nullptr;
  int32_t nodesLeft = NPATTERN_MAX_NODES;
  int32_t groups = 0;
  bool negativePercent = false;
  while (p && p < end && groups < NPATTERN_MAX_GROUPS) {
    const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!open) break;
    const char* close =
        static_cast<const char*>(std::memchr(open + 1, '>', static_cast<size_t>(end - open - 1)));
    if (!close) break;
    if (!pattern->ParseGroup(open + 1, close, &nodesLeft, &negativePercent)) {
      pattern->Destroy(1);
      return ZvPtrResult<NPattern>::Fail(ZV_ERR_NOMEM);
    }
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
  if (mode == 0) return true;  // the group is dropped

  auto* group = new (std::nothrow) SubPattern();
  if (!group) return false;
  group->Init();
  group->kind = isSecondary ? SUBPATTERN_SECONDARY : SUBPATTERN_PRIMARY;
  group->usePercent = percent;
  group->mode = mode;
  group->basePitch = basePitch;
  const bool pairs = mode == SUBPATTERN_MODE_SCALE || mode == SUBPATTERN_MODE_FIXED;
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
    SetDuration(node, duration);
    if (pairs) {
      node->pitch = pitch;
      if (pitch.a < 1) node->isNote = 0;
    }
    if (group->nodes.Insert(node) != 0) {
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
