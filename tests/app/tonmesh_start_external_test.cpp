// Starts that go wrong, as a person meets them in an X server (xvfb-run): a
// skin of the storage folder the program cannot use, or one an override file
// names that does not exist, gives way to the shipped skin with a word (a
// line on standard error and a box over the mixer), and so does a last mix
// that cannot be read, which the state keeps naming; a program folder
// without its content, a damaged content archive or no display at all end
// the program with one line naming what failed and status 1. The steps are
// in start_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const std::string kContent = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";

// One start that goes wrong. Each is its own test, so that on a loaded
// machine each start's time counts on its own.
struct BadStart {
  const char* name;
  // Fills the storage root (storage) and the program folder (app, empty:
  // the built one).
  std::function<void(ZvTempFolder& f, const std::string& storage, std::string* app)> make;
  int noDisplay;  // 1: no display; 2: no display and no runtime folder
  bool starts;
  const char* said;  // in the one line on standard error
  // What the storage root holds after the end (nothing checked when empty).
  std::function<void(const std::string& storage)> after = nullptr;
  // The superuser reads every file: a case it cannot see.
  bool needsUser = false;
  // A file of the program's own that cannot be taken is named in a line of
  // its own before the line that says why the start ended.
  const char* namedFirst = nullptr;
};

const std::string kSkins = "corvastrelle/tonmesh/skins/mesh480";

// The last mix, unreadable: the state keeps naming it.
const std::string kLastMix = "corvastrelle/tonmesh/mixes/Walk five.tonmesh";
const std::string kState = "<qmstate mode=\"mixer\" qmpath=\"" + kLastMix +
                           "\" qmpak=\"ZV_GenMix1_DMaj\"> </qmstate>";

std::function<void(ZvTempFolder&, const std::string&, std::string*)> UnreadableMix(
    const std::string& bytes, mode_t mode) {
  return [bytes, mode](ZvTempFolder&, const std::string& storage, std::string*) {
    RunShellCommand("mkdir -p '" + storage + "/corvastrelle/tonmesh/configuration' '" + storage +
                    "/corvastrelle/tonmesh/mixes'");
    std::ofstream(storage + "/corvastrelle/tonmesh/configuration/state.xml") << kState;
    std::ofstream(storage + "/" + kLastMix) << bytes;
    ::chmod((storage + "/" + kLastMix).c_str(), mode);
  };
}

void StateKept(const std::string& storage) {
  EXPECT_EQ(ReadWholeFile(storage + "/corvastrelle/tonmesh/configuration/state.xml"), kState);
}

const BadStart kBadStarts[] = {
    {"StorageSkinWithoutItsListLine",
     [](ZvTempFolder&, const std::string& storage, std::string*) {
       RunShellCommand("mkdir -p '" + storage + "/" + kSkins + "' && unzip -p '" + kContent + "' " +
                       kSkins + "/skin.xml | grep -v '<list' > '" + storage + "/" + kSkins +
                       "/skin.xml'");
     },
     0, true, "shipped skin"},
    {"OverrideFileNamingASkinThatDoesNotExist",
     [](ZvTempFolder&, const std::string& storage, std::string*) {
       std::ofstream(storage + "/mm_forceskinprefix.tmp") << "nosuchskin_";
     },
     0, true, "nosuchskin_"},
    {"EmptyProgramFolder",
     [](ZvTempFolder& f, const std::string&, std::string* app) {
       *app = f.path() + "/emptyapp";
       RunShellCommand("mkdir -p '" + *app + "'");
     },
     0, false, "content"},
    {"TruncatedContentArchive",
     [](ZvTempFolder& f, const std::string&, std::string* app) {
       *app = f.path() + "/cutapp";
       RunShellCommand("mkdir -p '" + *app + "/ui' && head -c 100000 '" + kContent + "' > '" + *app +
                       "/ui/tonmesh_content.zip'");
     },
     0, false, "no skin could be read from the program's content", nullptr, false,
     "tonmesh_content.zip is cut short or is no zip archive"},
    {"NoDisplay", [](ZvTempFolder&, const std::string&, std::string*) {}, 1, false, "no display"},
    {"NoDisplayAndNoRuntimeFolder", [](ZvTempFolder&, const std::string&, std::string*) {}, 2,
     false, "no display"},
    {"LastMixThatHoldsNoMix", UnreadableMix("\x89PNG\r\n", 0644), 0, true,
     "Walk five.tonmesh holds no mix", StateKept},
    {"LastMixWithoutTheRightToReadIt", UnreadableMix("<tonmesh></tonmesh>", 0), 0, true,
     "Walk five.tonmesh cannot be read (Permission denied)", StateKept, true},
};

