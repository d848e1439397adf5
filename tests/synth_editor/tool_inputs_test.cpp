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

// The inputs a tool cannot take that it reads otherwise than whole from its
// start: an audio file whose header leaves its length open (the samples run
// to the end of a sparse 3 GiB file), a sound bank of 3 GiB (mapped, not
// read), a SoundFont of 3 GiB, a FIFO no one writes to and a device that
// never ends. Each is refused in one line naming it, with status 1, and the
// tool's peak memory is what it needs anyway (with the sanitizer's own),
// not the input's gigabytes.
TEST(ToolInputs, AnInputNoToolCanTakeIsRefusedHoldingLittle) {
  ZvTempFolder dir;
  // An AU header of 24 bytes whose data length is "unknown" (all ones),
  // then a sparse body.
  dir.Write("huge.au",
            std::string(".snd\0\0\0\x18\xff\xff\xff\xff\0\0\0\x03\0\0\xac\x44\0\0\0\x02", 24));
  for (const char* name : {"huge.au", "huge.dls", "huge.sf2"}) {
    ASSERT_EQ(RunCommand("truncate -s 3G '" + (dir / name) + "'").status, 0);
  }
  // One note: a song for the bank to play.
  dir.Write("one.mid", std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60"
                                   "MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0",
                                   34));
  ASSERT_EQ(RunCommand("mkfifo '" + (dir / "unwritten") + "'").status, 0);
  const struct {
    const char* tool;
    std::vector<std::string> args;
    std::string named;
    const char* why;
  } cases[] = {
      {"tonmesh-play", {"--seconds", "1", dir / "huge.au"}, dir / "huge.au", "file too large"},
      {"tonmesh-play",
       {"--seconds", "1", "--bank", dir / "huge.dls", dir / "one.mid"},
       dir / "huge.dls",
       "file too large"},
      {"tonmesh-sf2dls", {dir / "huge.sf2", dir / "out.dls"}, dir / "huge.sf2", "file too large"},
      {"tonmesh-sf2dls", {dir / "unwritten", dir / "out.dls"}, dir / "unwritten", "is a FIFO"},
      {"tonmesh-sf2dls", {"/dev/zero", dir / "out.dls"}, "/dev/zero", "is a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + (" " + c.named));
    std::vector<std::string> argv = {dlstest::ToolPath(c.tool)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const pid_t pid = ToolRun_Start(argv, {"TONMESH_STORAGE_ROOT=" + dir.path()}, dir / "log");
    ASSERT_GT(pid, 0);
    long peakKb = 0;
    // Generous: an input that is waited on or read without end never ends
    // by itself.
    const int status = ToolRun_Wait(pid, 300, &peakKb);
    const std::string said = dir.Read("log");
    EXPECT_NE(status, -1) << "the tool did not end: " << said;
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << status << ": " << said;
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_LT(peakKb, 160 * 1024) << "peak resident kB";
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.dls"));
}
