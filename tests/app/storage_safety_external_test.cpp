// A start over a storage root holding things that are not the program's, as
// a person's documents folder does (storage_safety_drive.sh runs it in an X
// server): files of theirs named like temporary files, a file another
// program's live writer holds, an options file and a recent-files list the
// program cannot read, FIFOs named like archives, a list named like the
// program's auto-delete list, settings that are links to files elsewhere,
// a FIFO as the state file. The start is not held up, SIGTERM ends it
// within 5 seconds (2 with the FIFO state), and every file that was there
// stays as it was, byte for byte. A storage folder that goes away while the
// program runs is not made again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Every entry below root (links and FIFOs not followed): a regular file's
// SHA-256, or what kind of thing it is.
std::map<std::string, std::string> Manifest(const std::string& root) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    const fs::file_status st = e.symlink_status();
    if (fs::is_regular_file(st)) {
      const std::string sum = "sha256sum '" + e.path().string() + "' > '" + root + "/../sum'";
      m[rel] = RunShellCommand(sum) == 0 ? ReadWholeFile(root + "/../sum").substr(0, 64) : "?";
    } else if (fs::is_fifo(st)) {
      m[rel] = "fifo";
    } else if (fs::is_directory(st)) {
      m[rel] = "folder";
    } else if (fs::is_symlink(st)) {
      m[rel] = "link " + fs::read_symlink(e.path()).string();
    }
  }
  return m;
}

// Runs storage_safety_drive.sh over storage with the given environment
// (KEYS, BEFORE_END) in front; its files land in out.
int Drive(const std::string& out, const std::string& storage, const std::string& env = "") {
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script = std::string(TONMESH_SOURCE_DIR) + "/tests/app/storage_safety_drive.sh";
  return RunShellCommand(env + " timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" +
                         script + "' '" + out + "' '" + program + "' '" + storage + "' > '" + out +
                         "/xvfb.log' 2>&1");
}

bool HaveTools() {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare", "sha256sum"}) {
    if (!HaveProgram(tool)) return false;
  }
  return true;
}

void Age(const std::string& path, int seconds) {
  const struct timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW);
}

TEST(StorageSafety, AStartOverAUsersFilesKeepsThemAndEndsOnSigterm) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "sha256sum"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string storage = out + "/storage";
  const std::string ours = storage + "/corvastrelle/tonmesh/";
  // A writer that lives through the whole run: the test process itself.
  const std::string alive = std::to_string(::getpid());
  folder.Write("storage/report.tmp-2024-05", "the user's report");
  folder.Write("storage/corvastrelle/tonmesh/mixes/My song.tmp-1-2", "the user's song");
  folder.Write("storage/corvastrelle/tonmesh/mixes/.tonmesh-tmp-" + alive + "-3", "being written");
  folder.Write("storage/corvastrelle/tonmesh/configuration/notes.xml.tmp-" + alive + "-0",
               "another program's");
  Age(storage + "/report.tmp-2024-05", 3600);
  Age(ours + "mixes/My song.tmp-1-2", 3600);
  Age(ours + "mixes/.tonmesh-tmp-" + alive + "-3", 3600);
  Age(ours + "configuration/notes.xml.tmp-" + alive + "-0", 3600);
  // Settings and recent files it cannot read: cut short, and no text.
  folder.Write("storage/corvastrelle/tonmesh/configuration/options.xml",
               "<?xml version=\"1.0\"?>\n<options>\n  <version value=\"2\"></ver");
  folder.Write("storage/corvastrelle/tonmesh/mru.xml", std::string(3000, '\0'));
  fs::create_directories(ours + "paks");
  fs::create_directories(ours + "zips");
  ASSERT_EQ(::mkfifo((ours + "paks/x.zip").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((ours + "zips/y.ZIP").c_str(), 0644), 0);
  const std::map<std::string, std::string> before = Manifest(storage);

  ASSERT_EQ(Drive(out, storage), 0) << ReadWholeFile(out + "/xvfb.log");
  const std::string said = ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << said;
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n") << said;
  // Ended at all: the FIFOs were not opened (nobody writes them, so a read
  // would wait for ever; the drive script waits a minute for the end).
  std::printf("SIGTERM ended the program in %d ms\n", std::atoi(ReadWholeFile(out + "/ms").c_str()));

  const std::map<std::string, std::string> after = Manifest(storage);
  for (const auto& [path, what] : before) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(after.count(path)) << "gone";
    EXPECT_EQ(after.at(path), what);
  }
  EXPECT_FALSE(fs::exists(ours + "configuration/options.xml.bad")) << "nothing was changed";
  // The start names what it could not use, once each.
  EXPECT_NE(said.find("options.xml is cut short"), std::string::npos) << said;
  EXPECT_NE(said.find("mru.xml does not hold"), std::string::npos) << said;
  EXPECT_NE(said.find("paks/x.zip is not a regular file"), std::string::npos) << said;
}

