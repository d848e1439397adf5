/*
 * Drives the path, storage-root and disk functions of zv_file.h, mostly through tables in which
 * each row gives an input and its expected result. Tests that touch the disk build their files in
 * a ZvTempFolder and then check both the returned code and what is left on the disk. The storage,
 * documents and card lookups take their answers from environment variables, which belong to the
 * whole process. Several tests set these with plain setenv and leave them set, so a test that
 * depends on a variable has to set or clear it before its first lookup.
 */
#include "foundation/zv_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/zv_file_system.h"
#include "tests/common/read_watch.h"
#include "tests/common/scoped_env.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// Selects the ZvFile call that a row of the PathArithmetic table drives, so that one table and one
// loop cover them all.
enum class Op { kAppend, kAppendWithSlash, kStrip, kSetRelative, kParent, kFileName };

// Pins the separator rules. Append adds a slash only when the argument brings no separator of its
// own, so "a" with "\b" keeps the backslash. Stripping takes one separator at most, "a//" giving
// "a/". SetRelativePath and GetParent also turn backslashes into slashes.
TEST(ZvFile, PathArithmetic) {
  struct Case {
    Op op;
    const char* path;
    const char* arg;
    const char* want;
  };
  const Case cases[] = {
      {Op::kAppend, "a", "b", "a/b"},
      {Op::kAppend, "a", "/b", "a/b"},
      {Op::kAppend, "a", "\\b", "a\\b"},
      {Op::kAppend, "a", "", "a"},
      {Op::kAppendWithSlash, "a", "", "a/"},
      {Op::kAppendWithSlash, "a", "b", "a/b"},
      {Op::kStrip, "a/b/", nullptr, "a/b"},
      {Op::kStrip, "a\\", nullptr, "a"},
      {Op::kStrip, "a//", nullptr, "a/"},
      {Op::kStrip, "", nullptr, ""},
      {Op::kSetRelative, "", "/x\\y/z", "x/y/z"},
      {Op::kSetRelative, "\\p\\q", nullptr, "p/q"},
      {Op::kParent, "x", nullptr, ""},
      {Op::kParent, "a/b/c.txt", nullptr, "a/b"},
      {Op::kParent, "a\\b\\c.txt", nullptr, "a/b"},
      {Op::kParent, "/top", nullptr, ""},
      {Op::kFileName, "a/b\\c.txt", nullptr, "c.txt"},
      {Op::kFileName, "plain", nullptr, "plain"},
      {Op::kFileName, "dir/", nullptr, ""},
  };
  for (const Case& c : cases) {
    // A row without an argument holds null, which must not reach std::string's operator+, so the
    // trace prints a word in its place.
    SCOPED_TRACE(std::string(c.path) + " / " + (c.arg ? c.arg : "(null)"));
    ZvFile f(c.path);
    std::string got;
    // The first four calls edit f in place and are read back with GetPath. GetParent and
    // GetFileName return their result as a new value, so that value is read instead.
    switch (c.op) {
      case Op::kAppend: f.Append(c.arg); got = f.GetPath(); break;
      case Op::kAppendWithSlash: f.AppendWithSlash(c.arg); got = f.GetPath(); break;
      case Op::kStrip: f.StripTrailingSeparator(); got = f.GetPath(); break;
      case Op::kSetRelative: f.SetRelativePath(c.arg); got = f.GetPath(); break;
      case Op::kParent: got = f.GetParent().GetPath(); break;
      case Op::kFileName: got = f.GetFileName().Data(); break;
    }
    EXPECT_EQ(got, c.want);
  }
  EXPECT_STREQ(ZvFile::GetSeparator().Data(), "/");
}

TEST(ZvFile, InitPathCopiesAndInitialises) {
  ZvFile f;
  // A default-constructed file reports the uninitialised marker as its count. InitPath is what
  // turns that into a first reference of 1, and repeating it below leaves the count alone as far
  // as the path check goes.
  EXPECT_EQ(f.GetRefCount(), ZV_REF_UNINITIALISED);
  EXPECT_EQ(f.InitPath(ZvString("p/q")), 1);
  EXPECT_STREQ(f.GetPath(), "p/q");
  EXPECT_EQ(f.GetRefCount(), 1);
  // Source and destination are the same string here, so an InitPath that cleared its path before
  // copying would lose the text.
  EXPECT_EQ(f.InitPath(f.path), 1);  // its own path stays
  EXPECT_STREQ(f.GetPath(), "p/q");
}

