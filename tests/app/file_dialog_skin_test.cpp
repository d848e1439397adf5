// The toolkit's file dialog as the program shows it at both skin sizes (the
// shipped skins, their fonts and focus colour): the file list and the folder
// page's list, whose cursor rows are marked whether or not they have the
// focus, are framed in the focus colour while they have it, and only then;
// a folder too long for its field shows its end, beginning with a whole
// character.
#include <gtest/gtest.h>

#include <string>

#include "gui/zv_file_dialog.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_text_entry.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/text_boxes.h"

namespace {

struct Size {
  int32_t w, h;
};
const Size kSizes[] = {{240, 268}, {480, 536}};

const char* const kLongFolder = "corvastrelle/tonmesh/recordings/older_takes_of_the_long_summer";

// The file dialog on the folder over the running application, as the
// runner places it (one reference for the caller; Remove takes it away).
ZvDialog_FileDialog* Show(TonmeshAppHarness& h, const char* folder) {
  ZvHostSurface* host = h.App()->GetHost();
  ZvFileDialogRequest r;
  r.openOnFiles = 1;
  ZvFileDialog_SetField(r.folder, folder);
  ZvFileDialog_SetField(r.filter, ".*");
  auto* d = new ZvDialog_FileDialog;
  if (!d->Build(host, h.App(), r)) {
    d->Release();
    return nullptr;
  }
  d->AddRef();
  host->GetRootWidget()->AddChild(d, 0);
  return d;
}

void Remove(TonmeshAppHarness& h, ZvDialog_FileDialog* d) {
  d->Close();
  if (h.App()->GetHost()->GetRootWidget()->RemoveChild(d)) d->Release();
  d->Release();
  h.Deliver();
}

TEST(ZvFileDialogSkins, AListWithTheFocusIsFramedInTheFocusColourAtBothSizes) {
  REQUIRE_CONTENT();
  ZvGui_RegisterStandardGadgets();
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.w);
    TonmeshAppHarness h(size.w, size.h);
    h.rig.folder.Write(std::string(kLongFolder) + "/take1.wav", "RIFF");
    ASSERT_TRUE(h.Start());
    h.Key(' ');  // ends the splash
    ZvDialog_FileDialog* d = Show(h, kLongFolder);
    ASSERT_NE(d, nullptr);
    ZvGadget* ok = d->FindGadget("okbutton");
    ASSERT_NE(ok, nullptr);
    struct Case {
      const char* page;
      ZvGadget_List* list;
    };
    const Case cases[] = {{"files", d->GetFileList()}, {"folders", d->GetFolderList()}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.page);
      ASSERT_NE(c.list, nullptr);
      if (c.list == d->GetFolderList()) d->ShowFolderList(true);
      ASSERT_TRUE(c.list->IsVisible());
      int of = 0;
      ok->SetFocus();
      h.Paint();
      EXPECT_EQ(h.rig.OnOutline(c.list, kShippedFocusColour, &of), 0);
      c.list->SetFocus();
      h.Paint();
      EXPECT_EQ(h.rig.OnOutline(c.list, kShippedFocusColour, &of), of);
    }
    Remove(h, d);
  }
}

TEST(ZvFileDialogSkins, AFolderTooLongForItsFieldShowsItsEndFromAWholeCharacter) {
  REQUIRE_CONTENT();
  ZvGui_RegisterStandardGadgets();
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.w);
    TonmeshAppHarness h(size.w, size.h);
    h.rig.folder.Write(std::string(kLongFolder) + "/take1.wav", "RIFF");
    ASSERT_TRUE(h.Start());
    h.Key(' ');  // ends the splash
    ZvDialog_FileDialog* d = Show(h, kLongFolder);
    ASSERT_NE(d, nullptr);
    ZvGadget* field = d->FindGadget("filefolderedittext");
    ASSERT_NE(field, nullptr);
    const std::string folder = d->GetFolderText();
    ASSERT_NE(folder.find("older_takes"), std::string::npos) << folder;
    // Whether or not the field has the focus.
    for (ZvGadget* focused : {static_cast<ZvGadget*>(d->GetFileList()), field}) {
      SCOPED_TRACE(focused == field ? "focused" : "not focused");
      focused->SetFocus();
      TextBoxRecorder texts;
      h.Paint();
      const int32_t x0 = field->GetAbsX(), x1 = x0 + field->GetWidth();
      const int32_t y0 = field->GetAbsY(), y1 = y0 + field->GetHeight();
      int inField = 0;
      for (const ZvTextBox& t : texts.Boxes()) {
        if (t.clipLeft < x0 || t.clipRight > x1 || t.clipTop < y0 || t.clipBottom > y1) continue;
        ++inField;
        SCOPED_TRACE(t.text);
        // Its end, shortened at the start: the path does not fit.
        ASSERT_LT(t.text.size(), folder.size());
        EXPECT_EQ(folder.compare(folder.size() - t.text.size(), t.text.size(), t.text), 0);
        // No glyph cut by the field: the first one whole, from its left edge on.
        EXPECT_GE(t.left, t.clipLeft);
        EXPECT_LE(t.right, t.clipRight);
        EXPECT_GE(t.left, x0 + 1) << "inside the field's border";
      }
      EXPECT_EQ(inField, 1);
    }
    Remove(h, d);
  }
}

}  // namespace
