#include "platform/pf_shell.h"

#include <gtest/gtest.h>

TEST(PfShell, RecordingBackendKeepsRequestsInOrder) {
  EXPECT_EQ(PfShell_Backend(), &kPfShellSpawn);  // the default
  PfShell_SetBackend(&kPfShellRecording);
  EXPECT_EQ(PfShell_Backend(), &kPfShellRecording);
  PfShellRecording_Clear();
  EXPECT_TRUE(PfShell_Backend()->open("a"));
  EXPECT_TRUE(PfShell_Backend()->open("b c"));
  EXPECT_EQ(PfShellRecording_Targets(), (std::vector<std::string>{"a", "b c"}));
  PfShellRecording_Clear();
  EXPECT_TRUE(PfShellRecording_Targets().empty());
  PfShell_SetBackend(nullptr);
  EXPECT_EQ(PfShell_Backend(), &kPfShellSpawn);
}

TEST(PfShell, SpawnRefusesAnEmptyTarget) { EXPECT_FALSE(kPfShellSpawn.open("")); }
