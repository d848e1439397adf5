// The value gadgets: scales, keypad editing, the slider's look and pen, the
// knob's pointer and drag, the enlarged copy on its band, and the x/y pad's
// callbacks against its redraws.
#include "gui/zv_gadget_slider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>
#include <utility>

#include "gui/zv_dialog.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_text_entry.h"
#include "tests/gui/dialog_rig_helper.h"

namespace {

uint32_t Shown(ZvColour c) { return ZvRgb565_Expand(ZvRgb565_FromColour(c)); }

struct Changes {
  int calls = 0;
  int32_t value = 0;
  int32_t minimum = 0;
};

void Record(ZvGadget_Slider_Base*, void* context, int32_t value, int32_t minimum) {
  auto* c = static_cast<Changes*>(context);
  ++c->calls;
  c->value = value;
  c->minimum = minimum;
}

class Sliders : public testing::Test {
 protected:
  Sliders() { ZvGui_RegisterStandardGadgets(); }
  // Registering set the process-wide item selector as well; later suites
  // start without it.
  ~Sliders() override { ZvGadget_List_SetItemSelector(nullptr); }

  void Png(const std::string& rel, uint32_t rgb, int32_t w, int32_t h) {
    std::vector<uint8_t> px;
    for (int32_t i = 0; i < w * h; ++i) {
      px.push_back(static_cast<uint8_t>(rgb >> 16));
      px.push_back(static_cast<uint8_t>(rgb >> 8));
      px.push_back(static_cast<uint8_t>(rgb));
      px.push_back(255);
    }
    WriteBytes(rig.folder / rel, MakeRgbaPng(w, h, px));
  }
  // The slider images in plain colours: track grey, knobs blue.
  void SliderImages() {
    const std::string s = "corvastrelle/gadgets/slider/tnm_slider_";
    Png(s + "hor_left.png", 0x808080, 3, 10);
    Png(s + "hor_middle.png", 0x808080, 4, 10);
    Png(s + "hor_right.png", 0x808080, 3, 10);
    Png(s + "hor_knob.png", 0x0000FF, 6, 10);
    Png(s + "ver_top.png", 0x808080, 10, 3);
    Png(s + "ver_middle.png", 0x808080, 10, 4);
    Png(s + "ver_bottom.png", 0x808080, 10, 3);
    Png(s + "ver_knob.png", 0x0000FF, 10, 6);
  }
  ZvGadgetRecord Rec(int32_t x, int32_t y, int32_t w, int32_t h, int32_t value = 100) {
    ZvGadgetRecord r;
    r.parent = rig.root;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.value = value;
    return r;
  }
  int Key(ZvWidget* w, int32_t code) {
    ZvKeyEvent e;
    e.keyCode = code;
    return w->HandleEvent(&e);
  }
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

TEST_F(Sliders, ScalesMapPositionsBothWays) {
  SliderImages();
  ZvGadget_Slider* s = ZvGadget_Slider::Create(rig.host, Rec(0, 0, 200, 10));
  ASSERT_NE(s, nullptr);
  s->SetScale(100, 20000, 20, 1);  // put in order
  EXPECT_EQ(s->GetLow(), 20);
  EXPECT_EQ(s->GetHigh(), 20000);
  EXPECT_EQ(s->GetRange(), 100);
  const struct {
    int32_t position, value;
  } log[] = {{0, 20}, {33, 195}, {50, 632}, {100, 20000}};
  for (const auto& c : log) {
    SCOPED_TRACE(c.position);
    s->SetValue(c.position, 0);
    EXPECT_EQ(s->GetScaledValue(), c.value);
  }
  s->SetScaledValue(1000);
  EXPECT_EQ(s->GetPosition(), 57);
  // Linear: integer division both ways.
  s->SetScale(50, -10, 10, 0);
  s->SetValue(26, 0);
  EXPECT_EQ(s->GetScaledValue(), 0);
  s->SetScaledValue(5);
  EXPECT_EQ(s->GetPosition(), 37);
  // Equal ends part by one; a logarithmic low of 0 or less becomes 1.
  s->SetScale(10, 7, 7, 0);
  EXPECT_EQ(s->GetHigh(), 8);
  s->SetScale(10, -5, 1000, 1);
  EXPECT_EQ(s->GetLow(), 1);
  s->SetValue(0, 0);
  EXPECT_EQ(s->GetScaledValue(), 1);
  s->SetValue(5, 0);
  EXPECT_EQ(s->GetScaledValue(), 31);
  s->SetScaledValue(0);  // no logarithm of 0: the bottom
  EXPECT_EQ(s->GetPosition(), 0);
  // Ranges below 2 are refused and the old one kept.
  EXPECT_EQ(s->SetRange(1), 0);
  EXPECT_EQ(s->SetRange(5, 6), 0);
  EXPECT_EQ(s->GetRange(), 10);
  EXPECT_EQ(s->SetRange(-50, 50), 1);
  s->SetValue(-60, 0);
  EXPECT_EQ(s->GetValue(), -50);
  EXPECT_EQ(s->GetPosition(), 0);
}

TEST_F(Sliders, KeypadEditing) {
  SliderImages();
  ZvGadget_Slider* s = ZvGadget_Slider::Create(rig.host, Rec(0, 0, 200, 10));
  ASSERT_NE(s, nullptr);
  Changes changes;
  s->SetCallback(Record, &changes);
  struct Case {
    int32_t range, start, key, position, lastStep;
  };
  const Case cases[] = {
      {100, 50, '4', 40, -10},   {100, 50, '6', 60, 10},   {100, 50, '7', 45, -5},
      {100, 50, '9', 55, 5},     {100, 10, '2', 50, 1},    {100, 10, '8', 50, 1},
      {100, 10, '3', 100, 1},    {100, 10, '1', 0, 1},     {100, 10, '*', 9, -1},
      {100, 10, '#', 11, 1},     {20, 10, '7', 9, -1},     {20, 10, '9', 11, 1},
      {8, 4, '4', 3, -1},        {100, 50, 32026, 40, -10},  // keypad 4
      {100, 50, 32029, 0, 1},    // keypad 1
      {100, 10, ZV_KEY_END, 100, 1}, {100, 10, ZV_KEY_PAGE_DOWN, 9, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range) + " " + std::to_string(c.key));
    s->SetRange(c.range);
    s->SetValue(c.start, 0);
    Key(s, '#');  // last step 1
    s->SetValue(c.start, 0);
    changes = Changes{};
    Key(s, c.key);
    EXPECT_EQ(s->GetPosition(), c.position);
    EXPECT_EQ(changes.calls, 1);
    EXPECT_EQ(changes.value, c.position);
    EXPECT_EQ(s->GetLastStep(), c.lastStep);
  }
  // Below 0, past the range or unchanged: nothing, and the captured byte.
  s->SetRange(100);
  s->SetValue(0, 0);
  changes = Changes{};
  EXPECT_EQ(Key(s, '*'), 0);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(Key(s, '1'), 0);
  EXPECT_EQ(changes.calls, 0);
  s->SetValue(100, 0);
  EXPECT_EQ(Key(s, '6'), 0);
  EXPECT_EQ(changes.calls, 0);
}

TEST_F(Sliders, ArrowsMoveTheFocusUntilFiveCapturesThem) {
  SliderImages();
  ZvDialog* d = rig.Build(Xml("<item type=\"slider\" name=\"a\" x=\"10\" y=\"10\" w=\"200\" h=\"10\"></item>"
                              "<item type=\"slider\" name=\"b\" x=\"10\" y=\"40\" w=\"200\" h=\"10\"></item>"));
  d->AddRef();
  rig.root->AddChild(d, 0);
  auto* a = static_cast<ZvGadget_Slider*>(d->FindGadget("a"));
  auto* b = static_cast<ZvGadget_Slider*>(d->FindGadget("b"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetTypeCode(), 4);
  a->SetValue(50, 0);
  ASSERT_TRUE(a->HasFocus());
  rig.Key(ZV_KEY_DOWN);
  EXPECT_TRUE(b->HasFocus());
  rig.Key(ZV_KEY_UP);
  EXPECT_TRUE(a->HasFocus());
  EXPECT_EQ(a->GetPosition(), 50);
  rig.Key('7');  // last step -5, still free
  EXPECT_EQ(a->GetPosition(), 45);
  EXPECT_TRUE(a->HasFocus());
  rig.Key('5');
  EXPECT_TRUE(a->IsCaptured());
  rig.Key(ZV_KEY_DOWN);
  rig.Key(ZV_KEY_LEFT);
  EXPECT_EQ(a->GetPosition(), 35);
  rig.Key(ZV_KEY_UP);
  EXPECT_EQ(a->GetPosition(), 40);
  EXPECT_TRUE(a->HasFocus());
  rig.Key(ZV_KEY_ACTION);
  EXPECT_FALSE(a->IsCaptured());
  rig.Key(ZV_KEY_DOWN);
  EXPECT_TRUE(b->HasFocus());
  d->Release();
}

// Not captured, the arrows along a focused gadget move it (a hundredth of
// the range, the last step at least) and keep the focus on it, at its ends
// too; the arrows across it move the focus. A knob turns with all four.
TEST_F(Sliders, ArrowsAlongAFocusedGadgetMoveItAndKeepTheFocus) {
  SliderImages();
  ZvDialog* d = rig.Build(Xml(
      "<item type=\"slider\" name=\"h\" x=\"10\" y=\"10\" w=\"120\" h=\"10\" value=\"1000\"></item>"
      "<item type=\"slider\" name=\"v\" x=\"150\" y=\"10\" w=\"10\" h=\"100\"></item>"
      "<item type=\"knob\" name=\"k\" x=\"10\" y=\"60\" w=\"22\" h=\"22\"></item>"));
  ASSERT_NE(d, nullptr);
  d->AddRef();
  rig.root->AddChild(d, 0);
  struct Case {
    const char* gadget;
    int32_t start, key, position;
    bool keepsFocus;
  };
  const Case cases[] = {
      {"h", 500, ZV_KEY_RIGHT, 510, true}, {"h", 500, ZV_KEY_LEFT, 490, true},
      {"h", 0, ZV_KEY_LEFT, 0, true},      {"h", 1000, ZV_KEY_RIGHT, 1000, true},
      {"h", 995, ZV_KEY_RIGHT, 1000, true}, {"h", 500, ZV_KEY_DOWN, 500, false},
      {"h", 500, ZV_KEY_UP, 500, false},   {"v", 50, ZV_KEY_UP, 51, true},
      {"v", 50, ZV_KEY_DOWN, 49, true},    {"v", 50, ZV_KEY_LEFT, 50, false},
      {"k", 50, ZV_KEY_UP, 51, true},      {"k", 50, ZV_KEY_RIGHT, 51, true},
      {"k", 50, ZV_KEY_DOWN, 49, true},    {"k", 50, ZV_KEY_LEFT, 49, true},
      {"k", 100, ZV_KEY_UP, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gadget) + " " + std::to_string(c.start) + " " +
                 std::to_string(c.key));
    auto* g = dynamic_cast<ZvGadget_Slider_Base*>(d->FindGadget(c.gadget));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(d->SetFocus(g), ZV_OK);
    g->SetValue(c.start, 0);
    rig.Key(c.key);
    EXPECT_FALSE(g->IsCaptured());
    EXPECT_EQ(g->GetPosition(), c.position);
    EXPECT_EQ(g->HasFocus(), c.keepsFocus);
  }
  d->Release();
}

TEST_F(Sliders, LookAndPen) {
  SliderImages();
  // Wide enough that the pen moves it in place.
  ZvGadget_Slider* h = ZvGadget_Slider::Create(rig.host, Rec(0, 0, 200, 10));
  // As wide as 65 % of the host, so neither opens an enlarged copy.
  ZvGadget_Slider* v = ZvGadget_Slider::Create(rig.host, Rec(0, 40, 160, 206));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(h->IsVertical());
  EXPECT_TRUE(v->IsVertical());
  rig.root->SetFocus();
  // Horizontal: the knob travels w - knob width.
  h->SetValue(100, 0);
  EXPECT_EQ(h->KnobOffset(), 194);
  h->SetValue(50, 0);
  EXPECT_EQ(h->KnobOffset(), 97);
  rig.Clear(0xFFFFFF);
  h->Paint(rig.Context().get());
  EXPECT_EQ(rig.Pixel(97, 5), Shown(0x0000FF));
  EXPECT_EQ(rig.Pixel(96, 5), Shown(0x808080));
  EXPECT_EQ(rig.Pixel(103, 5), Shown(0x808080));
  // Vertical: the maximum is at the top.
  v->SetValue(100, 0);
  EXPECT_EQ(v->KnobOffset(), 0);
  rig.Clear(0xFFFFFF);
  v->Paint(rig.Context().get());
  EXPECT_EQ(rig.Pixel(5, 0), Shown(0x0000FF));
  EXPECT_EQ(rig.Pixel(5, 5), Shown(0x0000FF));
  EXPECT_EQ(rig.Pixel(5, 6), Shown(0x808080));
  v->SetValue(0, 0);
  EXPECT_EQ(v->KnobOffset(), 200);
  // The pen: a press beside the knob brings the knob's centre to it (its
  // travel is w - knob width), and the drag follows.
  h->SetValue(0, 0);
  Changes changes;
  h->SetCallback(Record, &changes);
  Mouse(ZV_POINTER_DOWN, 100, 5);
  EXPECT_TRUE(h->HasFocus());
  EXPECT_EQ(h->GetPosition(), 50);
  EXPECT_EQ(changes.calls, 1);
  Mouse(ZV_POINTER_MOVE, 197, 5, 1);
  EXPECT_EQ(h->GetPosition(), 100);
  Mouse(ZV_POINTER_MOVE, 300, 5, 1);
  EXPECT_EQ(h->GetPosition(), 100);
  Mouse(ZV_POINTER_MOVE, 10, 5, 0);  // the pen not held: ignored
  EXPECT_EQ(h->GetPosition(), 100);
  Mouse(ZV_POINTER_UP, 10, 5);
  EXPECT_EQ(changes.calls, 2);
  // A press on the knob grips it where it is pressed: nothing changes, the
  // knob then moves with the pen, and the track's ends are the ends.
  struct Grip {
    int32_t value, press, to, want;
  } grips[] = {{100, 195, 0, 0},  {100, 199, 0, 0},    {0, 1, 199, 100},
               {0, 5, 199, 100},  {30, 61, 80, 40},   {30, 59, 59, 30}};
  for (const Grip& g : grips) {
    SCOPED_TRACE(g.press);
    h->SetValue(g.value, 0);
    changes = Changes{};
    Mouse(ZV_POINTER_DOWN, g.press, 5);
    EXPECT_EQ(h->GetPosition(), g.value) << "the press moved the knob";
    EXPECT_EQ(changes.calls, 0);
    Mouse(ZV_POINTER_MOVE, g.to, 5, 1);
    EXPECT_EQ(h->GetPosition(), g.want);
    Mouse(ZV_POINTER_UP, g.to, 5);
  }
  // Vertical: the knob's centre at y = h - knob / 2 - position x travel /
  // range.
  Mouse(ZV_POINTER_DOWN, 5, 40 + 103);
  EXPECT_EQ(v->GetPosition(), 50);
  // Without its images there is no slider.
  std::filesystem::remove(rig.folder / "corvastrelle/gadgets/slider/tnm_slider_ver_top.png");
  rig.adaptor->ImageCache().RemoveAll();
  EXPECT_EQ(ZvGadget_Slider::Create(rig.host, Rec(0, 0, 10, 50)), nullptr);
  EXPECT_EQ(ZvGadget_Slider::Create(rig.host, Rec(0, 0, 0, 50)), nullptr);
}

TEST_F(Sliders, KnobPointerAndDrag) {
  Png("corvastrelle/gadgets/knob/knob.png", 0x404040, 20, 20);
  ZvGadgetRecord r = Rec(0, 0, 41, 41);
  r.inPlace = 1;
  ZvGadget_Knob* k = ZvGadget_Knob::Create(rig.host, r);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->GetTypeCode(), 9);
  rig.root->SetFocus();
  // The tip pixel's angle from the centre.
  auto tipAngle = [&] {
    rig.Clear(0xFFFFFF);
    k->Paint(rig.Context().get());
    int found = 0;
    double degrees = 0;
    for (int32_t y = 0; y < 41; ++y) {
      for (int32_t x = 0; x < 41; ++x) {
        if (rig.Pixel(x, y) != Shown(ZV_KNOB_TIP)) continue;
        ++found;
        degrees = std::atan2(20.0 - y, x - 20.0) * 180.0 / M_PI;
      }
    }
    EXPECT_EQ(found, 1);
    return degrees;
  };
  k->SetValue(0, 0);
  EXPECT_NEAR(tipAngle(), 243.0 - 360.0, 3.0);
  k->SetValue(100, 0);
  EXPECT_NEAR(tipAngle(), -63.0, 3.0);
  // The pointer's colour runs from the centre to the tip.
  EXPECT_EQ(rig.Pixel(20, 20), Shown(ZV_KNOB_POINTER));

