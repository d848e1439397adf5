/*
 * Works on gadgets' absolute pixel rectangles, and every check is an EXPECT, so one call can
 * report several faults and the caller's test runs on.
 */
#include "tests/synth_editor/button_layout_helper.h"

#include <gtest/gtest.h>

void ExpectWithinHostAndApart(ZvDialog* d, ZvGadget* b, int32_t hostW, int32_t hostH) {
  const int32_t x = b->GetAbsX(), y = b->GetAbsY(), w = b->GetWidth(), bh = b->GetHeight();
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + w, hostW);
  EXPECT_LE(y + bh, hostH);
  for (int32_t i = 0; i < d->GetGadgetCount(); ++i) {
    ZvGadget* o = d->GetGadget(i);
    if (!o || o == b || !o->IsVisible() || dynamic_cast<ZvGadget_Frame*>(o)) continue;
    // Touching edges count as apart: a button at x = 10 with w = 20 allows a gadget from x = 30,
    // but one at 29 must clear it vertically.
    const bool apart = o->GetAbsX() >= x + w || o->GetAbsX() + o->GetWidth() <= x ||
                       o->GetAbsY() >= y + bh || o->GetAbsY() + o->GetHeight() <= y;
    EXPECT_TRUE(apart) << "under " << o->GetName();
  }
}

std::vector<ZvTextBox> ExpectLabelOnFace(const TextBoxRecorder& texts, const std::string& label,
                                         ZvGadget* b) {
  const int32_t x = b->GetAbsX(), y = b->GetAbsY(), w = b->GetWidth(), bh = b->GetHeight();
  std::vector<ZvTextBox> found;
  for (const ZvTextBox& t : texts.Boxes()) {
    // The search starts one button height above the face, so a label painted too high is found and
    // fails below instead of being missed.
    if (t.text != label || t.left < x || t.left >= x + w || t.top < y - bh || t.top >= y + bh)
      continue;
    found.push_back(t);
    EXPECT_GE(t.top, y + 2);
    EXPECT_LE(t.bottom, y + bh - 3)
        << "the label's ink ends at " << t.bottom << ", the button at " << y + bh;
  }
  EXPECT_FALSE(found.empty());
  return found;
}