// Named in the test's listing by its name alone.
void PrintTo(const BadStart& start, std::ostream* os) { *os << start.name; }

class TonmeshStartWindow : public testing::TestWithParam<BadStart> {};

TEST_P(TonmeshStartWindow, AStartThatGoesWrongSaysWhyInOneLine) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "unzip"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const BadStart& c = GetParam();
  if (c.needsUser && ::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script = std::string(TONMESH_SOURCE_DIR) + "/tests/app/start_window_drive.sh";
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string storage = out + "/storage";
  ASSERT_EQ(RunShellCommand("mkdir -p '" + storage + "'"), 0);
  std::string app;
  c.make(folder, storage, &app);
  ASSERT_EQ(RunShellCommand("NODISPLAY=" + std::to_string(c.noDisplay) + " " +
                            "timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                            "' '" + out + "' '" + program + "' '" + storage + "' '" + app + "' > '" +
                            out + "/xvfb.log' 2>&1"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  const std::string err = ReadWholeFile(out + "/stderr");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.namedFirst ? 2 : 1) << err;
  EXPECT_EQ(err.rfind("Tonmesh: ", 0), 0u) << err;
  const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
  EXPECT_NE((c.namedFirst ? last : err).find(c.said), std::string::npos) << err;
  if (c.namedFirst) {
    EXPECT_NE(err.substr(0, err.find('\n')).find(c.namedFirst), std::string::npos) << err;
  }
  if (c.starts) {
    EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << err;
    EXPECT_TRUE(folder.Exists("started")) << "the mixer showed";
    EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");
  } else {
    EXPECT_EQ(ReadWholeFile(out + "/status"), "1\n") << err;
  }
  if (c.after) c.after(storage);
}

INSTANTIATE_TEST_SUITE_P(BadStarts, TonmeshStartWindow, testing::ValuesIn(kBadStarts),
                         [](const testing::TestParamInfo<BadStart>& info) {
                           return std::string(info.param.name);
                         });

// A saved mix naming files that fail to load: the window paints, the
// splash ends, and then one box says which files failed; its OK leaves the
// mixer. (Such a start used to wait behind a box nobody could see, over
// "Loading Tonmesh...", once per bad cell.)
TEST(TonmeshStartWindowFiles, FilesThatFailToLoadAreListedInOneBoxAfterTheSplash) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string storage = out + "/storage";
  const std::string mixes = storage + "/corvastrelle/tonmesh/mixes";
  const std::string configuration = storage + "/corvastrelle/tonmesh/configuration";
  ASSERT_EQ(RunShellCommand("mkdir -p '" + mixes + "' '" + configuration + "'"), 0);
  std::ofstream(mixes + "/broken.tonmesh")
      << "<?xml version=\"1.0\"?>\n<tonmesh>\n<global tempo=\"100\" pak=\"genmix2\"></global>\n"
         "<track id=\"0\"><cell id=\"0\" file=\"corvastrelle/tonmesh/mixes/gone1.wav\"> </cell>"
         "<cell id=\"1\" file=\"corvastrelle/tonmesh/mixes/gone2.mid\"> </cell></track>\n"
         "<track id=\"1\"><cell id=\"0\" file=\"corvastrelle/tonmesh/mixes/gone3.wav\"> </cell>"
         "</track>\n</tonmesh>\n";
  std::ofstream(configuration + "/state.xml")
      << "<qmstate mode=\"mixer\" qmpath=\"corvastrelle/tonmesh/mixes/broken.tonmesh\" "
         "qmpak=\"genmix2\"> </qmstate>";
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script = std::string(TONMESH_SOURCE_DIR) + "/tests/app/start_window_drive.sh";
  ASSERT_EQ(RunShellCommand("timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                            "' '" + out + "' '" + program + "' '" + storage + "' '' > '" + out +
                            "/xvfb.log' 2>&1"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  // Painted, the splash ended by a key, one box, then the mixer: the
  // script's steps all went as expected.
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << ReadWholeFile(out + "/stderr");
  EXPECT_TRUE(folder.Exists("notice.png")) << "a box after the splash";
  EXPECT_TRUE(folder.Exists("started")) << "the mixer after one OK";
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");
}

}  // namespace