  // Pen: the top is the middle, the right three quarters.
  Changes changes;
  k->SetCallback(Record, &changes);
  Mouse(ZV_POINTER_DOWN, 20, 2);
  EXPECT_EQ(k->GetPosition(), 50);
  Mouse(ZV_POINTER_MOVE, 38, 20, 1);
  EXPECT_EQ(k->GetPosition(), 75);
  Mouse(ZV_POINTER_UP, 38, 20);
  // Across the bottom gap: from the bottom left (0) to the bottom right the
  // knob does not jump to the end.
  Mouse(ZV_POINTER_DOWN, 5, 38);
  EXPECT_EQ(k->GetPosition(), 0);
  changes = Changes{};
  Mouse(ZV_POINTER_MOVE, 20, 40, 1);
  Mouse(ZV_POINTER_MOVE, 35, 38, 1);
  EXPECT_EQ(k->GetPosition(), 0);
  EXPECT_EQ(changes.calls, 0);
  Mouse(ZV_POINTER_UP, 35, 38);
  // The centre square starts a vertical drag: up raises the value.
  Mouse(ZV_POINTER_DOWN, 18, 18);
  EXPECT_TRUE(k->IsVerticalDrag());
  Mouse(ZV_POINTER_MOVE, 18, 8, 1);
  EXPECT_EQ(k->GetPosition(), 10);
  Mouse(ZV_POINTER_UP, 18, 8);
  EXPECT_FALSE(k->IsVerticalDrag());
  // A knob without its image paints nothing but still turns.
  std::filesystem::remove(rig.folder / "corvastrelle/gadgets/knob/knob.png");
  rig.adaptor->ImageCache().RemoveAll();
  ZvGadget_Knob* bare = ZvGadget_Knob::Create(rig.host, Rec(100, 100, 30, 30));
  ASSERT_NE(bare, nullptr);
  rig.Clear(0xFFFFFF);
  bare->Paint(rig.Context().get());
  EXPECT_EQ(rig.Count(0xFFFFFF), 240 * 268);
  Key(bare, '3');
  EXPECT_EQ(bare->GetPosition(), 100);
}

