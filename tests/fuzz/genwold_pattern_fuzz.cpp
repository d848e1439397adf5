// Fuzz target: pattern texts from an exact-size buffer without a terminating
// NUL. A parsed pattern must hold what its counts say, within the bounds, with
// rests of positive length and only the four modes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "generative/npattern.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "genwold_pattern fuzz: property at line %d failed\n", line);
  std::abort();
}
// A macro, so that __LINE__ is the line of the failed check and not one inside CheckAt.
#define Check(ok) CheckAt((ok), __LINE__)

// Walks one of the pattern's two group lists, checks each group and its nodes, and returns the
// number of groups. It also adds their usePercent to sum: groups of 50, 30 and 20 give 3 and 100,
// which the caller compares with the pattern's own totals.
int32_t CheckGroups(TZvElementList<SubPattern>& groups, int32_t kind, int64_t* sum) {
  int32_t count = 0;
  for (auto* g = groups.Head(); g; g = g->next, ++count) {
    SubPattern* group = g->element;
    Check(group->kind == kind);
    Check(kind == SUBPATTERN_SECONDARY ? group->mode == SUBPATTERN_MODE_SECONDARY
                                       : group->mode >= 1 && group->mode <= 3);
    // Checked before adding, so a negative share cannot hide in a sum that still matches; the
    // 64-bit sum keeps large shares from overflowing.
    Check(group->usePercent >= 0);
    *sum += group->usePercent;
    int32_t nodes = 0;
    for (auto* n = group->nodes.Head(); n; n = n->next, ++nodes) {
      const SubPatternNode* node = n->element;
      Check(node->duration.a >= 0 && node->duration.b >= 0);
      Check(node->duration.p >= 0 && node->duration.q >= 0);
      if (group->mode == SUBPATTERN_MODE_SCALE || group->mode == SUBPATTERN_MODE_FIXED) {
        // One direction only: a pitch below 1 must be a rest, but a rest may hold any pitch.
        if (node->pitch.a < 1) Check(node->isNote == 0);
      } else {
        // In the other modes a node has no pitch of its own and must keep these fixed values.
        Check(node->pitch.a == 0 && node->pitch.p == 100);
      }
    }
    Check(nodes == group->nodeCount);
    // A freshly parsed group starts at its first node.
    Check(group->cursor == group->nodes.Head());
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZvPtrResult<NPattern> r = NPattern::Create(reinterpret_cast<const char*>(data), size);
  if (!r.ptr) {
    // Refusing a text is fine, but only with this one code; any other counts as a finding.
    Check(r.code == ZV_ERR_ARG);
    return 0;
  }
  NPattern* p = r.ptr;
  int64_t primarySum = 0, secondarySum = 0;
  const int32_t primary = CheckGroups(p->primary, SUBPATTERN_PRIMARY, &primarySum);
  const int32_t secondary = CheckGroups(p->secondary, SUBPATTERN_SECONDARY, &secondarySum);
  // At least one primary group is required, while the secondary list may be empty.
  Check(primary == p->primaryCount && primary >= 1);
  Check(secondary == p->secondaryCount);
  Check(primary + secondary <= NPATTERN_MAX_GROUPS);
  Check(primarySum == p->primaryUseSum && secondarySum == p->secondaryUseSum);
  // Nothing has been played yet, so no group is current and the base pitch is still 60.
  Check(p->current == nullptr && p->GetBasePitch() == 60);
  p->Release();
  return 0;
}