TEST(ZvFile, AbsoluteAndEquals) {
  struct Case {
    const char* text;
    int absolute;
  };
  // A drive needs a letter, a colon and a separator: "C:x" fails for want of the separator and
  // "1:/x" because a digit is no drive letter. Either slash at the start is enough by itself.
  const Case cases[] = {{"\\x", 1}, {"/x", 1}, {"C:/x", 1}, {"c:\\x", 1},
                        {"C:x", 0},  {"", 0},   {"x/y", 0},  {"1:/x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZvFile_IsAbsolute(c.text), c.absolute);
  }
  // The comparison ignores case but needs equal length; "a/b" is only a prefix of "a/bc".
  EXPECT_EQ(ZvFile_Equals("Ab/C.txt", "aB/c.TXT"), 1);
  EXPECT_EQ(ZvFile_Equals("a/b", "a/bc"), 0);
}

// Walks down the order of precedence by removing one source at a time: the storage override, then
// XDG_DOCUMENTS_DIR, then Documents below HOME. The trailing slash of the override is dropped.
TEST(ZvFile, StorageRootComesFromTheEnvironment) {
  ::setenv("TONMESH_STORAGE_ROOT", "/srv/music/", 1);
  EXPECT_STREQ(ZvFile_GetStorageRoot().Data(), "/srv/music");
  // "/srv/music" needs 11 bytes with its terminator, so 5 cannot hold it. The call then returns 0
  // and leaves an empty string, not "/srv".
  char small[5];
  EXPECT_EQ(ZvFile_GetStorageRootName(small, sizeof small), 0);  // never cut
  EXPECT_STREQ(small, "");
  char big[64];
  EXPECT_EQ(ZvFile_GetStorageRootName(big, sizeof big), 1);
  EXPECT_STREQ(big, "/srv/music");

  ::unsetenv("TONMESH_STORAGE_ROOT");
  ::setenv("XDG_DOCUMENTS_DIR", "/home/u/Docs", 1);
  EXPECT_STREQ(ZvFile_GetStorageRoot().Data(), "/home/u/Docs");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::setenv("HOME", "/home/v", 1);
  EXPECT_STREQ(ZvFile_GetStorageRoot().Data(), "/home/v/Documents");
  EXPECT_STREQ(ZvFile_GetDocumentsFolder().Data(), "/home/v/Documents");
}

// Each row is one user-dirs.dirs text. The XDG variables are cleared first because either would
// keep the lookup from reaching the file below HOME.
TEST(ZvFile, TheDocumentsFolderFollowsTheDesktopsUserDirs) {
  ZvTempFolder home;
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", home.path().c_str(), 1);
  struct Case {
    const char* name;
    const char* file;  // ~/.config/user-dirs.dirs; null: none
    // A std::string, because most expected paths start with the temporary home folder, whose name
    // is known only at run time.
    std::string want;
  } cases[] = {
      {"no file", nullptr, home / "Documents"},
      {"localised",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       home / "Dokumente"},
      {"non-ASCII and escaped", "XDG_DOCUMENTS_DIR=\"$HOME/Документы \\\"x\\\"/\"\n",
       home / "Документы \"x\""},
      {"absolute, last line wins",
       "XDG_DOCUMENTS_DIR=\"/srv/a\"\n  XDG_DOCUMENTS_DIR = \"/srv/b\"\n", "/srv/b"},
      {"commented out", "#XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Documents"},
      {"relative or open values are no answer",
       "XDG_DOCUMENTS_DIR=\"Dokumente\"\nXDG_DOCUMENTS_DIR=\"$HOME/x\n", home / "Documents"},
      {"other keys only", "XDG_DOCUMENTS_DIRS=\"/srv/c\"\n", home / "Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's file, so that a row with a null text really runs without one,
    // wherever it stands in the table.
    std::filesystem::remove_all(home / ".config");
    if (c.file) home.Write(".config/user-dirs.dirs", c.file);
    EXPECT_EQ(std::string(ZvFile_GetDocumentsFolder().Data()), c.want);
  }
  // XDG_CONFIG_HOME names the folder of the file; the variable itself wins.
  ZvTempFolder config;
  // $HOME in the text still expands to the home folder, not to the folder that holds the file,
  // which is why Belgeler is expected below home.
  config.Write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n");
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  EXPECT_EQ(std::string(ZvFile_GetDocumentsFolder().Data()), home / "Belgeler");
  ::setenv("XDG_DOCUMENTS_DIR", "/home/u/Docs", 1);
  EXPECT_STREQ(ZvFile_GetDocumentsFolder().Data(), "/home/u/Docs");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
}

// A user-dirs file that is there but cannot be taken (a sparse 3 GiB one)
// is named once in one line, however often the folder is asked for, and
// the documents folder is the default one.
TEST(ZvFile, AUserDirsFileThatCannotBeTakenIsNamedOnce) {
  ZvTempFolder home;
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  ScopedEnv homeIs("HOME", home.path());
  home.Write(".config/user-dirs.dirs", "");
  // Extends the empty file to 3 GiB without writing data. The LL suffix is needed because 3 << 30
  // does not fit a 32-bit int.
  ASSERT_EQ(::truncate((home / ".config/user-dirs.dirs").c_str(), 3LL << 30), 0);
  testing::internal::CaptureStderr();
  // Both lookups run inside one capture, and the captured text is compared whole, so a second
  // message from the second call would fail the test.
  const std::string first = ZvFile_GetDocumentsFolder().Data();
  const std::string second = ZvFile_GetDocumentsFolder().Data();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tonmesh: " + (home / ".config/user-dirs.dirs") +
                " is larger than 64 KiB; it is not read and left as it is.\n");
  EXPECT_EQ(first, home / "Documents");
  EXPECT_EQ(second, home / "Documents");
}

// A volume is a visible folder directly below the media root. The loose file and the dot folder
// are there to be left out.
TEST(ZvFile, StorageCardsAreTheReadableVolumesOfTheMediaFolder) {
  ZvTempFolder media;
  media.Write("USB STICK/corvastrelle/tonmesh/paks/p.zip", "z");
  media.Write("CARD2/a.txt", "a");
  media.Write("loose-file", "f");
  media.Write(".hidden/a.txt", "h");
  // The added trailing slash must not show up as a double slash in the returned paths.
  ScopedEnv cards("TONMESH_MEDIA_ROOT", media.path() + "/");
  // Ordered by name, although the USB folder was created first.
  const std::vector<std::string> want = {media / "CARD2", media / "USB STICK"};
  EXPECT_EQ(ZvFile_GetStorageCards(), want);
  std::vector<std::string> seen;
  // The callback is a plain function pointer, so the lambda can capture nothing and gets the
  // vector through the user pointer.
  ZvFile_EnumerateFolder(
      [](void* user, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
      },
      0, &seen);
  EXPECT_EQ(seen, want);
  ZvFile_EnumerateFolder(nullptr, 0, nullptr);  // nothing to call
  ScopedEnv gone("TONMESH_MEDIA_ROOT", media / "gone");
  EXPECT_TRUE(ZvFile_GetStorageCards().empty());
}

TEST(ZvFile, TheCardThatHoldsTheProgramIsTheStorageRoot) {
  // The program's own folder (this test binary's) is put on a stand-in card
  // through a link; a second card and a loose folder hold nothing of it.
  const std::string program = ZvFile_GetApplicationFolder().Data();
  // The link below is made to this path's parent, so an empty path would give it no usable target.
  ASSERT_FALSE(program.empty());
  ZvTempFolder media;
  media.Write("AAA other card/inner/a.txt", "a");
  // The link leads to the parent of the program's folder, which puts the program one level below
  // "SD card". The card is found only if the lookup compares where the link leads, not the text of
  // the paths. "AAA other card" sorts before it, so simply taking the first card would give the
  // wrong answer.
  std::filesystem::create_directory_symlink(std::filesystem::path(program).parent_path(),
                                            media / "SD card");
  // The fallback the last two rows expect, when neither the override nor a card decides the root.
  ScopedEnv docs("XDG_DOCUMENTS_DIR", "/home/u/Docs");
  ::unsetenv("TONMESH_STORAGE_ROOT");
  struct Case {
    const char* name;
    const char* storageRoot;  // the override; null: unset
    // In the third row this is "AAA other card" itself, so its folder "inner" becomes the only
    // card, and that does not hold the program.
    std::string mediaRoot;
    std::string want;
  } cases[] = {
      {"the program lies on a card", nullptr, media.path(), media / "SD card"},
      {"the override wins over the card", "/srv/music", media.path(), "/srv/music"},
      {"no card holds the program", nullptr, media / "AAA other card", "/home/u/Docs"},
      {"no cards at all", nullptr, media / "gone", "/home/u/Docs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv cards("TONMESH_MEDIA_ROOT", c.mediaRoot);
    if (c.storageRoot) ::setenv("TONMESH_STORAGE_ROOT", c.storageRoot, 1);
    EXPECT_EQ(std::string(ZvFile_GetStorageRoot().Data()), c.want);
    ::unsetenv("TONMESH_STORAGE_ROOT");
  }
}

TEST(ZvFile, StoragePaths) {
  ::setenv("TONMESH_STORAGE_ROOT", "/SD", 1);
  struct Case {
    const char* folder;
    const char* path;
    // With 1 an absolute path is returned unchanged; with 0 its leading slash is dropped and it is
    // joined below the root, "/abs/x" becoming "/SD/abs/x".
    int absoluteAsIs;
    const char* want;
  };
  const Case cases[] = {
      {"", "p/q", 0, "/SD/p/q"},
      {"", "p\\q", 0, "/SD/p/q"},
      {"ctx", "p", 0, "/SD/ctx/p"},
      {"\\ctx", "/p", 0, "/SD/ctx/p"},
      {"", "", 0, "/SD"},
      {"", "/abs/x", 1, "/abs/x"},
      {"", "/abs/x", 0, "/SD/abs/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "|" + c.path);
    EXPECT_STREQ(ZvFile_MakeStoragePath(c.folder, c.path, c.absoluteAsIs).Data(), c.want);
  }

  struct Rel {
    const char* path;
    const char* want;
  };
  // The inverse direction: the root and the separator after it are removed, with backslashes
  // matched as slashes. A path outside the root comes back as it was.
  const Rel rels[] = {
      {"/SD", "/SD"},           // the root itself stays
      {"/SD/a/b", "a/b"},
      {"\\SD\\a", "a"},
      {"/SDX/a", "/SDX/a"},     // only a whole leading folder counts
      {"/other/a", "/other/a"},
  };
  for (const Rel& r : rels) {
    SCOPED_TRACE(r.path);
    EXPECT_STREQ(ZvFile_MakeRelativeToStorageRoot(r.path).Data(), r.want);
  }
}

// A path passes only if it names something strictly below a root once "." and ".." are worked out.
// Folder names are compared whole and with their case.
TEST(ZvFile, DocumentPathsStayBelowTheRoots) {
  ::setenv("TONMESH_STORAGE_ROOT", "/home/u/Documents/", 1);
  // The trailing slash of the variable is gone, and there is no second root for the content
  // folder.
  EXPECT_EQ(ZvFile_DocumentRoots(), std::vector<std::string>{"/home/u/Documents"});
  struct Case {
    const char* path;
    int ok;
  };
  // Climbing is counted step by step. In "/home/u/Documents/./a/../../x" the "." changes nothing,
  // "a" goes one level down, the first ".." returns to the root and the second leaves it, so the
  // path is refused. "loops/.." ends at the root itself, which is no file.
  const Case cases[] = {
      {"corvastrelle/tonmesh/paks/demo/bass.wav", 1},  // below the root or in the content
      {"./loops//a.wav", 1},
      {"/home/u/Documents/loops/a.wav", 1},
      {"\\home\\u\\Documents\\a.wav", 1},
      {"/home/u/Documents/./a/../../x", 0},
      {"/home/u/./Documents/a.wav", 1},
      {"/etc/passwd", 0},  // absolute outside
      {"/home/u/Documents", 0},         // the root itself is no file
      {"/home/u/DocumentsX/a.wav", 0},  // only whole folders count
      {"/home/u/documents/a.wav", 0},
      {"../x.wav", 0},  // climbing out
      {"loops/../../x.wav", 0},
      {"loops\\..\\..\\x.wav", 0},
      {"loops/..", 0},
      {"C:/x.wav", 0},
      {"", 0},
      {"/", 0},
      {"..a/b..", 1},  // only a whole ".." climbs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ZvFile_IsDocumentPath(c.path), c.ok);
  }
  EXPECT_EQ(ZvFile_IsDocumentPath(nullptr), 0);
}

// Only the content folder of a card is opened up, not the whole card: private/b.wav lies on the
// same stick and is refused, although the storage root is elsewhere in both checks.
TEST(ZvFile, ACardsContentFolderIsADocumentRoot) {
  ZvTempFolder media;
  media.Write("STICK/corvastrelle/tonmesh/paks/p/a.wav", "w");
  media.Write("STICK/private/b.wav", "w");
  ScopedEnv cards("TONMESH_MEDIA_ROOT", media.path());
  ::setenv("TONMESH_STORAGE_ROOT", "/home/u/Documents", 1);
  EXPECT_EQ(ZvFile_IsDocumentPath((media / "STICK/corvastrelle/tonmesh/paks/p/a.wav").c_str()), 1);
  EXPECT_EQ(ZvFile_IsDocumentPath((media / "STICK/private/b.wav").c_str()), 0);
}

// The roots are judged on what paths lead to: a link below the storage
// folder that leads out makes its file missing, for reading and for a
// write, while links that stay inside (and a root that is itself a link)
// are fine.
TEST(ZvFile, LinksDoNotLeadOutOfTheRoots) {
  namespace fs = std::filesystem;
  ZvTempFolder top;
  top.Write("outside/secret.wav", "s");
  top.Write("outside/mixes/x.tonmesh", "m");
  top.Write("real/loops/a.wav", "a");
  top.Write("real/corvastrelle/tonmesh/mixes/m.tonmesh", "m");
  fs::create_symlink(top / "real", top / "store");  // the root itself is a link
  fs::create_symlink(top / "outside/secret.wav", top / "real/loops/out.wav");
  fs::create_symlink(top / "outside", top / "real/linked");
  // A relative target is resolved from the folder of the link, so this one leads to
  // real/loops/a.wav and stays inside.
  fs::create_symlink("a.wav", top / "real/loops/in.wav");
  fs::create_symlink(top / "outside/mixes/x.tonmesh", top / "real/corvastrelle/tonmesh/mixes/l.tonmesh");
  // Its target does not exist, so this link dangles. Writing through it could still create a file
  // outside the root, so the write check has to refuse it and not treat it as a new name.
  fs::create_symlink(top / "outside/none.tonmesh", top / "real/corvastrelle/tonmesh/mixes/d.tonmesh");
  ScopedEnv root("TONMESH_STORAGE_ROOT", top / "store");
  // Points at a folder that does not exist, so no card can add a further root and change the
  // results.
  ScopedEnv cards("TONMESH_MEDIA_ROOT", top / "nocards");
  const std::string store = top / "store";
  struct Case {
    std::string path;
    // The expected result; the table of writes below uses the same field for the write check.
    int read;
  };
  // The last row names a file that is not on the disk and still passes: being absent is not the
  // same as leading out of the root.
  const Case reads[] = {
      {"loops/a.wav", 1},
      {"loops/in.wav", 1},
      {"loops/out.wav", 0},
      {"linked/secret.wav", 0},
      {store + "/loops/a.wav", 1},
      {store + "/loops/out.wav", 0},
      {store + "/linked/secret.wav", 0},
      {"corvastrelle/tonmesh/mixes/l.tonmesh", 0},
      {"corvastrelle/tonmesh/paks/demo/only-in-the-archive.wav", 1},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ZvFile_IsDocumentPath(c.path.c_str()), c.read);
  }
  // For a write the file may be new, but its folder must exist and resolve to a place inside a
  // root, so "nofolder" fails. A relative path is refused here, though the read check accepts one.
  const Case writes[] = {
      {store + "/corvastrelle/tonmesh/mixes/m.tonmesh", 1},
      {store + "/corvastrelle/tonmesh/mixes/new.tonmesh", 1},
      {store + "/corvastrelle/tonmesh/mixes/l.tonmesh", 0},
      {store + "/corvastrelle/tonmesh/mixes/d.tonmesh", 0},
      {store + "/linked/new.tonmesh", 0},
      {store + "/nofolder/new.tonmesh", 0},
      {top / "outside/y.tonmesh", 0},
      {"relative.tonmesh", 0},
  };
  for (const Case& c : writes) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ZvFile_WritesInsideDocumentRoots(c.path.c_str()), c.read);
  }
}

