// The widget tree and the host surface: paint order and clipping, the skip
// test, the pen and key routes, the event queues with their clock, posted
// messages, the quit request, removal while something is queued, and resize.
// The test makes the component thread's delivery passes itself.
#include "gui/zv_host_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "platform/pf_clock.h"
#include "tests/gui/gui_rig_helper.h"

namespace {

using Log = std::vector<std::string>;

// The event is made with new and handed to QueueEvent, after which the host deletes it; a test
// must not touch it again.
ZvMouseEvent* Pen(int32_t action, int32_t x, int32_t y, uint8_t held = 0) {
  auto* e = new ZvMouseEvent;
  e->action = action;
  e->x = x;
  e->y = y;
  e->penHeld = held;
  return e;
}

// The action keeps its default, which the host delivers; KeyRoutes sets it to 1 to get a key that
// is not. Ownership passes to the host as with Pen.
ZvKeyEvent* Key(ZvKeyCode code, ZvWidget* target = nullptr) {
  auto* e = new ZvKeyEvent;
  e->keyCode = code;
  e->target = target;
  return e;
}

// The children are added out of z order, with a and b sharing z 0, so the expected log tells
// sorting by z (-1, 0, 0, 5) apart from plain insertion order and shows that equal z keeps it.
TEST(ZvHostSurface, PaintOrderFollowsZThenInsertion) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  root->SetTransparent(1);
  AddProbe(rig.host, root, &log, "a", 0, 0, 10, 10, 0);
  AddProbe(rig.host, root, &log, "high", 0, 0, 10, 10, 5);
  AddProbe(rig.host, root, &log, "b", 0, 0, 10, 10, 0);
  AddProbe(rig.host, root, &log, "low", 0, 0, 10, 10, -1);
  auto gc = rig.Context();
  rig.host->Paint(gc.get());
  EXPECT_EQ(log, (Log{"paint:root", "paint:low", "paint:a", "paint:b", "paint:high"}));
  // Each clip pushed for a widget must be popped again; one left over would cut off whatever is
  // painted next.
  EXPECT_EQ(gc->GetClipNesting(), 0);
  EXPECT_EQ(rig.host->GetClipDepth(), 0u);

  // The hit list is the paint order; the topmost is offered a pen-down first.
  log.clear();
  rig.host->QueueEvent(Pen(ZV_POINTER_DOWN, 5, 5));
  rig.host->ProcessEvents();
  // All four children lie under the point, yet only "high" is logged: it takes the press, so the
  // offer stops there.
  EXPECT_EQ(log, (Log{"down:high@5,5"}));
}

// The hidden widget has the highest z and covers the whole surface, so a single white pixel would
// show that it was painted.
TEST(ZvHostSurface, PaintIsClippedToEachWidgetAndSkipsHiddenOnes) {
  GuiRig rig(40, 30);
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 40, 30);
  Probe* panel = AddProbe(rig.host, root, &log, "panel", 10, 5, 20, 10);
  Probe* child = AddProbe(rig.host, panel, &log, "child", 15, 5, 20, 20);
  Probe* hidden = AddProbe(rig.host, root, &log, "hidden", 0, 0, 40, 30, 9);
  hidden->SetVisible(0);
  root->fill = 0x000000;
  panel->fill = 0xFF0000;
  child->fill = 0x0000FF;
  hidden->fill = 0xFFFFFF;
  // Positions are relative to the parent: 10 + 15 = 25 and 5 + 5 = 10.
  EXPECT_EQ(child->GetAbsX(), 25);
  EXPECT_EQ(child->GetAbsY(), 10);
  auto gc = rig.Context();
  rig.host->Paint(gc.get());
  // The child spills past its parent: only the part inside the panel shows.
  EXPECT_EQ(rig.Count(0x0000FF), 5 * 5);
  EXPECT_EQ(rig.Count(0x0000FF, 25, 10, 5, 5), 25);
  EXPECT_EQ(rig.Count(0xFF0000), 20 * 10 - 25);
  EXPECT_EQ(rig.Count(0xFFFFFF), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "paint:hidden"), 0);

  // Outlines for debugging.
  rig.host->SetDebugOutline(1);
  rig.host->Paint(gc.get());
  // The panel's top left corner, which its own fill had painted red.
  EXPECT_EQ(rig.Pixel(10, 5), 0x00FC00u);
}

