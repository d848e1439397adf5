// From the window's input to the widgets' events: the key table, text with
// its keypad and large-code rules, the action key's two sources, and the pen
// at a zoom.
#include <gtest/gtest.h>

#include "gui/msmobile/zv_2d_component_msmobile.h"
#include "tests/gui/host_rig_helper.h"

namespace {

// Pushes the input, then a sentinel character, and returns what reached
// the root before the sentinel.
std::vector<std::string> Deliver(ScriptRoot* root, const std::function<void()>& input) {
  // The log keeps growing over a test, so only entries from this index on belong to this input.
  const size_t start = root->LogSize();
  input();
  // The sentinel travels the same way as the input and arrives after it, so nothing from the input
  // can still be on its way once it is seen. The input itself must not end in a '~'.
  HostRun::Text("~");
  const std::string sentinel = "key:" + std::to_string('~');
  const bool arrived = HostRun::WaitFor([&] {
    auto log = root->Log();
    // The size check matters from the second call on: the log then still ends with the previous
    // call's sentinel, and the wait would be over before anything arrived.
    return log.size() > start && log.back() == sentinel;
  });
  EXPECT_TRUE(arrived);
  std::vector<std::string> log = root->Log();
  // On a timeout the whole log is returned, so the failed comparison shows what did arrive.
  if (!arrived) return log;
  log.pop_back();
  return std::vector<std::string>(log.begin() + static_cast<long>(start), log.end());
}

// Builds entries in the form the root logs them, so Keys({233}) gives "key:233".
std::vector<std::string> Keys(std::initializer_list<int32_t> codes) {
  std::vector<std::string> v;
  for (int32_t c : codes) v.push_back("key:" + std::to_string(c));
  return v;
}

class HostInput : public testing::Test {
 protected:
  // Called by each test rather than from SetUp because the zoom differs. The wait for a first tick
  // makes sure the host is running before input is pushed. A failed assertion here leaves only
  // Run, not the test that called it.
  void Run(int32_t zoom = 1) {
    root = new ScriptRoot(&run.zv);
    ZvHostOptions o;
    o.zoom = zoom;
    run.Start(root, o);
    ASSERT_TRUE(HostRun::WaitTicks(1));
  }
  HostRun run;
  ScriptRoot* root = nullptr;
};

// Each key is delivered on its own, so a wrong code is reported against its key. The keypad is
// tested at both ends: digit n gives 32022 + n, so 9 gives 32031. PF_KEY_NONE must produce
// nothing.
TEST_F(HostInput, TheKeyTable) {
  Run();
  struct Case {
    int32_t key;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {PF_KEY_UP, Keys({32000})},        {PF_KEY_DOWN, Keys({32001})},
      {PF_KEY_LEFT, Keys({32002})},      {PF_KEY_RIGHT, Keys({32003})},
      {PF_KEY_PAGE_UP, Keys({32004})},   {PF_KEY_PAGE_DOWN, Keys({32005})},
      {PF_KEY_HOME, Keys({32008})},      {PF_KEY_TAB, Keys({32007})},
      {PF_KEY_BACKSPACE, Keys({32032})}, {PF_KEY_DELETE, Keys({32043})},
      {PF_KEY_ESCAPE, Keys({32045})},    {PF_KEY_KEYPAD_0, Keys({32022})},
      {PF_KEY_KEYPAD_0 + 9, Keys({32031})}, {PF_KEY_F8, Keys({42})},
      {PF_KEY_F9, Keys({35})},           {PF_KEY_END, Keys({32009})},
      {PF_KEY_NONE, Keys({})},           {PF_KEY_RETURN, Keys({32006})},
      {PF_KEY_COPY, Keys({32053})},      {PF_KEY_PASTE, Keys({32054})},
      {PF_KEY_SELECT_ALL, Keys({32057})}, {PF_KEY_SELECT_HOME, Keys({32058})},
      {PF_KEY_SELECT_END, Keys({32059})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Deliver(root, [&] { HostRun::Key(c.key); }), c.codes);
  }
}

// Text is decoded from UTF-8 into one key per character: C3 A9 becomes 233 and E2 82 AC becomes
// 8364. Codes from 32000 up belong to the special keys, so the full-width A (65313) and the emoji
// are dropped while the x beside the former still arrives.
TEST_F(HostInput, TextAndTheKeypadDigitsItRepeats) {
  Run();
  struct Case {
    const char* name;
    std::function<void()> input;
    std::vector<std::string> codes;
  };
  // A keypad key already delivers its own code, so the digit that follows it as text is swallowed.
  // Any other key report in between, here PF_KEY_NONE, ends that, and a 4 typed later counts as a
  // character.
  const Case cases[] = {
      {"e acute", [] { HostRun::Text("\xC3\xA9"); }, Keys({233})},
      {"euro and a", [] { HostRun::Text("a\xE2\x82\xAC"); }, Keys({97, 8364})},
      {"above 32000", [] { HostRun::Text("\xEF\xBC\xA1x"); }, Keys({'x'})},
      {"emoji", [] { HostRun::Text("\xF0\x9F\x98\x80"); }, Keys({})},
      {"keypad 4 with NumLock",
       [] {
         HostRun::Key(PF_KEY_KEYPAD_0 + 4);
         HostRun::Text("4");
       },
       Keys({32026})},
      {"keypad 4 without NumLock, then 4 typed",
       [] {
         HostRun::Key(PF_KEY_KEYPAD_0 + 4);
         HostRun::Key(PF_KEY_NONE);
         HostRun::Text("4");
       },
       Keys({32026, '4'})},
      {"one Return", [] { HostRun::Key(PF_KEY_RETURN); }, Keys({32006})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Deliver(root, c.input), c.codes);
  }
}

// The action key can be reported by OnKeyDown and by a Return key. The source seen first stays the
// valid one, so a press reported by both does not act twice. The third delivery shows that the
// other source's report does not take the role over.
TEST_F(HostInput, TheActionKeySeenFirstKeepsTheActionCode) {
  Run();
  Zv2dComponent_Msmobile* c = ZvHost_GetComponent();
  EXPECT_EQ(Deliver(root, [&] { c->OnKeyDown(ZV_VKEY_ACTION); }), Keys({32006}));
  EXPECT_EQ(Deliver(root, [] { HostRun::Key(PF_KEY_RETURN); }), Keys({}));
  EXPECT_EQ(Deliver(root, [&] { c->OnKeyDown(ZV_VKEY_ACTION); }), Keys({32006}));
}

// The same rule with the sources swapped: Return comes first, so OnKeyDown is the one ignored.
TEST_F(HostInput, CarriageReturnSeenFirstKeepsTheActionCode) {
  Run();
  Zv2dComponent_Msmobile* c = ZvHost_GetComponent();
  EXPECT_EQ(Deliver(root, [] { HostRun::Key(PF_KEY_RETURN); }), Keys({32006}));
  EXPECT_EQ(Deliver(root, [&] { c->OnKeyDown(ZV_VKEY_ACTION); }), Keys({}));
  EXPECT_EQ(Deliver(root, [] { HostRun::Key(PF_KEY_RETURN); }), Keys({32006}));
}

// Window positions are divided by the zoom and truncated: 101 becomes 50, 121 becomes 60 and 141
// becomes 70. The 1 after the move is the held pen, and a press with a count of 2 arrives as a
// double tap.
TEST_F(HostInput, ThePenAtZoomTwo) {
  Run(2);
  const std::vector<std::string> want = {"down:50,50", "move:60,70:1", "up:60,70", "down2:50,50"};
  EXPECT_EQ(Deliver(root,
                    [] {
                      HostRun::Down(101, 101);
                      HostRun::Move(121, 141, true);
                      HostRun::Up(121, 141);
                      // A move without the pen reaches no widget.
                      HostRun::Move(30, 30, false);
                      HostRun::Down(100, 100, 2);
                    }),
            want);
}

}  // namespace

