/*
 * Checks setting and getting clipboard text against two backends, one in memory and one on SDL.
 * The backend is shared by the whole process, so each test selects its own first and passes
 * nullptr at the end, through MemoryClipboard's destructor or by hand.
 */
#include "foundation/zv_clipboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/pf_clipboard.h"

namespace {

// The in-memory clipboard, emptied, for the length of one test.
struct MemoryClipboard {
  MemoryClipboard() {
    PfClipboard_SetBackend(&kPfClipboardMemory);
    PfClipboardMemory_Clear();
  }
  ~MemoryClipboard() { PfClipboard_SetBackend(nullptr); }
};

// The clipboard text, or "<none>".
std::string Get(int32_t* length) {
  // The caller owns the returned array, so it is held in a unique_ptr of char[], which frees it
  // with delete[].
  std::unique_ptr<char[]> text(ZvClipboard_GetText(length));
  return text ? std::string(text.get()) : "<none>";
}

}  // namespace

TEST(ZvClipboard, TextRoundTripsThroughTheMemoryClipboard) {
  MemoryClipboard clip;
  int32_t length = -1;
  EXPECT_EQ(Get(&length), "<none>");
  EXPECT_EQ(length, 0);

  const char* texts[] = {"hello", "caf\xC3\xA9 \xF0\x9D\x84\x9E", "<mix a=\"1\"/>\r\nline 2"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ZvClipboard_SetText(t), 1);
    EXPECT_EQ(Get(&length), t);
    // The length counts bytes without the NUL: the second text has 5 + 1 + 4 = 10.
    EXPECT_EQ(length, static_cast<int32_t>(std::string(t).size()));
  }
}

TEST(ZvClipboard, EmptyTextIsRefusedAndLeavesTheClipboard) {
  MemoryClipboard clip;
  ASSERT_EQ(ZvClipboard_SetText("kept"), 1);
  EXPECT_EQ(ZvClipboard_SetText(""), -1);
  EXPECT_EQ(ZvClipboard_SetText(nullptr), -1);
  int32_t length = 0;
  EXPECT_EQ(Get(&length), "kept");
  EXPECT_EQ(length, 4);
}

TEST(ZvClipboard, UnreachableClipboardReportsFailure) {
  // Without SDL's video subsystem the SDL clipboard cannot be reached.
  PfClipboard_SetBackend(&kPfClipboardSdl);
  EXPECT_EQ(ZvClipboard_SetText("x"), -1);
  int32_t length = 5;
  EXPECT_EQ(Get(&length), "<none>");
  EXPECT_EQ(length, 0);
  PfClipboard_SetBackend(nullptr);
}
