// Every tool that reads its input whole, given one far larger than its
// format can be (a sparse file of 3 GiB): refused before it is read, in
// one line naming it, with status 1. What shows it is the bytes the tool
// read in all (the kernel counts them) and its peak memory, however long a
// busy machine makes it take.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/sound/dls_test_helper.h"

TEST(ToolInputs, AnInputLargerThanItsFormatIsRefusedBeforeItIsRead) {
  ZvTempFolder dir;
  for (const char* name : {"huge.mid", "huge.genwold", "huge.synvale"}) {
    ASSERT_EQ(RunCommand("truncate -s 3G '" + (dir / name) + "'").status, 0);
  }
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {"tonmesh-play", {"--seconds", "1", dir / "huge.mid"}, "huge.mid"},
      {"tonmesh-compose", {"--write", dir / "huge.genwold", dir / "out.genwold"}, "huge.genwold"},
      {"tonmesh-compose", {"--seconds", "1", dir / "huge.genwold", dir / "out.mid"},
       "huge.genwold"},
      {"tonmesh-synvale", {"list", dir / "huge.synvale"}, "huge.synvale"},
      {"tonmesh-mididump", {dir / "huge.mid"}, "huge.mid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + (" " + c.args[0]));
    std::vector<std::string> command = {dlstest::ToolPath(c.tool)};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const pid_t pid = ToolRun_Start(command, {}, dir / "said.txt");
    ASSERT_GT(pid, 0);
    long peakKb = 0;
    int64_t read = -1;
    const int status = ToolRun_Wait(pid, 600, &peakKb, &read);
    ASSERT_NE(status, -1) << "the tool did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // Everything it read (its libraries, settings, the sanitizer's look at
    // its maps, a look at the input's first bytes for its kind): well under
    // a megabyte, not the input's gigabytes, nor a first part of them.
    if (read >= 0) {
      EXPECT_LT(read, int64_t{64} << 20) << "bytes read";
    }
    // Nor mapped and looked at: its memory is what it needs anyway (with
    // the sanitizer's own, some tens of megabytes), far below the largest
    // file a tool reads whole.
    EXPECT_LT(peakKb, 256 * 1024) << "peak resident kB";
    const std::string said = dir.Read("said.txt");
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    EXPECT_NE(said.find("file too large"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.genwold"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.mid"));
}
