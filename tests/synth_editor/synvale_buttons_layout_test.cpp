// The piece editor's screens as the program shows them at both skin sizes
// (the shipped skins and their fonts): every visible button shows its
// label whole on its face, with a clear row between the label's ink and
// the rings along the button's bottom edge, and lies within the host
// apart from the other gadgets; a list with the focus is framed in the
// focus colour.
#include <gtest/gtest.h>

#include <string>

#include "app/qel_fx_dialog_callbacks.h"
#include "app/tonmesh_app.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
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

// The lists beside the screens' buttons mark their cursor row whether or
// not they have the focus: each is framed in the focus colour while it has
// it, and only then.
TEST(QelAppSynvaleDialogLists, AListWithTheFocusIsFramedInTheFocusColourAtBothSizes) {
  REQUIRE_CONTENT();
  ZvGui_RegisterStandardGadgets();
  QelAppSynvaleDialog_RegisterWithApp();
  struct Case {
    const char* classPath;
    const char* list;
  };
  const Case cases[] = {
      {"corvastrelle/synvale/effects", "linelist"}, {"corvastrelle/synvale/fxms", "linelist"},
      {"corvastrelle/synvale/fxms", "polylist"},    {"corvastrelle/synvale/spmidi", "linelist"},
      {"corvastrelle/synvale/spmidi", "polylist"},
  };
  for (const SkinSize& size : kSkinSizes) {
    TonmeshAppHarness h(size.w, size.h);
    ASSERT_TRUE(h.Start());
    h.Key(' ');  // ends the splash
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(size.w) + " " + c.classPath + " " + c.list);
      QelSynvaleHostRecord record;
      record.owner = h.App();
      record.context = h.Core()->Context();
      QelFxDialogCallbacks callbacks;
      ZvPtrResult<QelAppSynvaleDialog> r =
          QelAppSynvaleDialog::CreateByClassPath(c.classPath, h.App(), &record, &callbacks);
      ASSERT_TRUE(r.ok());
      ZvDialog* d = r.ptr;
      auto* list = dynamic_cast<ZvGadget_List*>(d->FindGadget(c.list));
      ZvGadget* ok = d->FindGadget("okbutton");
      ASSERT_NE(list, nullptr);
      ASSERT_NE(ok, nullptr);
      ASSERT_TRUE(list->IsVisible());
      int of = 0;
      ok->SetFocus();
      h.Paint();
      EXPECT_EQ(h.rig.OnOutline(list, kShippedFocusColour, &of), 0);
      list->SetFocus();
      h.Paint();
      EXPECT_EQ(h.rig.OnOutline(list, kShippedFocusColour, &of), of);
      QelSynvale_CloseDialog(d);
      h.Deliver();
    }
  }
}

}  // namespace
