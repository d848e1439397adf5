// The simple gadgets: button presets, images, pen states, look and links;
// checkbox and radio; frame, text, text area and picture.
#include "gui/zv_gadget.h"

#include <gtest/gtest.h>

#include "gui/zv_gui_adaptor.h"
#include "mixer/zv_web_link.h"
#include "platform/pf_shell.h"
#include "tests/gui/dialog_rig_helper.h"

namespace {

// The colour goes down to 16 bits and back, so the expected value loses the same low bits as a
// painted pixel. Compare painted greys and colours through this, not with the raw 24-bit number.
uint32_t Shown(ZvColour c) { return ZvRgb565_Expand(ZvRgb565_FromColour(c)); }

// No image gives an empty name, so an empty string in an expected column means that the button
// must hold no image at all.
std::string NameOf(ZvImage* image) { return image ? image->GetName() : ""; }

// A skin whose focus outline is no colour, so the look under it shows.
class NoOutlineSkin : public FakeSkin {
 public:
  NoOutlineSkin() : FakeSkin("skin") {}
  int32_t GetSetting(int32_t id) override {
    // Setting 2 has to answer 1 for setting 3 to be taken as the focus colour. 0xFF000000 doesn't
    // fit a signed 32-bit number, hence the cast, which keeps the bits.
    return id == 2 ? 1 : (id == 3 ? static_cast<int32_t>(0xFF000000u) : 0);
  }
};

class Gadgets : public testing::Test {
 protected:
  // Makes a record for a gadget directly under the root. Fields not set here keep the record's own
  // defaults, and a test sets action, context, font height or colours on the result before Create.
  ZvGadgetRecord Rec(const char* text, int32_t x, int32_t y, int32_t w, int32_t h) {
    ZvGadgetRecord r;
    r.parent = rig.root;
    r.text = text;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
  }
  // Writes an opaque one-colour picture under the rig's folder. rgb is packed as 0xRRGGBB, so
  // 0xFF0000 gives the bytes 255, 0, 0, 255 for each pixel. A subfolder in rel is part of the name
  // a gadget later looks up.
  void Png(const std::string& rel, uint32_t rgb, int32_t w = 4, int32_t h = 4) {
    std::vector<uint8_t> px;
    for (int32_t i = 0; i < w * h; ++i) {
      px.push_back(static_cast<uint8_t>(rgb >> 16));
      px.push_back(static_cast<uint8_t>(rgb >> 8));
      px.push_back(static_cast<uint8_t>(rgb));
      px.push_back(255);
    }
    WriteBytes(rig.folder / rel, MakeRgbaPng(w, h, px));
  }
  // Sends a pen event through the host, so hit testing and capture are tested too. Positions are
  // the host's, not the gadget's: 30, 25 hits a button placed at 20, 20. Pass held as 1 for a move
  // that is part of a drag.
  void Mouse(int32_t action, int32_t x, int32_t y, uint8_t held = 0) {
    auto* e = new ZvMouseEvent;
    e->action = action;
    e->x = x;
    e->y = y;
    e->penHeld = held;
    rig.host->DispatchEvent(e);
  }

