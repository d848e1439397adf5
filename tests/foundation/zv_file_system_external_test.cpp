// The file system over archives written by Python's zipfile, an independent
// zip writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/zv_file_system.h"
#include "foundation/zv_load.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Gives two lowercase digits per byte, so a backslash becomes "5c". Names and contents can then
// stand inside a Python string literal whatever quotes, backslashes or line breaks they hold. The
// loop variable is unsigned because a negative char would index before the digit table.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Returns the status from std::system, 0 when the script succeeded. The ofstream is a temporary
// that dies at the end of its statement, so the script is flushed and closed before Python opens
// it.
int RunPython(const ZvTempFolder& t, const std::string& script) {
  std::string file = t / "make.py";
  std::ofstream(file) << script;
  std::string cmd = "/usr/bin/python3 '" + file + "'";
  return std::system(cmd.c_str());
}

// Writes a zip with Python's zipfile; deflate selects the compression. With
// corrupt set, one byte of that member's stored data is flipped afterwards.
void MakeZip(const ZvTempFolder& t, const std::string& zip, const Entries& entries,
             bool deflate = false, const std::string& corrupt = std::string()) {
  std::string py = "import zipfile\n";
  py += "z = zipfile.ZipFile(bytes.fromhex('" + Hex(zip) + "').decode(), 'w', zipfile." +
        (deflate ? "ZIP_DEFLATED" : "ZIP_STORED") + ")\n";
  for (const auto& e : entries) {
    py += "z.writestr(bytes.fromhex('" + Hex(e.first) + "').decode(), bytes.fromhex('" +
          Hex(e.second) + "'))\n";
  }
  py += "z.close()\n";
  if (!corrupt.empty()) {
    // Finds the member's data through its local header: 30 fixed bytes, then the name and the
    // extra field, whose lengths are the little-endian 16-bit values at offsets 26 and 28. For
    // "bad.txt" without an extra field the data start at o + 37. Only the middle data byte
    // changes, so the recorded CRC, the sizes and the directory stay as written and the archive
    // still mounts.
    py += "name = bytes.fromhex('" + Hex(corrupt) + "').decode()\n"
          "path = bytes.fromhex('" + Hex(zip) + "').decode()\n"
          "info = zipfile.ZipFile(path).getinfo(name)\n"
          "data = bytearray(open(path, 'rb').read())\n"
          "o = info.header_offset\n"
          "start = o + 30 + int.from_bytes(data[o+26:o+28], 'little') + "
          "int.from_bytes(data[o+28:o+30], 'little')\n"
          "data[start + info.compress_size // 2] ^= 0x20\n"
          "open(path, 'wb').write(data)\n";
  }
  // A failed ASSERT returns from this helper only, and needs it to return void; the calling test
  // goes on. The script is printed so that a failure can be traced.
  ASSERT_EQ(RunPython(t, py), 0) << py;
}

// Returns "<absent>" for a null result, which keeps a missing file apart from an empty one, "".
// The size leaves out the NUL that LoadFile puts after the last byte. The buffer belongs to the
// caller and goes back with delete[].
std::string Load(ZvFileSystem& fs, const char* path) {
  uint32_t size = 0;
  uint8_t* data = fs.LoadFile(path, &size);
  if (!data) return "<absent>";
  EXPECT_EQ(data[size], 0);
  std::string s(reinterpret_cast<char*>(data), size);
  delete[] data;
  return s;
}

// Collects entries in the order Next gives them, so tests can compare the order as well as the
// names. A folder that cannot be opened gives an empty list, while one that opens shows at least
// its dot entries in these tests.
std::vector<std::string> Names(ZvFileSystem& fs, const char* path) {
  std::vector<std::string> names;
  ZV_DIR* d = fs.OpenDir(path);
  if (!d) return names;
  while (ZvDirEntry* e = d->Next()) names.push_back(std::string(e->isDirectory ? "D:" : "F:") + e->name);
  d->Release();
  return names;
}

