// The edit field: editing at the caret in characters, the character
// filter, sideways scrolling, and the action key's two outcomes by host
// size in the real (headless) window.
#include "gui/zv_gadget_edit_text.h"

#include <gtest/gtest.h>

#include <atomic>

#include "gui/msmobile/zv_2d_component_msmobile.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "tests/gui/dialog_rig_helper.h"
#include "tests/gui/host_rig_helper.h"

namespace {

constexpr int32_t kFont = 44;  // installed: 6 pixels a character

int32_t LogNotify(ZvGadget*, void* context, int32_t code) {
  static_cast<std::vector<int32_t>*>(context)->push_back(code);
  return 0;
}

// Each test gets a fresh rig and makes its fields through Make. Keys a field does not use are
// handed to the probe `target`, which writes them into `log`, so an empty log means the field
// consumed everything.
class EditFields : public testing::Test {
 protected:
  // The font has to be installed before Make runs, because the record carries its pointer. The
  // probe is one pixel at (300, 300), away from the fields.
  void SetUp() override {
    font = rig.InstallFont(kFont, 6, 10);
    target = AddProbe(rig.host, rig.root, &log, "t", 300, 300, 1, 1);
  }
  ZvGadget_EditText* Make(const char* text, int32_t w = 40) {
    ZvGadgetRecord r;
    r.parent = rig.root;
    r.text = text;
    r.font = font;
    r.w = w;
    r.h = 14;
    r.action = LogNotify;
    r.context = &notes;
    ZvGadget_EditText* e = ZvGadget_EditText::Create(rig.host, r);
    e->SetTarget(target);
    return e;
  }
  // Calls the field's handler directly, so no focus is needed and the event can live on the stack.
  // The result is the handler's own.
  int Key(ZvGadget* g, int32_t code) {
    ZvKeyEvent e;
    e.keyCode = code;
    return g->HandleEvent(&e);
  }

