// tonmesh-text import holds no more of its input than an import takes: a
// text over the limit, from a file or the standard input, and an endless
// input are refused with one line (status 1) after reading at most the
// limit and one byte, in little memory and at once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mixer/text_import.h"
#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(TonmeshTextImport, AnInputOverTheLimitIsRefusedInOneLineWithoutBeingHeld) {
  ZvTempFolder root;
  const std::string big = root / "big.txt";
  // 100 MB that take no room on the disk.
  root.Write("big.txt", "");
  ASSERT_EQ(::truncate(big.c_str(), 100 * 1000 * 1000), 0);
  root.Write("limit.txt", std::string(TONMESH_IMPORT_MAX_BYTES + 1, 'a'));
  const std::string over =
      " holds more than the " + std::to_string(TONMESH_IMPORT_MAX_BYTES) + " bytes an import takes";
  struct Case {
    const char* what;
    std::string file;   // the argument
    std::string input;  // the standard input
    std::string named;  // as the line names it
  };
  const Case cases[] = {
      {"a 100 MB file", big, "/dev/null", big},
      {"100 MB on the standard input", "-", big, "the standard input"},
      {"an endless input", "-", "/dev/zero", "the standard input"},
      {"one byte over the limit", root / "limit.txt", "/dev/null", root / "limit.txt"},
  };
  const std::string tool = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-text";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = ToolRun_Start({tool, "import", c.file},
                                    {"TONMESH_STORAGE_ROOT=" + root.path()}, root / "log",
                                    c.input);
    ASSERT_GT(pid, 0);
    long maxRssKb = 0;
    const int status = ToolRun_Wait(pid, 60, &maxRssKb);
    const std::string log = root.Read("log");
    ASSERT_NE(status, -1) << "the import did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << log;
    EXPECT_EQ(log, "tonmesh-text: " + c.named + over + "; nothing is imported\n");
    // What the program needs anyway (with the sanitizer's own memory, about
    // 60 MB), and not the 100 MB of the input.
    EXPECT_LT(maxRssKb, 90 * 1024);
  }
  EXPECT_FALSE(root.Exists("corvastrelle/tonmesh/mixes"));
}

}  // namespace
