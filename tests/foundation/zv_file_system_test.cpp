// The file system over the disk alone, and the whole-file loaders. Archives
// made by an independent zip writer are tested in the external tests.
#include "foundation/zv_file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_load.h"
#include "tests/common/peak_memory.h"
#include "tests/common/test_zip.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

std::vector<std::string> Names(ZV_DIR* d) {
  std::vector<std::string> names;
  if (!d) return names;
  while (ZvDirEntry* e = d->Next()) names.push_back(std::string(e->isDirectory ? "D:" : "F:") + e->name);
  return names;
}

TEST(ZvFileSystem, DiskOnlyLookups) {
  ZvTempFolder root(true);
  root.Write("docs/a.txt", "alpha");
  root.Write("docs/sub/b.txt", "b");
  ZvFileSystem fs;

  struct Case {
    const char* path;
    int result;
    uint32_t mode;
    uint32_t size;
  };
  const Case cases[] = {
      {"docs/a.txt", 0, 0, 5},      {"/docs/a.txt", 0, 0, 5}, {"\\docs\\a.txt", 0, 0, 5},
      {"docs", 0, ZV_STAT_DIRECTORY, 0}, {"docs/none", -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZvStat st;
    EXPECT_EQ(fs.Stat(c.path, &st), c.result);
    if (c.result == 0) {
      EXPECT_EQ(st.mode, c.mode);
      EXPECT_EQ(st.size, c.size);
    }
  }
  // An absolute path that exists is taken as it is.
  ZvStat st;
  EXPECT_EQ(fs.Stat((root / "docs/a.txt").c_str(), &st), 0);

  uint32_t size = 0;
  uint8_t* data = fs.LoadFile("docs/a.txt", &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "alpha");
  delete[] data;
  size = 7;
  EXPECT_EQ(fs.LoadFile("docs/none", &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fs.OpenStream("docs/none"), nullptr);

  EXPECT_EQ(Names(ZvRef<ZV_DIR>::Adopt(fs.OpenDir("docs")).get()),
            (std::vector<std::string>{"F:a.txt", "D:.", "D:..", "D:sub"}));
  EXPECT_EQ(fs.OpenDir("nowhere"), nullptr);
}

TEST(ZvFileSystem, ListingGivesSizes) {
  ZvTempFolder root(true);
  root.Write("f/one.bin", std::string(1234, 'x'));
  ZvFileSystem fs;
  ZV_DIR* d = fs.OpenDir("/f/");
  ASSERT_NE(d, nullptr);
  ZvDirEntry* e = d->Next();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "one.bin");
  EXPECT_EQ(e->size, 1234u);
  EXPECT_EQ(e->isDirectory, 0u);
  d->Release();
}

TEST(ZvFileSystem, MountRefusesBadArchivesAndMountPoints) {
  ZvTempFolder root(true);
  root.Write("junk.zip", "PK\x03\x04 this is not really an archive");
  ZvFileSystem fs;
  EXPECT_EQ(fs.MountZip((root / "junk.zip").c_str(), "", nullptr), nullptr);
  EXPECT_EQ(fs.MountZip((root / "absent.zip").c_str(), "", nullptr), nullptr);
  EXPECT_EQ(fs.MountZip((root / "junk.zip").c_str(), "relative", nullptr), nullptr);
  EXPECT_EQ(fs.mounts.Head(), nullptr);
}

// An archive cut short by any number of bytes, the last one alone
// included, is not mounted; the whole one is, and so is one with a comment.
TEST(ZvFileSystem, AnArchiveCutShortByAnyLengthIsNotMounted) {
  ZvTempFolder t;
  ASSERT_TRUE(WriteZip(t / "whole.zip", {{"a.txt", "alpha"}, {"b/c.txt", "the second member"}}));
  const std::string bytes = t.Read("whole.zip");
  ZvFileSystem fs;
  EXPECT_NE(fs.MountZip((t / "whole.zip").c_str(), "", nullptr), nullptr);
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    t.Write("cut.zip", bytes.substr(0, bytes.size() - cut));
    ZvFileSystem other;
    EXPECT_EQ(other.MountZip((t / "cut.zip").c_str(), "", nullptr), nullptr) << "cut by " << cut;
  }
  // A comment after the end record is the archive's own.
  std::string commented = bytes;
  commented[commented.size() - 2] = 3;
  t.Write("commented.zip", commented + "abc");
  EXPECT_NE(fs.MountZip((t / "commented.zip").c_str(), "", nullptr), nullptr);
}

// The bytes this process has read so far, as the kernel counts them.
int64_t BytesRead() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  char line[128];
  int64_t n = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "rchar:", 6) == 0) n = std::atoll(line + 6);
  std::fclose(f);
  return n;
}

