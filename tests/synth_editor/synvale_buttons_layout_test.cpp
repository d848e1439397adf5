// The piece editor's screens as the program shows them at both skin sizes
// (the shipped skins and their fonts): every visible button shows its
// label whole on its face, with a clear row between the label's ink and
// the rings along the button's bottom edge, and lies within the host
// apart from the other gadgets.
#include <gtest/gtest.h>

#include <string>

#include "app/qel_fx_dialog_callbacks.h"
#include "app/tonmesh_app.h"
#include "gui/zv_gadget.h"
#include "gui/zv_text_entry.h"
#include "synth_editor/synvale_dialog.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/text_boxes.h"
#include "tests/synth_editor/button_layout_helper.h"

namespace {

TEST(QelAppSynvaleDialogButtons, EveryButtonShowsItsLabelWholeAtBothSizes) {
  REQUIRE_CONTENT();
  ZvGui_RegisterStandardGadgets();
  QelAppSynvaleDialog_RegisterWithApp();
  struct Case {
    const char* classPath;
    int32_t atLeast;  // visible buttons with a label
  };
  const Case cases[] = {
      {"corvastrelle/synvale/effects", 5}, {"corvastrelle/synvale/fxms", 3},
      {"corvastrelle/synvale/monitor", 2}, {"corvastrelle/synvale/samples", 4},
      {"corvastrelle/synvale/vrq", 2},     {"corvastrelle/synvale/spmidi", 1},
  };
  for (const SkinSize& size : kSkinSizes) {
    TonmeshAppHarness h(size.w, size.h);
    ASSERT_TRUE(h.Start());
    h.Key(' ');  // ends the splash
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(size.w) + " " + c.classPath);
      QelSynvaleHostRecord record;
      record.owner = h.App();
      record.context = h.Core()->Context();
      QelFxDialogCallbacks callbacks;
      ZvPtrResult<QelAppSynvaleDialog> r =
          QelAppSynvaleDialog::CreateByClassPath(c.classPath, h.App(), &record, &callbacks);
      ASSERT_TRUE(r.ok());
      ZvDialog* d = r.ptr;
      TextBoxRecorder texts;
      h.Paint();
      int32_t labelled = 0;
      for (int32_t i = 0; i < d->GetGadgetCount(); ++i) {
        auto* b = dynamic_cast<ZvGadget_Button*>(d->GetGadget(i));
        if (!b || !b->IsVisible()) continue;
        const std::string label = b->GetText() ? b->GetText() : "";
        if (label.empty() || label == " ") continue;
        SCOPED_TRACE(std::string(b->GetName()) + " \"" + label + "\"");
        ++labelled;
        // No other gadget lies over it (a frame holds it).
        ExpectWithinHostAndApart(d, b, size.w, size.h);
        ExpectLabelOnFace(texts, label, b);
      }
      EXPECT_GE(labelled, c.atLeast);
      QelSynvale_CloseDialog(d);
      h.Deliver();
    }
  }
}

}  // namespace
