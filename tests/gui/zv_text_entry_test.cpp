// The text entry and the message box asked from a handler (the component
// thread) of a running window, answered by keys, soft keys and the pen; the
// soft keys while a box is open; the services' dialogs interface; and a
// box's text longer than it holds.
#include "gui/zv_text_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "gui/msmobile/zv_host_dialogs.h"
#include "tests/common/text_boxes.h"
#include "tests/gui/gui_rig_helper.h"
#include "tests/gui/host_rig_helper.h"

namespace {

class Boxes : public testing::Test {
 protected:
  void SetUp() override {
    root = new ScriptRoot(&run.zv);
    root->keyActions['!'] = [this] {
      action();
      done.store(true);
    };
    run.Start(root);
    ASSERT_TRUE(HostRun::WaitTicks(1));
  }
  // Runs what on the component thread, then the input once a box is open;
  // waits for what to return.
  void Ask(std::function<void()> what, const std::function<void()>& input) {
    action = std::move(what);
    done.store(false);
    const int32_t open = ZvHost_OpenBoxCount();
    HostRun::Text("!");
    ASSERT_TRUE(HostRun::WaitFor([&] { return ZvHost_OpenBoxCount() > open; }));
    input();
    ASSERT_TRUE(HostRun::WaitFor([&] { return done.load(); }));
  }
  static void TypeAndReturn(const char* text) {
    if (*text) HostRun::Text(text);
    HostRun::Key(PF_KEY_RETURN);
  }

  HostRun run;
  ScriptRoot* root = nullptr;
  std::function<void()> action;
  std::atomic<bool> done{false};
};

TEST_F(Boxes, MessageBoxAnswers) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::function<void()> input;
    int want;
  };
  const Case cases[] = {
      {"OK only, Return", 0, [] { HostRun::Key(PF_KEY_RETURN); }, 1},
      {"OK only, Escape answers OK", 0, [] { HostRun::Key(PF_KEY_ESCAPE); }, 1},
      {"OK only, left soft key", 0, [] { HostRun::Key(PF_KEY_F1); }, 1},
      {"OK and Cancel, Return", 1, [] { HostRun::Key(PF_KEY_RETURN); }, 1},
      {"OK and Cancel, Escape", 1, [] { HostRun::Key(PF_KEY_ESCAPE); }, 0},
      {"OK and Cancel, right soft key", 1, [] { HostRun::Key(PF_KEY_F2); }, 0},
      {"OK and Cancel, left soft key", 1, [] { HostRun::Key(PF_KEY_F1); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int answer = -1;
    Ask([&] { answer = ZvMessageBoxImpl(nullptr, nullptr, "Caption", "Some text", c.flags); },
        c.input);
    EXPECT_EQ(answer, c.want);
  }
}

TEST_F(Boxes, TheButtonsAnswerToThePen) {
  for (int which : {0, 1}) {
    SCOPED_TRACE(which);
    int answer = -1;
    Ask([&] { answer = ZvMessageBox(&run.zv, root, "Sure?", "Delete it", 1, 0); },
        [which] {
          int32_t x = 0, y = 0;
          ASSERT_TRUE(ZvHost_OpenBoxButtonCentre(which, &x, &y));
          // A press that slides off the button does nothing.
          HostRun::Down(x, y);
          HostRun::Move(x, y + 100, true);
          HostRun::Up(x, y + 100);
          HostRun::Down(x, y);
          HostRun::Up(x, y);
        });
    EXPECT_EQ(answer, which == 0 ? 1 : 0);
  }
}

TEST_F(Boxes, WhileABoxIsOpenItHasTheSoftKeysAndTheKeys) {
  int answer = -1;
  Ask([&] { answer = ZvMessageBoxImpl(nullptr, nullptr, "Sure?", "Really", 1); },
      [&] {
        ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_GetSoftKeys().left == "OK"; }));
        const ZvHostSoftKeys k = ZvHost_GetSoftKeys();
        EXPECT_EQ(k.leftId, 32046);
        EXPECT_EQ(k.right, "Cancel");
        EXPECT_EQ(k.rightId, 32047);
        std::string caption;
        EXPECT_TRUE(ZvHost_GetOpenBoxCaption(&caption));
        EXPECT_EQ(caption, "Sure?");
        HostRun::Text("x");
        HostRun::Key(PF_KEY_ESCAPE);
      });
  EXPECT_EQ(answer, 0);
  // The keys went to the box, not to the widget under it; afterwards the
  // soft keys are given back (no dialog is left: both empty).
  for (const std::string& e : root->Log()) EXPECT_NE(e, "key:120");
  EXPECT_EQ(ZvHost_GetSoftKeys().left, "");
}

