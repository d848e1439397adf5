// The storage root's lock: taken, found busy, refused with the reason, and
// told apart when the root cannot be written at all.
#include "platform/pf_lock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(PfFileLock, TakenBusyOrRefusedWithTheReason) {
  ZvTempFolder dir;
  ASSERT_EQ(mkdir((dir / "folder.lock").c_str(), 0700), 0);
  struct Case {
    std::string path;
    PfFileLock::Result want;
    const char* why;
  };
  PfFileLock held;
  std::string why;
  ASSERT_EQ(held.TryLock((dir / "held.lock").c_str(), &why), PfFileLock::kLocked);
  const Case cases[] = {
      {dir / "a.lock", PfFileLock::kLocked, ""},
      {dir / "held.lock", PfFileLock::kBusy, ""},
      {dir / "folder.lock", PfFileLock::kError, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PfFileLock lock;
    why.clear();
    EXPECT_EQ(lock.TryLock(c.path.c_str(), &why), c.want);
    EXPECT_EQ(why, c.why);
  }
}

// A root on a read-only medium: in a child with a mount namespace of its
// own, the folder is bound read-only over itself. Skipped where the
// machine does not allow that.
TEST(PfFileLock, AReadOnlyFolderIsToldApart) {
  ZvTempFolder dir;
  ASSERT_EQ(mkdir((dir / "root").c_str(), 0700), 0);
  const std::string root = dir / "root";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      _exit(77);
    PfFileLock lock;
    std::string why;
    const bool top = lock.TryLock((root + "/tonmesh.lock").c_str(), &why) == PfFileLock::kReadOnly &&
                     why == "Read-only file system";
    // Below a folder that could not be made, too.
    why.clear();
    const bool below =
        lock.TryLock((root + "/a/b/tonmesh.lock").c_str(), &why) == PfFileLock::kReadOnly &&
        why == "Read-only file system";
    _exit(top && below ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no read-only mount can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