TEST_F(Sliders, EnlargedCopyStandsForTheSourceExactly) {
  SliderImages();
  ZvDialog* d = rig.Build(Xml(
      "<item type=\"slider\" name=\"small\" x=\"20\" y=\"100\" w=\"60\" h=\"10\" "
      "sliderbackgroundcolour=\"0x00FF00\"></item>"
      "<item type=\"button\" name=\"b\" x=\"100\" y=\"200\" w=\"40\" h=\"20\" text=\"B\"></item>"
      "<item type=\"knob\" name=\"k\" x=\"150\" y=\"20\" w=\"40\" h=\"40\"></item>"));
  d->AddRef();
  rig.root->AddChild(d, 0);
  auto* s = static_cast<ZvGadget_Slider*>(d->FindGadget("small"));
  auto* k = static_cast<ZvGadget_Knob*>(d->FindGadget("k"));
  ASSERT_NE(s, nullptr);
  ASSERT_NE(k, nullptr);
  Changes changes;
  s->SetCallback(Record, &changes);
  ASSERT_EQ(s->SetRange(-50, 50), 1);
  s->SetValue(10, 0);
  ASSERT_TRUE(s->HasFocus());
  // Narrower than 65 % of the host: a press on its knob (its centre at
  // 20 + 3 + 0.6 x 54) opens the copy on its band, with the copy's knob
  // under the pen and the value as it was.
  Mouse(ZV_POINTER_DOWN, 55, 105);
  auto* copy = dynamic_cast<ZvGadget_Slider*>(rig.host->GetFocusWidget());
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, s);
  auto* band = dynamic_cast<MySliderUnderlay*>(copy->GetParent());
  ASSERT_NE(band, nullptr);
  EXPECT_TRUE(copy->IsEnlarged());
  EXPECT_EQ(copy->GetMinimum(), -50);
  EXPECT_EQ(copy->GetRange(), 100);
  EXPECT_EQ(copy->GetValue(), 10);
  EXPECT_EQ(changes.calls, 0) << "the press changed the value";
  EXPECT_NEAR(copy->GetAbsX() + copy->KnobOffset() + 3, 55, 1);
  EXPECT_GT(copy->GetWidth(), s->GetWidth());
  EXPECT_GE(copy->GetAbsX(), 5);
  EXPECT_LE(copy->GetAbsX() + copy->GetWidth(), 240 - 5);
  EXPECT_EQ(band->GetColour(), 0x00FF00u);
  EXPECT_FALSE(s->IsVisible());
  // Dragging the copy writes the same value back; a pixel moves the knob a
  // pixel, and the ends are the minimum and the maximum.
  Mouse(ZV_POINTER_MOVE, 56, 105, 1);
  EXPECT_NEAR(copy->GetAbsX() + copy->KnobOffset() + 3, 56, 1);
  EXPECT_EQ(s->GetValue(), copy->GetValue());
  Mouse(ZV_POINTER_MOVE, 0, 105, 1);
  EXPECT_EQ(copy->GetValue(), -50);
  EXPECT_EQ(s->GetValue(), -50);
  EXPECT_EQ(changes.value, -50);
  EXPECT_EQ(changes.minimum, -50);
  Mouse(ZV_POINTER_MOVE, 239, 105, 1);
  EXPECT_EQ(s->GetValue(), 50);
  // While it is open the copy takes the keys, the arrows at once.
  rig.Key(ZV_KEY_LEFT);
  EXPECT_EQ(s->GetValue(), 49);
  rig.Key(ZV_KEY_RIGHT);
  EXPECT_EQ(s->GetValue(), 50);
  rig.Key('1');
  EXPECT_EQ(s->GetValue(), -50);
  rig.Key('3');
  EXPECT_EQ(s->GetValue(), 50);
  // The band: the knob image's height, on the row below the source (its
  // caption and value stay in sight), across the host less the indents, in
  // the item's colour.
  EXPECT_EQ(band->GetBandY(), 111);
  rig.Clear(0xFFFFFF);
  band->Paint(rig.Context().get());
  EXPECT_EQ(rig.Count(0x00FF00), 230 * 10);
  EXPECT_EQ(rig.Count(0x00FF00, 5, 111, 230, 10), 230 * 10);
  // The pen lifting closes it: the source shows again with the focus.
  Mouse(ZV_POINTER_UP, 60, 105);
  EXPECT_TRUE(s->IsVisible());
  EXPECT_TRUE(s->HasFocus());
  EXPECT_EQ(s->GetValue(), 50);
  // So does Escape on a copy.
  Mouse(ZV_POINTER_DOWN, 30, 105);
  ASSERT_NE(rig.host->GetFocusWidget(), s);
  rig.Key(ZV_KEY_ESCAPE);
  EXPECT_TRUE(s->IsVisible());
  EXPECT_TRUE(s->HasFocus());
  EXPECT_EQ(s->GetValue(), 50);
  Mouse(ZV_POINTER_UP, 30, 105);

  // A knob's copy: the knob stays visible, a tap outside closes the band.
  Mouse(ZV_POINTER_DOWN, 170, 40);
  auto* kcopy = dynamic_cast<ZvGadget_Slider*>(rig.host->GetFocusWidget());
  ASSERT_NE(kcopy, nullptr);
  EXPECT_TRUE(k->IsVisible());
  // It turns by an up/down drag too: up raises it, down lowers it, by as
  // much as the same distance sideways.
  ASSERT_EQ(k->GetPosition(), 0);
  Mouse(ZV_POINTER_MOVE, 170, 20, 1);
  const int32_t up = k->GetPosition();
  EXPECT_GT(up, 5);
  Mouse(ZV_POINTER_MOVE, 150, 0, 1);
  EXPECT_NEAR(k->GetPosition(), up, 1) << "40 up and 20 left";
  Mouse(ZV_POINTER_MOVE, 190, 40, 1);
  EXPECT_NEAR(k->GetPosition(), up, 1) << "20 right is as far as 20 up";
  Mouse(ZV_POINTER_MOVE, 170, 60, 1);
  EXPECT_EQ(k->GetPosition(), 0);
  Key(kcopy, '2');
  EXPECT_EQ(k->GetPosition(), 50);
  Mouse(ZV_POINTER_DOWN, 120, 250);
  EXPECT_TRUE(s->HasFocus());
  EXPECT_EQ(dynamic_cast<ZvGadget_Slider*>(rig.host->GetFocusWidget()), s);

  // Destroying the dialog while a copy is open leaves nothing dangling.
  Mouse(ZV_POINTER_DOWN, 30, 105);
  ASSERT_NE(rig.host->GetFocusWidget(), s);
  if (rig.root->RemoveChild(d)) d->Release();
  d->Release();
}