// A parent's paint is wasted when a child covers all of it. That holds only for a child that is
// opaque, visible, at 0,0 and as large as the surface; each later case breaks one of these
// conditions and expects the root to be painted again.
TEST(ZvHostSurface, FullScreenOpaqueChildSkipsItsParentsPaint) {
  struct Case {
    const char* name;
    int32_t x;
    int32_t w;
    int transparent;
    int visible;
    bool skipped;
  };
  const Case cases[] = {
      {"opaque full-screen child", 0, 240, 0, 1, true},
      {"transparent child", 0, 240, 1, 1, false},
      {"hidden child", 0, 240, 0, 0, false},
      {"child not at 0,0", 1, 240, 0, 1, false},
      {"smaller child", 0, 239, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuiRig rig;
    Log log;
    Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
    Probe* mid = AddProbe(rig.host, root, &log, "mid", c.x, 0, c.w, 320);
    mid->SetTransparent(c.transparent);
    mid->SetVisible(c.visible);
    auto gc = rig.Context();
    rig.host->Paint(gc.get());
    EXPECT_EQ(std::count(log.begin(), log.end(), "paint:root"), c.skipped ? 0 : 1);
  }
  // Through a chain of widgets at 0,0: a small one leads to a full-screen one.
  GuiRig rig;
  Log log;
  // The search goes down through children at 0,0 whatever their size, so a full-size grandchild is
  // enough to leave out the root's paint.
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  Probe* small = AddProbe(rig.host, root, &log, "small", 0, 0, 10, 10);
  AddProbe(rig.host, small, &log, "full", 0, 0, 240, 320);
  auto gc = rig.Context();
  rig.host->Paint(gc.get());
  EXPECT_EQ(std::count(log.begin(), log.end(), "paint:root"), 0);
}

// The last argument of AddProbe is the probe's answer to an event: 0 declines and lets the next
// widget below have it, 1 takes it. Only "below" takes events here.
TEST(ZvHostSurface, PointerRoutes) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320, 0, 0);
  AddProbe(rig.host, root, &log, "below", 10, 10, 50, 50, 0, 1);
  AddProbe(rig.host, root, &log, "above", 20, 20, 50, 50, 1, 0);
  struct Step {
    ZvMouseEvent* event;
    Log expected;
  };
  // The steps share one host and depend on their order: the release in the second reaches "below"
  // because the first step pressed it. Logged positions are relative to the widget, so 30,30 is
  // 10,10 in "above" and 20,20 in "below", and the release at 200,300 becomes 190,290.
  Step steps[] = {
      // The top widget declines, the one below takes it.
      {Pen(ZV_POINTER_DOWN, 30, 30), {"down:above@10,10", "down:below@20,20"}},
      // The release reaches the pressed widget wherever the pen is lifted.
      {Pen(ZV_POINTER_UP, 200, 300), {"up:below@190,290"}},
      // A move without the pen held reaches nobody.
      {Pen(ZV_POINTER_MOVE, 30, 30, 0), {}},
      {Pen(ZV_POINTER_MOVE, 30, 30, 1), {"move:above@10,10", "move:below@20,20"}},
      // A double tap goes to the topmost hit, whatever it answers.
      {Pen(ZV_POINTER_DOUBLE_TAP, 30, 30), {"double:above@10,10"}},
      // Outside every child: the root, which declines; nothing is captured.
      {Pen(ZV_POINTER_DOWN, 100, 100), {"down:root@100,100"}},
      {Pen(ZV_POINTER_UP, 30, 30), {}},
  };
  for (Step& s : steps) {
    SCOPED_TRACE(s.expected.empty() ? "nothing" : s.expected.front());
    log.clear();
    rig.host->QueueEvent(s.event);
    // An event counts as processed even when it reaches no widget.
    EXPECT_EQ(rig.host->ProcessEvents(), 1);
    EXPECT_EQ(log, s.expected);
  }
  EXPECT_TRUE(rig.host->TakeInputSeen());
}

