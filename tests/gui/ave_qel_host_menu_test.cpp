// The soft-key menu: where SetMenu puts its labels (also translated), what a
// press queues, the dialogs' standard keys, long labels, and the bar of the
// window pressed by key and by pen.
#include "gui/ave_qel_host_menu.h"

#include <gtest/gtest.h>

#include <thread>

#include "gui/zv_text_entry.h"
#include "tests/gui/gui_rig_helper.h"
#include "tests/gui/host_rig_helper.h"

namespace {

// What the menu last handed to the soft-key setter.
struct Shown {
  // The codes start at -1 so that a setter that was never called differs from one that was given
  // code 0 for an empty key.
  int calls = 0;
  intptr_t callback = 0;
  intptr_t context = 0;
  int32_t leftCode = -1, rightCode = -1;
  std::string left, right;
};

// Stands in for the soft-key setter. ctx is the Shown bound by the rig, and the rest follow as
// callback, menu, left code and label, right code and label. The labels are copied into strings,
// so an empty key must arrive as "" and not as null.
intptr_t Record(intptr_t ctx, intptr_t cb, intptr_t menu, intptr_t lc, intptr_t ll, intptr_t rc,
                intptr_t rl) {
  auto* s = reinterpret_cast<Shown*>(ctx);
  ++s->calls;
  s->callback = cb;
  s->context = menu;
  s->leftCode = static_cast<int32_t>(lc);
  s->rightCode = static_cast<int32_t>(rc);
  s->left = reinterpret_cast<const char*>(ll);
  s->right = reinterpret_cast<const char*>(rl);
  return 0;
}

// Ties a menu to a recording setter with no window. The context must be initialised before the
// menu is asked for, and shown is bound by address, so the rig has to stay in place.
struct MenuRig {
  MenuRig() {
    qel.Init(&zv, &ZvGui_HostFactories());
    menu = AveQelHostMenuClass_Of(&qel);
    ZvCallback_Set(&qel.softKeyCallback, Record, reinterpret_cast<intptr_t>(&shown));
  }
  ZvContext zv;
  QelContext qel;
  AveQelHostMenuClass* menu = nullptr;
  Shown shown;
};

// The first four fields go into SetMenu and the want fields are what the setter must receive. A
// null label means that the key is not given.
struct MenuCase {
  const char* left;
  int32_t leftCode;
  const char* right;
  int32_t rightCode;
  const char* wantLeft;
  int32_t wantLeftCode;
  const char* wantRight;
  int32_t wantRightCode;
};

void Check(MenuRig& r, const MenuCase& c) {
  // A std::string cannot be built from null, so missing labels are named here.
  SCOPED_TRACE(std::string(c.left ? c.left : "(none)") + " / " + (c.right ? c.right : "(none)"));
  r.menu->SetMenu(c.left, nullptr, c.leftCode, c.right, nullptr, c.rightCode);
  EXPECT_EQ(r.shown.left, c.wantLeft);
  EXPECT_EQ(r.shown.leftCode, c.wantLeftCode);
  EXPECT_EQ(r.shown.right, c.wantRight);
  EXPECT_EQ(r.shown.rightCode, c.wantRightCode);
  // Whatever the labels, the setter also gets OnSoftKey with the menu as its context, which is how
  // a press finds its way back.
  EXPECT_EQ(r.shown.callback, reinterpret_cast<intptr_t>(&AveQelHostMenuClass::OnSoftKey));
  EXPECT_EQ(r.shown.context, reinterpret_cast<intptr_t>(r.menu));
}

TEST(AveQelHostMenuClass, SetMenuPutsTheConfirmingWordLeftAndMenuOrCancelRight) {
  MenuRig r;
  ASSERT_NE(r.menu, nullptr);
  // A code travels with its label. In the first case Ok has code 2 and moves left as "Done", still
  // with 2, while Menu goes right with 1. Beside Cancel, Ok keeps its own word. A lone Back also
  // turns into "Done", a lone Cancel goes left, and "cancel" shows that case does not matter.
  const MenuCase cases[] = {
      {"Menu", 1, "Ok", 2, "Done", 2, "Menu", 1},
      {"Ok", 1, "Cancel", 2, "Ok", 1, "Cancel", 2},
      {"Back", 1, nullptr, 0, "Done", 1, "", 0},
      {nullptr, 0, "Cancel", 7, "Cancel", 7, "", 0},
      {"cancel", 3, "Play", 4, "Play", 4, "cancel", 3},
      {"OK", 32046, "Cancel", 32047, "OK", 32046, "Cancel", 32047},
  };
  for (const MenuCase& c : cases) Check(r, c);
}

TEST(AveQelHostMenuClass, TranslatedLabelsAreTheOnesCompared) {
  MenuRig r;
  // The literal is split after the last escape because a hex escape takes in every hex digit that
  // follows, and the c of "ck" is one.
  r.menu->SetLabels("Zur\xC3\xBC" "ck", "Abbrechen", "Fertig", "Men\xC3\xBC", "Ok");
  const MenuCase cases[] = {
      {"Men\xC3\xBC", 1, "Ok", 2, "Fertig", 2, "Men\xC3\xBC", 1},
      {"Ok", 1, "Abbrechen", 2, "Ok", 1, "Abbrechen", 2},
      {"Zur\xC3\xBC" "ck", 1, nullptr, 0, "Fertig", 1, "", 0},
      {nullptr, 0, "Abbrechen", 7, "Abbrechen", 7, "", 0},
      // The English words are plain labels now.
      {"Menu", 1, "Back", 2, "Menu", 1, "Back", 2},
  };
  for (const MenuCase& c : cases) Check(r, c);
}

TEST(AveQelHostMenuClass, PostEmptiesBothKeysAndAnInactiveMenuChangesNothing) {
  MenuRig r;
  r.menu->SetMenu("Ok", nullptr, 1, "Cancel", nullptr, 2);
  r.menu->Post();
  EXPECT_EQ(r.shown.left, "");
  EXPECT_EQ(r.shown.right, "");
  EXPECT_EQ(r.shown.leftCode, 0);
  // The number of calls is compared and not the labels, since a repeated call with equal labels
  // would go unnoticed.
  const int calls = r.shown.calls;
  r.menu->SetActive(false);
  r.menu->SetMenu("Ok", nullptr, 1, "Cancel", nullptr, 2);
  r.menu->Post();
  EXPECT_EQ(r.shown.calls, calls);
}

TEST(AveQelHostMenuClass, APressQueuesAKeyForTheTopDialogOnly) {
  GuiRig rig;
  MenuRig r;
  std::vector<std::string> log;
  Probe* root = AddProbe(rig.host, nullptr, &log, "root", 0, 0, 240, 320);
  Probe* dialog = AddProbe(rig.host, root, &log, "dialog", 10, 10, 100, 100);
  // The dialog has the focus from the start, so the first press shows that focus alone is not
  // enough: nothing is queued until the dialog is pushed.
  dialog->SetFocus();

  AveQelHostMenuClass::OnSoftKey(reinterpret_cast<intptr_t>(r.menu), 32046, "OK");
  EXPECT_EQ(rig.host->ProcessEvents(), 0) << "no dialog: nothing queued";

  r.qel.PushDialog(dialog);
  // The press only queues an event, and ProcessEvents delivers it. The soft key's code arrives as
  // the key code.
  AveQelHostMenuClass::OnSoftKey(reinterpret_cast<intptr_t>(r.menu), 32047, "Cancel");
  EXPECT_EQ(rig.host->ProcessEvents(), 1);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "key:dialog:32047");
  r.qel.PopDialog(dialog);
}

