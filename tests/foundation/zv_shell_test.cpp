/*
 * Drives ZvShellOpen through two backends: one that records the targets it is handed and one that
 * starts a real opener process. The recording tests pin down how a target is cleaned and shortened
 * before it leaves. The spawning tests put their own folder on PATH, so what gets started is under
 * their control. The backend is global state, so each test sets it first and resets it with
 * nullptr at the end.
 */
#include "foundation/zv_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pf_shell.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder, removed with everything in it.
struct TempDir {
  TempDir() {
    // mkdtemp overwrites the X's in place, so it needs a writable string; if it fails, path stays
    // empty.
    std::string t = (fs::temp_directory_path() / "zv_shell_XXXXXX").string();
    if (const char* d = mkdtemp(&t[0])) path = d;
  }
  ~TempDir() {
    // With an error_code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// PATH replaced for the length of one test.
struct ScopedPath {
  explicit ScopedPath(const std::string& value) {
    // The value is copied before setenv, which may invalidate the pointer getenv returned; had
    // tells an unset PATH from an empty one.
    const char* old = getenv("PATH");
    had = old != nullptr;
    if (had) saved = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (had) {
      setenv("PATH", saved.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  bool had = false;
  std::string saved;
};

}  // namespace

TEST(ZvShell, OpenHandsTheTargetToTheOpener) {
  PfShell_SetBackend(&kPfShellRecording);
  PfShellRecording_Clear();
  std::string longTarget = "https://example.org/?q=" + std::string(1200, 'a');
  EXPECT_EQ(ZvShellOpen("/home/u/Documents/mix one.tonmesh"), ZV_OK);
  EXPECT_EQ(ZvShellOpen("https://example.org/a?b=1&c=$(x)"), ZV_OK);
  EXPECT_EQ(ZvShellOpen(longTarget.c_str()), ZV_OK);
  EXPECT_EQ(ZvShellOpen("caf\xC3\xA9\xC3"), ZV_OK);  // malformed byte replaced
  EXPECT_EQ(ZvShellOpen(""), ZV_ERR_ARG);
  EXPECT_EQ(ZvShellOpen(nullptr), ZV_ERR_ARG);
  // The two ZV_ERR_ARG calls leave no record, and the long target of 23 + 1200 characters arrives
  // cut to 1000.
  std::vector<std::string> want = {"/home/u/Documents/mix one.tonmesh",
                                   "https://example.org/a?b=1&c=$(x)", longTarget.substr(0, 1000),
                                   "caf\xC3\xA9\xEF\xBF\xBD"};
  EXPECT_EQ(PfShellRecording_Targets(), want);
  PfShell_SetBackend(nullptr);
}

TEST(ZvShell, LengthBoundNeverSplitsASurrogatePair) {
  PfShell_SetBackend(&kPfShellRecording);
  PfShellRecording_Clear();
  // 999 ASCII characters, then a character outside the basic plane (two
  // UTF-16 units) that would straddle the bound.
  std::string target = std::string(999, 'a') + "\xF0\x9D\x84\x9E" + "tail";
  EXPECT_EQ(ZvShellOpen(target.c_str()), ZV_OK);
  // 999 units plus the pair would make 1001, so the whole character goes, and the tail with it.
  EXPECT_EQ(PfShellRecording_Targets(), std::vector<std::string>{std::string(999, 'a')});
  PfShell_SetBackend(nullptr);
}

TEST(ZvShell, SpawnFailureIsReported) {
  TempDir empty;
  // PATH names just an empty folder, so no opener can be found.
  ScopedPath path(empty.path.string());
  PfShell_SetBackend(&kPfShellSpawn);
  EXPECT_EQ(ZvShellOpen("https://example.org/"), ZV_ERR_ARG);
  PfShell_SetBackend(nullptr);
}

TEST(ZvShell, SpawnPassesTheTargetAsOneArgumentWithoutAShell) {
  TempDir dir;
  fs::path out = dir.path / "args";
  fs::path opener = dir.path / "xdg-open";
  {
    // The script records its argument count and first argument under a temporary name and then
    // renames it, so the wait below cannot see a half-written record. The block closes the stream
    // before the script is run, since a file still open for writing may be refused execution.
    std::ofstream s(opener);
    s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << out.string() << ".tmp\"\nmv \""
      << out.string() << ".tmp\" \"" << out.string() << "\"\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  // The scratch folder comes first so that its xdg-open wins; the system folders stay because the
  // script needs mv.
  ScopedPath path(dir.path.string() + ":/usr/bin:/bin");
  PfShell_SetBackend(&kPfShellSpawn);
  // A shell would split this at the space and semicolon and run the touch, which would create the
  // file checked for at the end.
  const std::string target = "/tmp/a b;$(touch " + (dir.path / "pwned").string() + ")'\"";
  ASSERT_EQ(ZvShellOpen(target.c_str()), ZV_OK);
  PfShell_SetBackend(nullptr);
  // The opener runs on its own; wait for its record (generously).
  for (int i = 0; i < 6000 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, target);
  EXPECT_FALSE(fs::exists(dir.path / "pwned"));
}