// The archive (ending in its end record, with no comment) with a zip64 end
// record and locator put before that record, stating `entries`: how a
// writer states a count past 65535.
std::string WithZip64Count(const std::string& zip, uint64_t entries) {
  const size_t end = zip.size() - 22;
  uint32_t size, offset;
  std::memcpy(&size, &zip[end + 12], 4);
  std::memcpy(&offset, &zip[end + 16], 4);
  std::string records;
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) records += static_cast<char>(v >> (8 * i));
  };
  put(0x06064b50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4);
  put(entries, 8), put(entries, 8), put(size, 8), put(offset, 8);
  put(0x07064b50, 4), put(0, 4), put(end, 8), put(1, 4);
  return zip.substr(0, end) + records + zip.substr(end);
}

// An archive of more entries than the limit is refused: by the count its
// end record states, before its directory is read (a few kilobytes read,
// where mounting reads every entry's record), or, when the record leaves
// the count open, at the first entry past the limit. Within the limit it
// mounts and its last entry is found.
TEST(ZvFileSystem, AnArchiveOfTooManyEntriesIsRefusedByItsEndRecord) {
  struct Case {
    const char* name;
    uint64_t entries;
    bool zip64;  // the count stated in a zip64 end record, else 0xFFFF
    bool mounts;
    bool unread;  // refused before the directory is read
  };
  const Case cases[] = {
      {"twenty thousand", 20000, false, true, false},
      {"one past the limit, stated", ZV_ZIP_MAX_ENTRIES + 1, true, false, true},
      {"one past the limit, left open", ZV_ZIP_MAX_ENTRIES + 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvTempFolder t;
    std::vector<std::pair<std::string, std::string>> entries;
    for (uint64_t i = 0; i < c.entries; ++i) entries.push_back({"e/" + std::to_string(i), ""});
    ASSERT_TRUE(WriteZip(t / "many.zip", entries));
    std::string bytes = t.Read("many.zip");
    if (c.zip64) t.Write("many.zip", bytes = WithZip64Count(bytes, c.entries));
    ZvFileSystem fs;
    const int64_t before = BytesRead();
    errno = 0;
    ZvZipFileMount* m = fs.MountZip((t / "many.zip").c_str(), "", nullptr);
    const int err = errno;
    const int64_t read = BytesRead() - before;
    if (c.mounts) {
      ASSERT_NE(m, nullptr);
      ZvStat st;
      EXPECT_EQ(fs.Stat(("e/" + std::to_string(c.entries - 1)).c_str(), &st), 0);
      EXPECT_GT(read, static_cast<int64_t>(bytes.size() / 2)) << "the directory was read";
      continue;
    }
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(fs.mounts.Head(), nullptr);
    ASSERT_GE(before, 0);
    if (c.unread) {
      EXPECT_LT(read, 80 * 1024) << "of " << bytes.size() << " bytes";
    }
  }
}

// An archive at the limit mounts whichever way its end record states the
// count: 65,535 in the classic record (0xFFFF, which may also mean "see
// the zip64 record") or in a zip64 record. A count that wrapped past 65535
// (65,536 entries recorded as 0, 65,537 as 1) is told by the directory's
// size and refused as too many, never mounted empty or with one entry; a
// count the directory does not hold, within the limit, is damage.
TEST(ZvFileSystem, AnArchiveAtTheEntryLimitMountsAndAWrappedCountIsTooMany) {
  constexpr int kDamaged = -1;
  struct Case {
    const char* name;
    uint64_t entries;
    uint64_t stated;
    bool zip64;
    int refused;  // 0: mounts with every entry; else errno E2BIG, or kDamaged
  };
  const Case cases[] = {
      {"65,534", 65534, 65534, false, 0},
      {"65,535 stated as 0xFFFF", 65535, 65535, false, 0},
      {"65,535 stated in zip64", 65535, 65535, true, 0},
      {"65,536 recorded as 0", 65536, 65536, false, E2BIG},
      {"65,537 recorded as 1", 65537, 65537, false, E2BIG},
      {"65,536 recorded as 0xFFFF", 65536, 0xFFFF, false, E2BIG},
      {"65,536 stated in zip64 as 65,535", 65536, 65535, true, E2BIG},
      {"three recorded as two", 3, 2, false, kDamaged},
      {"three stated in zip64 as four", 3, 4, true, kDamaged},
      {"one recorded as none", 1, 0, false, kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvTempFolder t;
    t.Write("many.zip", ZipOfEmptyEntries(c.entries, c.stated, c.zip64));
    ZvFileSystem fs;
    errno = 0;
    ZvZipFileMount* m = fs.MountZip((t / "many.zip").c_str(), "", nullptr);
    const int err = errno;
    if (c.refused == 0) {
      EXPECT_NE(m, nullptr);
      if (!m) continue;
      uint64_t items = 0;
      for (auto* n = m->zip.items.Head(); n; n = n->next) ++items;
      EXPECT_EQ(items, c.entries);
      ZvStat st;
      const std::string last = "e/" + std::to_string(c.entries - 1);
      if (c.entries > 0) {
        EXPECT_EQ(fs.Stat(last.c_str(), &st), 0);
      }
      continue;
    }
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(fs.mounts.Head(), nullptr);
    if (c.refused == E2BIG) {
      EXPECT_EQ(err, E2BIG);
    } else {
      EXPECT_NE(err, E2BIG);
    }
  }
}

// An archive member is judged by the size its archive states before a byte
// of it is inflated: one larger than anything read whole (a megabyte that
// inflates to 300 MiB of zeros), or than the limit its reader gives (a
// text), is refused and named in one line with its archive, and the
// refusal holds no more memory than the archive's directory. A member
// within the limit still loads.
TEST(ZvFileSystem, AMemberLargerThanItsKindIsRefusedByItsStatedSize) {
  ZvTempFolder t;
  ASSERT_TRUE(WriteZipOfZeros(t / "bomb.zip", {{"big.bin", 300u << 20}}));
  ASSERT_TRUE(WriteZip(t / "texts.zip", {{"note.txt", std::string(2048, 'n')}}));
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((t / "bomb.zip").c_str(), "", nullptr), nullptr);
  ASSERT_NE(fs.MountZip((t / "texts.zip").c_str(), "", nullptr), nullptr);
  auto loaded = [&fs](const char* name, uint32_t limit) {
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> data(fs.LoadFile(name, &size, limit));
    return data ? "loaded " + std::to_string(size) : std::string("refused");
  };
  struct Case {
    const char* what;
    std::function<std::string()> load;
    std::string result;
    std::string said;
  };
  const std::string line = "; it is not read and left as it is.\n";
  const Case cases[] = {
      {"read", [&] { return loaded("big.bin", ZV_FILE_READ_ALL_MAX_BYTES); }, "refused",
       "Tonmesh: big.bin in the archive " + (t / "bomb.zip") + " is larger than 256 MiB" + line},
      {"mapped", [&] { return fs.MapFile("big.bin") ? "mapped" : std::string("refused"); },
       "refused",
       "Tonmesh: big.bin in the archive " + (t / "bomb.zip") + " is larger than 256 MiB" + line},
      {"a text over its reader's limit", [&] { return loaded("note.txt", 1024); }, "refused",
       "Tonmesh: note.txt in the archive " + (t / "texts.zip") + " is larger than 1 KiB" + line},
      {"a text within it", [&] { return loaded("note.txt", 4096); }, "loaded 2048", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    std::string result;
    const long grownKb = PeakMemory_GrowthKb(c.load, &result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(result, c.result);
    EXPECT_GE(grownKb, 0);
    EXPECT_LT(grownKb, 64 * 1024) << "the member was inflated";
  }
  ZvStat st;
  ASSERT_EQ(fs.Stat("big.bin", &st), 0);
  EXPECT_GT(st.size, ZV_FILE_READ_ALL_MAX_BYTES);
}

// A file on the disk larger than any the program reads whole (a sparse
// 3 GiB one) is refused before a byte of it is read or mapped: mapped
// alone (as a sound bank is) with errno EFBIG, and through the file system,
// read or mapped, also named in one line. The bound is shown by the memory
// each load took.
TEST(ZvFileSystem, AFileTooLargeToReadWholeIsNeitherReadNorMapped) {
  ZvTempFolder t;
  t.Write("huge", "");
  const std::string huge = t / "huge";
  ASSERT_EQ(::truncate(huge.c_str(), 3LL << 30), 0);
  struct Case {
    const char* what;
    std::function<std::string()> load;
    bool named;  // in one line on stderr
  };
  const Case cases[] = {
      {"mapped",
       [&] {
         errno = 0;
         return ZvFileBytes::MapAll(huge.c_str()) ? std::string("loaded")
                                                  : "refused: " + std::string(std::strerror(errno));
       },
       false},
      {"read through the file system",
       [&] {
         ZvFileSystem fs;
         uint32_t size = 0;
         std::unique_ptr<uint8_t[]> data(fs.LoadFile(huge.c_str(), &size));
         return data ? "loaded" : std::string("refused: File too large");
       },
       true},
      {"mapped through the file system",
       [&] {
         ZvFileSystem fs;
         return fs.MapFile(huge.c_str()) ? "loaded" : std::string("refused: File too large");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    std::string result;
    const long grownKb = PeakMemory_GrowthKb(c.load, &result);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, "refused: File too large");
    EXPECT_GE(grownKb, 0);
    EXPECT_LT(grownKb, 64 * 1024) << "the file was held";
    EXPECT_EQ(said, c.named ? "Tonmesh: " + huge +
                                  " is larger than 256 MiB; it is not read and left as it is.\n"
                            : std::string());
  }
}

TEST(ZvLoad, FileToBufferThroughTheFileSystem) {
  ZvTempFolder root(true);
  root.Write("t.xml", "<x/>");
  ZvFileSystem fs;
  uint32_t size = 0;
  ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer("t.xml", &size, &fs, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(reinterpret_cast<char*>(r.ptr), "<x/>");
  delete[] r.ptr;

  r = ZvLoadFileToBuffer("absent.xml", &size, &fs, nullptr);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(ZvIsFailureValue(r.code));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(ZvLoadFileToBuffer("t.xml", &size, nullptr, nullptr).ok());

  uint8_t* res = ZvLoadResourceFile(&fs, "t.xml", &size);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(size, 4u);
  delete[] res;
}

TEST(ZvLoad, FileToBufferTakesAnOwnedBufferWithoutCopying) {
  ZvFileSystem fs;
  uint8_t* block = new uint8_t[4]{'a', 'b', 'c', 0};
  ZvStream_ReadOnly_MemoryBlock* s = ZvStream_ReadOnly_MemoryBlock::Create(block, 3, 1);
  uint32_t size = 0;
  ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer("ignored", &size, &fs, s);
  EXPECT_EQ(r.ptr, block);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(s->OwnsBuffer(), 0);
  EXPECT_EQ(s->GetLength(), 0);
  s->Release();  // the caller's stream is not released by the loader
  delete[] r.ptr;

  // A stream that cannot hand over its buffer is copied from its start.
  ZvStream_ReadWrite_Memory* m = ZvStream_ReadWrite_Memory::Create(0);
  m->WriteString("written");
  r = ZvLoadFileToBuffer(nullptr, &size, &fs, m);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(reinterpret_cast<char*>(r.ptr), "written");
  delete[] r.ptr;
  m->Release();
}

TEST(ZvLoad, CountedAllocatorCountsLiveBuffers) {
  ZvCountedAllocator a;
  ZvCountedBlock b1, b2;
  ASSERT_NE(ZvCountedAlloc(&a, 16, &b1), nullptr);
  EXPECT_EQ(b1.size, 16u);
  ASSERT_NE(ZvCountedAllocZeroed(&a, 4, 8, &b2), nullptr);
  EXPECT_EQ(b2.size, 32u);
  EXPECT_EQ(b2.pointer[31], 0);
  EXPECT_EQ(a.allocCount, 2);
  ZvCountedFree(&a, &b1);
  EXPECT_EQ(b1.pointer, nullptr);
  EXPECT_EQ(a.allocCount, 1);
  ZvCountedFree(&a, &b1);  // an empty block changes nothing
  EXPECT_EQ(a.allocCount, 1);
  // A request that cannot be met is not counted.
  ZvCountedBlock b3;
  EXPECT_EQ(ZvCountedAllocZeroed(&a, SIZE_MAX / 2, 4, &b3), nullptr);
  EXPECT_EQ(a.allocCount, 1);
  ZvCountedFree(&a, &b2);
  EXPECT_EQ(a.allocCount, 0);
}

TEST(ZvLoad, ReadStreamToBufferTakesWhatWasWritten) {
  ZvCountedAllocator a;
  ZvStream_ReadWrite_Memory* m = ZvStream_ReadWrite_Memory::Create(0);
  ZvCountedBlock b;
  EXPECT_EQ(ZvReadStreamToBuffer(&a, m, &b), 0);  // nothing written yet
  EXPECT_EQ(b.pointer, nullptr);
  EXPECT_EQ(a.allocCount, 0);
  std::string text(3000, 'r');
  m->Write(text.data(), text.size());
  ASSERT_EQ(ZvReadStreamToBuffer(&a, m, &b), 3000);
  ASSERT_NE(b.pointer, nullptr);
  EXPECT_EQ(b.size, 3009u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.pointer)), text);
  EXPECT_EQ(a.allocCount, 1);
  ZvCountedFree(&a, &b);
  EXPECT_EQ(a.allocCount, 0);
  m->Release();
}

}  // namespace
