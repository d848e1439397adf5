// The synth editor's screen base: the class-path table, the graph editor's
// registration with the application, the boxes, the text buffer, the list
// helper and the openers' close.
#include "synth_editor/synvale_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/qel_fxm_editor_setup.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"
#include "tests/synth_editor/synvale_dialog_rig.h"

namespace {

// A screen that only loads a description.
class StubScreen : public QelAppSynvaleDialog {
 public:
  int Build(ZvWidget* owner, QelSynvaleHostRecord*, const QelFxDialogCallbacks*) override {
    ++builds;
    if (fail) return 0;
    ZvDialogParams params;
    params.path = QEL_FXMS_DIALOG_XML;
    return LoadGuiXml(owner, &params);
  }
  static int builds;
  static bool fail;
};
int StubScreen::builds = 0;
bool StubScreen::fail = false;

QelAppSynvaleDialog* MakeStub() { return new StubScreen; }

}  // namespace

TEST(QelAppSynvaleDialog, TheClassPathTableAnswersExactPathsOnly) {
  SynvaleRig rig;
  const char* key = "corvastrelle/synvale/samples/key";
  ASSERT_GE(QelSynvale_ClassPathRow(key), 0);
  const QelSynvaleDialogFactory keyFactory = QelSynvale_ClassFactory(key);
  // The key dialog needs the region it edits: without one it is not made.
  EXPECT_EQ(rig.Open(key), nullptr);
  ASSERT_TRUE(QelSynvale_SetClassFactory(key, MakeStub));
  StubScreen::builds = 0;
  struct Case {
    const char* path;
    bool made;
  };
  const Case cases[] = {
      {"corvastrelle/synvale/samples/key", true},
      {"corvastrelle/synvale/samples/keys", false},
      {"corvastrelle/synvale/samples/KEY", false},
      {"corvastrelle/synvale/samples/ke", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const QelFxDialogCallbacks cb = rig.opener.Record();
    ZvPtrResult<QelAppSynvaleDialog> r =
        QelAppSynvaleDialog::CreateByClassPath(c.path, rig.root, &rig.record, &cb);
    EXPECT_EQ(r.ok(), c.made);
    if (!c.made) {
      EXPECT_EQ(r.code, 0);
      continue;
    }
    EXPECT_TRUE(rig.host->ContainsWidget(r.ptr));
    EXPECT_TRUE(r.ptr->IsVisible());
    rig.Close(r.ptr);
    EXPECT_FALSE(rig.host->ContainsWidget(r.ptr));
  }
  EXPECT_EQ(StubScreen::builds, 1);
  EXPECT_EQ(QelSynvale_ClassPathRow("corvastrelle/synvale/samples/keys"), -1);
  EXPECT_FALSE(QelSynvale_SetClassFactory("corvastrelle/synvale/other", MakeStub));

  // A failed Build leaves nothing in the tree.
  StubScreen::fail = true;
  EXPECT_EQ(rig.Open(key), nullptr);
  StubScreen::fail = false;
  QelSynvale_SetClassFactory(key, keyFactory);
  EXPECT_EQ(rig.Open(key), nullptr);

  // Screens of this subsystem are in the table.
  for (const char* path : {"corvastrelle/synvale/effects", "corvastrelle/synvale/fxms"}) {
    SCOPED_TRACE(path);
    QelAppSynvaleDialog* d = rig.Open(path);
    ASSERT_NE(d, nullptr);
    rig.Close(d);
  }
}

TEST(QelAppSynvaleDialog, TheGraphEditorOpensThroughTheApplication) {
  SynvaleRig rig;
  QelApp_SetFxmEditorOpener(nullptr);
  QelFxmEditorSetup setup = rig.graph.Setup("<fxm><unit t=\"delay\"/></fxm>");
  EXPECT_FALSE(QelApp_OpenFxmEditor(rig.root, &setup).ok());
  QelAppSynvaleDialog_RegisterWithApp();
  ZvPtrResult<ZvDialog> r = QelApp_OpenFxmEditor(rig.root, &setup);
  ASSERT_TRUE(r.ok());
  QelFxmEditorView* view = QelApp_FxmEditorView(r.ptr);
  ASSERT_NE(view, nullptr);
  char* text = view->GetXml();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "<fxm>\n  <unit t=\"delay\"/></fxm>\n");
  delete[] text;
  EXPECT_EQ(view->GetResult(), 1);
  // A setup of another size is refused.
  setup.size = 144;
  EXPECT_FALSE(QelApp_OpenFxmEditor(rig.root, &setup).ok());
  rig.Close(r.ptr);
  QelApp_SetFxmEditorOpener(nullptr);
}