TEST(AveQelHostMenuClass, TheDialogsStandardSoftKeys) {
  GuiRig rig;
  MenuRig r;
  // The widget finds the menu through its host's context.
  rig.context.qelContext = &r.qel;
  std::vector<std::string> log;
  Probe* dialog = AddProbe(rig.host, nullptr, &log, "dialog", 0, 0, 10, 10);
  ZvSetOkCancelSoftKeys(dialog);
  EXPECT_EQ(r.shown.left, "OK");
  EXPECT_EQ(r.shown.leftCode, 32046);
  EXPECT_EQ(r.shown.right, "Cancel");
  EXPECT_EQ(r.shown.rightCode, 32047);
  ZvSetCancelSoftKey(dialog);
  EXPECT_EQ(r.shown.left, "Cancel");
  EXPECT_EQ(r.shown.leftCode, 32047);
  EXPECT_EQ(r.shown.right, "");
  // With only Cancel shown the right label is empty, yet its key still carries the code 32046.
  EXPECT_EQ(r.shown.rightCode, 32046);
  // r was declared after rig and is destroyed first, so the pointer is cleared before it could
  // dangle.
  rig.context.qelContext = nullptr;
}

// The lead byte gives the length of a character, and 0 marks a byte that cannot start one. A
// character cut short fails the size check: E2 82 alone needs 3 bytes and has 2. Only the form is
// checked, not overlong encodings.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(ZvHostSoftKeys, LongLabelsAreCutOnACharacterBoundary) {
  struct Case {
    std::string unit;
    size_t want;
  };
  // At most 255 bytes are kept, in whole characters: 127 of two bytes make 254, 85 of three make
  // 255 and 63 of four make 252.
  const Case cases[] = {{"a", 255}, {"\xC3\xA9", 254}, {"\xE2\x82\xAC", 255}, {"\xF0\x9F\x98\x80", 252}};
  for (const Case& c : cases) {
    std::string label;
    while (label.size() < 300) label += c.unit;
    ZvHost_SetSoftKeyLabels(nullptr, nullptr, 0, 1, label.c_str(), 2, label.c_str());
    const ZvHostSoftKeys k = ZvHost_GetSoftKeys();
    EXPECT_EQ(k.left.size(), c.want);
    EXPECT_EQ(k.right.size(), c.want);
    EXPECT_TRUE(ValidUtf8(k.left));
    // The kept part must be an unchanged beginning of the label.
    EXPECT_EQ(label.compare(0, k.left.size(), k.left), 0);
  }
  // The labels live outside any object of this test, so they are cleared for the tests that
  // follow.
  ZvHost_SetSoftKeyLabels(nullptr, nullptr, 0, 0, nullptr, 0, nullptr);
}

