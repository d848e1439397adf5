// The folder a program keeps its files in: what is written below it stays
// inside it as it resolves, nothing is written where a regular file does not
// stand, and a folder that went away gets nothing more; each refusal is said
// once. Outside it, and in a process that names no folder, the outputs'
// own rules stand (a link is followed).
#include "platform/pf_kept_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/pf_output.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The folder named for one test, and none again after it.
struct KeptFor {
  // The folder is process-wide state, so it must be cleared before other tests run. The destructor
  // sets none rather than the folder named before, so two of these must not be nested.
  explicit KeptFor(const std::string& folder) { PfKeptFolder_Set(folder.c_str()); }
  ~KeptFor() { PfKeptFolder_Set(nullptr); }
};

// Counts line ends, so a last line without one is left out: "a\nb" gives 1.
int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// The chain stops at the first step that fails, so false does not tell whether opening, writing or
// committing was refused. An early return drops the file uncommitted.
bool WriteWhole(const std::string& path, const std::string& text) {
  PfOutputFile out;
  return out.Open(path.c_str()) == 0 && out.Write(text.data(), text.size()) == 0 &&
         out.Commit() == 0;
}

}  // namespace

TEST(PfKeptFolder, JudgesWhereAWriteLandsAsItResolves) {
  ZvTempFolder top;
  top.Write("outside/theirs", "the user's");
  top.Write("store/configuration/options.xml", "<options/>");
  top.Write("store/file", "ours");
  const std::string store = top / "store";
  fs::create_symlink(top / "outside/theirs", store + "/link-out");
  // A relative target resolves from the link's own folder, here to store/file, so this link stays
  // inside.
  fs::create_symlink("file", store + "/link-in");
  // Nothing stands at the target, yet a write that followed the link would make a file outside.
  // The verdict has to be the same as for link-out.
  fs::create_symlink(top / "outside/missing", store + "/dangling-out");
  fs::create_directory_symlink(top / "outside", store + "/folder-out");
  fs::create_directory(store + "/folder");
  ::mkfifo((store + "/fifo").c_str(), 0600);
  // Each link names the other, so the path resolves to no place inside or outside. The table
  // expects kNotAFile for it, not kLeaves.
  fs::create_symlink("loop-b", store + "/loop-a");
  fs::create_symlink("loop-a", store + "/loop-b");
  struct Case {
    std::string path;
    bool isFolder;
    PfKeptVerdict verdict;
  };
  // The table is walked twice, with the folder named and without. The storeroom row shares the
  // leading text "store" with the folder, so comparing the strings alone, without the slash, would
  // wrongly take it in.
  const Case cases[] = {
      {store + "/new", false, PfKeptVerdict::kWrite},
      {store + "/configuration/options.xml", false, PfKeptVerdict::kWrite},
      {store + "//configuration/./options.xml", false, PfKeptVerdict::kWrite},
      {store + "/new-folder/more/options.xml", false, PfKeptVerdict::kWrite},
      {store + "/link-in", false, PfKeptVerdict::kWrite},
      {store + "/link-out", false, PfKeptVerdict::kLeaves},
      {store + "/dangling-out", false, PfKeptVerdict::kLeaves},
      {store + "/folder-out/options.xml", false, PfKeptVerdict::kLeaves},
      {store + "/folder-out/theirs", false, PfKeptVerdict::kLeaves},
      {store + "/folder-out/new/x", true, PfKeptVerdict::kLeaves},
      {store + "/folder/new", true, PfKeptVerdict::kWrite},
      {store + "/fifo", false, PfKeptVerdict::kNotAFile},
      {store + "/folder", false, PfKeptVerdict::kNotAFile},
      {store + "/loop-a", false, PfKeptVerdict::kNotAFile},
      // Not below the folder by its name: not the folder's business.
      {store + "/../outside/theirs", false, PfKeptVerdict::kNotKept},
      {top / "outside/theirs", false, PfKeptVerdict::kNotKept},
      {top / "storeroom/x", false, PfKeptVerdict::kNotKept},
  };
  {
    // The block ends this object's life before the second walk, which needs no folder named.
    KeptFor kept(store);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(PfKeptFolder_Judge(c.path.c_str(), c.isFolder), c.verdict);
    }
  }
  // A process that names no folder (a tool) judges nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Paths that were refused above, such as link-out and fifo, get kNotKept here as well.
    EXPECT_EQ(PfKeptFolder_Judge(c.path.c_str(), c.isFolder), PfKeptVerdict::kNotKept);
  }
}