// A disabled widget is passed over and the press goes on to what lies beneath it.
TEST(ZvHostSurface, DisabledAndHiddenWidgetsAreNotHit) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320, 0, 0);
  Probe* panel = AddProbe(rig.host, root, &log, "panel", 0, 0, 100, 100, 0, 0);
  Probe* button = AddProbe(rig.host, panel, &log, "button", 0, 0, 50, 50, 0, 1);
  button->SetEnabled(0);
  rig.host->QueueEvent(Pen(ZV_POINTER_DOWN, 5, 5));
  rig.host->ProcessEvents();
  EXPECT_EQ(log, (Log{"down:panel@5,5", "down:root@5,5"}));
  button->SetEnabled(1);
  // Hiding the panel takes its button out as well, although the button itself is visible and
  // enabled again.
  panel->SetVisible(0);
  log.clear();
  rig.host->QueueEvent(Pen(ZV_POINTER_DOWN, 5, 5));
  rig.host->ProcessEvents();
  EXPECT_EQ(log, (Log{"down:root@5,5"}));
}

// The pen is over "other", yet the focused slider gets the move and takes it, so a drag goes on
// after the pen has left the widget. The position is still relative to the slider and may lie
// outside its bounds, as 105,105 does in a 20 by 20 widget.
TEST(ZvHostSurface, FocusedWidgetIsOfferedMovesFirst) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320, 0, 0);
  Probe* slider = AddProbe(rig.host, root, &log, "slider", 0, 0, 20, 20, 0, 1);
  AddProbe(rig.host, root, &log, "other", 100, 100, 20, 20, 0, 1);
  slider->SetFocus();
  rig.host->QueueEvent(Pen(ZV_POINTER_MOVE, 105, 105, 1));
  rig.host->ProcessEvents();
  EXPECT_EQ(log, (Log{"move:slider@105,105"}));
}

// Two routes split at code 100000: lower codes go to the focused widget, and codes from there on
// go to the target stored in the event. Without a focused widget neither route delivers.
TEST(ZvHostSurface, KeyRoutes) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  Probe* a = AddProbe(rig.host, root, &log, "a", 0, 0, 10, 10);
  Probe* b = AddProbe(rig.host, root, &log, "b", 0, 0, 10, 10);
  // No focus, no key: not even one with its own target.
  rig.host->QueueEvent(Key('x'));
  rig.host->QueueEvent(Key(100001, b));
  rig.host->ProcessEvents();
  EXPECT_TRUE(log.empty());

  a->SetFocus();
  struct Case {
    ZvKeyCode code;
    ZvWidget* target;
    Log expected;
  };
  // The last case has a high code and no target. It must reach nobody rather than fall back to the
  // focus.
  const Case cases[] = {
      {'x', b, {"key:a:120"}},  // a character goes to the focus whatever the target
      {ZV_KEY_ACTION, nullptr, {"key:a:32006"}},
      {100000, b, {"key:b:100000"}},  // from 100000 on the preset target
      {100001, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    log.clear();
    rig.host->QueueEvent(Key(c.code, c.target));
    rig.host->ProcessEvents();
    EXPECT_EQ(log, c.expected);
  }
  // Other key actions are not delivered; OnKeyOther goes to the focus.
  log.clear();
  ZvKeyEvent* up = Key('y');
  up->action = 1;
  rig.host->QueueEvent(up);
  rig.host->ProcessEvents();
  EXPECT_TRUE(log.empty());
}