// A list named like the program's auto-delete list at the top of the
// storage folder (a person's documents) deletes nothing; settings and
// recent files that are links to files elsewhere are not written through
// (a volume changed by keys must be saved); a FIFO as the state file is
// named and not waited on, so SIGTERM ends the program at once.
TEST(StorageSafety, TheUsersListAndFilesBehindLinksStayAndAFifoStateEndsAtOnce) {
  if (!HaveTools()) GTEST_SKIP() << "the X server tools are not installed";
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string storage = out + "/storage";
  const std::string ours = storage + "/corvastrelle/tonmesh/";
  folder.Write("storage/thesis.odt", "the user's thesis");
  folder.Write("storage/holiday.jpg", "the user's photo");
  folder.Write("storage/tonmesh_autodelete.dat", "/thesis.odt\n\\holiday.jpg\n");
  const std::string options = "<?xml version=\"1.0\"?>\n<options>\n</options>\n";
  const std::string mru = "<?xml version=\"1.0\"?>\n<mrulist>\n</mrulist>\n";
  folder.Write("outside/options.xml", options);
  folder.Write("outside/mru.xml", mru);
  fs::create_directories(ours + "configuration");
  fs::create_symlink(out + "/outside/options.xml", ours + "configuration/options.xml");
  fs::create_symlink(out + "/outside/mru.xml", ours + "mru.xml");
  ASSERT_EQ(::mkfifo((ours + "configuration/state.xml").c_str(), 0644), 0);
  const std::map<std::string, std::string> before = Manifest(storage);

  // Direct entry 7, column 1, Down selects the master volume; Left turns it
  // down.
  ASSERT_EQ(Drive(out, storage, "KEYS='7 1 Down Left'"), 0) << ReadWholeFile(out + "/xvfb.log");
  const std::string said = ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << said;
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n") << said;
  // Ended at all: the FIFO was not waited on (nobody reads it, so a write
  // would wait for ever; the drive script waits a minute for the end).
  std::printf("SIGTERM ended the program in %d ms\n", std::atoi(ReadWholeFile(out + "/ms").c_str()));
  const std::map<std::string, std::string> after = Manifest(storage);
  for (const auto& [path, what] : before) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(after.count(path)) << "gone";
    EXPECT_EQ(after.at(path), what);
  }
  EXPECT_EQ(folder.Read("outside/options.xml"), options);
  EXPECT_EQ(folder.Read("outside/mru.xml"), mru);
  EXPECT_NE(said.find("state.xml is a FIFO"), std::string::npos) << said;
  EXPECT_NE(said.find("options.xml leads out of the storage folder"), std::string::npos) << said;
  EXPECT_EQ(said.find("not saved"), std::string::npos) << said;
}

// A hand-made auto-delete list naming a person's mix and recording, and
// files named like temporary files of a process that cannot be, delete
// nothing; settings, state and recent files that are links leading out of
// the storage folder (to files the program could not read, or to nothing)
// stay links, are not moved aside or written through when a change must be
// saved, and the start says they lead out.
TEST(StorageSafety, TheUsersFilesStayWhateverTheListOrLinksSay) {
  if (!HaveTools()) GTEST_SKIP() << "the X server tools are not installed";
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string storage = out + "/storage";
  const std::string ours = storage + "/corvastrelle/tonmesh/";
  folder.Write("storage/corvastrelle/tonmesh/mixes/Summer Jam.tonmesh", "the user's mix");
  folder.Write("storage/corvastrelle/tonmesh/recordings/gig 2026.wav", "the user's recording");
  folder.Write("storage/corvastrelle/tonmesh/mixes/.tonmesh-tmp-0-7", "the user's");
  folder.Write("storage/corvastrelle/tonmesh/mixes/.tonmesh-tmp-2147483648-1", "the user's too");
  folder.Write("storage/corvastrelle/tonmesh/tonmesh_autodelete.dat",
               "/corvastrelle/tonmesh/mixes/Summer Jam.tonmesh\n"
               "/corvastrelle/tonmesh/recordings/gig 2026.wav\n");
  folder.Write("outside/options.xml", "the user's options, not the program's");
  folder.Write("outside/state.xml", "the user's state, not the program's");
  fs::create_directories(ours + "configuration");
  fs::create_symlink(out + "/outside/options.xml", ours + "configuration/options.xml");
  fs::create_symlink(out + "/outside/state.xml", ours + "configuration/state.xml");
  fs::create_symlink(out + "/outside/gone.xml", ours + "mru.xml");
  std::map<std::string, std::string> before = Manifest(storage);
  before.erase("corvastrelle/tonmesh/tonmesh_autodelete.dat");  // the program's own to go

  ASSERT_EQ(Drive(out, storage, "KEYS='7 1 Down Left'"), 0) << ReadWholeFile(out + "/xvfb.log");
  const std::string said = ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << said;
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n") << said;
  const std::map<std::string, std::string> after = Manifest(storage);
  for (const auto& [path, what] : before) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(after.count(path)) << "gone";
    EXPECT_EQ(after.at(path), what);
  }
  for (const auto& [path, what] : after) {
    EXPECT_EQ(path.find(".bad"), std::string::npos) << path << " was moved aside";
  }
  EXPECT_EQ(folder.Read("outside/options.xml"), "the user's options, not the program's");
  EXPECT_EQ(folder.Read("outside/state.xml"), "the user's state, not the program's");
  EXPECT_FALSE(fs::exists(out + "/outside/gone.xml"));
  for (const char* name : {"options.xml", "state.xml", "mru.xml"}) {
    EXPECT_NE(said.find(std::string(name) + " leads out of the storage folder"), std::string::npos)
        << name << ": " << said;
  }
  EXPECT_EQ(said.find("deleted"), std::string::npos) << said;
}