TEST(PfKeptFolder, AWriteThroughALinkOutLeavesWhatItNamesAndSaysSoOnce) {
  ZvTempFolder top;
  top.Write("outside/theirs", "the user's");
  fs::create_directories(top / "store/configuration");
  fs::create_symlink(top / "outside/theirs", top / "store/configuration/options.xml");
  ::mkfifo((top / "store/configuration/state.xml").c_str(), 0600);
  const std::string options = top / "store/configuration/options.xml";
  const std::string state = top / "store/configuration/state.xml";
  {
    KeptFor kept(top / "store");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteWhole(options, "<options/>"));
    EXPECT_FALSE(WriteWhole(options, "<options/>"));
    // A FIFO is refused at once: no reader is waited for.
    EXPECT_FALSE(WriteWhole(state, "<qmstate/>"));
    // The finished file lies inside the store, so only the link at the target can be the reason
    // for the refusal.
    const std::string placed = top / "store/placed";
    top.Write("store/placed", "finished");
    EXPECT_NE(PfOutput_Place(placed.c_str(), options.c_str()), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(top.Read("outside/theirs"), "the user's");
    // Four refusals make two lines, one for each path: options.xml is refused three times, twice
    // written and once placed, and state.xml once.
    EXPECT_EQ(Lines(said), 2) << said;
    EXPECT_NE(said.find("options.xml leads out of the storage folder"), std::string::npos)
        << said;
    EXPECT_NE(said.find("state.xml is a FIFO"), std::string::npos) << said;
    EXPECT_EQ(fs::directory_iterator(top / "outside")->path().filename(), "theirs")
        << "no temporary file outside";
  }
  // Named on a command line, the link stays and what it names is replaced.
  EXPECT_TRUE(WriteWhole(options, "<options/>"));
  EXPECT_EQ(top.Read("outside/theirs"), "<options/>");
  EXPECT_TRUE(fs::is_symlink(options));
}

TEST(PfKeptFolder, AFolderThatWentAwayGetsNothingMoreAndIsSaidOnce) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing and are handed the
    // store's path.
    void (*take)(const std::string& store);  // what happens to the folder
  };
  const Case cases[] = {
      {"renamed", [](const std::string& s) { fs::rename(s, s + ".moved"); }},
      {"an empty folder in its place",
       [](const std::string& s) {
         // The path exists again afterwards but is another directory, so a check that something
         // stands there would not notice the change.
         fs::rename(s, s + ".moved");
         fs::create_directory(s);
       }},
      {"removed", [](const std::string& s) { fs::remove_all(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvTempFolder top;
    const std::string store = top / "store";
    top.Write("store/corvastrelle/tonmesh/configuration/options.xml", "<options/>");
    // Set anew for each case: if the last case's loss carried over, the first write below would
    // fail.
    KeptFor kept(store);
    const std::string options = store + "/corvastrelle/tonmesh/configuration/options.xml";
    // Must succeed while the folder stands, so that the refusals below can only come from what
    // take does.
    ASSERT_TRUE(WriteWhole(options, "<options a=\"1\"/>"));
    c.take(store);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PfKeptFolder_Judge(options.c_str(), false), PfKeptVerdict::kGone);
    EXPECT_FALSE(WriteWhole(options, "<options/>"));
    EXPECT_FALSE(PfKeptFolder_MayWrite((store + "/corvastrelle").c_str(), true));
    // This path was not tried before, so the refusal covers the whole folder and not just paths
    // already refused.
    EXPECT_FALSE(WriteWhole(store + "/mixes/x.tonmesh", "<tonmesh/>"));
    const std::string said = testing::internal::GetCapturedStderr();
    // One line for the folder, though three different paths were asked for; a link out is reported
    // by path instead.
    EXPECT_EQ(Lines(said), 1) << said;
    EXPECT_NE(said.find("storage folder " + store + " is gone"), std::string::npos) << said;
    // In the case with an empty folder in its place the store itself exists, so the check looks
    // for the tree below it.
    EXPECT_FALSE(fs::exists(store + "/corvastrelle")) << "its tree is not made again";
  }
}

TEST(PfKeptFolder, ANewUsersFolderIsMadeByItsFirstWriteThenKept) {
  ZvTempFolder top;
  const std::string store = top / "store";
  // Named while nothing stands at the path. That alone must not count as gone, or a new user could
  // not write at all.
  KeptFor kept(store);
  EXPECT_EQ(PfKeptFolder_Judge((store + "/a/b").c_str(), true), PfKeptVerdict::kWrite);
  fs::create_directories(store + "/configuration");
  // From this write on, the directory standing at the path is the one that has to stay.
  EXPECT_TRUE(WriteWhole(store + "/configuration/options.xml", "<options/>"));
  fs::rename(store, store + ".moved");
  fs::create_directory(store);
  // A new name in a standing store gets kWrite in the first test; here the directory was swapped,
  // so it gets kGone.
  EXPECT_EQ(PfKeptFolder_Judge((store + "/x").c_str(), false), PfKeptVerdict::kGone);
}