TEST(ZvFileSystemZip, DiskBeforeArchivesThenFirstMount) {
  ZvTempFolder root(true);
  ZvTempFolder zips;
  root.Write("d/both.txt", "disk");
  MakeZip(zips, zips / "one.zip", {{"d/both.txt", "zip one"}, {"twice.txt", "one"}, {"only1", "1"}});
  MakeZip(zips, zips / "two.zip", {{"twice.txt", "two"}, {"only2", "2"}}, true);
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((zips / "one.zip").c_str(), "", nullptr), nullptr);
  ASSERT_NE(fs.MountZip((zips / "two.zip").c_str(), "/ui", nullptr), nullptr);

  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"d/both.txt", "disk"}, {"twice.txt", "one"}, {"only1", "1"},
      {"/only2", "2"},        {"ONLY2", "<absent>"},  // archives compare case-sensitively
      {"ui/only2", "<absent>"},                        // the mount point plays no part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Load(fs, c.path), c.want);
  }
  ZvStat st;
  ASSERT_EQ(fs.Stat("twice.txt", &st), 0);
  EXPECT_EQ(st.size, 3u);
  ASSERT_EQ(fs.Stat("d/both.txt", &st), 0);
  // Four bytes is "disk"; the archive's "zip one" would give 7. Stat therefore has to choose its
  // source in the same order as LoadFile.
  EXPECT_EQ(st.size, 4u);
}

TEST(ZvFileSystemZip, BackslashNamesAreFoundWithSlashes) {
  ZvTempFolder root(true);
  // Python's zipfile keeps backslashes in names where the system separator is a slash, so the
  // first entry is really stored as "\w\x.txt". Both names also begin with a separator, which the
  // look-ups below leave out or write either way.
  MakeZip(root, root / "b.zip", {{"\\w\\x.txt", "backslashed"}, {"/lead/y.txt", "led"}});
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((root / "b.zip").c_str(), "", nullptr), nullptr);
  for (const char* p : {"w/x.txt", "/w/x.txt", "\\w\\x.txt", "w\\x.txt"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Load(fs, p), "backslashed");
  }
  EXPECT_EQ(Load(fs, "lead/y.txt"), "led");
  ZvStat st;
  // No entry is named "w"; the folder exists only because a member's name passes through it.
  ASSERT_EQ(fs.Stat("w", &st), 0);
  EXPECT_EQ(st.mode, ZV_STAT_DIRECTORY);
  EXPECT_EQ(Names(fs, "w"), (std::vector<std::string>{"F:x.txt", "D:.", "D:.."}));
}

TEST(ZvFileSystemZip, FoldersInArchivesStatAsFolders) {
  ZvTempFolder root(true);
  MakeZip(root, root / "f.zip", {{"a/b/c.xml", "<c/>"}, {"e/", ""}});
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((root / "f.zip").c_str(), "", nullptr), nullptr);
  struct Case {
    const char* path;
    int result;
    uint32_t mode;
    uint32_t size;
  };
  const Case cases[] = {
      {"a", 0, ZV_STAT_DIRECTORY, 0},      {"a/", 0, ZV_STAT_DIRECTORY, 0},
      {"/a/b", 0, ZV_STAT_DIRECTORY, 0},   {"a/b/c.xml", 0, 0, 4},
      {"a/b/c.xml/", 0, 0, 4},             {"a/b/c", -1, 0, 0},
      {"A", -1, 0, 0},                     {"e", 0, ZV_STAT_DIRECTORY, 0},  // the entry "e/"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZvStat st;
    // Both fields start with values that no case expects, so a successful Stat must write each of
    // them. After a failure they are not looked at.
    st.mode = 0x1234;
    st.size = 0x5678;
    EXPECT_EQ(fs.Stat(c.path, &st), c.result);
    if (c.result == 0) {
      EXPECT_EQ(st.mode, c.mode);
      EXPECT_EQ(st.size, c.size);
    }
  }
  EXPECT_EQ(Load(fs, "a"), "<absent>");  // a folder is not a file
}