// A choice box names its answers on its soft keys; Return, the left soft
// key or the first button choose the first, the right soft key or the
// second button the second, and Escape chooses neither: the user backs out.
TEST_F(Boxes, AChoiceBoxNamesItsAnswersAndEscapeBacksOut) {
  struct Case {
    const char* name;
    std::function<void()> input;
    int32_t want;
  };
  auto tap = [](int32_t which) {
    int32_t x = 0, y = 0;
    ASSERT_TRUE(ZvHost_OpenBoxButtonCentre(which, &x, &y));
    HostRun::Down(x, y);
    HostRun::Up(x, y);
  };
  const Case cases[] = {
      {"Return", [] { HostRun::Key(PF_KEY_RETURN); }, 1},
      {"left soft key", [] { HostRun::Key(PF_KEY_F1); }, 1},
      {"right soft key", [] { HostRun::Key(PF_KEY_F2); }, 0},
      {"first button", [&] { tap(0); }, 1},
      {"second button", [&] { tap(1); }, 0},
      {"Escape", [] { HostRun::Key(PF_KEY_ESCAPE); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t answer = -2;
    Ask([&] { answer = ZvHost_AskChoice("Save changes?", "Some text", "Save", "Don't save"); },
        [&] {
          ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_GetSoftKeys().left == "Save"; }));
          EXPECT_EQ(ZvHost_GetSoftKeys().right, "Don't save");
          c.input();
        });
    EXPECT_EQ(answer, c.want);
  }
}

struct Entry {
  int result = -1;
  ZvTextEntryRequest r;
  std::string text() const { return r.text ? std::string(r.text) : "(null)"; }
  ~Entry() { delete[] r.text; }
};

TEST_F(Boxes, TextEntryCases) {
  const std::string a500(500, 'a');
  struct Case {
    const char* name;
    const char* prompt;
    std::string initial;
    std::function<void()> input;
    int want;
    std::string text;
    int32_t chars, bytes;
  };
  const Case cases[] = {
      {"e acute", "Name", "", [] { TypeAndReturn("\xC3\xA9"); }, 1, "\xC3\xA9", 1, 2},
      {"empty", "Name", "", [] { TypeAndReturn(""); }, 1, "", 0, 0},
      {"501st character refused", "Name", a500,
       [] {
         HostRun::Key(PF_KEY_END);
         TypeAndReturn("b");
       },
       1, a500, 500, 500},
      {"longer initial text cut", "Name", a500 + "zz", [] { TypeAndReturn(""); }, 1, a500, 500,
       500},
      {"edit keys", "Name", "abc",
       [] {
         HostRun::Key(PF_KEY_END);
         HostRun::Key(PF_KEY_BACKSPACE);
         HostRun::Key(PF_KEY_LEFT);
         HostRun::Key(PF_KEY_LEFT);
         HostRun::Text("\xE2\x82\xAC");
         HostRun::Key(PF_KEY_DELETE);
         HostRun::Key(PF_KEY_RETURN);
       },
       1, "\xE2\x82\xAC" "b", 2, 4},
      {"right soft key", nullptr, "keep", [] { HostRun::Key(PF_KEY_F2); }, 0, "(null)", -7, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e;
    e.r.prompt = c.prompt;
    e.r.initialText = c.initial.c_str();
    e.r.charCount = -7;
    e.r.byteLength = -9;
    Ask([&] { e.result = ZvTextEntryDialog(nullptr, nullptr, &e.r); }, c.input);
    EXPECT_EQ(e.result, c.want);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.r.charCount, c.chars);
    EXPECT_EQ(e.r.byteLength, c.bytes);
  }
}

// The box opens with its text selected: typing replaces it; Ctrl+A and
// Shift with Home or End select, and what is typed or deleted then takes
// the selection's place.
TEST_F(Boxes, TheTextOpensSelectedAndTheSelectingKeysSelect) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys;  // before the text typed
    const char* typed;
    std::string want;
  };
  const Case cases[] = {
      {"typing replaces the text", {}, "FxEcho", "FxEcho"},
      {"Home keeps it and types before it", {PF_KEY_HOME}, "A ", "A Mesh in FxRev"},
      {"End keeps it and types after it", {PF_KEY_END}, "!", "Mesh in FxRev!"},
      {"Left leaves the caret at the start", {PF_KEY_LEFT}, "<", "<Mesh in FxRev"},
      {"Ctrl+A selects all again", {PF_KEY_END, PF_KEY_SELECT_ALL}, "New", "New"},
      {"End, then Shift+Home", {PF_KEY_END, PF_KEY_SELECT_HOME}, "x", "x"},
      {"Home, then Shift+End", {PF_KEY_HOME, PF_KEY_SELECT_END, PF_KEY_BACKSPACE}, "", ""},
      {"Shift+Home from inside", {PF_KEY_END, PF_KEY_LEFT, PF_KEY_LEFT, PF_KEY_SELECT_HOME,
                                  PF_KEY_DELETE}, "", "ev"},
      {"Shift+End from inside", {PF_KEY_HOME, PF_KEY_RIGHT, PF_KEY_SELECT_END, PF_KEY_DELETE}, "",
       "M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e;
    e.r.prompt = "Title of the mix:";
    e.r.initialText = "Mesh in FxRev";
    Ask([&] { e.result = ZvTextEntryDialog(nullptr, nullptr, &e.r); },
        [&] {
          for (int32_t k : c.keys) HostRun::Key(k);
          TypeAndReturn(c.typed);
        });
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.text(), c.want);
  }
}

