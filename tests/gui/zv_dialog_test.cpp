// Dialogs built from gui.xml text: the variant nearest the host, scaling of
// fonts and rectangles, catalogue texts, the spatial focus and the keys, the
// modal run on a worker thread standing in for the component thread, the
// close protocol, placement, and a load that fails part-way.
#include "gui/zv_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget_list.h"
#include "tests/gui/dialog_rig_helper.h"
#include "tests/gui/host_rig_helper.h"

namespace {

// Name and text go into the markup as given, with no escaping, so callers must pass plain text
// without quotes or angle brackets. The default text "B" matters too: it is neither an OK nor a
// cancel text, so such a button can only be recognised by its name.
std::string Button(const char* name, int x, int y, int w = 60, int h = 30, const char* text = "B") {
  return "<item type=\"button\" name=\"" + std::string(name) + "\" x=\"" + std::to_string(x) +
         "\" y=\"" + std::to_string(y) + "\" w=\"" + std::to_string(w) + "\" h=\"" +
         std::to_string(h) + "\" text=\"" + text + "\"></item>\n";
}

// A dialog that answers 1 or 0 by its OK and cancel buttons, closing by
// the protocol.
class TestDialog : public ZvDialog {
 public:
  // The flag is optional. When one is given it must outlive the dialog, because the destructor
  // writes to it, possibly as late as the delivery of the close message.
  explicit TestDialog(std::atomic<bool>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~TestDialog() override {
    if (destroyed_) destroyed_->store(true);
  }
  // Static because the action table holds plain function pointers. The context comes back untyped
  // and is cast without a check, so kActions may only be used with a TestDialog as the context.
  // The result is stored before Close(), so whoever the close lets continue already finds the
  // answer.
  static int32_t Ok(ZvGadget*, void* context, int32_t) {
    auto* d = static_cast<TestDialog*>(context);
    d->result = 1;
    d->Close();
    return 0;
  }
  static int32_t Cancel(ZvGadget*, void* context, int32_t) {
    auto* d = static_cast<TestDialog*>(context);
    d->result = 0;
    d->Close();
    return 0;
  }
  // Stays -1 until a button answers, which tells an ended loop (ShutdownEndsTheModalLoop) from a
  // cancel, which is 0. Atomic because tests run the dialog on one thread and read the answer on
  // another.
  std::atomic<int32_t> result{-1};

 private:
  std::atomic<bool>* destroyed_;
};

// Pairs an item name with its handler, and the pair of nulls ends the table. The names must match
// the items in kOkCancel, or the buttons would do nothing.
const ZvDialogAction kActions[] = {
    {"okbutton", TestDialog::Ok}, {"cancelbutton", TestDialog::Cancel}, {nullptr, nullptr}};

// The OK button comes first on purpose: the first candidate takes the focus on loading, so tests
// can answer 1 with the action key alone, without moving the focus.
const std::string kOkCancel =
    Xml(Button("okbutton", 20, 200, 80, 24, "ok") + Button("cancelbutton", 140, 200, 80, 24, "Cancel"));

TEST(ZvDialog, TheVariantNearestTheHost) {
  const std::string two =
      "<dialog sw=\"240\" sh=\"320\" dw=\"240\" dh=\"320\"><item type=\"t\"></item></dialog>"
      "<dialog sw=\"480\" sh=\"640\" dw=\"480\" dh=\"640\"><item type=\"t\"></item></dialog>";
  // The distance is the width difference plus the height difference. For 320x240 that is 80 + 80 =
  // 160 to the first variant and 160 + 400 = 560 to the second. 360x480 is 120 + 160 = 280 from
  // both, and the tie goes to the earlier. 470x630 is 540 from the first and 20 from the second.
  const struct {
    int32_t w, h, variant, designWidth;
  } cases[] = {
      {480, 640, 1, 480},  // exact
      {320, 240, 0, 240},  // 160 against 560
      {360, 480, 0, 240},  // 280 each: the earlier
      {470, 630, 1, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    DialogRig rig(c.w, c.h);
    ZvDialogParams params;
    int loaded = 0;
    ZvDialog* d = rig.Build(two, nullptr, nullptr, &loaded, &params);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(params.variant, c.variant);
    // The dialog keeps the dw of the chosen variant, while the parameter block below is
    // overwritten with the host's size. The two agree only when the host matches the design.
    EXPECT_EQ(d->GetDesignWidth(), c.designWidth);
    // The design size comes back as the host's.
    EXPECT_EQ(params.designWidth, c.w);
    EXPECT_EQ(params.designHeight, c.h);
    d->Release();
  }
  // Without sw the first variant is taken.
  DialogRig rig(480, 640);
  ZvDialogParams params;
  ZvDialog* d = rig.Build(Xml("<item type=\"t\"></item>") + Xml("<item type=\"t\"></item>"),
                          nullptr, nullptr, nullptr, &params);
  EXPECT_EQ(params.variant, 0);
  d->Release();
}

TEST(ZvDialog, LayoutScalesFontsAndRectangles) {
  {
    // Host and design are the same size and no df is given, so this case shows the defaults:
    // gadget font 8, title font 11.
    DialogRig rig(240, 320);
    ZvDialogParams params;
    int loaded = 0;
    ZvDialog* d = rig.Build("<dialog dw=\"240\" dh=\"320\"><item type=\"t\"></item></dialog>",
                            nullptr, nullptr, &loaded, &params);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(params.titleFontHeight, 11);
    EXPECT_EQ(d->GetTitleFont()->GetSize(), 11);
    // Scales are fixed point with 4096 standing for one, so a host twice the design's size gives
    // 8192, as in the next block.
    EXPECT_EQ(params.scaleY, 4096);
    EXPECT_EQ(params.scaleX, 4096);
    EXPECT_EQ(params.fontHeight, 8);
    // The caller set no options, so the load itself turns this bit on.
    EXPECT_EQ(params.options & ZV_DIALOG_FIT, ZV_DIALOG_FIT);
    d->Release();
  }
  {
    DialogRig rig(480, 640);
    ZvDialogParams params;
    ZvDialog* d = rig.Build(
        "<dialog dw=\"240\" dh=\"320\" df=\"10\">"
        "<item type=\"frame\" name=\"span\" x=\"0\" w=\"240\" y=\"10\" h=\"20\"></item>"
        "<item type=\"frame\" name=\"neg\" x=\"-5\" w=\"-7\" y=\"3\" h=\"20\"></item>"
        "</dialog>",
        nullptr, nullptr, nullptr, &params);
    // 640 / 320 * 4096 = 8192. The fonts follow the same factor: df 10 becomes 20 and the title's
    // 11 becomes 22.
    EXPECT_EQ(params.scaleY, 8192);
    EXPECT_EQ(params.fontHeight, 20);
    EXPECT_EQ(d->GetGadgetFont()->GetSize(), 20);
    EXPECT_EQ(params.titleFontHeight, 22);
    ZvGadget* span = d->FindGadget("span");
    // Zero counts as a scaled value, not as a negative one: x stays 0 while the width goes from
    // 240 to 480 and y from 10 to 20.
    EXPECT_EQ(span->GetX(), 0);
    EXPECT_EQ(span->GetWidth(), 480);
    EXPECT_EQ(span->GetY(), 20);
    ZvGadget* neg = d->FindGadget("neg");
    // Negative values are pixels, unscaled.
    EXPECT_EQ(neg->GetX(), 5);
    // The sign only marks the value as pixels: -7 gives 7, not 14. The marking is per value, so
    // y="3" of the same item is still scaled, to 6.
    EXPECT_EQ(neg->GetWidth(), 7);
    EXPECT_EQ(neg->GetY(), 6);
    d->Release();
  }
  {
    // An odd scale: the full-width item still spans the host exactly.
    DialogRig rig(251, 300);
    // 251 / 240 in 4096ths cuts down to 4283, and 240 * 4283 / 4096 is 250.96, which would cut
    // down to 250. The expected 251 therefore catches a layout that loses the last column to
    // rounding.
    ZvDialog* d = rig.Build(Xml("<item type=\"frame\" name=\"span\" x=\"0\" w=\"240\" h=\"9\"></item>"));
    EXPECT_EQ(d->FindGadget("span")->GetWidth(), 251);
    d->Release();
  }
}

TEST(ZvDialog, A240x268DesignDoublesOn480x536) {
  const std::string items =
      Button("b", 10, 20, 50, 16) +
      "<item type=\"frame\" name=\"f\" x=\"3\" y=\"40\" w=\"100\" h=\"60\"></item>"
      "<item type=\"list\" name=\"l\" x=\"7\" y=\"110\" w=\"200\" h=\"80\"></item>"
      "<item type=\"edittext\" name=\"e\" x=\"11\" y=\"200\" w=\"120\" h=\"14\"></item>"
      "<item type=\"checkbox\" name=\"c\" x=\"130\" y=\"20\" w=\"90\" h=\"12\" text=\"Check\"></item>";
  // Each rig has its own host, so the same text is laid out at both sizes side by side and the
  // gadgets can be compared directly.
  DialogRig small(240, 268);
  DialogRig large(480, 536);
  ZvDialog* a = small.Build(Xml(items));
  ZvDialog* b = large.Build(Xml(items));
  ASSERT_EQ(a->GetGadgetCount(), 5);
  for (const char* name : {"b", "f", "l", "e", "c"}) {
    SCOPED_TRACE(name);
    ZvGadget* g1 = a->FindGadget(name);
    ZvGadget* g2 = b->FindGadget(name);
    ASSERT_NE(g1, nullptr);
    ASSERT_NE(g2, nullptr);
    // The factor is exactly 2 in both directions (480 / 240 and 536 / 268), so doubling has to be
    // exact, with no tolerance for rounding.
    EXPECT_EQ(g2->GetX(), 2 * g1->GetX());
    EXPECT_EQ(g2->GetY(), 2 * g1->GetY());
    EXPECT_EQ(g2->GetWidth(), 2 * g1->GetWidth());
    EXPECT_EQ(g2->GetHeight(), 2 * g1->GetHeight());
  }
  // The list's rows and the fonts follow.
  auto* l1 = dynamic_cast<ZvGadget_List*>(a->FindGadget("l"));
  auto* l2 = dynamic_cast<ZvGadget_List*>(b->FindGadget("l"));
  EXPECT_EQ(a->GetGadgetFont()->GetSize() * 2, b->GetGadgetFont()->GetSize());
  // Only larger is asked for, not double: unlike the rectangles and the font size, the row height
  // is not held to the exact factor here.
  EXPECT_GT(l2->GetRowHeight(), l1->GetRowHeight());
  EXPECT_EQ(b->GetWidth(), 480);
  EXPECT_EQ(b->GetHeight(), 536);
  a->Release();
  b->Release();
}

TEST(ZvDialog, CatalogueTextsAndTitle) {
  DialogRig rig;
  // The catalogue is written as a source with the extension .asm, while the dialog's cat attribute
  // names it without one.
  rig.folder.Write("cat/msgs.asm",
                   "CATALOG_START \"msgs\" \"en\"\nCATALOG_STRING 3 \"Three\"\n"
                   "CATALOG_STRING 4 \"Four\"\nCATALOG_END\n");
  int loaded = 0;
  // A text that is a number is looked up in the catalogue, so "4" becomes "Four". "x4" is not a
  // number and is kept as it stands. The title goes through the same lookup, from "3" to "Three".
  ZvDialog* d = rig.Build(Xml("<item type=\"t\" name=\"t\" text=\"4\"></item>"
                              "<item type=\"t\" name=\"u\" text=\"x4\"></item>",
                              "cat=\"cat/msgs\" title=\"3\""),
                          nullptr, nullptr, &loaded);
  EXPECT_EQ(loaded, 1);
  EXPECT_STREQ(d->GetTitle(), "Three");
  EXPECT_STREQ(d->FindGadget("t")->GetText(), "Four");
  EXPECT_STREQ(d->FindGadget("u")->GetText(), "x4");
  EXPECT_STREQ(d->GetString(3), "Three");
  d->SetTitle(std::string(300, 'x').c_str());
  // A longer title is cut, not refused: of the 300 characters 254 remain.
  EXPECT_EQ(std::string(d->GetTitle()).size(), 254u);
  d->Release();
  // A catalogue that cannot be loaded fails the dialog.
  d = rig.Build(Xml("<item type=\"t\"></item>", "cat=\"cat/none\""), nullptr, nullptr, &loaded);
  EXPECT_EQ(loaded, 0);
  // Build still returns the dialog after a failed load. It has no strings to give, so the lookup
  // answers null, and the caller still has to release it.
  EXPECT_EQ(d->GetString(3), nullptr);
  d->Release();
}

// A 3 x 3 grid of buttons named bRC.
class Grid : public testing::Test {
 protected:
  // Button bRC lies at x = 10 + 80 * C and y = 10 + 50 * R, so b21 is at 90, 110. With 60 x 30
  // buttons there are gaps of 20 between the cells, and rows and columns line up exactly, which
  // the directional moves rely on.
  void SetUp() override {
    std::string items;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        const std::string name = "b" + std::to_string(r) + std::to_string(c);
        items += Button(name.c_str(), 10 + 80 * c, 10 + 50 * r);
      }
    }
    d = rig.Build(Xml(items));
    rig.root->AddChild(d, 0);  // the tree holds it from here
  }
  ZvGadget* G(const char* name) { return d->FindGadget(name); }
  // Answers an empty string when nothing has the focus, so a comparison fails with a readable
  // message instead of reading through null.
  const char* Focus() { return rig.host->GetFocusWidget() ? rig.host->GetFocusWidget()->GetName() : ""; }

