// The effect-graph editor as the program shows it at both skin sizes (the
// shipped skins, their fonts and focus colour), opened from a track's
// effect cell on the level_trim chain, whose units have no editors of
// their own: every button shows its label whole inside its own rings, apart
// from its neighbours and within the host, and a list with the focus is
// framed in the focus colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/fx_slot_editor.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_text_entry.h"
#include "synth_editor/fxm_dialog.h"
#include "synth_editor/synvale_dialog.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/text_boxes.h"
#include "tests/synth_editor/button_layout_helper.h"

namespace {

// The graph editor on level_trim from the first track chain cell, or null.
ZvDialog* OpenLevelTrim(TonmeshAppHarness& h) {
  QelAppTonmeshCoreScreens* core = h.Core();
  int32_t column = -1, row = -1;
  h.FirstTrackChainCell(&column, &row);
  if (column < 0) return nullptr;
  core->selColumn_.store(column);
  core->selRow_.store(row);
  core->fxList_ = {};
  if (core->ShowFxList(nullptr) != ZV_OK) return nullptr;
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_FX_LIST);
  if (!list) return nullptr;
  int32_t chosen = -1;
  for (int32_t r = 0; r < list->GetRowCount(); ++r)
    if (std::string(list->GetItemText(r)).find("level_trim.fxm") != std::string::npos) chosen = r;
  if (chosen < 0) return nullptr;
  list->SelectIndex(chosen, 0);
  core->OnFxListRow();
  core->SetScreen(TONMESH_SCREEN_MIXER);
  FxSlotEditor* slot = core->OpenFxSlotEditor(nullptr, 0);
  return slot ? slot->ChainEditor() : nullptr;
}

// Starts the program at the size, ends the splash and opens the graph
// editor on level_trim, into *d.
void StartOnLevelTrim(TonmeshAppHarness& h, const SkinSize& size, ZvDialog** d) {
  ASSERT_TRUE(h.Start());
  h.Key(' ');  // ends the splash
  *d = OpenLevelTrim(h);
  ASSERT_NE(dynamic_cast<QelAppSynvaleDialog_Fxm*>(*d), nullptr) << size.w;
}

TEST(QelAppSynvaleDialogFxmLayout, EveryButtonShowsItsLabelWholeAndApartAtBothSizes) {
  REQUIRE_CONTENT();
  ZvGui_RegisterStandardGadgets();
  QelAppSynvaleDialog_RegisterWithApp();
  struct Case {
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"unitaddbutton", "Add"},       {"unitaddbeforebutton", "Add before"},
      {"unitdeletebutton", "Delete"}, {"uniteditbutton", "Edit unit"},
      {"controlleraddbutton", "Add"}, {"controllerdeletebutton", "Delete"},
      {"importbutton", "Paste"},      {"exportbutton", "Copy"},
      {"openbutton", "Open..."},      {"savebutton", "Save..."},
  };
  for (const SkinSize& size : kSkinSizes) {
    TonmeshAppHarness h(size.w, size.h);
    ZvDialog* d = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartOnLevelTrim(h, size, &d));
    TextBoxRecorder texts;
    h.Paint();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(size.w) + " " + c.name);
      ZvGadget* b = d->FindGadget(c.name);
      ASSERT_NE(b, nullptr);
      // No other gadget lies over it (the panel's frame holds it).
      ExpectWithinHostAndApart(d, b, size.w, size.h);
      // The label's ink lies on the button's face, clear of its sides too.
      const int32_t x = b->GetAbsX(), w = b->GetWidth();
      for (const ZvTextBox& t : ExpectLabelOnFace(texts, c.label, b)) {
        EXPECT_GE(t.left, x + 2);
        EXPECT_LE(t.right, x + w - 2);
      }
    }
  }
}

TEST(QelAppSynvaleDialogFxmLayout, AListWithTheFocusIsFramedInTheFocusColour) {
  REQUIRE_CONTENT();
  ZvGui_RegisterStandardGadgets();
  QelAppSynvaleDialog_RegisterWithApp();
  const char* const lists[] = {"unitlist", "controllerlist", "controllerunitlist",
                               "controllerparamlist"};
  for (const SkinSize& size : kSkinSizes) {
    TonmeshAppHarness h(size.w, size.h);
    ZvDialog* d = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartOnLevelTrim(h, size, &d));
    for (const char* name : lists) {
      SCOPED_TRACE(std::to_string(size.w) + " " + name);
      auto* list = dynamic_cast<ZvGadget_List*>(d->FindGadget(name));
      ASSERT_NE(list, nullptr);
      ASSERT_TRUE(list->IsVisible());
      // With the focus elsewhere its outline holds no focus colour.
      ZvGadget* ok = d->FindGadget("okbutton");
      ASSERT_NE(ok, nullptr);
      ok->SetFocus();
      h.Paint();
      int of = 0;
      EXPECT_EQ(h.rig.OnOutline(list, kShippedFocusColour, &of), 0);
      list->SetFocus();
      h.Paint();
      EXPECT_EQ(h.rig.OnOutline(list, kShippedFocusColour, &of), of);
    }
  }
}

}  // namespace