TEST(ZvFileSystemZip, MergedListingOrderAndDuplicates) {
  ZvTempFolder root(true);
  ZvTempFolder zips;
  root.Write("f/b", "real");
  root.Write("f/real.txt", "r");
  // "f/a/x" and "f/a/w" share the first component below "f" and must give a single "D:a".
  // "top.txt" here and "other/q" in the second archive lie outside "f" and must not show up in its
  // listing.
  MakeZip(zips, zips / "one.zip",
          {{"f/a/x", "1"}, {"f/B/y", "2"}, {"f/z.txt", "zzz"}, {"f/a/w", "3"}, {"top.txt", "t"}});
  MakeZip(zips, zips / "two.zip", {{"f/Z.TXT", "dup"}, {"f/n", "4"}, {"other/q", "5"}});
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((zips / "one.zip").c_str(), "", nullptr), nullptr);
  ASSERT_NE(fs.MountZip((zips / "two.zip").c_str(), "", nullptr), nullptr);

  // The real folder's own listing first, then the archives' first components
  // in mount and archive order; "B" duplicates the real "b", "Z.TXT" the
  // first archive's "z.txt".
  EXPECT_EQ(Names(fs, "f"), (std::vector<std::string>{"F:b", "F:real.txt", "D:.", "D:..", "D:a",
                                                      "F:z.txt", "F:n"}));
  // A leading or trailing slash changes neither the entries nor their order.
  EXPECT_EQ(Names(fs, "/f/"), Names(fs, "f"));
  ZV_DIR* d = fs.OpenDir("f");
  ZvDirEntry* e;
  // The empty body is intended: the condition moves on until "z.txt" is reached or Next returns
  // null. The assertion after it must come before e is used, and d is released only after the last
  // use of e.
  while ((e = d->Next()) && std::string(e->name) != "z.txt") {
  }
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->size, 3u);
  d->Release();

  // A folder that exists only in the archives: its entries, then the dots.
  EXPECT_EQ(Names(fs, "f/a"), (std::vector<std::string>{"F:x", "F:w", "D:.", "D:.."}));
  EXPECT_TRUE(Names(fs, "nowhere").empty());
}

// The storage root is pointed at a folder that is never created, before the file system is made,
// so only the archive can supply entries. "x/1" and "x/2" merge into one "D:x", which keeps the
// place of the first.
TEST(ZvFileSystemZip, RootListingOfArchivesOnly) {
  ZvTempFolder zips;
  ::setenv("TONMESH_STORAGE_ROOT", (zips / "no-such-root").c_str(), 1);
  MakeZip(zips, zips / "r.zip", {{"x/1", "1"}, {"y.txt", "y"}, {"x/2", "2"}});
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((zips / "r.zip").c_str(), "", nullptr), nullptr);
  EXPECT_EQ(Names(fs, ""), (std::vector<std::string>{"D:x", "F:y.txt", "D:.", "D:.."}));
}

TEST(ZvFileSystemZip, ExtractionStaysInsideItsFolder) {
  ZvTempFolder root(true);
  ZvTempFolder outer;  // the target folder lies inside, "../" would reach here
  // The first two names climb out with "..": "a/../../evil2" goes one level down and two up,
  // ending in outer. The others try a backslash, a doubled leading slash and a drive prefix. A
  // single leading slash is harmless and is dropped, as "/lead.txt" shows.
  MakeZip(root, root / "e.zip",
          {{"../evil", "x"},
           {"a/../../evil2", "x"},
           {"..\\evil3", "x"},
           {"//abs-evil", "x"},
           {"C:/drive-evil", "x"},
           {"ok/inner.txt", "fine"},
           {"/lead.txt", "led"},
           {"empty.txt", ""}});
  std::string target = outer / "target";
  ZvFileSystem fs;
  // A target folder as third argument makes MountZip extract instead of mount. It returns nullptr
  // here even though files were written, so the result cannot be read as success or failure; the
  // folder's contents are checked instead.
  EXPECT_EQ(fs.MountZip((root / "e.zip").c_str(), "", target.c_str()), nullptr);
  EXPECT_EQ(fs.mounts.Head(), nullptr);  // extraction mounts nothing
  EXPECT_EQ(outer.Read("target/ok/inner.txt"), "fine");
  EXPECT_EQ(outer.Read("target/lead.txt"), "led");
  EXPECT_FALSE(outer.Exists("target/empty.txt"));  // empty entries are skipped

  // Lists everything below outer, so a stray file or a leftover folder such as "a" fails the
  // comparison too. The sort is needed because directory iteration has no fixed order.
  std::vector<std::string> found;
  for (auto& p : std::filesystem::recursive_directory_iterator(outer.path()))
    found.push_back(std::filesystem::relative(p.path(), outer.path()).string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"target", "target/lead.txt", "target/ok",
                                             "target/ok/inner.txt"}));
  // One level above outer, which the recursive listing does not reach.
  EXPECT_FALSE(std::filesystem::exists(outer.path() + "/../evil"));
}