TEST(QelAppSynvaleDialog, QuestionBoxesAnswerOneOnlyForAcceptance) {
  SynvaleRig rig;
  struct Case {
    int32_t box;
    int32_t answer;
  };
  for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{2, 0}, Case{-1, 0}}) {
    SCOPED_TRACE(c.box);
    rig.boxes->messageBoxAnswer = c.box;
    EXPECT_EQ(ZvAskQuestionBox(rig.root, "Delete?", "The line goes.", "Yes"), c.answer);
  }
  rig.boxes->messageBoxAnswer = 1;
  EXPECT_EQ(ZvShowMessageBox(rig.root, "Done!", "Saved."), 1);
  ASSERT_EQ(rig.boxes->shown.size(), 5u);
  EXPECT_EQ(rig.boxes->shown.back(), std::make_pair(std::string("Done!"), std::string("Saved.")));
}

TEST(QelAppSynvaleDialog, TextBufferGrowsByCountAndAHundred) {
  size_t length = 0, capacity = 8;
  char* buffer = new char[capacity];
  buffer[0] = '\0';
  // Nothing to append: the same buffer, untouched.
  EXPECT_EQ(QelAppendToTextBuffer(buffer, &length, &capacity, "abc", 0), buffer);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(capacity, 8u);
  // Up to capacity - 1 bytes of text fit with their NUL.
  char* same = QelAppendToTextBuffer(buffer, &length, &capacity, "abcdefg", 7);
  EXPECT_EQ(same, buffer);
  EXPECT_EQ(capacity, 8u);
  EXPECT_STREQ(same, "abcdefg");
  // One byte more grows the buffer by the count plus 100.
  char* grown = QelAppendToTextBuffer(same, &length, &capacity, "hi", 2);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(capacity, 8u + 2u + 100u);
  EXPECT_EQ(length, 9u);
  EXPECT_STREQ(grown, "abcdefghi");
  // From no buffer at all.
  size_t l2 = 0, c2 = 0;
  char* fresh = QelAppendToTextBuffer(nullptr, &l2, &c2, "x", 1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(c2, 101u);
  EXPECT_STREQ(fresh, "x");
  delete[] fresh;
  delete[] grown;
}

TEST(QelAppSynvaleDialog, ListValueAndTheOpenersClose) {
  SynvaleRig rig;
  QelAppSynvaleDialog* d = rig.Open("corvastrelle/synvale/fxms");
  ASSERT_NE(d, nullptr);
  ZvGadget* lines = d->FindGadget("linelist");
  ASSERT_NE(lines, nullptr);
  auto* list = dynamic_cast<ZvGadget_List*>(lines);
  list->Select(4);
  EXPECT_STREQ(QelGetListSelectedValue(lines), "5");
  EXPECT_EQ(QelGetListSelectedValue(d->FindGadget("okbutton")), nullptr);
  EXPECT_EQ(QelGetListSelectedValue(nullptr), nullptr);

  // Hidden at once, released when the message arrives; a close posted twice
  // releases it once.
  EXPECT_TRUE(QelSynvale_CloseDialog(d));
  EXPECT_FALSE(d->IsVisible());
  EXPECT_TRUE(rig.host->ContainsWidget(d));
  EXPECT_TRUE(QelSynvale_CloseDialog(d));
  rig.Deliver();
  EXPECT_FALSE(rig.host->ContainsWidget(d));
  EXPECT_FALSE(QelSynvale_CloseDialog(nullptr));
}
