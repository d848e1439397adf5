/*
 * Checks how targets are handed to the system and how helper programs are found, started, awaited
 * and ended. One test swaps in the recording backend and reads its list back; the others put
 * StandInPrograms in place of real tools, giving each an exit code, an output and sometimes a gate
 * file, then compare the recorded calls with the arguments sent. The chosen backend outlives a
 * single call, so the test that changes it also restores it.
 */
#include "platform/pf_shell.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "tests/common/stand_in_programs.h"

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
  // Null selects the default again; without this, later tests in the same process would still get
  // the recording backend.
  PfShell_SetBackend(nullptr);
  EXPECT_EQ(PfShell_Backend(), &kPfShellSpawn);
}

TEST(PfShell, SpawnRefusesAnEmptyTarget) { EXPECT_FALSE(kPfShellSpawn.open("")); }

TEST(PfShell, ProgramsAreFoundOnThePathOnly) {
  StandInPrograms tools;
  EXPECT_FALSE(PfShell_HasProgram("zenity"));
  tools.Add("zenity");
  EXPECT_TRUE(PfShell_HasProgram("zenity"));
  EXPECT_FALSE(PfShell_HasProgram("/bin/sh"));  // a path is no program name
  EXPECT_FALSE(PfShell_HasProgram(""));
  // A file that cannot run is not a program.
  std::ofstream(tools.Folder() + "/kdialog") << "#!/bin/sh\n";
  // A file created by ofstream has no execute permission, so finding the name in a PATH folder is
  // not enough.
  EXPECT_FALSE(PfShell_HasProgram("kdialog"));
}

TEST(PfShell, AChildGetsItsArgumentsAsTheyAreAndGivesItsOutputAndCode) {
  StandInPrograms tools;
  tools.Add("zenity", 3, "/home/u/a b.mid\n");
  // Shell syntax in an argument stays text.
  const std::vector<std::string> argv = {"zenity", "--title", "$(touch x); 'q' \"d\"", ""};
  PfShellChild child;
  ASSERT_TRUE(child.Start(argv, true));
  EXPECT_EQ(child.Wait(), 3);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Output(), "/home/u/a b.mid\n");
  EXPECT_EQ(tools.Calls("zenity"),
            (std::vector<std::vector<std::string>>{{"--title", "$(touch x); 'q' \"d\"", ""}}));
  PfShellChild missing;
  EXPECT_FALSE(missing.Start({"kdialog"}, true));
  EXPECT_TRUE(missing.Done());
}

TEST(PfShell, AWaitingChildCanBeEndedAndTheStartedOneReportsItsExit) {
  StandInPrograms tools;
  const std::string gate = tools.Folder() + "/gate";
  tools.Add("zenity", 0, "late", gate);
  {
    PfShellChild child;
    ASSERT_TRUE(child.Start({"zenity"}, true));
    EXPECT_FALSE(child.WaitFor(50));
    child.Terminate();
    EXPECT_EQ(child.Wait(), PF_SHELL_NO_EXIT_CODE);
    EXPECT_EQ(child.Output(), "");
  }
  tools.Add("xdg-open", 4, "", gate);
  std::mutex lock;
  std::condition_variable ended;
  // No exit code is -100, so the wait below can tell "not called yet" from any result, 0 included.
  int code = -100;
  ASSERT_TRUE(PfShell_Start({"xdg-open", "/a"}, [&](int c) {
    std::lock_guard<std::mutex> g(lock);
    code = c;
    ended.notify_all();
  }));
  EXPECT_FALSE(PfShell_Start({"xdg-email"}, [](int) { ADD_FAILURE() << "never started"; }));
  std::ofstream(gate) << "go";
  std::unique_lock<std::mutex> g(lock);
  EXPECT_TRUE(ended.wait_for(g, std::chrono::seconds(60), [&] { return code != -100; }));
  EXPECT_EQ(code, 4);
  EXPECT_EQ(tools.Calls("xdg-open"), (std::vector<std::vector<std::string>>{{"/a"}}));
}

TEST(PfShell, TheOpenerRunsXdgOpenWithTheTarget) {
  StandInPrograms tools;
  tools.Add("xdg-open");
  EXPECT_TRUE(kPfShellSpawn.open("https://t.test/a b"));
  // A true result from open does not mean the program has run yet, so the call is awaited before
  // it is compared.
  ASSERT_TRUE(tools.WaitForCalls("xdg-open", 1));
  EXPECT_EQ(tools.Calls("xdg-open"),
            (std::vector<std::vector<std::string>>{{"https://t.test/a b"}}));
}