TEST(ZvFileSystemZip, CorruptedMemberFailsItsLoad) {
  ZvTempFolder root(true);
  std::string body;
  for (int i = 0; i < 200; ++i) body += "line " + std::to_string(i) + "\n";
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    std::string zip = root / (deflate ? "cd.zip" : "cs.zip");
    // Both members hold the same text and only "bad.txt" is altered, so the damage is the one
    // difference between them. In the stored case the length stays right and only the CRC can
    // reveal the changed byte.
    MakeZip(root, zip, {{"good.txt", body}, {"bad.txt", body}}, deflate, "bad.txt");
    ZvFileSystem fs;
    ASSERT_NE(fs.MountZip(zip.c_str(), "", nullptr), nullptr);
    EXPECT_EQ(Load(fs, "good.txt"), body);
    EXPECT_EQ(Load(fs, "bad.txt"), "<absent>");
    EXPECT_EQ(fs.OpenStream("bad.txt"), nullptr);
    // Starts at 1 so that the check for 0 shows the failing load wrote it.
    uint32_t size = 1;
    EXPECT_FALSE(ZvLoadFileToBuffer("bad.txt", &size, &fs, nullptr).ok());
    EXPECT_EQ(size, 0u);
    ZvStat st;
    EXPECT_EQ(fs.Stat("bad.txt", &st), 0);  // still listed
    EXPECT_EQ(Load(fs, "good.txt"), body);  // the archive stays usable
  }
}

// MapFile gives what LoadFile gives: members stored as they are come mapped
// from the archive (checked against their CRC), deflated ones and files on
// disk as LoadFile finds them, a damaged member not at all.
TEST(ZvFileSystemZip, MappedFilesHoldWhatLoadsHold) {
  ZvTempFolder root(true);
  std::string big;
  for (int i = 0; i < 70000; ++i) big += static_cast<char>('a' + (i * 131) % 26);
  root.Write("disk/only.bin", "on the disk");
  root.Write("disk/empty.bin", "");
  // The small first member shifts the next one: 30 + 7 + 1 bytes for "pad.txt", then 30 + 8 for
  // the header and name of "bank.dls", put its data at byte 76, away from any page boundary.
  MakeZip(root, root / "s.zip",
          {{"pad.txt", "x"}, {"bank.dls", big}, {"bad.dls", big}, {"small", "s"}}, false,
          "bad.dls");
  MakeZip(root, root / "d.zip", {{"packed.bin", big}}, true);
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((root / "s.zip").c_str(), "", nullptr), nullptr);
  ASSERT_NE(fs.MountZip((root / "d.zip").c_str(), "", nullptr), nullptr);
  struct Case {
    const char* path;
    bool mapped;
  };
  // The empty disk file is not mapped but still comes back as an object of size 0, unlike the
  // absent and the damaged ones, which give nullptr.
  const Case cases[] = {{"bank.dls", true}, {"small", true},         {"packed.bin", false},
                        {"bad.dls", false}, {"disk/only.bin", true}, {"disk/empty.bin", false},
                        {"absent", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<ZvFileBytes> bytes = fs.MapFile(c.path);
    const std::string want = Load(fs, c.path);
    if (want == "<absent>") {
      EXPECT_EQ(bytes, nullptr);
      continue;
    }
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), want);
    EXPECT_EQ(bytes->mapped(), c.mapped);
  }
  // A mapping made from an absolute path, and one of a part of a file.
  std::unique_ptr<ZvFileBytes> whole = ZvFileBytes::MapAll((root / "disk/only.bin").c_str());
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(whole->mapped());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole->data()), whole->size()),
            "on the disk");
  // Bytes 3 to 5 of the 11-byte text are "the". Asking for 9 bytes from 3 would need 12, and that
  // request is refused rather than cut short.
  std::unique_ptr<ZvFileBytes> part = ZvFileBytes::Map((root / "disk/only.bin").c_str(), 3, 3);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part->data()), part->size()), "the");
  EXPECT_EQ(ZvFileBytes::Map((root / "disk/only.bin").c_str(), 3, 9), nullptr);  // past the end
  EXPECT_EQ(ZvFileBytes::Map(root.path().c_str(), 0, 1), nullptr);               // a folder
}

