// Every tool that reads its input whole, given one far larger than its
// format can be (a sparse file of 3 GiB): refused before it is read, in
// one line naming it, with status 1 and within a second.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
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
    std::vector<std::string> argv = {dlstest::ToolPath(c.tool)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string said;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dlstest::RunProgram(argv, &said), 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 1000);
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    EXPECT_NE(said.find("file too large"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.genwold"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.mid"));
}
