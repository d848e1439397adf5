// tonmesh-zip as a person runs it over an archive that is already there: a
// run killed while it writes, or one that cannot finish, leaves that archive
// whole, and the temporary file a killed run left goes with the next run;
// a member far larger than memory is read a piece at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/sound/dls_test_helper.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  return names;
}

// unzip's own test of every member: 0 for a whole archive.
int Tested(const std::string& zip) {
  return RunCommand("unzip -tqq '" + zip + "' > /dev/null 2>&1").status;
}

}  // namespace

TEST(ZipTool, AnArchiveThereStaysWholeUntilTheNewOneIsComplete) {
  ZvTempFolder dir;
  dir.Write("in/small/a.txt", "the first archive");
  fs::create_directories(dir / "out");
  const std::string zip = dlstest::ToolPath("tonmesh-zip");
  ASSERT_EQ(dlstest::RunProgram({zip, dir / "out/pack.zip", dir / "in/small"}), 0);
  const std::string old = dir.Read("out/pack.zip");
  ASSERT_EQ(Tested(dir / "out/pack.zip"), 0);

  // A member of 1 GiB (no blocks on the disk), killed a moment into it.
  fs::create_directories(dir / "in/big");
  ASSERT_EQ(RunCommand("truncate -s 1G '" + (dir / "in/big/huge.bin") + "'").status, 0);
  for (const char* after : {"0.05", "0.3", "1"}) {
    SCOPED_TRACE(after);
    // In the foreground timeout kills the tool alone and waits for its end,
    // so the next run finds its writer gone.
    RunCommand("timeout --foreground -s KILL " + std::string(after) + " '" + zip + "' '" +
               (dir / "out/pack.zip") + "' '" + (dir / "in/big") + "'");
    const std::string now = dir.Read("out/pack.zip");
    EXPECT_TRUE(now == old || Tested(dir / "out/pack.zip") == 0) << "neither the old nor a whole one";
  }
  // A run that cannot finish (a member that is not there) leaves it too.
  std::string said;
  EXPECT_EQ(dlstest::RunProgram({zip, dir / "out/pack.zip", dir / "in/small", dir / "in/none"},
                                &said),
            1);
  EXPECT_EQ(dir.Read("out/pack.zip"), old);
  // The next run clears what the killed ones left beside it.
  ASSERT_EQ(dlstest::RunProgram({zip, dir / "out/pack.zip", dir / "in/small"}), 0);
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"pack.zip"});
  EXPECT_EQ(dir.Read("out/pack.zip"), old);
}

TEST(ZipTool, AMemberLargerThanMemoryIsReadAPieceAtATime) {
  ZvTempFolder dir;
  fs::create_directories(dir / "in");
  ASSERT_EQ(RunCommand("truncate -s 192M '" + (dir / "in/big.bin") + "'").status, 0);
  const CommandRun r =
      RunCommand("cd '" + dir.path() + "' && /usr/bin/time -f %M -o rss '" +
                 dlstest::ToolPath("tonmesh-zip") + "' out.zip in 2>&1; echo $?");
  EXPECT_EQ(r.out, "0");
  EXPECT_EQ(Tested(dir / "out.zip"), 0);
  const long kb = std::atol(dir.Read("rss").c_str());
  EXPECT_GT(kb, 0);
  EXPECT_LT(kb, 96 * 1024) << "the whole member was held";
}

// An archive that cannot be written whole (its disk full, or a limit on the
// size of files) is named in one line with the reason, and the member
// being packed when it happened is not blamed; what stood at OUT stays.
TEST(ZipTool, AnArchiveThatCannotBeWrittenIsNamedWithTheReason) {
  ZvTempFolder dir;
  // A megabyte that deflating cannot shrink.
  std::string noise(1 << 20, '\0');
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  dir.Write("in/r.bin", noise);
  const std::string zip = dlstest::ToolPath("tonmesh-zip");
  struct Case {
    const char* what;
    std::string out;     // the archive, beside which its temporary file is made
    std::string prefix;  // shell words before the tool
    std::string reason;
  };
  std::vector<Case> cases = {
      {"a limit on the size of files", dir / "out/pack.zip", "trap '' XFSZ; ulimit -f 128; ",
       "File too large"},
  };
  // A small full file system where one can be made (the superuser's).
  fs::create_directories(dir / "small");
  const std::string mount = "mount -t tmpfs -o size=256k tmpfs '" + (dir / "small") + "'";
  const bool mounted = RunCommand(mount + " 2>/dev/null").status == 0;
  if (mounted)
    cases.push_back({"a full disk", dir / "small/pack.zip", "", "No space left on device"});
  fs::create_directories(dir / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("was", "what stood there");
    fs::copy_file(dir / "was", c.out, fs::copy_options::overwrite_existing);
    const CommandRun r = RunCommand("cd '" + dir.path() + "' && (" + c.prefix + "exec '" + zip +
                                    "' '" + c.out + "' in) 2>&1; echo \" $?\"");
    EXPECT_EQ(r.out, "tonmesh-zip: " + c.out + " cannot be written (" + c.reason +
                         "); nothing is written\n 1");
    EXPECT_EQ(RunCommand("cat '" + c.out + "'").out, "what stood there");
  }
  if (mounted) {
    RunCommand("umount '" + (dir / "small") + "'");
  } else {
    std::printf("no small file system could be mounted: the full disk was not tried\n");
  }
}