TEST_F(Sliders, ClosingADialogOverAnOpenCopyGivesTheKeysBack) {
  SliderImages();
  // The keys are with a widget of the screen when the dialog opens.
  ZvWidget* screen = new ZvWidget;
  ASSERT_TRUE(screen->Attach(rig.host));
  rig.root->AddChild(screen, 0);
  screen->SetFocus();
  ZvDialog* d = rig.Build(Xml(
      "<item type=\"slider\" name=\"small\" x=\"20\" y=\"100\" w=\"60\" h=\"10\"></item>"));
  d->AddRef();
  rig.root->AddChild(d, 0);
  ASSERT_NE(d->FindGadget("small"), nullptr);
  Mouse(ZV_POINTER_DOWN, 30, 105);  // the enlarged copy takes the keys
  ASSERT_TRUE(dynamic_cast<ZvGadget_Slider*>(rig.host->GetFocusWidget()));
  // Closed (its OK soft key) with the copy still open: the keys go back to
  // the screen, and stay there once the dialog and the copy are gone.
  d->Close();
  EXPECT_EQ(rig.host->GetFocusWidget(), screen);
  if (rig.root->RemoveChild(d)) d->Release();
  d->Release();
  EXPECT_EQ(rig.host->GetFocusWidget(), screen);
}