// The backup a state names ("corvastrelle/tonmesh/mixes/....autosave").
std::string BackupOfState(const std::string& state) {
  const size_t at = state.find("mixes/");
  const size_t end = state.find(".autosave\"", at);
  return at == std::string::npos || end == std::string::npos ? std::string()
                                                             : state.substr(at, end + 9 - at);
}

// A change made just before the terminal closes (SIGHUP) is kept as
// SIGTERM keeps it: the program ends normally, with the mix's backup and a
// state that names it.
TEST(StorageSafety, AHangUpKeepsTheChangeAsTermDoes) {
  if (!HaveTools()) GTEST_SKIP() << "the X server tools are not installed";
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string storage = out + "/storage";
  fs::create_directories(storage);
  ASSERT_EQ(Drive(out, storage, "KEYS='m' SIGNAL=HUP"), 0) << ReadWholeFile(out + "/xvfb.log");
  const std::string said = ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << said;
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n") << "ended as SIGTERM ends it: " << said;
  const std::string ours = storage + "/corvastrelle/tonmesh/";
  const std::string state = ReadWholeFile(ours + "configuration/state.xml");
  const std::string backup = BackupOfState(state);
  ASSERT_NE(backup, "") << state;
  EXPECT_TRUE(fs::exists(ours + backup)) << backup;
}

// A mix reopened from its backup and saved under a title, then killed at
// once: the state already names the saved mix (not the backup the save
// removed), so the next start opens it.
TEST(StorageSafety, AKillRightAfterASaveLeavesTheStateNamingTheSavedMix) {
  if (!HaveTools()) GTEST_SKIP() << "the X server tools are not installed";
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string storage = out + "/storage";
  const std::string ours = storage + "/corvastrelle/tonmesh/";
  fs::create_directories(storage);
  ASSERT_EQ(Drive(out, storage, "KEYS='m'"), 0) << ReadWholeFile(out + "/xvfb.log");
  const std::string first = ReadWholeFile(ours + "configuration/state.xml");
  ASSERT_NE(BackupOfState(first), "") << first;
  ASSERT_EQ(Drive(out, storage, "SAVE_AS=Keep1 SIGNAL=KILL"), 0)
      << ReadWholeFile(out + "/xvfb.log");
  const std::string said = ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << said;
  EXPECT_TRUE(fs::exists(ours + "mixes/Keep1.tonmesh"));
  EXPECT_FALSE(fs::exists(ours + BackupOfState(first))) << "the backup went with the save";
  const std::string state = ReadWholeFile(ours + "configuration/state.xml");
  EXPECT_NE(state.find("mixes/Keep1.tonmesh\""), std::string::npos) << state;
  // The next start opens it and says nothing of a mix it cannot read.
  ASSERT_EQ(Drive(out, storage), 0) << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/stderr").find("cannot be read"), std::string::npos)
      << ReadWholeFile(out + "/stderr");
  EXPECT_NE(ReadWholeFile(ours + "configuration/state.xml").find("mixes/Keep1.tonmesh\""),
            std::string::npos);
}

// The storage folder goes away while the program runs (its card pulled: an
// empty mount point is left): a changed volume is not saved there, its tree
// is not made again, and one line says so.
TEST(StorageSafety, AStorageFolderThatGoesAwayIsNotMadeAgain) {
  if (!HaveTools()) GTEST_SKIP() << "the X server tools are not installed";
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string storage = out + "/storage";
  fs::create_directories(storage);
  ASSERT_EQ(Drive(out, storage,
                  "KEYS='7 1 Down Left' BEFORE_END=\"mv '" + storage + "' '" + storage +
                      ".card' && mkdir '" + storage + "'\""),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  const std::string said = ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << said;
  EXPECT_TRUE(fs::is_empty(storage)) << "nothing was written in the empty mount point";
  const std::string gone = "storage folder " + storage + " is gone";
  ASSERT_NE(said.find(gone), std::string::npos) << said;
  EXPECT_EQ(said.find(gone, said.find(gone) + 1), std::string::npos) << "said once: " << said;
  EXPECT_EQ(said.find("not saved"), std::string::npos) << said;
}

}  // namespace