TEST_F(Boxes, EscapeLeavesTheOutFieldsAndAMissingPromptSaysEnterText) {
  Entry e;
  e.r.initialText = "draft";
  char sentinel[] = "untouched";
  e.r.text = nullptr;
  e.r.charCount = 41;
  e.r.byteLength = 42;
  std::string caption;
  Ask([&] { e.result = ZvTextEntryDialog(nullptr, nullptr, &e.r); },
      [&] {
        ZvHost_GetOpenBoxCaption(&caption);
        HostRun::Text("more");
        HostRun::Key(PF_KEY_ESCAPE);
      });
  EXPECT_EQ(caption, "Enter text");
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.r.text, nullptr);
  EXPECT_EQ(e.r.charCount, 41);
  EXPECT_EQ(e.r.byteLength, 42);
  EXPECT_STREQ(sentinel, "untouched");
}

TEST_F(Boxes, TheServicesAskThroughTheContextsDialogs) {
  ASSERT_NE(run.qel.hostDialogs, nullptr);
  std::string name = "take1";
  int32_t entered = -1, confirmed = -1;
  Ask([&] { entered = run.qel.hostDialogs->TextEntry("New name", &name); },
      [] {
        HostRun::Key(PF_KEY_END);
        TypeAndReturn("2");
      });
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(name, "take12");
  Ask([&] { confirmed = run.qel.hostDialogs->MessageBox("Delete", "take12?", 1); },
      [] { HostRun::Key(PF_KEY_ESCAPE); });
  EXPECT_EQ(confirmed, 0);
  // A link asks the same way before it opens (and opens nothing here).
  auto* parent = dynamic_cast<ZvLinkParent*>(run.qel.hostDialogs.get());
  ASSERT_NE(parent, nullptr);
  ZvResult opened = ZV_OK;
  std::string caption;
  Ask([&] { opened = ZvOpenWebLink(parent, "http://t.test/"); },
      [&] {
        ZvHost_GetOpenBoxCaption(&caption);
        HostRun::Key(PF_KEY_F2);
      });
  EXPECT_EQ(opened, ZV_ERR_ARG);
  EXPECT_EQ(caption, "http://t.test/");
}

TEST(ZvHostBoxes, WithoutAWindowEveryBoxAnswersCancel) {
  EXPECT_EQ(ZvMessageBoxImpl(nullptr, nullptr, "No window", "", 0), 0);
  ZvTextEntryRequest r;
  EXPECT_EQ(ZvTextEntryDialog(nullptr, nullptr, &r), 0);
  EXPECT_EQ(r.text, nullptr);
  QelHostDialogsStandIn standIn;
  std::string t = "x";
  EXPECT_EQ(standIn.TextEntry(nullptr, &t), 0);
  EXPECT_EQ(standIn.lastCaption, "Enter text");
  EXPECT_EQ(standIn.MessageBox("Info", "", 0), 1);
}

// A box shows the lines of its text that it holds: when the text has more,
// its last line shown ends in an ellipsis, so what is shown is not taken
// for all of it; a text that fits shows whole, without one.
TEST(ZvHostBoxes, ATextLongerThanTheBoxEndsItsLastLineShownWithAnEllipsis) {
  const std::string kEllipsis = "\xE2\x80\xA6";
  for (int count : {3, 40}) {
    SCOPED_TRACE(count);
    GuiRig rig(240, 268);
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < count; ++i) {
      lines.push_back("cells/take" + std::to_string(i) + ".wav: is missing");
      text += (i ? "\n" : "") + lines.back();
    }
    auto* box = new ZvHostBox("Problem loading file", text.c_str(), false);
    ASSERT_TRUE(box->Attach(rig.host));
    box->SetPosition(0, 0);
    box->SetSize(240, 268);
    std::vector<std::string> shown;
    {
      TextBoxRecorder texts;
      box->Paint(rig.Context().get());
      for (const ZvTextBox& t : texts.Boxes())
        if (t.text != "Problem loading file" && t.text != "OK") shown.push_back(t.text);
    }
    box->Release();
    ASSERT_FALSE(shown.empty());
    if (count == 3) {
      EXPECT_EQ(shown, lines);
      continue;
    }
    ASSERT_LT(shown.size(), lines.size());
    for (size_t i = 0; i + 1 < shown.size(); ++i) EXPECT_EQ(shown[i], lines[i]);
    const std::string& last = shown.back();
    ASSERT_GT(last.size(), kEllipsis.size());
    EXPECT_EQ(last.substr(last.size() - kEllipsis.size()), kEllipsis) << last;
    EXPECT_EQ(lines[shown.size() - 1].rfind(last.substr(0, last.size() - kEllipsis.size()), 0), 0u)
        << last;
  }
}

}  // namespace