// A small slider in a dialog over a screen: the pen that opens the copy
// drags it (past the band's left end: the minimum) and closes it when it
// lifts, so the next tap is the dialog's; a dialog that closes while a copy
// holds the keys hands them to the screen below, where they stay.
TEST_F(Sliders, ThePenDragsAndClosesTheCopyAndTheKeysGoBackBelow) {
  SliderImages();
  std::vector<std::string> log;
  Probe* below = AddProbe(rig.host, rig.root, &log, "below", 0, 0, 5, 5);
  static int oks = 0;
  oks = 0;
  const ZvDialogAction actions[] = {{"okbutton",
                                     [](ZvGadget*, void* context, int32_t) -> int32_t {
                                       ++oks;
                                       static_cast<ZvDialog*>(context)->Close();
                                       return 0;
                                     }},
                                    {nullptr, nullptr}};
  const std::string xml =
      Xml("<item type=\"slider\" name=\"small\" x=\"20\" y=\"100\" w=\"60\" h=\"10\"></item>"
          "<item type=\"button\" name=\"okbutton\" x=\"100\" y=\"200\" w=\"40\" h=\"20\" "
          "text=\"ok\"></item>");
  auto open = [&]() {
    below->SetFocus();
    ZvDialog* d = rig.Build(xml, actions);
    rig.root->AddChild(d, 0);  // the tree takes the reference
    auto* s = static_cast<ZvGadget_Slider*>(d->FindGadget("small"));
    EXPECT_NE(s, nullptr);
    if (s) {
      s->SetRange(-50, 50);
      s->SetValue(10, 0);
    }
    return std::make_pair(d, s);
  };
  auto [d, s] = open();
  ASSERT_NE(s, nullptr);
  Mouse(ZV_POINTER_DOWN, 30, 105);
  ASSERT_NE(rig.host->GetFocusWidget(), s) << "the copy holds the keys";
  Mouse(ZV_POINTER_MOVE, 0, 105, 1);
  EXPECT_EQ(s->GetValue(), -50);
  Mouse(ZV_POINTER_UP, 0, 105);
  EXPECT_TRUE(s->IsVisible());
  EXPECT_EQ(rig.host->GetFocusWidget(), s);
  EXPECT_EQ(s->GetValue(), -50);
  Mouse(ZV_POINTER_DOWN, 120, 210);
  Mouse(ZV_POINTER_UP, 120, 210);
  EXPECT_EQ(oks, 1) << "the first tap on OK";
  EXPECT_TRUE(d->IsDone());
  EXPECT_EQ(rig.host->GetFocusWidget(), below);
  rig.host->DeliverMessages();

  std::tie(d, s) = open();
  ASSERT_NE(s, nullptr);
  Mouse(ZV_POINTER_DOWN, 30, 105);
  ASSERT_NE(rig.host->GetFocusWidget(), s);
  d->Close();
  EXPECT_EQ(rig.host->GetFocusWidget(), below);
  rig.host->DeliverMessages();  // the dialog goes, its copy with it
  EXPECT_EQ(rig.host->GetFocusWidget(), below);
  log.clear();
  rig.Key('8');
  EXPECT_EQ(log, (std::vector<std::string>{"key:below:56"}));
}