TEST(ZvFileSystemZip, LoadersAndStreamsOverArchives) {
  ZvTempFolder root(true);
  std::string big;
  // Steps through the letters 15 at a time, since 7919 % 26 is 15: 'A', 'P', 'E' and so on. The
  // largest product, 99999 * 7919, still fits in an int.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>('A' + (i * 7919) % 26);
  MakeZip(root, root / "l.zip", {{"data/big.bin", big}}, true);
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((root / "l.zip").c_str(), "", nullptr), nullptr);
  uint32_t size = 0;
  ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer("data/big.bin", &size, &fs, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.ptr), size), big);
  delete[] r.ptr;
  ZvStream* s = ZvOpenVfsStream("data/big.bin", &fs);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetLength(), 100000);
  // This stream holds the whole unpacked entry in a buffer of its own, unlike those from
  // OpenReadStream, which report 0 here. Releasing the stream is all the caller has to do.
  EXPECT_EQ(s->OwnsBuffer(), 1);
  s->Release();
}

// An entry read in pieces gives what a whole load gives, read a few bytes
// at a time: stored entries seek anywhere, deflated ones only forwards, and
// a damaged entry ends in a read error at the latest with its last byte.
TEST(ZvFileSystemZip, EntriesReadInPiecesHoldWhatLoadsHold) {
  ZvTempFolder root(true);
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>('A' + (i % 1000) * 7919 % 26);
  root.Write("disk/plain.bin", big);
  MakeZip(root, root / "s.zip", {{"s/big.bin", big}, {"s/bad.bin", big}}, false, "s/bad.bin");
  MakeZip(root, root / "d.zip", {{"d/big.bin", big}, {"d/bad.bin", big}}, true, "d/bad.bin");
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((root / "s.zip").c_str(), "", nullptr), nullptr);
  ASSERT_NE(fs.MountZip((root / "d.zip").c_str(), "", nullptr), nullptr);
  struct Case {
    const char* path;
    bool whole;      // reads to the end without an error
    bool seeksBack;  // a seek back is taken
  };
  const Case cases[] = {{"disk/plain.bin", true, true}, {"s/big.bin", true, true},
                        {"d/big.bin", true, false},     {"s/bad.bin", false, true},
                        {"d/bad.bin", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZvStream* s = fs.OpenReadStream(c.path);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->OwnsBuffer(), 0) << "no whole copy is made";
    EXPECT_EQ(s->GetLength(), static_cast<int64_t>(big.size()));
    std::string got;
    char piece[1000];
    bool failed = false;
    // Read gives the number of bytes, 0 at the end and a negative value on error. An intact entry
    // ends with 0 after 300000 bytes. A damaged one may hand out data before its error, so its
    // contents are not compared.
    for (;;) {
      const int64_t n = s->Read(piece, sizeof piece);
      if (n < 0) failed = true;
      if (n <= 0) break;
      got.append(piece, static_cast<size_t>(n));
      // Stops the loop if a stream delivers more than the entry holds, which could otherwise go on
      // without end.
      ASSERT_LE(got.size(), big.size());
    }
    EXPECT_EQ(!failed, c.whole);
    if (c.whole) {
      EXPECT_EQ(got, big);
    }
    s->Release();

    // A fresh stream, since the first stands at its end and a deflated entry cannot go back.
    s = fs.OpenReadStream(c.path);
    ASSERT_NE(s, nullptr);
    // Mode 1 counts from the current position, mode 0 from the start. This moves forward from 0 to
    // 1000, which deflated entries allow as well. The read then leaves the position at 1010, so
    // the seek to 5 below goes backwards.
    ASSERT_EQ(s->Seek(1000, 1), 0);
    ASSERT_EQ(s->Read(piece, 10), 10);
    EXPECT_EQ(std::string(piece, 10), big.substr(1000, 10));
    EXPECT_EQ(s->Seek(5, 0) == 0, c.seeksBack);
    // A move by nothing serves as the question whether a stream can seek. Deflated entries must
    // answer no, although the forward seek above worked.
    EXPECT_EQ(s->Seek(0, 1) == 0, c.seeksBack) << "a deflated entry does not claim to seek";
    s->Release();
  }
  EXPECT_EQ(fs.OpenReadStream("absent.bin"), nullptr);
}