  DialogRig rig;
  ZvDialog* d = nullptr;
};

TEST_F(Grid, MoveFocusDirectionWrapsWithinTheRowAndColumn) {
  EXPECT_STREQ(Focus(), "b00");  // the first candidate took the focus
  // A move past the edge stays in its row or column: right from b02 gives b00, not b10, and down
  // from b20 gives b00, not b01. Tab, tested below, goes through the buttons in order instead.
  const struct {
    const char* from;
    int32_t direction;
    const char* want;
  } cases[] = {
      {"b02", ZV_FOCUS_RIGHT, "b00"}, {"b00", ZV_FOCUS_LEFT, "b02"}, {"b00", ZV_FOCUS_DOWN, "b10"},
      {"b20", ZV_FOCUS_DOWN, "b00"},  {"b01", ZV_FOCUS_UP, "b21"},   {"b11", ZV_FOCUS_RIGHT, "b12"},
      {"b11", ZV_FOCUS_LEFT, "b10"},  {"b12", ZV_FOCUS_UP, "b02"},   {"b22", ZV_FOCUS_RIGHT, "b20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.direction));
    ASSERT_EQ(d->SetFocus(G(c.from)), ZV_OK);
    // Both the returned gadget and the host's own focus are checked, since the one could be right
    // while the other was left behind.
    EXPECT_EQ(d->MoveFocusDirection(c.direction), G(c.want));
    EXPECT_STREQ(Focus(), c.want);
  }
}

TEST_F(Grid, KeysReachTheDialogThroughTheFocusedGadget) {
  // SetFocus only sets the starting point. The keys go in at the host, and the focused button has
  // to let them through for the dialog to move the focus.
  d->SetFocus(G("b02"));
  rig.Key(ZV_KEY_RIGHT);
  EXPECT_STREQ(Focus(), "b00");
  rig.Key(ZV_KEY_DOWN);
  EXPECT_STREQ(Focus(), "b10");
  rig.Key(ZV_KEY_TAB);
  EXPECT_STREQ(Focus(), "b11");
  rig.Key(ZV_KEY_TAB, 1);  // reverse
  EXPECT_STREQ(Focus(), "b10");
  d->SetFocus(G("b00"));
  rig.Key(ZV_KEY_TAB, 1);
  // Reverse Tab from the first gadget wraps to the last one of the whole dialog, not to the end of
  // the row.
  EXPECT_STREQ(Focus(), "b22");
  // Zero jumps to the first gadget from wherever the focus is. The character and the separate key
  // code ZV_KEY_DIGIT_0 must both do so.
  rig.Key('0');
  EXPECT_STREQ(Focus(), "b00");
  d->SetFocus(G("b21"));
  rig.Key(ZV_KEY_DIGIT_0);
  EXPECT_STREQ(Focus(), "b00");
  // A hidden gadget is passed over.
  G("b01")->SetVisible(0);
  rig.Key(ZV_KEY_RIGHT);
  EXPECT_STREQ(Focus(), "b02");
  // Asking for a hidden gadget is an argument error and leaves the focus where it was, on b02.
  EXPECT_EQ(d->SetFocus(G("b01")), ZV_ERR_ARG);
  EXPECT_EQ(d->GetFocusedGadget(), G("b02"));
}

TEST(ZvDialog, WithoutAFocusableGadgetKeysChangeNothing) {
  DialogRig rig;
  ZvDialog* d = rig.Build(Xml("<item type=\"t\" text=\"x\" w=\"50\" h=\"10\"></item>"
                              "<item type=\"frame\" x=\"60\" w=\"50\" h=\"10\"></item>"));
  rig.root->AddChild(d, 0);
  // The focus is put on the root first, so that any change a key makes would show. As no gadget of
  // the dialog holds it, the events below are handed to the dialog directly.
  rig.root->SetFocus();
  for (int32_t key : {ZV_KEY_TAB, ZV_KEY_UP, ZV_KEY_DOWN, ZV_KEY_LEFT, ZV_KEY_RIGHT,
                      static_cast<int32_t>('0'), ZV_KEY_DIGIT_0}) {
    SCOPED_TRACE(key);
    ZvKeyEvent e;
    e.keyCode = key;
    // The dialog still answers 1, as for a key it has handled, although there was nowhere to move
    // the focus.
    EXPECT_EQ(d->HandleEvent(&e), 1);
    EXPECT_EQ(rig.host->GetFocusWidget(), rig.root);
  }
  EXPECT_EQ(d->GetFocusedGadget(), nullptr);
  EXPECT_EQ(d->MoveFocusDirection(ZV_FOCUS_RIGHT), nullptr);
}

// Where NoteName writes. It points at a vector local to the running test, so it must be set before
// a button acts and is cleared again at the end of that test.
std::vector<std::string>* gNamesActed = nullptr;

int32_t NoteName(ZvGadget* g, void*, int32_t) {
  gNamesActed->push_back(g->GetName());
  return 0;
}

TEST(ZvDialog, EscapeActivatesCancelElseOk) {
  std::vector<std::string> entries;
  // Set before the first key, because NoteName uses the pointer without a check.
  gNamesActed = &entries;
  const ZvDialogAction actions[] = {{"okbutton", NoteName}, {"cancelbutton", NoteName},
                                    {"plain", NoteName}, {nullptr, nullptr}};
  DialogRig rig;
  // Recognised by text as written ("Cancel", "Ok") or by name.
  ZvDialog* d = rig.Build(Xml(Button("plain", 0, 0, 40, 20, "Ok") + Button("cancelbutton", 50, 0)),
                          actions);
  rig.root->AddChild(d, 0);
  // "plain" qualifies by its text "Ok" alone. "cancelbutton" has the neutral default text and so
  // qualifies by its name alone, which keeps the two ways of recognising a button apart.
  EXPECT_EQ(d->GetOkButton(), d->FindGadget("plain"));
  EXPECT_EQ(d->GetCancelButton(), d->FindGadget("cancelbutton"));
  rig.Key(ZV_KEY_ESCAPE);
  EXPECT_EQ(entries, std::vector<std::string>{"cancelbutton"});
  // Once the tree has given the dialog up, its reference is the caller's to drop. The dialog must
  // be gone from the root before the next one is built, so that the later Escape reaches only that
  // one.
  if (rig.root->RemoveChild(d)) d->Release();
  entries.clear();
  d = rig.Build(Xml(Button("okbutton", 0, 0) + Button("other", 70, 0, 60, 30, "cancel")), actions);
  EXPECT_EQ(d->GetCancelButton(), d->FindGadget("other"));
  d->Release();
  d = rig.Build(Xml(Button("okbutton", 0, 0)), actions);
  rig.root->AddChild(d, 0);
  // With no cancel button Escape falls back to the OK button, so a box that only informs can still
  // be closed from the keyboard.
  EXPECT_EQ(d->GetCancelButton(), nullptr);
  rig.Key(ZV_KEY_ESCAPE);
  EXPECT_EQ(entries, std::vector<std::string>{"okbutton"});
  gNamesActed = nullptr;
}

TEST(ZvDialog, RunModalClosesByProtocol) {
  const struct {
    const char* name;
    int32_t key;
    int32_t result;
  } cases[] = {{"OK by the action key", ZV_KEY_ACTION, 1}, {"cancel by escape", ZV_KEY_ESCAPE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRig rig;
    std::vector<std::string> log;
    // The owner logs what it is sent, which lets the test tell the moment of closing from the
    // later moment when the close message is delivered.
    Probe* owner = AddProbe(rig.host, rig.root, &log, "owner", 0, 0, 5, 5);
    std::atomic<bool> destroyed{false};
    auto* d = new TestDialog(&destroyed);
    int loaded = 0;
    rig.Build(kOkCancel, kActions, owner, &loaded, nullptr, d);
    ASSERT_EQ(loaded, 1);
    // Starts at a value RunAsChildOfRoot is not expected to return, so 0 (did not run) and 1 (ran)
    // can both be told from not finished.
    std::atomic<int> ran{-1};
    // The worker stands in for the component thread.
    std::thread worker([&] { ran.store(d->RunAsChildOfRoot()); });
    // The key may only be queued once the loop is running. Sent earlier, it could be handled
    // before the dialog is there to take it.
    ASSERT_TRUE(HostRun::WaitFor([&] { return rig.host->GetModalCount() == 1; }));
    auto* e = new ZvKeyEvent;
    e->keyCode = c.key;
    // The event is made on the heap and handed over: the test does not delete it. This thread then
    // only waits in join, so the modal loop itself has to pick the key up.
    rig.host->QueueEvent(e);
    worker.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(d->result.load(), c.result);
    EXPECT_EQ(rig.host->GetModalCount(), 0);
    EXPECT_FALSE(d->IsVisible());
    // Closing hides the dialog and ends the loop but does not yet take it out of the tree. Removal
    // waits for the message.
    EXPECT_TRUE(rig.host->ContainsWidget(d));
    // The runner lets go; the tree keeps the dialog until the message is
    // delivered to its owner.
    d->Release();
    // The test's reference is gone, so the tree's is the one keeping the dialog alive. The empty
    // log below shows that the owner has not been told yet either.
    EXPECT_FALSE(destroyed.load());
    EXPECT_TRUE(log.empty());
    rig.host->DeliverMessages();
    EXPECT_EQ(log, std::vector<std::string>{"msg:owner:1"});
    EXPECT_TRUE(destroyed.load());
  }
}

// Counts the messages it is handed, by code.
class MessageCounter : public ZvWidget {
 public:
  explicit MessageCounter(int32_t duty) : duty_(duty) {}
  // Runs on whichever thread delivers the message, while the test thread polls the counts, hence
  // the atomic counters.
  void HandleMessage(ZvMessage* m) override { (m->code == duty_ ? duties : others).fetch_add(1); }
  std::atomic<int> duties{0};
  std::atomic<int> others{0};

 private:
  int32_t duty_;
};

// The loop runs nested in the handler that opened the dialog: of the posted
// messages it delivers those of the codes given to DeliverInBoxes (a
// periodic duty such as the application's tick) while it waits, and leaves
// the others for after.
TEST(ZvDialog, RunModalDeliversTheCodesGivenToBoxesWhileItWaits) {
  constexpr int32_t kDuty = 0x7001;
  constexpr int32_t kOther = 0x7002;
  DialogRig rig;
  auto* counter = new MessageCounter(kDuty);
  counter->Attach(rig.host);
  rig.root->AddChild(counter, 0);
  // Must come before the loop starts waiting on messages of this code. kOther is left unregistered
  // as the counterpart.
  rig.host->DeliverInBoxes(kDuty);
  auto* d = new TestDialog;
  rig.Build(kOkCancel, kActions, nullptr, nullptr, nullptr, d);
  std::atomic<int> ran{-1};
  // The worker stands in for the component thread.
  std::thread worker([&] { ran.store(d->RunAsChildOfRoot()); });
  ASSERT_TRUE(HostRun::WaitFor([&] { return rig.host->GetModalCount() == 1; }));
  // The other message is posted ahead of the duty in each round, so the loop has to reach past one
  // it must hold back. Waiting for i + 1 each time shows that every duty is delivered on its own
  // and not in one batch at the end.
  for (int i = 0; i < 3; ++i) {
    rig.host->PostMessage(kOther, counter, nullptr);
    rig.host->PostMessage(kDuty, counter, nullptr);
    EXPECT_TRUE(HostRun::WaitFor([&] { return counter->duties.load() == i + 1; }))
        << "the duty waits for the box";
  }
  auto* e = new ZvKeyEvent;
  e->keyCode = ZV_KEY_ESCAPE;
  rig.host->QueueEvent(e);
  worker.join();
  EXPECT_EQ(ran.load(), 1);
  // Holding back is not dropping: all three are still queued after the loop and arrive with the
  // next ordinary delivery.
  EXPECT_EQ(counter->others.load(), 0) << "the other messages waited";
  rig.host->DeliverMessages();
  EXPECT_EQ(counter->others.load(), 3);
  d->Release();
}

TEST(ZvDialog, RunModalThatDoesNotRunAnswersNoRun) {
  // The last argument leaves modal dialogs disabled, as they are before the window has painted a
  // frame.
  DialogRig rig(240, 268, false);
  std::atomic<bool> destroyed{false};
  auto* d = new TestDialog(&destroyed);
  rig.Build(kOkCancel, kActions, nullptr, nullptr, nullptr, d);
  // Called on the test thread itself: a refused run has to return at once, and one that waited
  // would hang the test. It also has to undo adding the dialog to the root, which the next check
  // covers.
  EXPECT_EQ(d->RunAsChildOfRoot(), 0);
  EXPECT_FALSE(rig.host->ContainsWidget(d));
  EXPECT_EQ(rig.host->GetModalCount(), 0);
  // Nothing else holds a reference after a refused run, so this release is the last one and
  // destroys the dialog.
  d->Release();
  EXPECT_TRUE(destroyed.load());
  // Enabled, but the program is quitting.
  rig.qel.modalDialogsEnabled.store(1);
  d = new TestDialog;
  rig.Build(kOkCancel, kActions, nullptr, nullptr, nullptr, d);
  rig.host->SetQuitState(1);
  EXPECT_EQ(d->RunModal(), 0);
  d->Release();
}

TEST(ZvDialog, ShutdownEndsTheModalLoop) {
  DialogRig rig;
  auto* d = new TestDialog;
  rig.Build(kOkCancel, kActions, nullptr, nullptr, nullptr, d);
  // RunModal, unlike RunAsChildOfRoot, does not put the dialog in the tree, so that is done here.
  // The tree then holds the reference, and the test does not release it.
  rig.root->AddChild(d, 0);
  std::atomic<int> ran{-1};
  std::thread worker([&] { ran.store(d->RunModal()); });
  ASSERT_TRUE(HostRun::WaitFor([&] { return rig.host->GetModalCount() == 1; }));
  rig.host->SetShutdown();
  worker.join();
  // A loop ended by shutdown counts as not run. No button acted, so the result keeps its -1, and
  // the host's modal count must still go back to zero.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(d->result.load(), -1);
  EXPECT_EQ(rig.host->GetModalCount(), 0);
}

TEST(ZvDialog, ALoadThatFailsPartWayIsDestroyedClean) {
  DialogRig rig;
  std::atomic<bool> destroyed{false};
  auto* d = new TestDialog(&destroyed);
  int loaded = -1;
  // The third of five gadgets (a checkbox without text) cannot be made.
  rig.Build(Xml(Button("a", 0, 0) + Button("b", 0, 40) +
                "<item type=\"checkbox\" name=\"c\" y=\"80\" w=\"50\" h=\"12\"></item>" +
                Button("d", 0, 120) + "<item type=\"t\" name=\"e\" text=\"e\"></item>"),
            nullptr, nullptr, &loaded, nullptr, d);
  EXPECT_EQ(loaded, 0);
  // The count covers every item described, not only those made. The failed one leaves a null in
  // its place, so the later gadgets keep their indexes, and loading goes on past the failure.
  ASSERT_EQ(d->GetGadgetCount(), 5);
  EXPECT_EQ(d->GetGadget(2), nullptr);
  for (int i : {0, 1, 3, 4}) EXPECT_NE(d->GetGadget(i), nullptr) << i;
  std::deque<ZvWidget*> children = d->GetClientArea()->CopyChildren();
  EXPECT_EQ(children.size(), 4u);
  // CopyChildren hands out a reference with each child. These must be dropped, or the four gadgets
  // would outlive the dialog.
  for (ZvWidget* w : children) w->Release();
  d->Release();
  EXPECT_TRUE(destroyed.load());
}

TEST(ZvDialog, ParamsAreChecked) {
  DialogRig rig;
  ZvDialogParams params;
  // The block carries its own size, and a size that does not fit makes the load fail before
  // anything is built from the text.
  params.size = 75;
  int loaded = -1;
  ZvDialog* d = rig.Build(Xml("<item type=\"t\"></item>"), nullptr, nullptr, &loaded, &params);
  EXPECT_EQ(loaded, 0);
  delete d;
  // A file that is not there.
  auto* e = new ZvDialog;
  ZvDialogParams p2;
  p2.path = "no/such/gui.xml";
  EXPECT_EQ(e->LoadGuiXml(rig.host, nullptr, nullptr, &p2), 0);
  e->Release();
  // A description from a file.
  rig.folder.Write("dlg/gui.xml", Xml("<item type=\"t\" name=\"t\" text=\"from a file\"></item>"));
  auto* f = new ZvDialog;
  ZvDialogParams p3;
  p3.path = "dlg/gui.xml";
  p3.background = 0x123456;
  // This option makes the dialog take the background from the parameter block, as the check of
  // GetBackground below shows.
  p3.options = ZV_DIALOG_OWN_COLOUR;
  EXPECT_EQ(f->LoadGuiXml(rig.host, nullptr, "Given", &p3), 1);
  EXPECT_STREQ(f->FindGadget("t")->GetText(), "from a file");
  EXPECT_STREQ(f->GetTitle(), "Given");
  EXPECT_EQ(f->GetBackground(), 0x123456u);
  // The load fills the caller's gadget table in item order and ends it with a null, so it can be
  // walked without a count.
  EXPECT_EQ(p3.gadgets[0], f->FindGadget("t"));
  EXPECT_EQ(p3.gadgets[1], nullptr);
  EXPECT_EQ(p3.items->size(), 1u);
  EXPECT_TRUE(f->FillsBackground());
  // Loaded once only.
  EXPECT_EQ(f->LoadGuiXml(rig.host, nullptr, nullptr, &p3), 0);
  f->Release();
}

ZvGadgetRecord gSeenRecord;
int gSeenCount = 0;

// Stands in for a slider family class.
ZvGadget* RecordingCreator(ZvHostSurface* host, const ZvGadgetRecord& r) {
  // Only the latest record is kept. A test that wants to look at one item's record must therefore
  // build a dialog in which that item comes last.
  gSeenRecord = r;
  ++gSeenCount;
  auto* g = new ZvGadget;
  g->Attach(host);
  // The new gadget's reference passes to the parent here, so the pointer returned below is not one
  // the caller has to release.
  r.parent->AddChild(g, 0);
  g->SetPosition(r.x, r.y);
  g->SetSize(r.w, r.h);
  return g;
}

TEST(ZvDialog, SliderKnobAndPadItemsReachTheFactory) {
  DialogRig rig;
  int loaded = -1;
  // Until their classes register, such items cannot be made.
  ZvDialog* d = rig.Build(Xml("<item type=\"slider\" w=\"100\" h=\"10\"></item>"), nullptr, nullptr,
                          &loaded);
  EXPECT_EQ(loaded, 0);
  d->Release();
  for (uint8_t type : {ZV_ITEM_SLIDER, ZV_ITEM_KNOB, ZV_ITEM_XY})
    ZvDialog_SetGadgetCreator(type, RecordingCreator);
  d = rig.Build(Xml("<item type=\"slider\" name=\"s\" x=\"10\" w=\"100\" h=\"10\"></item>"
                    "<item type=\"knob\" style=\"1\" value=\"50\" "
                    "sliderbackgroundcolour=\"0x123\" w=\"30\" h=\"30\"></item>"
                    "<item type=\"xy\" text=\"pad.png;stretch=1\" w=\"60\" h=\"60\"></item>"),
                nullptr, nullptr, &loaded);
  EXPECT_EQ(loaded, 1);
  // One call for each of the three items. The record now holds the last of them, the xy pad.
  EXPECT_EQ(gSeenCount, 3);
  EXPECT_STREQ(gSeenRecord.text, "pad.png;stretch=1");
  EXPECT_EQ(d->FindGadget("s")->GetX(), 10);
  d->Release();
  // The knob is built again on its own because the pad's record has replaced it. Its style of 1
  // arrives as inPlace, and the hexadecimal colour text arrives as a number.
  ZvDialog* k = rig.Build(Xml("<item type=\"knob\" style=\"1\" value=\"50\" "
                              "sliderbackgroundcolour=\"0x123\" w=\"30\" h=\"30\"></item>"));
  EXPECT_EQ(gSeenRecord.value, 50);
  EXPECT_EQ(gSeenRecord.inPlace, 1);
  EXPECT_EQ(gSeenRecord.underlayColour, 0x123u);
  EXPECT_EQ(gSeenRecord.parent, k->GetClientArea());
  k->Release();
  // The creators are registered for the whole program, not for one dialog, so they are taken out
  // again to keep other tests from getting the recorder. The built-in button creator must be left
  // untouched.
  for (uint8_t type : {ZV_ITEM_SLIDER, ZV_ITEM_KNOB, ZV_ITEM_XY}) ZvDialog_SetGadgetCreator(type, nullptr);
  EXPECT_EQ(ZvDialog_GetGadgetCreator(ZV_ITEM_SLIDER), nullptr);
  EXPECT_NE(ZvDialog_GetGadgetCreator(ZV_ITEM_BUTTON), nullptr);
}

TEST(ZvDialog, CloseWithoutOwnerStillReleasesAndTheFocusGoesBack) {
  DialogRig rig;
  std::vector<std::string> log;
  Probe* before = AddProbe(rig.host, rig.root, &log, "before", 0, 0, 5, 5);
  // The dialog remembers who had the focus when it was loaded, so this has to come before Build.
  before->SetFocus();
  std::atomic<bool> destroyed{false};
  auto* d = new TestDialog(&destroyed);
  rig.Build(kOkCancel, kActions, nullptr, nullptr, nullptr, d);
  // The focus moves during the load, before the dialog is even in the tree.
  EXPECT_EQ(rig.host->GetFocusWidget(), d->FindGadget("okbutton"));
  rig.root->AddChild(d, 0);  // the tree takes the reference
  d->JoinDialogStack();
  EXPECT_EQ(rig.qel.GetTopDialog(), d);
  rig.Key(ZV_KEY_ACTION);
  EXPECT_EQ(d->result.load(), 1);
  // The focus and the dialog stack are put right during Close itself. Only the destruction waits
  // for the message, and that happens without an owner to receive it.
  EXPECT_EQ(rig.host->GetFocusWidget(), before);
  EXPECT_EQ(rig.qel.GetTopDialog(), nullptr);
  EXPECT_FALSE(destroyed.load());
  rig.host->DeliverMessages();
  EXPECT_TRUE(destroyed.load());
}

TEST(ZvDialog, DestructionGivesTheFocusBack) {
  DialogRig rig;
  std::vector<std::string> log;
  Probe* before = AddProbe(rig.host, rig.root, &log, "before", 0, 0, 5, 5);
  before->SetFocus();
  ZvDialog* d = rig.Build(kOkCancel);
  EXPECT_NE(rig.host->GetFocusWidget(), before);
  // Here the dialog goes without Close having been called, so the destructor has to give the focus
  // back.
  d->Release();
  EXPECT_EQ(rig.host->GetFocusWidget(), before);
  // Not when the focus has moved elsewhere meanwhile.
  d = rig.Build(kOkCancel);
  rig.root->SetFocus();
  d->Release();
  EXPECT_EQ(rig.host->GetFocusWidget(), rig.root);
}

// A menu opens a box and closes under it; the box closes, and a piece's
// screen opens while the keys still point into the menu, which then goes.
// However that screen goes (the close protocol, or hidden and released by
// its closed message), the keys come back to the screen below on the
// application's stack, where the soft keys go: its OK button hears Enter.
TEST(ZvDialog, TheKeysGoBackToTheScreenBelowWhenTheWidgetTheyCameFromHasGone) {
  for (bool protocol : {true, false}) {
    SCOPED_TRACE(protocol ? "the close protocol" : "hidden, then its closed message");
    DialogRig rig;
    // Opens a dialog as the program does: load, add to the root at the given place, join the
    // stack. The order matters, as the load moves the focus to the new OK button and notes where
    // it came from.
    auto open = [&rig](int32_t z) {
      auto* d = new TestDialog;
      rig.Build(kOkCancel, kActions, nullptr, nullptr, nullptr, d);
      rig.root->AddChild(d, z);  // the tree takes the reference
      d->JoinDialogStack();
      return d;
    };
    TestDialog* screen = open(0);
    TestDialog* menu = open(1);
    open(2);  // the box the menu opened
    // The menu closes while the box above it has the focus. Its close message stays queued, so it
    // is hidden but still in the tree when the editor opens.
    menu->Close();
    rig.Key(ZV_KEY_ACTION);  // the box's OK
    TestDialog* editor = open(3);
    // After this the widget the editor would return the focus to no longer exists, so the editor's
    // closing has to find another place for it.
    rig.host->DeliverMessages();  // the menu and the box go
    if (protocol) {
      editor->Close();
    } else {
      editor->SetVisible(0);
      // The second way to go: no Close(), so only the handling of the message can take the dialog
      // off the stack and move the focus.
      rig.host->PostMessage(ZV_MESSAGE_CLOSED, editor, editor);
    }
    rig.host->DeliverMessages();
    EXPECT_EQ(rig.qel.GetTopDialog(), screen);
    rig.Key(ZV_KEY_ACTION);
    EXPECT_EQ(screen->result.load(), 1) << "Enter did not reach the screen below";
  }
}

TEST(ZvDialog, SavePositionCentresUnlessAPositionIsStored) {
  DialogRig rig;
  ZvDialog* d = rig.Build(kOkCancel);
  d->SetSize(100, 50);
  // Centred on the 240 x 268 host: (240 - 100) / 2 = 70 and (268 - 50) / 2 = 109.
  d->SavePosition();
  EXPECT_EQ(d->GetX(), 70);
  EXPECT_EQ(d->GetY(), 109);
  EXPECT_TRUE(d->IsVisible());
  int stored = 0;
  // It is the presence of this named entry that counts: it holds 0, yet the dialog stays at 3, 4
  // and is not moved to the origin.
  ZvNda* nda = rig.context.AddNda("QELAPP_DIALOG_POS:0", &stored, sizeof stored);
  d->SetPosition(3, 4);
  d->SavePosition();
  EXPECT_EQ(d->GetX(), 3);
  EXPECT_EQ(d->GetY(), 4);
  // Overrides the stored position, so the dialog is centred again although the entry still exists.
  d->SetCentreOnly(true);
  d->SavePosition();
  EXPECT_EQ(d->GetX(), 70);
  nda->Release();
  // Larger than the host: at 0, 0.
  d->SetSize(300, 300);
  d->SavePosition();
  // Plain centring would give (240 - 300) / 2 = -30 across and (268 - 300) / 2 = -16 down, so both
  // are held at zero to keep the top left corner on the screen.
  EXPECT_EQ(d->GetX(), 0);
  EXPECT_EQ(d->GetY(), 0);
  d->Release();
}

TEST(ZvDialog, PaintFillsTheBackground) {
  DialogRig rig;
  ZvDialogParams params;
  params.options = ZV_DIALOG_OWN_COLOUR;
  params.background = 0x2040F0;
  ZvDialog* d = rig.Build(Xml("<item type=\"frame\" x=\"10\" y=\"10\" w=\"20\" h=\"20\"></item>"),
                          nullptr, nullptr, nullptr, &params);
  rig.root->AddChild(d, 0);
  rig.Clear(0);
  auto gc = rig.Context();
  rig.host->Paint(gc.get());
  // The point lies well outside the 20 x 20 frame. The frame buffer keeps 16-bit colour, so the
  // expected value goes through the same narrowing and back before it is compared.
  EXPECT_EQ(rig.Pixel(200, 200), ZvRgb565_Expand(ZvRgb565_FromColour(0x2040F0)));
  // Without the fill bit the tree under the dialog shows.
  auto* e = new ZvDialog;
  ZvDialogParams p2;
  // Giving the border flag alone leaves out the fill. The flags are consumed by the load and come
  // back as zero, so a block used again must have them set anew.
  p2.dialogFlags = ZV_DIALOG_BORDER;
  const std::string xml = Xml("<item type=\"frame\"></item>");
  e->LoadGuiXmlText(rig.host, nullptr, nullptr, &p2, xml.data(), static_cast<uint32_t>(xml.size()));
  EXPECT_FALSE(e->FillsBackground());
  EXPECT_EQ(p2.dialogFlags, 0u);
  e->Release();
}

TEST(ZvDialog, ExtremeRectanglesAreBoundedAndStayOffTheScreen) {
  // Found by fuzzing: the layout made these 2^31 - 1 wide and far, and
  // painting them overflowed the coordinate sums.
  const char* const items[] = {
      "<item type=\"button\" name=\"a\" x=\"-2147483648\" w=\"-2147483648\" "
      "h=\"-2147483648\" text=\"ok\"></item>",
      "<item type=\"list\" name=\"a\" x=\"-2147483648\" w=\"-2147483648\" "
      "h=\"-2147483648\"></item>",
      "<item type=\"frame\" name=\"a\" x=\"2147483647\" y=\"2147483647\" w=\"2147483647\" "
      "h=\"2147483647\" text=\"f\"></item>",
      "<item type=\"edittext\" name=\"a\" x=\"-2147483648\" y=\"-2147483648\" "
      "w=\"-2147483648\" h=\"-2147483648\"></item>",
      "<item type=\"list\" name=\"a\" x=\"2000000\" w=\"2000000\" h=\"20\" "
      "litemdepth=\"2147483647\"></item>",
  };
  for (const char* item : items) {
    SCOPED_TRACE(item);
    DialogRig rig;
    ZvDialogParams params;
    params.options = ZV_DIALOG_OWN_COLOUR;
    params.background = 0x2040F0;
    ZvDialog* d = rig.Build(Xml(item), nullptr, nullptr, nullptr, &params);
    ASSERT_NE(d, nullptr);
    ZvGadget* g = d->FindGadget("a");
    ASSERT_NE(g, nullptr);
    // The limit holds for both signs and for sizes as well as positions, so that adding a position
    // and a size cannot overflow when painting.
    for (int32_t v : {g->GetX(), g->GetY(), g->GetWidth(), g->GetHeight()}) {
      EXPECT_LE(v, ZV_COORD_LIMIT);
      EXPECT_GE(v, -ZV_COORD_LIMIT);
    }
    rig.root->AddChild(d, 0);
    // Cleared to another colour first, so a pixel the dialog fails to paint is not counted.
    rig.Clear(0);
    auto gc = rig.Context();
    rig.host->Paint(gc.get());
    // All the screen shows is the dialog's background.
    EXPECT_EQ(rig.Count(0x2040F0), 240 * 268);
  }
}

}  // namespace

namespace {

// Answers by its soft keys too, as the standard dialogs do.
class SoftKeyDialog : public TestDialog {
 public:
  // The soft keys are taken before the base class sees them and close the dialog just as the
  // buttons do. Everything else, such as Escape and the action key, must be passed on, or the
  // focus and button handling would stop working.
  int HandleEvent(ZvKeyEvent* event) override {
    if (event->keyCode == ZV_KEY_SOFT_OK || event->keyCode == ZV_KEY_SOFT_CANCEL) {
      result = event->keyCode == ZV_KEY_SOFT_OK ? 1 : 0;
      Close();
      return 1;
    }
    return ZvDialog::HandleEvent(event);
  }
  void SetSoftKeys() override { ZvSetOkCancelSoftKeys(this); }
};

TEST(ZvDialogWindow, AModalDialogInTheRunningWindow) {
  HostRun run;
  run.qel.modalDialogsEnabled.store(1);
  auto* root = new ScriptRoot(&run.zv);
  root->colour = 0x0000FF;
  std::atomic<int> answer{-2};
  std::atomic<bool> open{false};
  // The handler blocks in RunAsChildOfRoot until the dialog closes, so the window goes on running
  // from the loop nested inside it. Opening by a typed character lets the test thread start each
  // round from outside.
  root->keyActions['!'] = [&] {
    auto* d = new SoftKeyDialog;
    ZvDialogParams params;
    params.actions = kActions;
    // The handlers in kActions cast this to a TestDialog, so it must be the dialog itself.
    params.context = d;
    d->LoadGuiXmlText(root->GetHost(), root, nullptr, &params, kOkCancel.data(),
                      static_cast<uint32_t>(kOkCancel.size()));
    d->JoinDialogStack();
    d->SetSoftKeys();
    open.store(true);
    const int ran = d->RunAsChildOfRoot();
    // -1 reports a refused run and -2 means still waiting, so a dialog that does not open fails
    // the comparison instead of looking like a cancel.
    answer.store(ran ? d->result.load() : -1);
    d->Release();
  };
  run.Start(root);
  ASSERT_TRUE(HostRun::WaitTicks(1));
  const struct {
    const char* name;
    int32_t key;
    int want;
  } cases[] = {{"left soft key", PF_KEY_F1, 1},
               {"right soft key", PF_KEY_F2, 0},
               {"Return on the focused OK button", PF_KEY_RETURN, 1},
               {"Escape", PF_KEY_ESCAPE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags are reset before the character is sent. Afterwards the handler could already have
    // set them, and the reset would wipe out its answer.
    answer.store(-2);
    open.store(false);
    HostRun::Text("!");
    ASSERT_TRUE(HostRun::WaitFor([&] { return open.load(); }));
    // The dialog shows over the root, with its soft keys.
    ASSERT_TRUE(HostRun::WaitFor([] { return FramePixel(230, 10) == Rgb565(0xEEEEEE); }));
    ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_GetSoftKeys().left == "OK"; }));
    EXPECT_EQ(ZvHost_GetSoftKeys().right, "Cancel");
    HostRun::Key(c.key);
    ASSERT_TRUE(HostRun::WaitFor([&] { return answer.load() != -2; }));
    EXPECT_EQ(answer.load(), c.want);
    // Released once its close message is delivered: the root shows again.
    EXPECT_TRUE(HostRun::WaitFor([] { return FramePixel(230, 10) == Rgb565(0x0000FF); }));
  }
}

}  // namespace

// Dialogs run modally once the window has painted a frame, whatever screen
// covers the application's own (a start in the synth screen hides the
// mixer, which then does not paint itself); before it they are refused.
TEST(ZvDialog, AFramePaintedLetsDialogsRunWhateverScreenCoversTheApplication) {
  // Starts with modal dialogs disabled, so that the painting below is what enables them.
  DialogRig rig(240, 268, false);
  std::vector<std::string> log;
  // A widget the size of the host stands in for the screen that hides the application's own.
  AddProbe(rig.host, rig.root, &log, "screen", 0, 0, 240, 268);
  ZvDialog* d = rig.Build(Xml(""));
  ASSERT_NE(d, nullptr);
  // Refused at once with 0, and the dialog remains usable: it is released by the test as usual.
  EXPECT_EQ(d->RunModal(), 0) << "ran before any frame";
  auto gc = rig.Context();
  rig.host->Paint(gc.get());
  // Painting the host as a whole sets the flag. It does not depend on which widget in the tree
  // painted itself.
  EXPECT_EQ(rig.qel.modalDialogsEnabled.load(), 1);
  d->Release();
}