TEST(ZvFile, StatReadAllAndExists) {
  ZvTempFolder t;
  // The length is given because the text holds a zero byte, at which the one-argument constructor
  // would stop after "ab".
  t.Write("f.bin", std::string("ab\0cd", 5));
  ::mkdir((t / "dir").c_str(), 0755);

  ZvStat st;
  st.reserved[0] = 77;
  ASSERT_EQ(ZvFile_Stat((t / "f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.mode, 0u);
  EXPECT_EQ(st.size, 5u);
  EXPECT_EQ(st.reserved[0], 77u);  // left as the caller set it
  ASSERT_EQ(ZvFile_Stat((t / "dir").c_str(), &st), 0);
  EXPECT_EQ(st.mode, ZV_STAT_DIRECTORY);
  EXPECT_EQ(st.size, 0u);
  EXPECT_EQ(ZvFile_Stat((t / "none").c_str(), &st), -1);

  EXPECT_EQ(ZvFile_Exists(ZvFile((t / "dir").c_str())), 1);
  EXPECT_EQ(ZvFile_IsDirectory(ZvFile((t / "dir").c_str())), 1);
  EXPECT_EQ(ZvFile_IsDirectory(ZvFile((t / "f.bin").c_str())), 0);
  EXPECT_EQ(ZvFile_Exists(ZvFile((t / "none").c_str())), 0);

  uint32_t size = 99;
  uint8_t* data = ZvFile_ReadAll((t / "f.bin").c_str(), &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 5u);
  // Compares six bytes although the size is 5, to show that a terminating zero follows the data
  // and is not counted in the size.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), std::string("ab\0cd\0", 6));
  delete[] data;

  // A folder, an absent file and a FIFO (which would block a plain open) all
  // fail with size 0.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  for (const char* name : {"dir", "none", "fifo"}) {
    SCOPED_TRACE(name);
    // Set to a wrong value again on each pass, so that the 0 checked below can only have been
    // written by this call.
    size = 99;
    EXPECT_EQ(ZvFile_ReadAll((t / name).c_str(), &size), nullptr);
    EXPECT_EQ(size, 0u);
  }
}

// A file larger than any the program reads whole (a sparse 3 GiB one) is
// refused before a byte of it is read (the kernel tells of every read),
// and says why; one at the limit is still read.
TEST(ZvFile, AFileTooLargeToReadWholeIsRefusedBeforeItIsRead) {
  ZvTempFolder t;
  t.Write("huge", "");
  ASSERT_EQ(::truncate((t / "huge").c_str(), 3LL << 30), 0);
  ReadWatch watch;
  // The watch has to be in place before the first load, or the count of 0 checked later would
  // prove nothing.
  ASSERT_TRUE(watch.Add(t / "huge"));
  uint32_t size = 99;
  // Cleared so that EFBIG can only come from the call that follows.
  errno = 0;
  EXPECT_EQ(ZvFile_ReadAll((t / "huge").c_str(), &size), nullptr);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(size, 0u);
  ZvFileSystem fs;
  EXPECT_EQ(fs.LoadFile((t / "huge").c_str(), &size), nullptr);
  EXPECT_EQ(watch.Reads(), 0) << "reads of the file";
  // Shrinks the same watched file to exactly the limit, which is still accepted: the bound is
  // inclusive.
  ASSERT_EQ(::truncate((t / "huge").c_str(), ZV_FILE_READ_ALL_MAX_BYTES), 0);
  uint8_t* data = ZvFile_ReadAll((t / "huge").c_str(), &size);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(size, ZV_FILE_READ_ALL_MAX_BYTES);
  // Also shows that the watch does notice reads of this file, which gives the earlier count of 0
  // its meaning.
  EXPECT_GT(watch.Reads(), 0) << "reads of the file";
  delete[] data;
}

TEST(ZvFile, PathsAreRefusedNeverCut) {
  ZvTempFolder t;
  // On a platform that cut long paths, the long name would have reached the
  // short file; here it must fail and touch nothing.
  std::string victim = t / "victim";
  t.Write("victim", "keep");
  // Goes on below "victim", which is a plain file, with a name of 5000 characters, longer than
  // Linux allows for one component or a whole path.
  std::string longPath = victim + "/" + std::string(5000, 'x');
  EXPECT_EQ(ZvFile_Delete(longPath.c_str()), -1);
  EXPECT_EQ(ZvFile_Rename(victim.c_str(), longPath.c_str()), -1);
  EXPECT_EQ(ZvFile_MakeDirectory(longPath.c_str(), 1), -1);
  uint32_t size = 0;
  EXPECT_EQ(ZvFile_ReadAll(longPath.c_str(), &size), nullptr);
  EXPECT_EQ(t.Read("victim"), "keep");

  // A drive-letter path has no meaning here; it is not taken as a relative name.
  std::string out;
  EXPECT_FALSE(ZvFile_ToPlatformPath("C:/x", &out));
  EXPECT_FALSE(ZvFile_ToPlatformPath("", &out));
  // Unlike the refused inputs, a backslash path is converted, and the result is written to out.
  ASSERT_TRUE(ZvFile_ToPlatformPath("\\a\\b", &out));
  EXPECT_EQ(out, "/a/b");
}

TEST(ZvFile, DeleteAndRename) {
  ZvTempFolder t;
  t.Write("a.txt", "A");
  t.Write("b.txt", "B");
  t.Write("full/x", "x");
  ::mkdir((t / "empty").c_str(), 0755);
  ::mkdir((t / "empty2").c_str(), 0755);

  // Rename never replaces: files and folders.
  EXPECT_EQ(ZvFile_Rename((t / "a.txt").c_str(), (t / "b.txt").c_str()), -1);
  EXPECT_EQ(t.Read("a.txt"), "A");
  EXPECT_EQ(t.Read("b.txt"), "B");
  EXPECT_EQ(ZvFile_Rename((t / "empty").c_str(), (t / "empty2").c_str()), -1);
  // The target is a folder and the source a file; a mismatch of kinds is refused like any other
  // taken name.
  EXPECT_EQ(ZvFile_Rename((t / "a.txt").c_str(), (t / "full").c_str()), -1);
  EXPECT_EQ(ZvFile_Rename((t / "a.txt").c_str(), (t / "c.txt").c_str()), 0);
  EXPECT_FALSE(t.Exists("a.txt"));
  EXPECT_EQ(t.Read("c.txt"), "A");
  EXPECT_EQ(ZvFile_Rename((t / "empty").c_str(), (t / "moved").c_str()), 0);
  EXPECT_TRUE(t.Exists("moved"));

  EXPECT_EQ(ZvFile_Delete((t / "full").c_str()), -1);  // not empty
  EXPECT_EQ(ZvFile_Delete((t / "moved").c_str()), 0);
  EXPECT_EQ(ZvFile_Delete((t / "c.txt").c_str()), 0);
  // The file went with the call before, so deleting an absent path is an error and not a quiet
  // success.
  EXPECT_EQ(ZvFile_Delete((t / "c.txt").c_str()), -1);
  EXPECT_FALSE(t.Exists("moved"));
}

TEST(ZvFile, MakeDirectory) {
  ZvTempFolder t;
  t.Write("file", "f");
  struct Case {
    const char* rel;
    int recursive;
    int want;
    bool existsAfter;
  };
  // The rows share one folder and depend on their order: the first must find no "x", the second
  // creates "x/y", and the next two meet it as an existing folder, which counts as success.
  const Case cases[] = {
      {"x/y", 0, -1, false},       // the parent is missing
      {"x/y", 1, 0, true},         // every folder of the path
      {"x/y", 1, 0, true},         // a folder already
      {"x/y/", 0, 0, true},
      {"file", 0, -1, true},       // a file is in the way
      {"file", 1, -1, true},
      {"file/sub", 1, -1, false},  // a file in the way above
      {"p\\q\\r", 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(ZvFile_MakeDirectory((t / c.rel).c_str(), c.recursive), c.want);
    // The backslash row is looked up as "p/q/r", because std::filesystem on Linux takes a
    // backslash as an ordinary character of a name. It is the only row that starts with 'p'.
    EXPECT_EQ(t.Exists(c.rel[0] == 'p' ? "p/q/r" : c.rel), c.existsAfter);
  }
  EXPECT_EQ(ZvFile_IsDirectory(ZvFile((t / "file").c_str())), 0);
  EXPECT_EQ(ZvFile_MakeDirectory("", 1), -1);
}

TEST(ZvFile, CreateParentDirectoriesStopsBeforeTheLastComponent) {
  ZvTempFolder t;
  EXPECT_EQ(ZvFile_CreateParentDirectories((t / "m/n/doc.xml").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(t / "m/n"));
  EXPECT_FALSE(t.Exists("m/n/doc.xml"));
  // Repeating the call succeeds, so a caller need not check first whether the folders exist.
  EXPECT_EQ(ZvFile_CreateParentDirectories((t / "m/n/doc.xml").c_str()), 0);
  t.Write("blocker", "b");
  EXPECT_EQ(ZvFile_CreateParentDirectories((t / "blocker/doc.xml").c_str()), -1);
  EXPECT_EQ(ZvFile_CreateParentDirectories(""), -1);
}

// Drains the listing into strings marked "D:" or "F:", so one comparison checks order, kind and
// name together. The listing is used up afterwards.
std::vector<std::string> Listing(ZvOpenDir& d) {
  std::vector<std::string> names;
  while (ZvDirEntry* e = d.Next()) names.push_back(std::string(e->isDirectory ? "D:" : "F:") + e->name);
  return names;
}

TEST(ZvFile, FolderListingFilesFirstThenFoldersByName) {
  ZvTempFolder t;
  t.Write("b.txt", "");
  t.Write("a.txt", "");
  t.Write("B2.txt", "");
  ::mkdir((t / "A").c_str(), 0755);
  ::mkdir((t / "_z").c_str(), 0755);
  ZvOpenDir d;
  ASSERT_EQ(d.Open(t.path().c_str()), 1);
  // Names compare without regard to case, as if in upper case. By raw bytes "B2.txt" would come
  // before "a.txt"; folded to lower case, "_z" (0x5F) would come before "a" (0x61), but "A" (0x41)
  // is expected first. "b.txt" precedes "B2.txt" because '.' sorts before '2'.
  EXPECT_EQ(Listing(d), (std::vector<std::string>{"F:a.txt", "F:b.txt", "F:B2.txt", "D:.", "D:..",
                                                  "D:A", "D:_z"}));
  // Asking again past the end keeps giving null and does not start the listing over.
  EXPECT_EQ(d.Next(), nullptr);
  EXPECT_EQ(d.Open((t / "absent").c_str()), 0);
  EXPECT_EQ(d.Next(), nullptr);  // the old listing is gone
}

}  // namespace
