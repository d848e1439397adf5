// Every tool that reads its input whole, given one far larger than its
// format can be (a sparse file of 3 GiB: a MIDI file, a generative
// document, a synth piece, a sound bank, an AU file whose header leaves its
// length open, a SoundFont), or one that is no file (a FIFO no one writes
// to, a device that never ends): refused before it is read, in one line
// naming it, with status 1, holding no more memory than the tool needs
// anyway.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/sound/dls_test_helper.h"

TEST(ToolInputs, AnInputLargerThanItsFormatIsRefusedBeforeItIsRead) {
  ZvTempFolder dir;
  for (const char* name :
       {"huge.mid", "huge.genwold", "huge.synvale", "huge.dls", "huge.sf2", "huge.au"}) {
    ASSERT_EQ(RunCommand("truncate -s 3G '" + (dir / name) + "'").status, 0);
  }
  // A header of 24 bytes whose data length is "unknown" (all ones): the
  // samples run to the end of the file.
  {
    const std::string head("\x2e\x73\x6e\x64\x00\x00\x00\x18\xff\xff\xff\xff\x00\x00\x00\x03"
                           "\x00\x00\xac\x44\x00\x00\x00\x02",
                           24);
    std::FILE* f = std::fopen((dir / "huge.au").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
  }
  // One note: a playable song for the bank to play.
  dir.Write("one.mid", std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60"
                                   "MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0",
                                   34));
  ASSERT_EQ(::mkfifo((dir / "unwritten").c_str(), 0600), 0);
  const struct {
    const char* tool;
    std::vector<std::string> args;
    std::string named;
    const char* why;
  } cases[] = {
      {"tonmesh-play", {"--seconds", "1", dir / "huge.mid"}, dir / "huge.mid", "file too large"},
      {"tonmesh-play", {"--seconds", "1", dir / "huge.au"}, dir / "huge.au", "file too large"},
      {"tonmesh-play",
       {"--seconds", "1", "--bank", dir / "huge.dls", dir / "one.mid"},
       dir / "huge.dls",
       "file too large"},
      {"tonmesh-compose", {"--write", dir / "huge.genwold", dir / "out.genwold"},
       dir / "huge.genwold", "file too large"},
      {"tonmesh-compose", {"--seconds", "1", dir / "huge.genwold", dir / "out.mid"},
       dir / "huge.genwold", "file too large"},
      {"tonmesh-synvale", {"list", dir / "huge.synvale"}, dir / "huge.synvale", "file too large"},
      {"tonmesh-mididump", {dir / "huge.mid"}, dir / "huge.mid", "file too large"},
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
    long maxRssKb = 0;
    // Generous: an input that is waited on or read never ends by itself.
    const int status = ToolRun_Wait(pid, 120, &maxRssKb);
    const std::string said = dir.Read("log");
    ASSERT_NE(status, -1) << "the tool did not end: " << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << said;
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    // What a tool needs anyway (with the sanitizer's own memory), not the
    // input's gigabytes.
    EXPECT_LT(maxRssKb, 160 * 1024);
  }
  for (const char* out : {"out.genwold", "out.mid", "out.dls"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / out)) << out;
  }
}
