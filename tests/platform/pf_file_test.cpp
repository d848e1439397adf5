#include "platform/pf_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

std::string MakeTemp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tonmesh-pf-XXXXXX").string();
  char* p = ::mkdtemp(&tmpl[0]);
  return p ? p : "";
}

std::string ReadText(const std::string& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both renames must refuse an existing target of any kind and leave it alone.
TEST(PfFile, RenamesNeverReplace) {
  using Rename = int (*)(const char*, const char*);
  const struct {
    const char* name;
    Rename fn;
  } ways[] = {{"renameat2", PfFile_RenameNoReplace}, {"link", PfFile_RenameByLink}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    std::string d = MakeTemp();
    ASSERT_FALSE(d.empty());
    std::ofstream(d + "/a") << "A";
    std::ofstream(d + "/b") << "B";
    ::mkdir((d + "/dir").c_str(), 0755);
    ::mkdir((d + "/dir2").c_str(), 0755);
    EXPECT_EQ(way.fn((d + "/a").c_str(), (d + "/b").c_str()), -1);
    EXPECT_EQ(way.fn((d + "/a").c_str(), (d + "/dir").c_str()), -1);
    EXPECT_EQ(way.fn((d + "/dir").c_str(), (d + "/dir2").c_str()), -1);
    EXPECT_EQ(way.fn((d + "/dir").c_str(), (d + "/b").c_str()), -1);
    EXPECT_EQ(ReadText(d + "/a"), "A");
    EXPECT_EQ(ReadText(d + "/b"), "B");
    EXPECT_TRUE(std::filesystem::is_directory(d + "/dir2"));

    EXPECT_EQ(way.fn((d + "/a").c_str(), (d + "/c").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(d + "/a"));
    EXPECT_EQ(ReadText(d + "/c"), "A");
    EXPECT_EQ(way.fn((d + "/dir").c_str(), (d + "/moved").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(d + "/moved"));
    EXPECT_FALSE(std::filesystem::exists(d + "/dir"));
    EXPECT_EQ(way.fn((d + "/absent").c_str(), (d + "/x").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(d + "/x"));
    std::filesystem::remove_all(d);
  }
}

// File systems that refuse RENAME_NOREPLACE, or hard links too (SMB
// without unix extensions, many FUSE mounts), are played by failing those
// calls: the move still never replaces, still works where the name is free,
// leaves no claim behind, and a failure keeps its real cause.
int gRefuseRename = 0;  // errno the rename gives; 0: the system's call
int gRefuseLink = 0;    // errno link gives; 0: the system's call

int RefusedRename(const char* from, const char* to) {
  if (!gRefuseRename) return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  errno = gRefuseRename;
  return -1;
}

int RefusedLink(const char* from, const char* to) {
  if (!gRefuseLink) return ::link(from, to);
  errno = gRefuseLink;
  return -1;
}

TEST(PfFile, TheNoReplaceMoveWorksWhereRenameAndLinksAreRefused) {
  struct Case {
    const char* what;
    int rename, link;
  };
  const Case cases[] = {
      {"every call offered", 0, 0},
      {"no RENAME_NOREPLACE", EINVAL, 0},
      {"no RENAME_NOREPLACE, no hard links (EPERM)", EINVAL, EPERM},
      {"no renameat2, links not supported", ENOSYS, EOPNOTSUPP},
  };
  const PfFileMoveCalls before = PfFile_SetMoveCalls({RefusedRename, RefusedLink});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gRefuseRename = c.rename;
    gRefuseLink = c.link;
    const std::string d = MakeTemp();
    ASSERT_FALSE(d.empty());
    std::ofstream(d + "/a") << "A";
    std::ofstream(d + "/b") << "B";
    errno = 0;
    EXPECT_EQ(PfFile_RenameNoReplace((d + "/a").c_str(), (d + "/b").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadText(d + "/a"), "A");
    EXPECT_EQ(ReadText(d + "/b"), "B");

    EXPECT_EQ(PfFile_RenameNoReplace((d + "/a").c_str(), (d + "/c").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(d + "/a"));
    EXPECT_EQ(ReadText(d + "/c"), "A");

    // Nothing to move: nothing is claimed, and the cause is the real one.
    errno = 0;
    EXPECT_EQ(PfFile_RenameNoReplace((d + "/absent").c_str(), (d + "/x").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(d + "/x"));
    errno = 0;
    EXPECT_EQ(PfFile_RenameNoReplace((d + "/c").c_str(), (d + "/none/x").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ReadText(d + "/c"), "A");
    std::filesystem::remove_all(d);
  }
  PfFile_SetMoveCalls(before);
}

TEST(PfFile, ListFolderSkipsDotsAndMarksFolders) {
  std::string d = MakeTemp();
  std::ofstream(d + "/f") << "";
  ::mkdir((d + "/sub").c_str(), 0755);
  std::filesystem::create_directory_symlink(d + "/sub", d + "/link");
  std::vector<PfDirItem> items;
  ASSERT_TRUE(PfFile_ListFolder(d.c_str(), &items));
  std::map<std::string, bool> got;
  for (auto& i : items) got[i.name] = i.isDirectory;
  EXPECT_EQ(got, (std::map<std::string, bool>{{"f", false}, {"link", true}, {"sub", true}}));
  EXPECT_FALSE(PfFile_ListFolder((d + "/none").c_str(), &items));
  std::filesystem::remove_all(d);
}

}  // namespace

TEST(PfFile, MountPointsAndReadableFolders) {
  const std::string d = MakeTemp();
  const std::string sub = d + "/vol";
  ASSERT_EQ(PfFile_MakeDirectory(sub.c_str()), 0);
  std::ofstream(d + "/file") << "x";
  EXPECT_TRUE(PfFile_IsReadableFolder(sub.c_str()));
  EXPECT_FALSE(PfFile_IsReadableFolder((d + "/file").c_str()));
  EXPECT_FALSE(PfFile_IsReadableFolder((d + "/gone").c_str()));
  EXPECT_FALSE(PfFile_IsMountPoint(sub.c_str()));
  EXPECT_TRUE(PfFile_IsMountPoint("/proc"));
  EXPECT_FALSE(PfFile_IsMountPoint(""));
  const char* user = ::getenv("USER");
  const std::string saved = user ? user : "";
  ::setenv("USER", "someone", 1);
  EXPECT_EQ(PfFile_UserName(), "someone");
  if (user) {
    ::setenv("USER", saved.c_str(), 1);
  } else {
    ::unsetenv("USER");
  }
  std::filesystem::remove_all(d);
}

// A FIFO, a folder or a device where a file is expected is refused at once,
// never waited on; a regular file and a link to one open as before. Each
// open runs in a child with an alarm, so a wait shows as a failure, not a
// stuck test.
TEST(PfFile, OpensOnlyRegularFilesAndNeverWaits) {
  const std::string d = MakeTemp();
  std::ofstream(d + "/file") << "bytes";
  std::filesystem::create_symlink(d + "/file", d + "/link");
  ASSERT_EQ(::mkfifo((d + "/pipe.zip").c_str(), 0600), 0);
  ::mkdir((d + "/folder").c_str(), 0755);
  const struct {
    std::string path;
    const char* mode;
    bool opens;
  } cases[] = {
      {d + "/file", "rb", true},        {d + "/link", "rb", true},
      {d + "/new", "wb", true},         {d + "/pipe.zip", "rb", false},
      {d + "/pipe.zip", "wb", false},   {d + "/folder", "rb", false},
      {"/dev/null", "rb", false},       {"/dev/null", "wb", true},
      {d + "/missing", "rb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.mode);
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(3);
      std::FILE* f = PfFile_Open(c.path.c_str(), c.mode);
      ::_exit(f ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the open waited";
    EXPECT_EQ(WEXITSTATUS(status), c.opens ? 1 : 0);
  }
  std::FILE* f = PfFile_Open((d + "/link").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char got[8] = {};
  EXPECT_EQ(std::fread(got, 1, sizeof got, f), 5u);
  EXPECT_STREQ(got, "bytes");
  std::fclose(f);
  std::filesystem::remove_all(d);
}