TEST_F(HostInput, MinimiseAndRestorePostOneMessageEachToTheRoot) {
  Run();
  const std::string minimised = "message:" + std::to_string(ZV_MESSAGE_WINDOW_MINIMISED);
  const std::string restored = "message:" + std::to_string(ZV_MESSAGE_WINDOW_RESTORED);
  // The log also holds other kinds of entries, so only the messages are picked out for counting
  // and comparing.
  auto messages = [&] {
    std::vector<std::string> m;
    for (const std::string& e : root->Log())
      if (e.rfind("message:", 0) == 0) m.push_back(e);
    return m;
  };
  // A repeated report changes nothing; a restore without a minimise (a
  // maximised window coming back) neither.
  PfWindowHeadless_PushMinimize(false);
  PfWindowHeadless_PushMinimize(true);
  PfWindowHeadless_PushMinimize(true);
  PfWindowHeadless_PushMinimize(false);
  PfWindowHeadless_PushMinimize(false);
  PfWindowHeadless_PushMinimize(true);
  // The last push is one that counts, so a message wrongly posted for an earlier repeat would
  // arrive before it and show up in the comparison.
  ASSERT_TRUE(HostRun::WaitFor([&] { return messages().size() >= 3; }));
  EXPECT_EQ(messages(), (std::vector<std::string>{minimised, restored, minimised}));
}