TEST_F(Sliders, PadNotifiesEveryMoveButRedrawsOnItsTimer) {
  Png("pad.png", 0x202020, 10, 10);
  ZvGadgetRecord r = Rec(0, 0, 100, 100);
  r.text = "pad.png;stretch=1";
  ZvGadget_Xy* pad = ZvGadget_Xy::Create(rig.host, r);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->GetTypeCode(), 12);
  int calls = 0;
  pad->SetCallback([](ZvGadget_Xy*, void* c, int32_t, int32_t) { ++*static_cast<int*>(c); },
                   &calls);
  rig.host->TakeRepaintRequest();
  int redraws = 0;
  Mouse(ZV_POINTER_DOWN, 0, 0);
  // A move every 10 ms: 99 of them to (98, 1), then more at that place
  // until the timer has redrawn three times (a loaded machine may hold its
  // thread back; a generous deadline ends the wait).
  const auto start = std::chrono::steady_clock::now();
  int moves = 0;
  for (; moves < 99 || (redraws < 3 && std::chrono::steady_clock::now() - start <
                                           std::chrono::seconds(60));
       ++moves) {
    const int i = std::min(moves, 98);
    Mouse(ZV_POINTER_MOVE, i, 99 - i, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    redraws += rig.host->TakeRepaintRequest();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  // Every move is told at once; the screen follows the timer's ticks, at
  // most one in each of its periods (and the press's own), not the moves.
  EXPECT_EQ(calls, moves + 1);
  EXPECT_LE(redraws, took / ZV_XY_REDRAW_MS + 2) << took << " ms, " << moves << " moves";
  EXPECT_GE(redraws, 3);
  EXPECT_EQ(pad->GetXValue(), 98);
  EXPECT_EQ(pad->GetYValue(), 1);
  Mouse(ZV_POINTER_UP, 0, 0);
}

TEST_F(Sliders, PadKeysRangesAndLook) {
  Png("pad.png", 0x202020, 10, 10);
  ZvGadgetRecord r = Rec(0, 0, 100, 50);
  ZvGadget_Xy* none = ZvGadget_Xy::Create(rig.host, r);  // no background
  EXPECT_EQ(none, nullptr);
  r.text = "pad.png";
  ZvGadget_Xy* pad = ZvGadget_Xy::Create(rig.host, r);
  ASSERT_NE(pad, nullptr);
  std::vector<std::pair<int32_t, int32_t>> seen;
  pad->SetCallback(
      [](ZvGadget_Xy*, void* c, int32_t x, int32_t y) {
        static_cast<std::vector<std::pair<int32_t, int32_t>>*>(c)->emplace_back(x, y);
      },
      &seen);
  pad->SetValues(50, 50);
  // Digits move by five (y grows downwards); arrows only in key mode.
  Key(pad, '9');
  EXPECT_EQ(pad->GetXValue(), 55);
  EXPECT_EQ(pad->GetYValue(), 55);
  Key(pad, '2');
  EXPECT_EQ(pad->GetYValue(), 50);
  EXPECT_EQ(Key(pad, ZV_KEY_RIGHT), 0);  // to the target: none
  EXPECT_EQ(pad->GetXValue(), 55);
  Key(pad, '5');
  EXPECT_TRUE(pad->IsKeyMode());
  Key(pad, ZV_KEY_RIGHT);
  EXPECT_EQ(pad->GetXValue(), 56);
  Key(pad, ' ');
  EXPECT_FALSE(pad->IsKeyMode());
  EXPECT_EQ(seen.back(), std::make_pair(-1, -1));  // the end of the edit
  // Clamped at the range.
  pad->SetValues(100, 0);
  seen.clear();
  EXPECT_EQ(Key(pad, '3'), 0);
  EXPECT_TRUE(seen.empty());
  // Ranges below 1 become 1: the pen and the paint never divide by zero.
  pad->SetRanges(0, 5, 5, 0, -3, 0, 10, 0);
  EXPECT_EQ(pad->GetXRange(), 1);
  EXPECT_EQ(pad->GetYRange(), 1);
  EXPECT_EQ(pad->GetXScale().high, 6);
  Mouse(ZV_POINTER_DOWN, 99, 49);
  EXPECT_EQ(pad->GetXValue(), 0);
  pad->SetRanges(100, 0, 100, 0, 100, 0, 100, 0);
  Mouse(ZV_POINTER_MOVE, 99, 49, 1);
  EXPECT_EQ(pad->GetXValue(), 99);
  EXPECT_EQ(pad->GetYValue(), 98);
  Mouse(ZV_POINTER_UP, 99, 49);
  // The pointer: a 10 x 10 square in the focus colour.
  pad->SetValues(50, 50);
  rig.Clear(0xFFFFFF);
  pad->Paint(rig.Context().get());
  EXPECT_EQ(rig.Pixel(50, 25), Shown(0xFF0000));
  EXPECT_EQ(rig.Pixel(2, 2), Shown(0x202020));   // the background at its size
  EXPECT_EQ(rig.Pixel(20, 40), Shown(0xFFFFFF));  // not stretched
  EXPECT_EQ(pad->GetProperty(1024, 1), 0);
  EXPECT_TRUE(pad->IsKeyMode());
}

}  // namespace
