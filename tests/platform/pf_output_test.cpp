// Whole-or-nothing output: what a write may do at a path (replace a regular
// file, write into a pipe, follow a link, refuse a folder), and the removal
// of temporary files that killed writers left. Pipes stand in for devices:
// no test writes to a real device.
#include "platform/pf_output.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/fanotify_gate.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/platform/pf_fifo_reader.h"

namespace {

namespace fs = std::filesystem;

int Entries(const std::string& folder) {
  return int(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

// A process number that no process has now.
long DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return long(child);
}

// The system's pid_max: every process number lies below it.
long PidMax() {
  long max = 4194304;
  if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
    if (std::fscanf(f, "%ld", &max) != 1) max = 4194304;
    std::fclose(f);
  }
  return max;
}

void Age(const std::string& path, int seconds) {
  const struct timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

TEST(PfOutput, ResolvesWhatAWriteMayDoAtAPath) {
  ZvTempFolder dir;
  dir.Write("file", "x");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink("file", dir / "relative");
  fs::create_symlink(dir / "relative", dir / "chain");
  fs::create_symlink("missing", dir / "dangling");
  fs::create_symlink("fifo", dir / "fifo-link");
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  struct Case {
    const char* name;
    PfOutputKind kind;
    const char* target;  // below the folder; null: none
    int error;           // errno of a refusal
  };
  const Case cases[] = {
      {"new", PfOutputKind::kReplace, "new", 0},
      {"file", PfOutputKind::kReplace, "file", 0},
      {"relative", PfOutputKind::kReplace, "file", 0},
      {"chain", PfOutputKind::kReplace, "file", 0},
      {"dangling", PfOutputKind::kReplace, "missing", 0},
      {"fifo", PfOutputKind::kInPlace, "fifo", 0},
      {"fifo-link", PfOutputKind::kInPlace, "fifo-link", 0},  // opened through the link
      {"folder", PfOutputKind::kRefused, "folder", EISDIR},
      {"folder-link", PfOutputKind::kRefused, nullptr, EISDIR},
      {"loop-a", PfOutputKind::kRefused, nullptr, ELOOP},
  };
  // A pipe reached through a link that names no path, as /dev/stdout does.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string stdoutLike = "/proc/self/fd/" + std::to_string(ends[1]);
  std::string target;
  EXPECT_EQ(PfOutput_Resolve(stdoutLike.c_str(), &target), PfOutputKind::kInPlace);
  EXPECT_EQ(target, stdoutLike);
  ::close(ends[0]);
  ::close(ends[1]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(PfOutput_Resolve((dir / c.name).c_str(), &target), c.kind);
    const int error = errno;
    if (c.target) {
      EXPECT_EQ(target, dir / c.target);
    }
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(PfOutputFile, APipeGetsTheFinishedBytesAndStaysAPipe) {
  ZvTempFolder dir;
  ::mkfifo((dir / "out.wav").c_str(), 0600);
  fs::create_symlink("out.wav", dir / "link.wav");
  for (const char* name : {"out.wav", "link.wav"}) {
    SCOPED_TRACE(name);
    FifoReader reader(dir / "out.wav");
    PfOutputFile f;
    ASSERT_EQ(f.Open((dir / name).c_str()), 0);
    EXPECT_EQ(f.TempPath(), "");  // nothing is made beside a pipe
    EXPECT_EQ(f.Write("hello", 5), 0);
    EXPECT_EQ(f.Seek(0), 0);  // a header patched at the end reaches the pipe
    EXPECT_EQ(f.Write("J", 1), 0);
    EXPECT_EQ(f.Commit(), 0);
    EXPECT_EQ(reader.Finish(), "Jello");
    EXPECT_TRUE(IsFifo(dir / "out.wav"));
    EXPECT_EQ(Entries(dir.path()), 2);
  }
  // Dropped before Commit, or after a failed write: the pipe gets nothing.
  FifoReader reader(dir / "out.wav");
  {
    PfOutputFile f;
    ASSERT_EQ(f.Open((dir / "out.wav").c_str()), 0);
    EXPECT_EQ(f.Write(nullptr, 3), -1);
    EXPECT_EQ(f.Commit(), -1);
  }
  EXPECT_EQ(reader.Finish(), "");
  EXPECT_TRUE(IsFifo(dir / "out.wav"));
}

TEST(PfOutputFile, APipeNobodyReadsFailsInsteadOfWaitingForEver) {
  ZvTempFolder dir;
  ::mkfifo((dir / "out").c_str(), 0600);
  PfOutputFile f;
  ASSERT_EQ(f.Open((dir / "out").c_str()), 0);
  EXPECT_EQ(f.Write("x", 1), 0);
  // The commit gives the reader a few seconds; a minute is far past them.
  // A commit still waiting then is released by a reader, so the test ends.
  std::promise<int> committed;
  std::future<int> result = committed.get_future();
  std::thread committer([&] { committed.set_value(f.Commit()); });
  const bool ended = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  int reader = -1;
  if (!ended) reader = ::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK);
  committer.join();
  if (reader >= 0) ::close(reader);
  EXPECT_TRUE(ended) << "the commit waited for a reader";
  EXPECT_EQ(result.get(), -1);
  EXPECT_TRUE(IsFifo(dir / "out"));
}

TEST(PfOutputFile, ALinkStaysAndWhatItNamesIsReplaced) {
  ZvTempFolder dir;
  dir.Write("real/piece.mid", "old");
  fs::create_symlink("real/piece.mid", dir / "piece.mid");
  PfOutputFile f;
  ASSERT_EQ(f.Open((dir / "piece.mid").c_str()), 0);
  EXPECT_EQ(fs::path(f.TempPath()).parent_path(), fs::path(dir / "real"));
  EXPECT_EQ(f.Write("new", 3), 0);
  EXPECT_EQ(f.Commit(), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "piece.mid"));
  EXPECT_EQ(dir.Read("real/piece.mid"), "new");
  EXPECT_EQ(Entries(dir / "real"), 1);
}

TEST(PfOutputFile, AFolderIsRefusedAndNothingIsMade) {
  ZvTempFolder dir;
  dir.Write("folder/keep", "k");
  PfOutputFile f;
  EXPECT_EQ(f.Open((dir / "folder").c_str()), -1);
  EXPECT_EQ(f.Write("x", 1), -1);
  EXPECT_EQ(f.Commit(), -1);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(dir.Read("folder/keep"), "k");
  EXPECT_EQ(Entries(dir.path()), 1);
}

TEST(PfOutputFile, SomethingElseInTheTargetsPlaceIsNotRenamedOver) {
  ZvTempFolder dir;
  PfOutputFile f;
  ASSERT_EQ(f.Open((dir / "out").c_str()), 0);
  EXPECT_EQ(f.Write("x", 1), 0);
  ::mkfifo((dir / "out").c_str(), 0600);  // appears while the file is written
  EXPECT_EQ(f.Commit(), -1);
  EXPECT_TRUE(IsFifo(dir / "out"));
  EXPECT_EQ(Entries(dir.path()), 1);
}

TEST(PfOutput, AFinishedFileIsPlacedByTheSameRules) {
  ZvTempFolder dir;
  ::mkfifo((dir / "fifo").c_str(), 0600);
  fs::create_directory(dir / "folder");
  dir.Write("old", "old");
  struct Case {
    const char* target;
    int result;
    bool partStays;
  };
  const Case cases[] = {
      {"new", 0, false}, {"old", 0, false}, {"fifo", 0, false}, {"folder", -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    dir.Write("rec.part", "recorded");
    FifoReader reader(dir / "fifo");
    uint64_t placed = 99;
    EXPECT_EQ(PfOutput_Place((dir / "rec.part").c_str(), (dir / c.target).c_str(), &placed),
              c.result);
    const std::string piped = reader.Finish();
    EXPECT_EQ(placed, c.result == 0 ? 8u : 0u) << "the bytes the target took";
    EXPECT_EQ(dir.Exists("rec.part"), c.partStays);
    if (std::string(c.target) == "fifo") {
      EXPECT_EQ(piped, "recorded");
      EXPECT_TRUE(IsFifo(dir / "fifo"));
    } else if (c.result == 0) {
      EXPECT_EQ(dir.Read(c.target), "recorded");
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(PfOutput, TemporaryFilesOfDeadWritersAreRemoved) {
  ZvTempFolder dir;
  const std::string dead = std::to_string(DeadPid());
  const std::string alive = std::to_string(::getpid());
  const std::string ours = ".tonmesh-tmp-";
  // A writer at work holds its file, however old (it opens first: a new
  // temporary file clears its folder of dead writers' files itself).
  PfOutputFile live;
  ASSERT_EQ(live.Open((dir / "busy.xml").c_str()), 0);
  EXPECT_EQ(fs::path(live.TempPath()).filename().string().rfind(ours, 0), 0u);
  struct Case {
    const char* what;
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"a killed import", ours + dead + "-3", true},
      {"a killed write, below", "corvastrelle/mixes/" + ours + dead + "-0", true},
      {"a live process's, fresh", ours + alive + "-1", false},
      {"a live process's, old", ours + alive + "-2", false},
      {"too deep", "corvastrelle/mixes/deeper/" + ours + dead + "-1", false},
      {"no counter", ours + dead, false},
      {"letters", ours + dead + "-1a", false},
      {"more after", ours + dead + "-1-2", false},
      {"another pattern", ".tonmesh-tmp" + dead + "-1", false},
      // Numbers no process can have: no writer of ours made these.
      {"process 0", ours + "0-7", false},
      {"beyond the largest process", ours + "2147483648-1", false},
      {"beyond pid_max", ours + std::to_string(PidMax()) + "-1", false},
      {"a user's file", "notes.txt", false},
      // Names people and other programs pick, whatever their numbers say.
      {"a user's report", "report.tmp-2024-05", false},
      {"a user's song", "corvastrelle/mixes/My song.tmp-1-2", false},
      {"another program's dead writer", "x.xml.tmp-" + dead + "-1", false},
      {"another program's old writer", "old.xml.tmp-" + alive + "-2", false},
  };
  for (const Case& c : cases) dir.Write(c.name, "partial");
  for (const Case& c : cases) Age(dir / c.name, 3600);
  // Things of the same name that are not our temporary files.
  fs::create_directory(dir / (ours + dead + "-7"));
  fs::create_symlink("notes.txt", dir / (ours + dead + "-8"));
  Age(live.TempPath(), 120);

  std::vector<std::string> removed;
  EXPECT_EQ(PfOutput_RemoveStale(dir.path().c_str(), 2, &removed), 2);
  std::vector<std::string> expected = {dir / ("corvastrelle/mixes/" + ours + dead + "-0"),
                                       dir / (ours + dead + "-3")};
  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dir.Exists(c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_directory(dir / (ours + dead + "-7")));
  EXPECT_TRUE(fs::is_symlink(dir / (ours + dead + "-8")));
  EXPECT_TRUE(fs::exists(live.TempPath()));
  EXPECT_EQ(live.Write("x", 1), 0);
  EXPECT_EQ(live.Commit(), 0);
  EXPECT_EQ(dir.Read("busy.xml"), "x");
}

// Tools killed while they wrote (SIGKILL) leave their temporary files
// beside outputs anywhere: the next write into that folder, by any writer
// of ours, removes them, and nothing else there, naming each in one line.
TEST(PfOutput, AWriteIntoAFolderFirstRemovesWhatDeadWritersLeftThere) {
  const std::string ours = ".tonmesh-tmp-";
  const std::string dead = ours + std::to_string(DeadPid()) + "-4";
  const std::string alive = ours + std::to_string(::getpid()) + "-900";
  struct Case {
    const char* writer;
    int (*write)(const std::string& path);
  };
  const Case cases[] = {
      {"a whole file",
       [](const std::string& path) {
         PfOutputFile f;
         return f.Open(path.c_str()) == 0 && f.Write("new", 3) == 0 ? f.Commit() : -1;
       }},
      {"a growing file",
       [](const std::string& path) {
         const int fd = PfOutput_OpenLive(path.c_str(), "new", 3, nullptr);
         return fd >= 0 && ::close(fd) == 0 ? 0 : -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    ZvTempFolder dir;
    for (const std::string& name : {dead, alive, "sub/" + dead, std::string("notes.txt")})
      dir.Write(name, "partial");
    fs::create_symlink("notes.txt", dir / (dead + "0"));
    testing::internal::CaptureStderr();
    const int written = c.write(dir / "out.wav");
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(written, 0);
    EXPECT_EQ(said, std::string(program_invocation_short_name) +
                        ": deleted a temporary file a killed writer left: " + (dir / dead) + "\n");
    EXPECT_EQ(dir.Read("out.wav"), "new");
    EXPECT_FALSE(dir.Exists(dead));
    EXPECT_TRUE(dir.Exists(alive)) << "a process that lives keeps its file";
    EXPECT_TRUE(dir.Exists("sub/" + dead)) << "only the folder written is cleared";
    EXPECT_TRUE(fs::is_symlink(dir / (dead + "0")));
    EXPECT_EQ(dir.Read("notes.txt"), "partial");
    EXPECT_EQ(Entries(dir.path()), 5);
  }
}

// A file written again keeps its permission bits, whichever writer writes
// it (a whole file, a growing one, one finished under another name); a new
// file gets those the umask leaves. While it is written the temporary file
// is its owner's alone, and with a bound (the mix a backup is written
// beside) the file is no more open than the bound.
TEST(PfOutput, AFileWrittenAgainKeepsItsModeAndANewOneFollowsTheUmask) {
  using WriteFn = int (*)(const std::string& path);
  const WriteFn whole = [](const std::string& path) {
    PfOutputFile f;
    if (f.Open(path.c_str()) != 0 || f.Write("new", 3) != 0) return -1;
    struct stat st;
    // Not yet finished: no one else may read what it holds.
    if (::stat(f.TempPath().c_str(), &st) != 0 || (st.st_mode & 077) != 0) return -1;
    return f.Commit();
  };
  const WriteFn growing = [](const std::string& path) {
    const int fd = PfOutput_OpenLive(path.c_str(), "new", 3, nullptr);
    return fd >= 0 && ::close(fd) == 0 ? 0 : -1;
  };
  const WriteFn placed = [](const std::string& path) {
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, "new", 3) != 3 || ::close(fd) != 0) return -1;
    return PfOutput_Place(part.c_str(), path.c_str());
  };
  struct Case {
    const char* what;
    WriteFn write;
    mode_t old;  // the file there before; 0: none
    mode_t umask;
    mode_t mode;
  };
  const Case cases[] = {
      {"a private file, whole", whole, 0600, 022, 0600},
      {"a private file, growing", growing, 0600, 022, 0600},
      {"a private file, placed", placed, 0600, 022, 0600},
      {"a group's file, whole", whole, 0640, 077, 0640},
      {"an open file, growing", growing, 0664, 077, 0664},
      {"a runnable file, placed", placed, 0750, 022, 0750},
      {"a new file, whole", whole, 0, 022, 0644},
      {"a new file, growing", growing, 0, 077, 0600},
      {"a new file, placed", placed, 0, 002, 0664},
  };
  const mode_t before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder dir;
    const std::string path = dir / "kept.tonmesh";
    if (c.old) {
      dir.Write("kept.tonmesh", "old");
      ASSERT_EQ(::chmod(path.c_str(), c.old), 0);
    }
    ::umask(c.umask);
    const int r = c.write(path);
    ::umask(022);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(dir.Read("kept.tonmesh"), "new");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(Entries(dir.path()), 1);
  }

  // Bounded by a file beside it: a new backup of a private mix is private,
  // one there before is made no more open; the owner keeps reading and
  // writing it whatever the bound.
  struct Bounded {
    mode_t old;    // 0: no file there
    mode_t bound;  // 0: no bound file there
    mode_t mode;
  };
  for (const Bounded& b : {Bounded{0, 0600, 0600}, Bounded{0644, 0640, 0640},
                           Bounded{0, 0444, 0644}, Bounded{0660, 0, 0660}, Bounded{0, 0, 0644}}) {
    SCOPED_TRACE(std::to_string(b.old) + " bound " + std::to_string(b.bound));
    ZvTempFolder dir;
    const std::string path = dir / "mix.autosave";
    const std::string mix = dir / "mix.tonmesh";
    if (b.old) {
      dir.Write("mix.autosave", "old");
      ASSERT_EQ(::chmod(path.c_str(), b.old), 0);
    }
    if (b.bound) {
      dir.Write("mix.tonmesh", "mix");
      ASSERT_EQ(::chmod(mix.c_str(), b.bound), 0);
    }
    PfOutputFile f;
    ASSERT_EQ(f.Open(path.c_str(), mix.c_str()), 0);
    ASSERT_EQ(f.Write("new", 3), 0);
    ASSERT_EQ(f.Commit(), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, b.mode) << std::oct << (st.st_mode & 07777);
  }
  ::umask(before);
}

// The mode and owner a written file takes are those of the file its name
// held, not of what a link there names: a link that takes the target's
// place after it was resolved (here while the writer opens a file of that
// folder, held there by the gate) lends neither, the file is written as a
// new one, and the file the link names is left as it was.
TEST(PfOutput, ALinkThatTookTheTargetsPlaceLendsNoModeOrOwner) {
  using WriteFn = int (*)(const std::string& path);
  const WriteFn growing = [](const std::string& path) {
    const int fd = PfOutput_OpenLive(path.c_str(), "new", 3, nullptr);
    return fd >= 0 && ::close(fd) == 0 ? 0 : -1;
  };
  const WriteFn placed = [](const std::string& path) {
    return PfOutput_Place((path + ".part").c_str(), path.c_str());
  };
  struct Case {
    const char* what;
    WriteFn write;
    const char* opened;  // the file whose opening the link waits for
    bool part;           // the finished file is there to be placed
  };
  const Case cases[] = {
      {"a growing file, as its temporary file is made", growing, ".tonmesh-tmp-", false},
      {"a finished file placed, as it is opened", placed, "kept.tonmesh.part", true},
  };
  const mode_t before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder dir;
    const std::string path = dir / "kept.tonmesh";
    dir.Write("kept.tonmesh", "old");
    if (c.part) dir.Write("kept.tonmesh.part", "new");
    dir.Write("other", "another's");
    ASSERT_EQ(::chmod((dir / "other").c_str(), 0600), 0);
    // Another owner where this process may give one.
    const bool owned = ::chown((dir / "other").c_str(), 4321, 4321) == 0;
    std::atomic<int> swapped{0};
    FanotifyGate gate(dir.path(), FAN_OPEN_PERM, true, [&](const std::string& opened) {
      if (opened.find(c.opened) == std::string::npos || swapped.exchange(1)) return;
      ::unlink(path.c_str());
      ::symlink("other", path.c_str());
    });
    if (!gate.Ok()) {
      ::umask(before);
      GTEST_SKIP() << "no fanotify permission events here";
    }
    std::future<int> written = std::async(std::launch::async, [&] { return c.write(path); });
    ASSERT_EQ(written.get(), 0);
    ASSERT_EQ(swapped.load(), 1);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_EQ(dir.Read("kept.tonmesh"), "new");
    ASSERT_EQ(::stat((dir / "other").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (owned) {
      EXPECT_EQ(st.st_uid, 4321u);
    }
    EXPECT_EQ(dir.Read("other"), "another's");
    EXPECT_EQ(Entries(dir.path()), 2) << "no temporary or part file stays";
  }
  ::umask(before);
}

namespace {

// A recording's unfinished file is made new and locked for its writer's
// life: never over anything that is there (a file, a link leading nowhere),
// and held after its stream is closed until it is let go, so no look for
// left parts takes it meanwhile. A part left by a writer that is gone is
// taken (a regular file, never through a link), read and written in place.
TEST(PfOutput, APartIsMadeNewAndHeldUntilItsWriterLetsGo) {
  ZvTempFolder tmp;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case there[] = {
      {"a file", [&](const std::string& p) { tmp.Write(fs::path(p).filename(), "theirs"); }},
      {"a link leading nowhere",
       [](const std::string& p) { fs::create_symlink("nowhere", p); }},
  };
  for (const Case& c : there) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp / (std::string(c.name) + ".part");
    c.make(path);
    PfPartFile part;
    errno = 0;
    EXPECT_EQ(part.Create(path.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(part.Held());
  }
  EXPECT_EQ(tmp.Read("a file.part"), "theirs");
  EXPECT_FALSE(PfPartFile().TakeLeft((tmp / "a link leading nowhere.part").c_str()));

  const std::string path = tmp / "mix.wav.part";
  PfPartFile writer;
  std::FILE* f = writer.Create(path.c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite("RIFF", 1, 4, f), 4u);
  ASSERT_EQ(std::fclose(f), 0);
  PfPartFile look;
  EXPECT_FALSE(look.TakeLeft(path.c_str())) << "held after the stream is closed";
  writer.Release();
  ASSERT_TRUE(look.TakeLeft(path.c_str()));
  EXPECT_EQ(look.Size(), 4);
  char head[8] = {};
  EXPECT_EQ(look.ReadAt(head, sizeof head, 0), 4);
  EXPECT_EQ(std::string(head, 4), "RIFF");
  EXPECT_EQ(look.WriteAt("W", 1, 1), 0);
  look.Release();
  EXPECT_EQ(tmp.Read("mix.wav.part"), "RWFF");
  fs::create_directory(tmp / "folder.part");
  EXPECT_FALSE(look.TakeLeft((tmp / "folder.part").c_str()));
  fs::create_symlink(path, tmp / "link.part");
  EXPECT_FALSE(look.TakeLeft((tmp / "link.part").c_str())) << "never through a link";
}

}  // namespace
