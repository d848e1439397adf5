// The write stream that replaces a file whole or not at all.
#include "mixer/tonmesh_atomic_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/foundation/zv_temp_folder.h"

namespace {

// Counts what lies directly in the folder, hidden names included, so a leftover temporary file
// raises the number.
int Entries(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++n;
  }
  return n;
}

// Reports failure and leaves both paths alone, as a rename that the system refuses would.
int FailingRename(const char*, const char*) { return -1; }

}  // namespace

TEST(TonmeshAtomicStream, CommitsOnCloseOnlyAfterGoodWrites) {
  ZvTempFolder dir;
  dir.Write("piece.synvale", "old bytes");
  const std::string path = dir / "piece.synvale";

  struct Case {
    const char* what;
    bool close;
    bool failWrite;
    TonmeshAtomicFile::RenameFn rename;
    const char* after;
  };
  // The old file must survive in the first three rows; only a Close after good writes and a
  // working rename brings in the new bytes.
  const Case cases[] = {
      {"released without Close", false, false, nullptr, "old bytes"},
      {"a refused write", true, true, nullptr, "old bytes"},
      {"the rename fails", true, false, FailingRename, "old bytes"},
      {"closed", true, false, nullptr, "new bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TonmeshAtomicStream* s = TonmeshAtomicStream::Create(path.c_str(), 0, c.rename);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Write("new ", 4), 4);
    if (c.failWrite) {
      // A null pointer with a size of 3 is refused, and that spoils the stream for good: the next
      // write fails too, Tell stays at 4, and Close answers -1 without replacing the file.
      EXPECT_EQ(s->Write(nullptr, 3), -1);
    }
    EXPECT_EQ(s->Write("bytes", 5), c.failWrite ? -1 : 5);
    EXPECT_EQ(s->Tell(), c.failWrite ? 4 : 9);
    if (c.close) {
      const int expected = std::string(c.after) == "new bytes" ? 0 : -1;
      EXPECT_EQ(s->Close(), expected);
      EXPECT_EQ(s->Close(), expected);  // a second Close answers the same
      EXPECT_EQ(s->Write("x", 1), -1);
    }
    s->Release();
    // The file is read after Release, since a stream that was never closed drops its temporary
    // file there.
    EXPECT_EQ(dir.Read("piece.synvale"), c.after);
    EXPECT_EQ(Entries(dir.path()), 1);  // no temporary file left
  }
}

TEST(TonmeshAtomicStream, OpenFileCallback) {
  ZvTempFolder dir;
  // "c" makes the folders a write needs, a trailing '/' the folder itself.
  EXPECT_EQ(TonmeshAtomicStream_OpenFile(nullptr, (dir / "a/b/piece.synvale").c_str(), "c"),
            nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
  EXPECT_FALSE(dir.Exists("a/b/piece.synvale"));
  TonmeshAtomicStream_OpenFile(nullptr, (dir / "out/").c_str(), "c");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out"));

  ZvStream* w = TonmeshAtomicStream_OpenFile(nullptr, (dir / "x/y.txt").c_str(), "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Write("hello", 5), 5);
  EXPECT_EQ(w->Close(), 0);
  w->Release();
  ZvStream* r = TonmeshAtomicStream_OpenFile(nullptr, (dir / "x/y.txt").c_str(), "rb");
  ASSERT_NE(r, nullptr);
  // The zeroed buffer is longer than the 5 bytes read, which leaves the terminator that the string
  // comparison needs.
  char buf[8] = {};
  EXPECT_EQ(r->Read(buf, sizeof buf), 5);
  r->Release();
  EXPECT_STREQ(buf, "hello");
}

TEST(TonmeshAtomicStream, ReadOnlyFolderGivesNoStream) {
  ZvTempFolder dir;
  dir.Write("ro/piece.synvale", "old bytes");
  // The temporary folder must let other users pass, or the attempt as nobody would fail at the
  // outer folder and not at the read-only one.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  // The superuser writes anywhere: the attempt runs as nobody.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  TonmeshAtomicStream* s = TonmeshAtomicStream::Create((dir / "ro/piece.synvale").c_str());
  if (root) {
    // The rights are taken back before anything is checked, as the chmod and the cleanup that
    // follow need them.
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_EQ(s, nullptr);
  ::chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(dir.Read("ro/piece.synvale"), "old bytes");
  EXPECT_EQ(Entries(dir / "ro"), 1);
}