  DialogRig rig;
};

// An action that counts its calls. The context must point to an int that outlives every call,
// which is why the tests keep the counter as a local declared before the gadget.
int32_t CountFires(ZvGadget*, void* context, int32_t) {
  ++*static_cast<int*>(context);
  return 0;
}

TEST_F(Gadgets, ButtonPresetsAndOptions) {
  const std::string res = "corvastrelle/gadgets/res/";
  for (const char* f : {"ok.png", "ok_d.png", "save.png", "save_d.png", "cancel.png",
                        "cancel_d.png", "reset_d.png", "qel/app/tools/gadgets/reset.png"})
    Png(res + f, 0x808080);
  Png("x.png", 0x808080);
  Png("b.png", 0x808080);
  // The preset match depends on case in its own way: "ok" and "oK" get the images but "OK"
  // doesn't, and "Save As" counts as a save while "save" doesn't. A lone ";" stays a label, an
  // unknown key such as zz is passed over, and a picture file that doesn't exist leaves the image
  // empty.
  const struct {
    const char* text;
    const char* label;
    std::string up, down;
    const char* shown;
  } cases[] = {
      {"ok", "OK", res + "ok.png", res + "ok_d.png", "OK"},
      {"oK", "OK", res + "ok.png", res + "ok_d.png", "OK"},
      {"OK", "OK", "", "", "OK"},
      {"Save", "Save", res + "save.png", res + "save_d.png", "Save"},
      {"Save As", "Save As", res + "save.png", res + "save_d.png", "Save As"},
      {"save", "save", "", "", "save"},
      {"Cancel", "Cancel", res + "cancel.png", res + "cancel_d.png", "Cancel"},
      {"Reset", "Reset", res + "qel/app/tools/gadgets/reset.png", res + "reset_d.png", "Reset"},
      {"<<", "Rewind", "", "", "Rewind"},
      {";bu=x.png", "", "x.png", "", ""},
      {";", ";", "", "", ";"},
      {"Go;bd=b.png;ot=Other;url=http://t.test/;zz=1", "Go", "", "b.png", "Other"},
      {"Go;BU=missing.png", "Go", "", "", "Go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZvGadget_Button* b = ZvGadget_Button::Create(rig.host, Rec(c.text, 0, 0, 40, 20));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->GetLabel(), c.label);
    EXPECT_EQ(NameOf(b->GetUpImage()), c.up);
    EXPECT_EQ(NameOf(b->GetDownImage()), c.down);
    // GetText gives the ot= text where there is one and the label otherwise, so the row with
    // ot=Other has the label "Go" but the text "Other".
    EXPECT_STREQ(b->GetText(), c.shown);
    EXPECT_EQ(b->GetTypeCode(), 1);
    EXPECT_EQ(b->GetProperty(1), 1);
  }
  ZvGadget_Button* b = ZvGadget_Button::Create(rig.host, Rec("Go;url=http://t.test/", 0, 0, 40, 20));
  EXPECT_STREQ(b->GetLink(), "http://t.test/");
  // A null text makes no button.
  EXPECT_EQ(ZvGadget_Button::Create(rig.host, Rec(nullptr, 0, 0, 40, 20)), nullptr);
}

TEST_F(Gadgets, ButtonImagesFollowTheSkinAndASecondImageReplacesTheFirst) {
  Png("a.png", 0x808080);
  Png("b.png", 0x808080);
  // x.png exists only in the skin's folder, so it can be found only by way of the skin.
  Png("skin/x.png", 0x808080);
  ZvGadget_Button* b = ZvGadget_Button::Create(rig.host, Rec(";bu=a.png", 0, 0, 40, 20));
  EXPECT_EQ(NameOf(b->GetUpImage()), "a.png");
  // The new text is parsed afresh: both the label and the up image change in one call.
  EXPECT_EQ(b->SetText("L;bu=b.png"), 1);
  EXPECT_EQ(NameOf(b->GetUpImage()), "b.png");
  EXPECT_STREQ(b->GetLabel(), "L");
  EXPECT_EQ(b->SetText(nullptr), 0);
  FakeSkin skin("skin");
  ZvNda* nda = rig.context.AddNda("skinclass", &skin, sizeof skin);
  // The name is given without a folder, yet the image is called skin/x.png: with a skin installed,
  // its folder goes in front. The text has nothing before the ";", so the label "L" is emptied
  // too.
  EXPECT_EQ(b->SetText(";bu=x.png"), 1);
  EXPECT_EQ(NameOf(b->GetUpImage()), "skin/x.png");
  EXPECT_STREQ(b->GetLabel(), "");
  // The skin's focus colour (its setting 3, as setting 2 is 1).
  ZvGadget_Button* c = ZvGadget_Button::Create(rig.host, Rec("c", 0, 0, 40, 20));
  EXPECT_EQ(c->GetFocusColour(), 0x00FF00u);
  // Once the entry is released, a new button no longer finds the skin and falls back to the focus
  // colour 0xFF0000.
  nda->Release();
  ZvGadget_Button* d = ZvGadget_Button::Create(rig.host, Rec("d", 0, 0, 40, 20));
  EXPECT_EQ(d->GetFocusColour(), 0xFF0000u);
}

TEST_F(Gadgets, ButtonPenPressDragAndPressAgain) {
  int fires = 0;
  ZvGadgetRecord r = Rec("Go", 20, 20, 40, 20);
  r.action = CountFires;
  r.context = &fires;
  ZvGadget_Button* b = ZvGadget_Button::Create(rig.host, r);
  Mouse(ZV_POINTER_DOWN, 30, 25);
  EXPECT_TRUE(b->IsPressed());
  EXPECT_TRUE(b->HasFocus());
  // The button covers x 20 to 59 and y 20 to 39, so 100, 100 is outside. It still hears the move
  // because the pen went down on it, and it shows as let go until the pen comes back.
  Mouse(ZV_POINTER_MOVE, 100, 100, 1);
  EXPECT_FALSE(b->IsPressed());
  Mouse(ZV_POINTER_UP, 100, 100);
  EXPECT_EQ(fires, 0);  // released outside
  Mouse(ZV_POINTER_DOWN, 30, 25);
  Mouse(ZV_POINTER_MOVE, 100, 100, 1);
  Mouse(ZV_POINTER_MOVE, 31, 26, 1);  // back in: pressed again
  EXPECT_TRUE(b->IsPressed());
  Mouse(ZV_POINTER_UP, 31, 26);
  EXPECT_EQ(fires, 1);
  EXPECT_FALSE(b->IsPressed());
  // The action key presses, fires and lets go; other keys go to the target.
  std::vector<std::string> log;
  // The probe is one pixel at the corner, away from the button, so it can't take the pen events.
  Probe* target = AddProbe(rig.host, rig.root, &log, "t", 0, 0, 1, 1);
  b->SetTarget(target);
  ZvKeyEvent e;
  for (int32_t k : {static_cast<int32_t>(' '), static_cast<int32_t>('5'), ZV_KEY_ACTION}) {
    e.keyCode = k;
    EXPECT_EQ(b->HandleEvent(&e), 1);
  }
  // One fire came from the pen and one from each of the three keys: 1 + 3 = 4.
  EXPECT_EQ(fires, 4);
  EXPECT_FALSE(b->IsPressed());
  e.keyCode = ZV_KEY_DOWN;
  EXPECT_EQ(b->HandleEvent(&e), 1);
  // A single entry also proves that the three pressing keys were not passed on to the target.
  EXPECT_EQ(log, std::vector<std::string>{"key:t:32001"});
}

TEST_F(Gadgets, ButtonLabelModeRings) {
  // A press gives the button the focus, and a visible focus outline could then cover the ring
  // pixels read below.
  NoOutlineSkin skin;
  ZvNda* nda = rig.context.AddNda("skinclass", &skin, sizeof skin);
  ZvGadget_Button* b = ZvGadget_Button::Create(rig.host, Rec("Go", 0, 0, 40, 20));
  // Light is the top and left side, dark the bottom and right; 0 is the outer ring and 1 the ring
  // one pixel further in. At 40 by 20 the outer ring lies at x 0 and 39, y 0 and 19, the inner one
  // at x 38 and y 1 and 18.
  const struct {
    bool pressed;
    ZvColour light0, dark0, light1, dark1;
  } cases[] = {{false, 0xD5D5D5, 0xAAAAAA, 0xCCCCCC, 0x888888},
               {true, 0xAAAAAA, 0x666666, 0x666666, 0x444444}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pressed);
    // The pen is never lifted, so the unpressed row has to come first in the table.
    if (c.pressed) Mouse(ZV_POINTER_DOWN, 5, 5);
    ASSERT_EQ(b->IsPressed(), c.pressed);
    rig.Clear(0x000000);
    b->Paint(rig.Context().get());
    EXPECT_EQ(rig.Pixel(10, 0), Shown(c.light0));   // top
    EXPECT_EQ(rig.Pixel(0, 10), Shown(c.light0));   // left
    EXPECT_EQ(rig.Pixel(10, 19), Shown(c.dark0));   // bottom
    EXPECT_EQ(rig.Pixel(39, 10), Shown(c.dark0));   // right
    EXPECT_EQ(rig.Pixel(10, 1), Shown(c.light1));
    EXPECT_EQ(rig.Pixel(10, 18), Shown(c.dark1));
    EXPECT_EQ(rig.Pixel(38, 10), Shown(c.dark1));
    EXPECT_EQ(rig.Pixel(20, 3), Shown(0xFFFFFF));  // the face
  }
  // The button goes first and the skin entry after it, so no button is left that was made with
  // this skin when the local skin object ends.
  rig.root->RemoveChild(b);
  b->Release();
  nda->Release();
}

TEST_F(Gadgets, APressedUpImageWithoutADownImageShiftsOnePixel) {
  // The pictures lie in the skin's folder because the button below looks up red.png while the skin
  // is installed.
  Png("skin/red.png", 0xFF0000);
  Png("skin/blue.png", 0x0000FF);
  NoOutlineSkin skin;
  ZvNda* nda = rig.context.AddNda("skinclass", &skin, sizeof skin);
  ZvGadget_Button* b = ZvGadget_Button::Create(rig.host, Rec(";bu=red.png", 0, 0, 12, 12));
  ASSERT_NE(b->GetUpImage(), nullptr);
  auto paint = [&] {
    rig.Clear(0x000000);
    b->Paint(rig.Context().get());
  };
  paint();
  // The 4 by 4 picture is stretched over pixels 1 to 10. Pressed, it covers 2 to 11, so pixel 1
  // turns black and pixel 11 turns red.
  EXPECT_EQ(rig.Pixel(1, 1), Shown(0xFF0000));
  EXPECT_EQ(rig.Pixel(11, 11), Shown(0x000000));
  Mouse(ZV_POINTER_DOWN, 5, 5);
  ASSERT_TRUE(b->IsPressed());
  paint();
  EXPECT_EQ(rig.Pixel(1, 1), Shown(0x000000));
  EXPECT_EQ(rig.Pixel(11, 11), Shown(0xFF0000));
  // The button is still pressed here. With a down image of its own there is no shift, so pixel 1,
  // 1 is covered again.
  b->SetText(";bd=blue.png");
  paint();
  EXPECT_EQ(rig.Pixel(1, 1), Shown(0x0000FF));
  rig.root->RemoveChild(b);
  b->Release();
  nda->Release();
}

// Both a question box for links and the services' dialogs.
class LinkDialogs : public QelHostDialogsStandIn, public ZvLinkParent {
 public:
  // Notes the question as title, bar, text and gives the preset answer. The link's address arrives
  // as the title.
  bool AskYesNo(const char* title, const char* text) override {
    asked.push_back(std::string(title) + "|" + text);
    return answer;
  }
  // The answer is no until a test changes it, so the first question is refused.
  bool answer = false;
  std::vector<std::string> asked;
};

TEST_F(Gadgets, AButtonLinkAsksBeforeItOpens) {
  auto* dialogs = new LinkDialogs;
  // The rig owns the dialogs from here on; the plain pointer is kept only to set the answer and
  // read the questions.
  rig.qel.hostDialogs.reset(dialogs);
  // Addresses are now only recorded and no browser opens. The backend is shared by the whole
  // process, so it must be put back at the end; a failing ASSERT in between would return early and
  // skip that.
  PfShell_SetBackend(&kPfShellRecording);
  PfShellRecording_Clear();
  int fires = 0;
  ZvGadgetRecord r = Rec("Site;url=https://t.test/a", 0, 0, 40, 20);
  r.action = CountFires;
  r.context = &fires;
  ZvGadget_Button* b = ZvGadget_Button::Create(rig.host, r);
  b->Activate(0);
  EXPECT_EQ(dialogs->asked, std::vector<std::string>{"https://t.test/a|Access this web page?"});
  EXPECT_TRUE(PfShellRecording_Targets().empty());
  dialogs->answer = true;
  b->Activate(0);
  EXPECT_EQ(PfShellRecording_Targets(), std::vector<std::string>{"https://t.test/a"});
  EXPECT_EQ(fires, 0);  // a link replaces the action
  PfShell_SetBackend(nullptr);
}

TEST_F(Gadgets, ButtonCase) {
  ZvGadget_Button* b = ZvGadget_Button::Create(rig.host, Rec("Key", 0, 0, 40, 20));
  b->ToUpper();
  EXPECT_STREQ(b->GetLabel(), "KEY");
  // ot= supplies the text shown, and ToLower works on it: "Shift" becomes "shift".
  b->SetText("a;ot=Shift");
  b->ToLower();
  EXPECT_STREQ(b->GetText(), "shift");
  EXPECT_STREQ(b->GetLabel(), "a");
}

TEST_F(Gadgets, CheckboxAndRadio) {
  int changes = 0;
  std::vector<std::string> log;
  Probe* target = AddProbe(rig.host, rig.root, &log, "t", 0, 0, 1, 1);
  // Both gadgets share one record, and so one place and one counter. That does no harm, as the
  // checkbox is called and painted directly and the radio is never operated.
  ZvGadgetRecord r = Rec("Loop", 0, 0, 80, 12);
  r.action = CountFires;
  r.context = &changes;
  ZvGadget_Checkbox* c = ZvGadget_Checkbox::Create(rig.host, r);
  ZvGadget_Radio* o = ZvGadget_Radio::Create(rig.host, r);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(c->GetTypeCode(), 5);
  EXPECT_EQ(o->GetTypeCode(), 6);
  c->SetTarget(target);
  ZvKeyEvent e;
  e.keyCode = ZV_KEY_ACTION;
  // Toggled by the action key, which still goes on to the target.
  EXPECT_EQ(c->HandleEvent(&e), 1);
  EXPECT_EQ(c->GetChecked(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(log, std::vector<std::string>{"key:t:32006"});
  e.keyCode = 'x';
  // An ordinary key is reported as handled but doesn't toggle the box.
  EXPECT_EQ(c->HandleEvent(&e), 1);
  EXPECT_EQ(c->GetChecked(), 1);
  // Pressing toggles at once, without waiting for the release, and needs no event object.
  EXPECT_EQ(c->OnPointerDown(nullptr), 1);
  EXPECT_EQ(c->GetChecked(), 0);
  EXPECT_TRUE(c->HasFocus());
  EXPECT_EQ(changes, 2);
  // The drawn box: a black tick when checked.
  rig.root->SetFocus();
  // The focus was moved to the root first, so that no focus mark lies over the pixels read.
  c->SetChecked(1);
  // Grey differs from both the black outline and the white box, so each pixel read must have been
  // painted.
  rig.Clear(0x808080);
  c->Paint(rig.Context().get());
  EXPECT_EQ(rig.Pixel(2, 5), Shown(0x000000));
  EXPECT_EQ(rig.Pixel(0, 0), Shown(0x000000));  // the outline (c4 0)
  c->SetChecked(0);
  // There is no Clear before this paint: the box itself has to cover the old tick with white.
  c->Paint(rig.Context().get());
  EXPECT_EQ(rig.Pixel(2, 5), Shown(0xFFFFFF));
  // A missing text makes no checkbox.
  EXPECT_EQ(ZvGadget_Checkbox::Create(rig.host, Rec(nullptr, 0, 0, 10, 10)), nullptr);
  EXPECT_EQ(ZvGadget_Radio::Create(rig.host, Rec(nullptr, 0, 0, 10, 10)), nullptr);
}

TEST_F(Gadgets, TextAreaWrapsAndStopsAtAnEmptyLine) {
  rig.InstallFont(41, 6, 10);
  // Letters are 6 wide, so a width of 24 holds four: ten letters break into 4, 4 and 2. "aa bbb"
  // breaks at its space, which is dropped, and the empty line in the first row ends the text
  // before "b".
  const struct {
    const char* text;
    int32_t w;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\n\nb", 100, {"a"}},
      {"abcdefghij", 24, {"abcd", "efgh", "ij"}},
      {"aa bbb", 24, {"aa", "bbb"}},
      {"one\ntwo", 100, {"one", "two"}},
      {"", 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZvGadgetRecord r = Rec(c.text, 0, 0, c.w, 100);
    r.fontHeight = 41;
    ZvGadget_TextArea* t = ZvGadget_TextArea::Create(rig.host, r);
    auto* font = static_cast<TextLogFont*>(rig.adaptor->GetFont(41));
    // The font object is the same in every round, so lines logged earlier must go before the
    // paint.
    font->drawn.clear();
    t->Paint(rig.Context().get());
    EXPECT_EQ(font->Texts(), c.lines);
    font->Release();
  }
}

// Six lines in a box of three: the keys and the pen move the lines shown,
// a bar at the right shows it, and a key the text cannot take (Down at its
// end, Up at its top) goes on to its target. A text that fits takes
// neither focus nor pen.
TEST_F(Gadgets, ATextLongerThanItsBoxScrollsByKeysAndPen) {
  rig.InstallFont(41, 6, 10);
  std::vector<std::string> log;
  Probe* target = AddProbe(rig.host, rig.root, &log, "target", 200, 200, 5, 5);
  // Lines are 10 high, so a box of 34 shows three whole ones. Six lines less three leave 3 as the
  // furthest scroll.
  ZvGadgetRecord r = Rec("l1\nl2\nl3\nl4\nl5\nl6", 0, 0, 40, 34);
  r.fontHeight = 41;
  ZvGadget_TextArea* t = ZvGadget_TextArea::Create(rig.host, r);
  ASSERT_NE(t, nullptr);
  t->SetTarget(target);
  auto* font = static_cast<TextLogFont*>(rig.adaptor->GetFont(41));
  auto shown = [&] {
    font->drawn.clear();
    t->Paint(rig.Context().get());
    return font->Texts();
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(shown(), (Lines{"l1", "l2", "l3"}));
  EXPECT_EQ(t->MaxScroll(), 3);
  EXPECT_EQ(t->GetProperty(1), 1);
  // The text is only two letters, 12 pixels wide, so x 20 is plain background, while x 38 lies in
  // the bar at the right edge.
  EXPECT_NE(rig.Pixel(38, 1), rig.Pixel(20, 1)) << "no bar";

  // rig.Key reaches the text area only while it has the focus.
  t->SetFocus();
  struct Step {
    int32_t key;
    int32_t first;        // the first line shown after it
    bool goesOn;          // the target heard it
  };
  // Each step starts where the last one ended: 0, 1, 3, 3, 2, 0, 0, 3, 1. A page moves two lines,
  // one less than the box shows, so one line stays in view.
  const Step steps[] = {
      {ZV_KEY_DOWN, 1, false},      {ZV_KEY_PAGE_DOWN, 3, false}, {ZV_KEY_DOWN, 3, true},
      {ZV_KEY_UP, 2, false},        {ZV_KEY_HOME, 0, false},      {ZV_KEY_UP, 0, true},
      {ZV_KEY_END, 3, false},       {ZV_KEY_PAGE_UP, 1, false},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.key);
    log.clear();
    rig.Key(st.key);
    EXPECT_EQ(t->GetScroll(), st.first);
    EXPECT_EQ(!log.empty(), st.goesOn);
  }
  EXPECT_EQ(shown(), (Lines{"l2", "l3", "l4"}));

  // The pen drags the text: two lines' height up shows two lines further.
  Mouse(ZV_POINTER_DOWN, 10, 30);
  // From y 30 to y 6 is 24 pixels, two whole lines of 10, so the first line goes from 1 to 3.
  Mouse(ZV_POINTER_MOVE, 10, 6, 1);
  EXPECT_EQ(t->GetScroll(), 3);
  // y 60 is below the box, but the drag goes on outside it. The way down is longer than the text
  // above, so the scroll stops at 0.
  Mouse(ZV_POINTER_MOVE, 10, 60, 1);
  EXPECT_EQ(t->GetScroll(), 0);
  Mouse(ZV_POINTER_UP, 10, 60);
  // A new text starts at its top; one that fits neither scrolls nor takes
  // the focus.
  rig.Key(ZV_KEY_END);
  // End has just scrolled to 3, a place that the new two-line text doesn't have.
  t->SetText("a\nb");
  EXPECT_EQ(t->GetScroll(), 0);
  EXPECT_EQ(t->MaxScroll(), 0);
  EXPECT_EQ(t->GetProperty(1), 0);
  EXPECT_EQ(shown(), (Lines{"a", "b"}));
  font->Release();
}

TEST_F(Gadgets, TextFrameAndPicture) {
  ZvGadgetRecord r = Rec("Label", 0, 0, 50, 12);
  r.flags = ZV_COLOUR_C1;
  r.c1 = 0x112233;
  r.c2 = 4;
  r.c3 = 5;
  r.c4 = 6;
  r.c5 = ZV_TEXT_CENTRE;
  ZvGadget_Text* t = ZvGadget_Text::Create(rig.host, r);
  // Pairs of property number and expected value: 2, 4, 8 and 16 give back c1 to c4, and 32 reads 1
  // because c5 asks for centred text.
  const int32_t props[][2] = {{2, 0x112233}, {4, 4}, {8, 5}, {16, 6}, {32, 1}, {1, 0}, {64, 0}};
  for (const auto& p : props) EXPECT_EQ(t->GetProperty(p[0]), p[1]) << p[0];
  EXPECT_EQ(t->SetText(nullptr), 0);
  EXPECT_STREQ(t->GetText(), "Label");
  EXPECT_EQ(t->OnPointerDown(nullptr), 0);
  // Without a callback a press returns 0; with one, the callback's own result is passed back
  // unchanged.
  t->SetPressCallback([](ZvMouseEvent*, ZvGadget*, void*) { return 5; }, nullptr);
  EXPECT_EQ(t->OnPointerDown(nullptr), 5);

  ZvGadgetRecord fr = Rec("Group", 0, 0, 60, 40);
  fr.value = 0;
  ZvGadget_Frame* f = ZvGadget_Frame::Create(rig.host, fr);
  EXPECT_EQ(f->IsEnabled(), 0);  // never takes the pen or the focus
  EXPECT_STREQ(f->GetText(), "Group");
  // Without a caption the top line runs along the top, clear of what the
  // frame holds.
  ZvGadgetRecord bare = Rec("", 0, 0, 60, 40);
  bare.value = 0;
  ZvGadget_Frame* plain = ZvGadget_Frame::Create(rig.host, bare);
  rig.Clear(0xFFFFFF);
  plain->Paint(rig.Context().get());
  EXPECT_NE(rig.Pixel(30, 0), 0xFFFFFFu);
  // The area runs from x 10 to 49 and y 2 to 31, and all 1200 of its pixels must still be white.
  EXPECT_EQ(rig.Count(0xFFFFFF, 10, 2, 40, 30), 40 * 30);

  Png("pic.png", 0x00FF00, 7, 5);
  // A width and height of 0 take the picture's own size, here 7 by 5; the next picture shows that
  // a given size of 20 is kept.
  ZvGadget_Picture* p = ZvGadget_Picture::Create(rig.host, Rec("pic.png;stretch=1", 3, 4, 0, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->IsStretched());
  EXPECT_EQ(p->GetWidth(), 7);
  EXPECT_EQ(p->GetHeight(), 5);
  ZvGadget_Picture* q = ZvGadget_Picture::Create(rig.host, Rec("pic.png", 0, 0, 20, 20));
  EXPECT_FALSE(q->IsStretched());
  EXPECT_EQ(q->GetWidth(), 20);
  EXPECT_EQ(ZvGadget_Picture::Create(rig.host, Rec(nullptr, 0, 0, 5, 5)), nullptr);
}

}  // namespace