TEST(ZvHostSurface, FocusChangeTellsTheLoser) {
  GuiRig rig;
  Log log;
  // Counts the calls, so the test can tell one notice from none or from several.
  struct Loser : Probe {
    using Probe::Probe;
    void OnFocusLost() override { ++lost; }
    int lost = 0;
  };
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  auto* a = new Loser(&log, "a");
  // AddProbe makes plain probes, so this one is attached to the host and added to the tree by
  // hand.
  a->Attach(rig.host);
  root->AddChild(a, 0);
  Probe* b = AddProbe(rig.host, root, &log, "b", 0, 0, 10, 10);
  a->SetFocus();
  // Taking the focus a second time is no change, so the widget must not be told that it lost it.
  a->SetFocus();
  EXPECT_EQ(a->lost, 0);
  b->SetFocus();
  EXPECT_EQ(a->lost, 1);
  // GetFocus returns whichever widget holds the focus in the host, not whether this one does;
  // HasFocus answers that.
  EXPECT_EQ(a->GetFocus(), b);
  EXPECT_TRUE(b->HasFocus());
  // Removing the focused widget clears the focus.
  root->RemoveChild(b);
  EXPECT_EQ(rig.host->GetFocusWidget(), nullptr);
  // RemoveChild does not release the widget, so that is left to the caller. The same holds in the
  // other tests that remove one.
  b->Release();
}

// The clock is pinned at 1000000 ms and moved by hand, so no real waiting is involved. Clock and
// override are declared before the rig and therefore outlive it.
TEST(ZvHostSurface, TimedEventWaitsForItsTime) {
  PfFakeClock clock(0, 1000000);
  PfClockOverride pin(&clock);
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  root->SetFocus();
  // Queued out of order on purpose: a is due at 1000100, b and c both at 1000200, with b made
  // first.
  for (auto [code, at] : {std::pair<int, uint64_t>{'b', 1000200}, {'a', 1000100}, {'c', 1000200}}) {
    ZvKeyEvent* e = Key(code);
    e->deliveryTime = at;
    rig.host->QueueEvent(e);
  }
  rig.host->QueueEvent(Key('1'));
  // The untimed key is delivered at once although three timed ones were queued before it.
  EXPECT_EQ(rig.host->ProcessEvents(), 1);
  rig.host->QueueEvent(Key('2'));
  EXPECT_EQ(rig.host->ProcessEvents(), 1);
  EXPECT_EQ(log, (Log{"key:root:49", "key:root:50"}));

  clock.AdvanceMs(99);
  // At 1000099 the first event is still one millisecond away; at 1000100 it is due, so the time
  // itself counts as reached.
  EXPECT_EQ(rig.host->ProcessEvents(), 0);
  clock.AdvanceMs(1);
  EXPECT_EQ(rig.host->ProcessEvents(), 1);
  clock.AdvanceMs(100);
  // Both b and c fall due here and both appear in the log, so the 1 says that something was
  // delivered, not how many.
  EXPECT_EQ(rig.host->ProcessEvents(), 1);
  // Earliest first; equal times in the order they were made.
  EXPECT_EQ(log, (Log{"key:root:49", "key:root:50", "key:root:97", "key:root:98", "key:root:99"}));
}

TEST(ZvHostSurface, MessagesReachTheirTargetsAndCodeOneReleasesItsWidget) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  Probe* dialog = AddProbe(rig.host, root, &log, "dialog", 0, 0, 10, 10);
  ZvMessage* m = rig.host->PostMessage(7, root, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->host, rig.host);
  // A dialog's closing: the owner hears it, then the dialog is released,
  // which takes it out of the tree.
  rig.host->PostMessage(ZV_MESSAGE_CLOSED, root, dialog);
  rig.host->DeliverMessages();
  EXPECT_EQ(log, (Log{"msg:root:7", "msg:root:1"}));
  std::deque<ZvWidget*> children = root->CopyChildren();
  EXPECT_TRUE(children.empty());
  // CopyChildren returns its widgets with a reference each, which the caller has to give back. The
  // loop does nothing when the list is empty as expected, but avoids a leak when it is not.
  for (ZvWidget* c : children) c->Release();
  // Without a target there is nobody to deliver to, so no message is made, not even for the
  // closing code.
  EXPECT_EQ(rig.host->PostMessage(3, nullptr, nullptr), nullptr);
  EXPECT_EQ(rig.host->PostMessage(ZV_MESSAGE_CLOSED, nullptr, nullptr), nullptr);
  EXPECT_EQ(rig.host->GetQuitState(), 0) << "only the quit code asks for the quit";
}