TEST(ZvFileSystemZip, ThreadsShareOneArchive) {
  ZvTempFolder root(true);
  Entries entries;
  // Each member has its own letter and its own length, from 5000 up to 11993 bytes, so data mixed
  // up between threads shows at once.
  for (int i = 0; i < 8; ++i) entries.push_back({"m" + std::to_string(i), std::string(5000 + i * 999, static_cast<char>('a' + i))});
  MakeZip(root, root / "t.zip", entries, true);
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip((root / "t.zip").c_str(), "", nullptr), nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 40; ++k) {
        // The threads start one member apart, so in the same round they ask for different members,
        // while over 40 rounds each thread reads all 8 members five times.
        const auto& e = entries[(t + k) % entries.size()];
        uint32_t size = 0;
        uint8_t* d = fs.LoadFile(e.first.c_str(), &size);
        // Failures are counted in an atomic and checked once after the joins. The buffer is freed
        // on every path, as delete[] accepts null.
        if (!d || std::string(reinterpret_cast<char*>(d), size) != e.second) ++wrong;
        delete[] d;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Counts this process's descriptors whose link in /proc/self/fd equals the path exactly. The
// error_code overload gives an empty path, not an exception, for a link that can no longer be
// read.
int OpenDescriptorsOn(const std::string& file) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec).string() == file) ++n;
  }
  return n;
}

TEST(ZvFileSystemZip, ArchiveFilesStayClosedBetweenUses) {
  ZvTempFolder root(true);
  MakeZip(root, root / "c.zip", {{"one", "1"}, {"two", "22"}});
  // The links in /proc hold resolved paths. If the temporary folder were reached through a
  // symbolic link, the plain path would never match and the counts below would be 0 whatever was
  // open.
  std::string zip = std::filesystem::canonical(root / "c.zip").string();
  ZvFileSystem fs;
  ASSERT_NE(fs.MountZip(zip.c_str(), "", nullptr), nullptr);
  EXPECT_EQ(OpenDescriptorsOn(zip), 0);
  EXPECT_EQ(Load(fs, "two"), "22");
  EXPECT_EQ(OpenDescriptorsOn(zip), 0);
  // Loading again after the count shows that the archive is reopened whenever it is needed.
  EXPECT_EQ(Load(fs, "one"), "1");
  EXPECT_EQ(Load(fs, "two"), "22");
  EXPECT_EQ(OpenDescriptorsOn(zip), 0);
}

TEST(ZvFileSystemZip, MountPoints) {
  ZvTempFolder root(true);
  MakeZip(root, root / "m.zip", {{"k", "v"}});
  ZvFileSystem fs;
  // A mount point has to begin with a slash or backslash. A relative one is refused even though
  // the archive itself is good, and no mount is left behind.
  EXPECT_EQ(fs.MountZip((root / "m.zip").c_str(), "rel/point", nullptr), nullptr);
  EXPECT_EQ(fs.mounts.Head(), nullptr);
  ZvZipFileMount* m = fs.MountZip((root / "m.zip").c_str(), "\\abs", nullptr);
  ASSERT_NE(m, nullptr);
  // The mount point is kept as given, with its backslash, and the member is still found without
  // it.
  EXPECT_STREQ(m->mountPoint.GetPath(), "\\abs");
  EXPECT_EQ(Load(fs, "k"), "v");
}

}  // namespace