// Written by the thread that delivers presses and read by the test, so access goes through the
// mutex.
struct Presses {
  std::mutex m;
  std::vector<std::string> seen;
  std::thread::id thread;
};

void OnPress(intptr_t ctx, int32_t id, const char* label) {
  auto* p = reinterpret_cast<Presses*>(ctx);
  std::lock_guard<std::mutex> g(p->m);
  p->seen.push_back(std::to_string(id) + ":" + label);
  p->thread = std::this_thread::get_id();
}

TEST(ZvHostSoftKeys, TheBarShowsBothLabelsAndCallsBackByKeyAndByPen) {
  HostRun run;
  run.Start(new ScriptRoot(&run.zv));
  ASSERT_TRUE(HostRun::WaitTicks(1));
  Presses presses;
  ZvHost_SetSoftKeyLabels(nullptr, OnPress, reinterpret_cast<intptr_t>(&presses), 11, "Left", 22,
                          "Right");
  // The new labels need a drawn frame before the picture is copied.
  ASSERT_TRUE(HostRun::WaitTicks(2));
  // Ink in both halves, the divider in the middle.
  const int32_t top = ZV_HOST_HEIGHT;
  std::vector<uint16_t> frame;
  int32_t fw = 0, fh = 0;
  ASSERT_TRUE(PfWindowHeadless_CopyFrame(&frame, &fw, &fh));
  ASSERT_EQ(fh, top + 52);
  // Counts label-coloured pixels in each half, which shows that both labels were drawn without
  // depending on the shape of the letters.
  int ink[2] = {0, 0};
  for (int32_t y = top; y < top + 52; ++y)
    for (int32_t x = 0; x < fw; ++x)
      if (frame[static_cast<size_t>(y) * fw + x] == Rgb565(ZV_SOFTKEY_INK))
        ++ink[x < fw / 2 ? 0 : 1];
  EXPECT_GT(ink[0], 10);
  EXPECT_GT(ink[1], 10);
  EXPECT_EQ(FramePixel(ZV_HOST_WIDTH / 2, top + 1), Rgb565(ZV_SOFTKEY_DIVIDER));

  // F2 and a tap at x 400 press the right key, F1 and a tap at x 10 the left. The last tap is on
  // row 51, the lowest of the bar. The order matters, as the expected list follows it.
  HostRun::Key(PF_KEY_F2);
  HostRun::Down(400, top + 30);
  HostRun::Up(400, top + 30);
  HostRun::Key(PF_KEY_F1);
  HostRun::Down(10, top + 51);
  HostRun::Up(10, top + 51);
  // The lock is taken anew for each check and released between checks; holding it while waiting
  // would block OnPress.
  ASSERT_TRUE(HostRun::WaitFor([&] {
    std::lock_guard<std::mutex> g(presses.m);
    return presses.seen.size() == 4;
  }));
  std::lock_guard<std::mutex> g(presses.m);
  EXPECT_EQ(presses.seen,
            (std::vector<std::string>{"22:Right", "22:Right", "11:Left", "11:Left"}));
  EXPECT_NE(presses.thread, std::this_thread::get_id());
}

}  // namespace