// A message, a targeted key and a press are all waiting when the widget leaves the tree. The first
// two are dropped with it.
TEST(ZvHostSurface, RemovedWidgetReceivesNothing) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320, 0, 0);
  Probe* gone = AddProbe(rig.host, root, &log, "gone", 0, 0, 50, 50);
  gone->SetFocus();
  rig.host->PostMessage(5, gone, nullptr);
  rig.host->QueueEvent(Key(100005, gone));
  rig.host->QueueEvent(Pen(ZV_POINTER_DOWN, 5, 5));
  ASSERT_EQ(root->RemoveChild(gone), 1);
  EXPECT_FALSE(rig.host->ContainsWidget(gone));
  rig.host->DeliverMessages();
  rig.host->ProcessEvents();
  // The press is matched to a widget when it is processed, not when it is queued, so it finds the
  // root in place of the removed widget.
  EXPECT_EQ(log, (Log{"down:root@5,5"}));
  gone->Release();
}

// A quit takes effect as soon as it is posted: the key and the message queued before it are never
// delivered, and no message object is returned for it.
TEST(ZvHostSurface, QuitWithoutTargetStopsDelivery) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  root->SetFocus();
  rig.host->QueueEvent(Key('a'));
  rig.host->PostMessage(9, root, nullptr);
  EXPECT_EQ(rig.host->PostMessage(ZV_MESSAGE_QUIT, nullptr, nullptr), nullptr);
  EXPECT_EQ(rig.host->GetQuitState(), 1);
  rig.host->QueueEvent(Key('b'));  // deleted at once
  EXPECT_EQ(rig.host->ProcessEvents(), 0);
  rig.host->DeliverMessages();
  EXPECT_TRUE(log.empty());
}

// Products are truncated towards zero, not rounded down: 10 * 3/4 = 7.5 gives 7 and -10 * 3/4
// gives -7. Small widgets can lose a dimension altogether, as a height of 1 becomes 0.
TEST(ZvHostSurface, ResizeScalesEveryWidgetTruncating) {
  GuiRig rig(240, 320);
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  struct Case {
    const char* name;
    int32_t x, y, w, h;      // before, relative to the root
    int32_t nx, ny, nw, nh;  // after: x and w times 4/3, y and h times 3/4
  };
  const Case cases[] = {
      {"exact", 30, 40, 60, 80, 40, 30, 80, 60}, {"truncated", 10, 10, 10, 10, 13, 7, 13, 7},
      {"ones", 1, 1, 1, 1, 1, 0, 1, 0},          {"negative", -10, -10, 7, 5, -13, -7, 9, 3},
      {"full", 0, 0, 240, 320, 0, 0, 320, 240},
  };
  std::vector<Probe*> probes;
  for (const Case& c : cases)
    probes.push_back(AddProbe(rig.host, root, &log, c.name, c.x, c.y, c.w, c.h));
  Probe* inner = AddProbe(rig.host, probes[0], &log, "inner", 3, 4, 6, 8);
  // Clears any request left by building the tree, so the check at the end sees only the one Resize
  // makes.
  rig.host->TakeRepaintRequest();
  rig.host->Resize(ZvSize{320, 240});
  EXPECT_EQ(rig.host->GetSurfaceSize().width, 320);
  EXPECT_EQ(rig.host->GetSurfaceSize().height, 240);
  EXPECT_EQ(root->GetWidth(), 320);
  EXPECT_EQ(root->GetHeight(), 240);
  for (size_t i = 0; i < probes.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probes[i]->GetX(), c.nx);
    EXPECT_EQ(probes[i]->GetY(), c.ny);
    EXPECT_EQ(probes[i]->GetWidth(), c.nw);
    EXPECT_EQ(probes[i]->GetHeight(), c.nh);
  }
  // A grandchild scales relative to its parent and follows its position.
  EXPECT_EQ(inner->GetX(), 4);
  EXPECT_EQ(inner->GetY(), 3);
  EXPECT_EQ(inner->GetAbsX(), 44);
  EXPECT_EQ(inner->GetAbsY(), 33);
  EXPECT_EQ(rig.host->TakeRepaintRequest(), 1);
}

