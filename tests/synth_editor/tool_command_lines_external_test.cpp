// Every tool as a person first meets it: --help shows the usage on standard
// output and ends with status 0; an option the tool does not know gets the
// usage on standard error and status 2. Neither writes anything, in the
// folder the tool runs in or in the storage root.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(TONMESH_BINARY_DIR) + "/bin/";

// A tool and arguments that would otherwise be a whole command line, naming
// files in the folder it runs in.
struct Tool {
  const char* name;
  const char* operands;
};

const Tool kTools[] = {
    {"tonmesh-compose", "in.genwold out.mid"},
    {"tonmesh-dlsgen", "out.dls"},
    {"tonmesh-fontgen", "out"},
    {"tonmesh-loopgen", "drums 120 1 out.wav"},
    {"tonmesh-mididump", "in.mid"},
    {"tonmesh-play", "--wav out.wav --seconds 1 in.mid"},
    {"tonmesh-sf2dls", "in.sf2 out.dls"},
    {"tonmesh-skingen", "out"},
    {"tonmesh-synvale", "extract in.synvale out"},
    {"tonmesh-text", "import in.txt"},
    {"tonmesh-transcode", "in.wav out.wav"},
    {"tonmesh-zip", "out.zip in"},
};

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
  return names;
}

TEST(ToolCommandLines, EveryToolIsInTheTable) {
  std::set<std::string> listed;
  for (const Tool& t : kTools) listed.insert(t.name);
  for (const auto& e : fs::directory_iterator(std::string(TONMESH_SOURCE_DIR) + "/tools")) {
    std::string name = e.path().filename().string();
    if (name.rfind("tonmesh_", 0) != 0 || e.path().extension() != ".cpp") continue;
    name = name.substr(0, name.size() - 4);
    for (char& c : name)
      if (c == '_') c = '-';
    EXPECT_EQ(listed.count(name), 1u) << name << " has no row";
  }
}

TEST(ToolCommandLines, HelpAndUnknownOptionsWriteNothing) {
  struct Line {
    const char* before;
    const char* after;
    int status;
    bool usageOnStdout;
  };
  const Line lines[] = {
      {"--help", "", 0, true},
      {"", "--help", 0, true},
      {"--bogus", "", 2, false},
      {"", "--no-such-option", 2, false},
  };
  for (const Tool& t : kTools) {
    for (const Line& l : lines) {
      const std::string args = std::string(l.before) + " " + t.operands + " " + l.after;
      SCOPED_TRACE(std::string(t.name) + " " + args);
      ZvTempFolder cwd, root, logs;
      const CommandRun r = RunCommand("cd '" + cwd.path() + "' && TONMESH_STORAGE_ROOT='" +
                                      root.path() + "' TONMESH_AUDIO=offline '" + kBin + t.name +
                                      "' " + args + " >'" + logs / "out" + "' 2>'" + logs / "err" +
                                      "'");
      EXPECT_EQ(r.status, l.status);
      const std::string out = logs.Read("out");
      const std::string err = logs.Read("err");
      const std::string usage = std::string("usage: ") + t.name;
      EXPECT_EQ((l.usageOnStdout ? out : err).rfind(usage, 0), 0u) << out << err;
      EXPECT_EQ(l.usageOnStdout ? err : out, "");
      EXPECT_EQ(Entries(cwd.path()), std::vector<std::string>{});
      EXPECT_EQ(Entries(root.path()), std::vector<std::string>{});
    }
  }
}

// A tool that writes a file named on its command line says in its usage
// where it replaces that output (and, for the files its data names, that
// it never does).
TEST(ToolCommandLines, EveryUsageSaysWhereTheToolReplacesItsOutput) {
  for (const Tool& t : kTools) {
    SCOPED_TRACE(t.name);
    ZvTempFolder logs;
    const CommandRun r =
        RunCommand("'" + kBin + t.name + "' --help >'" + logs / "out" + "' 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    const std::string usage = logs.Read("out");
    // tonmesh-mididump only reads.
    EXPECT_EQ(usage.find("replace") != std::string::npos, std::string(t.name) != "tonmesh-mididump")
        << usage;
  }
}

}  // namespace