  DialogRig rig;
  TextLogFont* font = nullptr;
  Probe* target = nullptr;
  std::vector<std::string> log;
  std::vector<int32_t> notes;
};

// A new field has its caret at 0 even with text in it. Delete(-1) takes the character before the
// caret, Delete(1) the one after it; with nothing on that side the text stays as it was.
TEST_F(EditFields, DeletingPastEitherEndIsRefused) {
  ZvGadget_EditText* e = Make("ab");
  EXPECT_EQ(e->GetCaret(), 0);
  EXPECT_EQ(e->Delete(-1), ZV_ERR_ARG);
  // SetCaret clamps to the character count and returns the index it settled on: 9 becomes 2 for
  // "ab".
  EXPECT_EQ(e->SetCaret(9), 2);
  EXPECT_EQ(e->Delete(1), ZV_ERR_ARG);
  EXPECT_STREQ(e->GetText(), "ab");
  EXPECT_EQ(e->Delete(-1), ZV_OK);
  EXPECT_STREQ(e->GetText(), "a");
  EXPECT_EQ(e->GetCaret(), 1);
  e->SetCaret(0);
  EXPECT_EQ(e->Delete(1), ZV_OK);
  EXPECT_STREQ(e->GetText(), "");
  EXPECT_EQ(e->Delete(1), ZV_ERR_ARG);
  EXPECT_EQ(e->Delete(-1), ZV_ERR_ARG);
}

TEST_F(EditFields, CharactersAreStoredAsUtf8AndTheCaretCountsCharacters) {
  ZvGadget_EditText* e = Make("");
  EXPECT_EQ(e->InsertChar(0xE9), ZV_OK);
  EXPECT_STREQ(e->GetText(), "\xC3\xA9");
  EXPECT_EQ(e->GetByteLength(), 2);
  EXPECT_EQ(e->GetCharCount(), 1);
  EXPECT_EQ(e->GetCaret(), 1);
  EXPECT_EQ(Key(e, 0x20AC), 1);  // typed: inserted at the caret
  EXPECT_STREQ(e->GetText(), "\xC3\xA9\xE2\x82\xAC");
  // Caret 1 lies behind the two bytes of the first character, so the x goes in at byte 2 and
  // splits no sequence.
  e->SetCaret(1);
  EXPECT_EQ(Key(e, 'x'), 1);
  EXPECT_STREQ(e->GetText(), "\xC3\xA9x\xE2\x82\xAC");
  EXPECT_EQ(e->GetCaret(), 2);
  // The two backspaces remove the x and then both bytes of the accented letter, taking the caret
  // from 2 to 0 in characters.
  Key(e, ZV_KEY_BACKSPACE);
  Key(e, ZV_KEY_BACKSPACE);
  EXPECT_STREQ(e->GetText(), "\xE2\x82\xAC");
  EXPECT_EQ(e->GetCaret(), 0);
  Key(e, ZV_KEY_DELETE);
  EXPECT_STREQ(e->GetText(), "");
  EXPECT_TRUE(log.empty());
}

TEST_F(EditFields, TheFilterTakesPrintableLettersDigitsPunctuationAndSpace) {
  const struct {
    int32_t code;
    bool taken;
  } cases[] = {
      {'a', true},   {'Z', true},    {'7', true},     {'.', true},     {' ', true},
      {'~', true},   {'\t', false},  {'\n', false},   {0x7F, false},   {0, false},
      {0xE9, true},  {0x20AC, true}, {0x0085, false}, {0xD800, false}, {31999, true},
      {32000, false}, {32050, false}, {-5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ZvGadget_EditText::AcceptsChar(c.code), c.taken) << c.code;
  ZvGadget_EditText* e = Make("k");
  EXPECT_EQ(e->InsertChar(32000), ZV_ERR_ARG);
  // Codes from 32000 on are keys: never inserted, handed to the target.
  for (int32_t k : {ZV_KEY_LIST_CHOSEN, ZV_KEY_SOFT_OK, ZV_KEY_UP, ZV_KEY_DOWN, int32_t{'\t'}}) {
    // Cleared for each key, so a size of 1 shows that this very key was passed on once.
    log.clear();
    EXPECT_EQ(Key(e, k), 1);
    EXPECT_EQ(log.size(), 1u) << k;
  }
  EXPECT_STREQ(e->GetText(), "k");
}

TEST_F(EditFields, ALongTextScrollsToKeepTheCaretInside) {
  const int32_t w = 40;
  ZvGadget_EditText* e = Make("", w);
  auto caretX = [&] {
    rig.Clear(0);
    e->Paint(rig.Context().get());
    // The outline takes one pixel and each character six. The scroll is read after a paint, which
    // is why some calls below drop the result and want only the paint.
    return 1 + 6 * e->GetCaret() - e->GetScroll();
  };
  // Six characters put the caret at 1 + 36 = 37, still within 38; the seventh would put it at 43,
  // so from there on the field must scroll.
  for (int i = 0; i < 20; ++i) {
    Key(e, 'a' + i % 26);
    const int32_t x = caretX();
    EXPECT_GT(x, 0) << i;
    EXPECT_LE(x, w - 2) << i;
  }
  EXPECT_GT(e->GetScroll(), 0);
  Key(e, ZV_KEY_HOME);
  EXPECT_EQ(e->GetCaret(), 0);
  caretX();
  EXPECT_EQ(e->GetScroll(), 0);
  Key(e, ZV_KEY_END);
  EXPECT_EQ(e->GetCaret(), 20);
  EXPECT_LE(caretX(), w - 2);
  // Left and right stop at the ends but are still used.
  Key(e, ZV_KEY_RIGHT);
  EXPECT_EQ(e->GetCaret(), 20);
  EXPECT_TRUE(log.empty());
  e->SetText("xyz");
  EXPECT_EQ(e->GetCaret(), 3);
  caretX();
  EXPECT_EQ(e->GetScroll(), 0);
  // A null text is not an empty one: the call returns 1 and the old text stays.
  EXPECT_EQ(e->SetText(nullptr), 1);
  EXPECT_STREQ(e->GetText(), "xyz");
  // With no scroll, x 13 is 1 + 2 x 6, the boundary before the third character. Positions outside
  // the text clamp to its ends.
  EXPECT_EQ(e->CaretIndexAt(13), 2);
  EXPECT_EQ(e->CaretIndexAt(500), 3);
  EXPECT_EQ(e->CaretIndexAt(-50), 0);
}

TEST_F(EditFields, TheCaretLineShowsFocusAndEditability) {
  ZvGadget_EditText* e = Make("ab", 40);
  auto column = [&](ZvColour c) {
    rig.Clear(0x808080);
    e->Paint(rig.Context().get());
    // One pixel wide and ten high, at the place of caret 0. The grey fill is neither red nor blue,
    // so only painted pixels count.
    return rig.Count(c, 1, 2, 1, 10);
  };
  // Not focused: only the outline, no caret at x 1.
  EXPECT_EQ(column(0xFF0000), 0);
  e->SetFocus();
  EXPECT_EQ(column(0xFF0000), 10);
  // Property 1 at 0 makes the field read-only; the caret line stays but turns from red to blue.
  e->SetProperty(1, 0);
  EXPECT_EQ(e->GetProperty(1), 0);
  EXPECT_EQ(column(0x0000FF), 10);
}

TEST_F(EditFields, TypingMarksTheDialogEdited) {
  ZvDialog* d = rig.Build(Xml("<item type=\"edittext\" name=\"e\" w=\"100\" h=\"14\"></item>"));
  auto* e = static_cast<ZvGadget_EditText*>(d->FindGadget("e"));
  EXPECT_FALSE(d->IsEdited());
  EXPECT_EQ(e->GetTargetDialog(), d);
  Key(e, 'q');
  EXPECT_TRUE(d->IsEdited());
  d->Release();
}

std::atomic<int> gTextEntryNotes{0};

// Counts only the text entry code, so other notifications of the field cannot disturb the totals.
int32_t CountTextEntry(ZvGadget*, void*, int32_t code) {
  if (code == ZV_KEY_TEXT_ENTRY) gTextEntryNotes.fetch_add(1);
  return 0;
}

TEST(EditFieldWindow, TheActionKeyOpensTheTextEntryOnlyOnASmallHost) {
  const struct {
    int32_t w, h;
    bool opens;
  } cases[] = {{240, 268, true}, {480, 536, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    gTextEntryNotes.store(0);
    HostRun run;
    auto* root = new ScriptRoot(&run.zv);
    ZvGadget_EditText* field = nullptr;
    std::atomic<bool> built{false};
    std::atomic<bool> read{false};
    std::string seen;
    static const ZvDialogAction actions[] = {{"field", CountTextEntry}, {nullptr, nullptr}};
    // The dialog is built inside a key action, so it happens while the host handles an event.
    // `built` is stored last, once `field` is set.
    root->keyActions[100001] = [&] {
      auto* d = new ZvDialog;
      ZvDialogParams params;
      params.actions = actions;
      const std::string xml =
          Xml("<item type=\"edittext\" name=\"field\" x=\"10\" y=\"10\" w=\"100\" h=\"14\" "
              "text=\"abc\"></item>");
      d->LoadGuiXmlText(root->GetHost(), root, nullptr, &params, xml.data(),
                        static_cast<uint32_t>(xml.size()));
      root->AddChild(d, 1);
      field = static_cast<ZvGadget_EditText*>(d->FindGadget("field"));
      built.store(true);
    };
    root->keyActions[100002] = [&] {
      // The text is copied before `read` is stored; the test looks at `seen` only after it has
      // seen the flag.
      seen = field->GetText();
      read.store(true);
    };
    ZvHostOptions options;
    options.hostWidth = c.w;
    options.hostHeight = c.h;
    run.Start(root, options);
    ASSERT_TRUE(HostRun::WaitTicks(1));
    ZvHostSurface* host = ZvHost_GetComponent()->GetHost();
    auto targeted = [&](int32_t code) {
      // Allocated on the heap because the queue holds it beyond this call. The explicit target
      // brings it to the root whatever has the focus.
      auto* e = new ZvKeyEvent;
      e->keyCode = code;
      e->target = root;
      host->QueueEvent(e);
    };
    targeted(100001);
    ASSERT_TRUE(HostRun::WaitFor([&] { return built.load(); }));
    HostRun::Key(PF_KEY_RETURN);
    if (c.opens) {
      ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_OpenBoxCount() == 1; }));
      // The entry opens with the field's text selected: End keeps it.
      HostRun::Key(PF_KEY_END);
      HostRun::Text("x");
      HostRun::Key(PF_KEY_RETURN);
      // The field is read only after the box has closed, so the confirmed text has had time to
      // reach it.
      ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_OpenBoxCount() == 0; }));
      targeted(100002);
      ASSERT_TRUE(HostRun::WaitFor([&] { return read.load(); }));
      EXPECT_EQ(seen, "abcx");
      EXPECT_EQ(gTextEntryNotes.load(), 0);
    } else {
      ASSERT_TRUE(HostRun::WaitFor([] { return gTextEntryNotes.load() == 1; }));
      // A few more ticks give a box that opens late the chance to show up before the count is
      // checked.
      HostRun::WaitTicks(3);
      EXPECT_EQ(ZvHost_OpenBoxCount(), 0);
    }
  }
}

}  // namespace