// A size of zero gives no ratio to scale by, so the first Resize leaves the widgets alone. From
// then on the stored size serves as the base, and going from 240 by 320 to 480 by 640 doubles
// them.
TEST(ZvHostSurface, ResizeFromZeroOnlyStoresTheSize) {
  GuiRig rig(0, 0);
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 50, 60);
  EXPECT_EQ(rig.host->GetSurfaceSize().width, 0);
  rig.host->Resize(ZvSize{240, 320});
  EXPECT_EQ(root->GetWidth(), 50);
  EXPECT_EQ(root->GetHeight(), 60);
  EXPECT_EQ(rig.host->GetSurfaceSize().width, 240);
  rig.host->Resize(ZvSize{480, 640});
  EXPECT_EQ(root->GetWidth(), 100);
  EXPECT_EQ(root->GetHeight(), 120);
}

// Each event takes its number in its constructor, which runs on whichever thread makes the event,
// so two threads must never get the same one.
TEST(ZvHostSurface, EventSequenceIsUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only to its own inner vector and the outer one is never resized, so no
    // lock is needed. t is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) {
        ZvKeyEvent e;
        seen[t].push_back(e.sequence);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint64_t> all;
  for (auto& v : seen) all.insert(v.begin(), v.end());
  // A set drops duplicates, so a single repeated number would leave fewer than 4 * 2000 = 8000
  // entries.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(ZvWidget, LastReleaseWaitsForAPaintInProgress) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  Probe* dialog = AddProbe(rig.host, root, &log, "dialog", 0, 0, 10, 10);
  // Once the widget is out of the tree, the Release below is its last one.
  root->RemoveChild(dialog);
  std::atomic<int> stage{0};
  std::thread painter([&] {
    // Stands in for a paint in progress. The lock is held until the lambda ends, so stage is
    // already 2 when anyone else can take it.
    ZvMutexLock paint(rig.host->PaintLock());
    stage = 1;
    // Long enough for the Release on the main thread to start while the lock is held. If it did
    // not wait for the lock, it would return with stage still at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stage = 2;
  });
  while (stage.load() < 1) std::this_thread::yield();
  dialog->Release();
  EXPECT_EQ(stage.load(), 2);
  painter.join();
}

// A widget's absolute position is its parent's plus its own, 10 + 5 and 20 + 6 for the leaf, and
// has to be brought up to date in the whole subtree each time an ancestor moves.
TEST(ZvWidget, AddChildSetsAbsolutePositionsOfTheSubtree) {
  GuiRig rig;
  Log log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  Probe* panel = AddProbe(rig.host, root, &log, "panel", 10, 20, 100, 100);
  Probe* leaf = AddProbe(rig.host, panel, &log, "leaf", 5, 6, 10, 10);
  EXPECT_EQ(leaf->GetAbsX(), 15);
  EXPECT_EQ(leaf->GetAbsY(), 26);
  panel->SetPositionPoint(ZvPoint{30, 40});
  EXPECT_EQ(leaf->GetAbsX(), 35);
  EXPECT_EQ(leaf->GetAbsY(), 46);
  // Adds to x, y, width and height in turn: the leaf follows the shift from 35 to 36, while the
  // panel alone grows from 100 to 103.
  panel->OffsetBounds(1, 2, 3, 4);
  EXPECT_EQ(leaf->GetAbsX(), 36);
  EXPECT_EQ(panel->GetWidth(), 103);
  EXPECT_STREQ(leaf->GetName(), "leaf");
  EXPECT_STREQ(leaf->GetClassName(), "ZvWidget");
  EXPECT_TRUE(rig.host->ContainsWidget(leaf));
  EXPECT_FALSE(rig.host->ContainsWidget(nullptr));
  // Releasing a subtree releases every widget in it (ASan checks the rest).
  root->RemoveChild(panel);
  EXPECT_FALSE(rig.host->ContainsWidget(leaf));
  panel->Release();
  // Only the root is left to be hit.
  EXPECT_EQ(rig.host->CopyHitList().size(), 1u);
}

}  // namespace
