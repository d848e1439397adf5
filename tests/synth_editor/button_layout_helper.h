#pragma once
// What the editors' layout tests share: the shipped skins' two sizes, and
// the checks that a button lies within the host apart from the other
// gadgets and shows its label's ink on its face.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/zv_dialog.h"
#include "gui/zv_gadget.h"
#include "gui/zv_graphics_context.h"
#include "tests/common/text_boxes.h"

struct SkinSize {
  int32_t w, h;
};
inline constexpr SkinSize kSkinSizes[] = {{240, 268}, {480, 536}};

// Checks that button b lies within a host of hostW x hostH and that no other
// visible gadget of the dialog lies over it (the frame that holds it aside).
void ExpectWithinHostAndApart(ZvDialog* d, ZvGadget* b, int32_t hostW, int32_t hostH);

// Checks that the label's ink lies on button b's face, with a row of the
// face between it and the two rings along the bottom edge, and that it was
// painted there at all. Answers the painted boxes of the label found on the
// button.
std::vector<ZvTextBox> ExpectLabelOnFace(const TextBoxRecorder& texts, const std::string& label,
                                         ZvGadget* b);
