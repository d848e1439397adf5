/*
 * Checks which clipboard backend is picked as SDL video starts and stops or a caller forces one,
 * then drives the SDL and memory backends directly through setText and getText. Tests that start
 * SDL video shut it down again, since the first one requires it to be off.
 */
#include "platform/pf_clipboard.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

TEST(PfClipboard, FollowsSdlVideoUnlessABackendIsChosen) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  PfClipboard_SetBackend(nullptr);
  EXPECT_EQ(PfClipboard_Backend(), &kPfClipboardMemory);

  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  EXPECT_EQ(PfClipboard_Backend(), &kPfClipboardSdl);
  PfClipboard_SetBackend(&kPfClipboardMemory);
  EXPECT_EQ(PfClipboard_Backend(), &kPfClipboardMemory);
  // Null lifts the forced choice, so the backend follows SDL video again and quitting video brings
  // back memory.
  PfClipboard_SetBackend(nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  EXPECT_EQ(PfClipboard_Backend(), &kPfClipboardMemory);
}

TEST(PfClipboard, SdlBackendRoundTripsText) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // UTF-8 with a two-byte and a four-byte character, the latter beyond U+FFFF.
  const std::string text = "caf\xC3\xA9 \xF0\x9D\x84\x9E";
  EXPECT_TRUE(kPfClipboardSdl.setText(text));
  std::string got;
  EXPECT_TRUE(kPfClipboardSdl.getText(&got));
  EXPECT_EQ(got, text);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  EXPECT_FALSE(kPfClipboardSdl.setText("x"));  // no video: unreachable
  EXPECT_FALSE(kPfClipboardSdl.getText(&got));
}

TEST(PfClipboard, MemoryBackendHoldsTextUntilCleared) {
  // The held text outlives a single test, so start from a known empty state.
  PfClipboardMemory_Clear();
  std::string got = "untouched";
  EXPECT_FALSE(kPfClipboardMemory.getText(&got));
  EXPECT_EQ(got, "untouched");
  EXPECT_TRUE(kPfClipboardMemory.setText("a"));
  EXPECT_TRUE(kPfClipboardMemory.setText("b"));
  EXPECT_TRUE(kPfClipboardMemory.getText(&got));
  EXPECT_EQ(got, "b");
  PfClipboardMemory_Clear();
  EXPECT_FALSE(kPfClipboardMemory.getText(&got));
}
