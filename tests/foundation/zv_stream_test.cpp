/*
 * Exercises the stream classes over a fixed memory block, growable memory and files, all through
 * the same calls for reading, writing, seeking and error state. Positions follow one rule: a seek
 * may land anywhere from the start to the end inclusive, and a refused seek leaves the position
 * alone. Transfers return the number of bytes moved, with 0 at the end or at a full limit and -1
 * for failure. Streams made by Create are given back with Release, directly or through a ZvRef
 * that adopted them.
 */
#include "foundation/zv_stream.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/foundation/zv_temp_folder.h"
#include "tests/common/german_locale.h"

namespace {

// Everything a read-write memory stream holds, from its start.
std::string Contents(ZvStream* s) {
  // Reading moves the position to the end, so a test that goes on elsewhere has to seek again.
  std::string out(static_cast<size_t>(s->GetLength()), '\0');
  s->Seek(0, 0);
  if (!out.empty()) s->Read(&out[0], out.size());
  return out;
}

TEST(ZvStream, MemoryBlockSeeks) {
  static const uint8_t kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    int64_t offset;
    int whence;
    int result;
    int64_t position;  // after the seek, starting from 4
  };
  // From position 4 of 10 bytes, {-3, 2} lands on 10 - 3 = 7, while {-5, 1} would land on -1 and
  // is refused. Offset 10 is valid because the end is a position too; 11 is not, nor is a whence
  // of 3.
  const Case cases[] = {
      {0, 2, 0, 10}, {-3, 2, 0, 7}, {1, 2, -1, 4},  {-11, 2, -1, 4}, {2, 1, 0, 6},
      {-4, 1, 0, 0}, {-5, 1, -1, 4}, {10, 0, 0, 10}, {11, 0, -1, 4},  {0, 3, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.whence));
    ZvRef<ZvStream_ReadOnly_MemoryBlock> s =
        ZvRef<ZvStream_ReadOnly_MemoryBlock>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(kTen, 10, 0));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Seek(4, 0), 0);
    EXPECT_EQ(s->Seek(c.offset, c.whence), c.result);
    EXPECT_EQ(s->Tell(), c.position);
    EXPECT_EQ(s->GetError(), c.result);
  }
  ZvRef<ZvStream_ReadOnly_MemoryBlock> s =
      ZvRef<ZvStream_ReadOnly_MemoryBlock>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(kTen, 10, 0));
  s->Seek(4, 0);
  // The length is found by moving the position, which must be put back to 4 afterwards.
  EXPECT_EQ(ZvStream_GetLengthBySeek(s.get()), 10);
  EXPECT_EQ(s->Tell(), 4);
}

TEST(ZvStream, MemoryBlockReadsAndHandsOverItsBuffer) {
  // Six bytes are allocated but the stream is told of five, so the final zero is not part of its
  // content. The last argument, 1, hands the buffer over to the stream.
  uint8_t* owned = new uint8_t[6]{'h', 'e', 'l', 'l', 'o', 0};
  ZvStream_ReadOnly_MemoryBlock* s = ZvStream_ReadOnly_MemoryBlock::Create(owned, 5, 1);
  ASSERT_NE(s, nullptr);
  char buf[8] = {0};
  EXPECT_EQ(s->Read(buf, 3), 3);
  // Two bytes are left, so a request for 8 gives 2 and the next gives 0, which is the end and not
  // an error.
  EXPECT_EQ(s->Read(buf + 3, 8), 2);
  EXPECT_EQ(s->Read(buf, 8), 0);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_EQ(s->OwnsBuffer(), 1);
  size_t size = 0;
  uint8_t* taken = s->DetachBuffer(&size);
  EXPECT_EQ(taken, owned);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(s->OwnsBuffer(), 0);
  EXPECT_EQ(s->GetLength(), 0);
  EXPECT_EQ(s->DetachBuffer(&size), nullptr);
  EXPECT_EQ(size, 0u);
  s->Release();
  delete[] taken;  // the stream gave it away and must not have freed it

  static const uint8_t kText[] = "abc";
  // With 0 as last argument the buffer is only borrowed: there is nothing to hand over, so
  // detaching returns null and the stream keeps its 3 bytes.
  s = ZvStream_ReadOnly_MemoryBlock::Create(kText, 3, 0);
  EXPECT_EQ(s->OwnsBuffer(), 0);
  EXPECT_EQ(s->DetachBuffer(&size), nullptr);
  EXPECT_EQ(s->GetLength(), 3);
  s->Release();
}

TEST(ZvStream, GrowableMemoryChunksAndHighWaterMark) {
  ZvStream_ReadWrite_Memory* s = ZvStream_ReadWrite_Memory::Create(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetError(), 0);
  EXPECT_EQ(s->GetChunkCount(), 1u);
  std::string pattern;
  for (int i = 0; i < 1500; ++i) pattern += static_cast<char>('a' + i % 23);
  EXPECT_EQ(s->Write(pattern.data(), pattern.size()), 1500);
  EXPECT_EQ(s->GetChunkCount(), 2u);
  EXPECT_EQ(s->Tell(), 1500);
  ASSERT_EQ(s->Seek(0, 0), 0);
  EXPECT_EQ(s->Write("0123456789", 10), 10);
  // The length is the furthest point ever written, not the current position of 10.
  EXPECT_EQ(s->GetLength(), 1500);
  pattern.replace(0, 10, "0123456789");
  EXPECT_EQ(Contents(s), pattern);

  // Reads across the chunk boundary and stop at the high-water mark.
  ASSERT_EQ(s->Seek(1020, 0), 0);
  char buf[600];
  // 1500 - 1020 leaves 480 bytes, fewer than the 600 asked for.
  EXPECT_EQ(s->Read(buf, sizeof buf), 480);
  EXPECT_EQ(std::string(buf, 480), pattern.substr(1020));
  EXPECT_EQ(s->Read(buf, 1), 0);
  EXPECT_EQ(s->Seek(1, 2), -1);
  EXPECT_EQ(s->GetError(), -1);
  EXPECT_EQ(s->Tell(), 1500);

  // A write that starts exactly on a chunk boundary gets a new chunk.
  ASSERT_EQ(s->Seek(0, 2), 0);
  std::string more(548, 'z');
  // 1500 + 548 = 2048 bytes fill the two chunks exactly; the third appears with the next byte, not
  // in advance.
  EXPECT_EQ(s->Write(more.data(), more.size()), 548);
  EXPECT_EQ(s->GetChunkCount(), 2u);
  // The low 8 bits of 0x141 are kept, which is 0x41.
  EXPECT_EQ(s->WriteByte(0x141), 1);
  EXPECT_EQ(s->GetChunkCount(), 3u);
  EXPECT_EQ(Contents(s).back(), '\x41');
  s->Release();
}

TEST(ZvStream, GrowableMemorySizeLimit) {
  ZvStream_ReadWrite_Memory* s = ZvStream_ReadWrite_Memory::Create(100);
  ASSERT_NE(s, nullptr);
  std::string big(150, 'q');
  // A write over the limit stores what fits and returns that count; once full, it returns 0 rather
  // than -1.
  EXPECT_EQ(s->Write(big.data(), big.size()), 100);
  EXPECT_EQ(s->Write(big.data(), big.size()), 0);
  EXPECT_EQ(s->GetLength(), 100);
  ASSERT_EQ(s->Seek(90, 0), 0);
  // From 90 there is room for 10 of the 13 characters.
  EXPECT_EQ(s->WriteString("0123456789abc"), 10);
  EXPECT_EQ(Contents(s), std::string(90, 'q') + "0123456789");
  s->Release();
}

TEST(ZvStream, PrintfWritesLongTextWhole) {
  ZvStream_ReadWrite_Memory* s = ZvStream_ReadWrite_Memory::Create(0);
  std::string word(200, 'w');
  // 200 letters, 2 angle brackets and 16 further characters make 218, which must come out uncut.
  EXPECT_EQ(s->Printf("<%s>%d|%u|%x|%5.2f|%c", word.c_str(), -42, 7u, 255u, 3.14159, 'k'),
            static_cast<int64_t>(word.size() + 2 + 15 + 1));
  EXPECT_EQ(Contents(s), "<" + word + ">-42|7|ff| 3.14|k");
  s->Release();
}

// Numbers must come out the same under every locale. The process locale is
// switched to one with a decimal comma when the machine has one.
TEST(ZvStream, PrintfIgnoresTheNumericLocale) {
  // Stays null when none of the locales can be set; the output is then checked under the locale
  // already in force.
  const char* switched = nullptr;
  TestLocale_EnsureGerman();
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      switched = name;
      break;
    }
  }
  if (switched) {
    char probe[16];
    // Shows that the C library really prints a comma now, without which the check below would
    // prove nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "locale " << switched << " should use a decimal comma";
  }
  ZvStream_ReadWrite_Memory* s = ZvStream_ReadWrite_Memory::Create(0);
  s->Printf("%.3f %g %e %d", 2.5, 0.25, 1500.0, 1234567);
  EXPECT_EQ(Contents(s), "2.500 0.25 1.500000e+03 1234567");
  s->Release();
  // The locale belongs to the whole process, so later tests would inherit the comma.
  std::setlocale(LC_NUMERIC, "C");
}

TEST(ZvStream, FilesWriteReadAndSeek) {
  ZvTempFolder t;
  std::string path = t / "one/two/out.txt";
  // Without makeParents the missing folders are not made.
  EXPECT_EQ(ZvStream_WriteOnly_File::Create(ZvFile(path.c_str()), 0), nullptr);
  ZvStream_WriteOnly_File* w = ZvStream_WriteOnly_File::Create(ZvFile(path.c_str()), 1);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(t / "one/two"));
  EXPECT_EQ(w->WriteString("hello "), 6);
  EXPECT_EQ(w->Printf("%d", 2026), 4);
  // Reading a write-only stream fails even when zero bytes are asked for.
  EXPECT_EQ(w->Read(nullptr, 0), -1);
  EXPECT_EQ(w->Flush(), 0);
  EXPECT_EQ(w->GetLength(), 10);
  w->Release();
  EXPECT_EQ(t.Read("one/two/out.txt"), "hello 2026");

  ZvStream_ReadOnly_File* r = ZvStream_ReadOnly_File::Create(ZvFile(path.c_str()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetLength(), 10);
  // Four back from the end of 10 bytes is offset 6, where "2026" starts.
  EXPECT_EQ(r->Seek(-4, 2), 0);
  char buf[8] = {0};
  EXPECT_EQ(r->Read(buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "2026");
  // Reaching the end gives 0 and leaves the error state clear, unlike the refused calls below.
  EXPECT_EQ(r->Read(buf, sizeof buf), 0);
  EXPECT_EQ(r->GetError(), 0);
  EXPECT_EQ(r->Seek(0, 7), -1);
  EXPECT_EQ(r->Write("x", 1), -1);
  r->Release();

  EXPECT_EQ(ZvStream_ReadOnly_File::Create(ZvFile((t / "absent").c_str())), nullptr);
}

TEST(ZvStream, ClosedFileStreamsFail) {
  // Built directly instead of through Create, the stream has no file, and each call has to say so
  // with -1.
  ZvStream_ReadOnly_File r;
  char b[4];
  EXPECT_EQ(r.GetError(), -1);
  EXPECT_EQ(r.Read(b, 4), -1);
  EXPECT_EQ(r.Tell(), -1);
  EXPECT_EQ(r.Seek(0, 0), -1);
  EXPECT_EQ(r.GetLength(), -1);
  ZvStream_WriteOnly_File w;
  EXPECT_EQ(w.Write("x", 1), -1);
  EXPECT_EQ(w.Flush(), -1);
  EXPECT_EQ(w.GetError(), -1);
}

TEST(ZvStream, FailedWriteIsReported) {
  // On Linux, writes to /dev/full fail as if the disk had no space left.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ZvStream_WriteOnly_File* w = ZvStream_WriteOnly_File::Create(ZvFile("/dev/full"), 0);
  ASSERT_NE(w, nullptr);
  std::string data(100, 'd');
  int64_t wrote = w->Write(data.data(), data.size());
  int flushed = w->Flush();
  // Buffering may delay the failure until the flush, so either call may be the one to report it;
  // the error state must show it in both cases.
  EXPECT_TRUE(wrote == -1 || flushed == -1);
  EXPECT_EQ(w->GetError(), -1);
  w->Release();
}

}  // namespace
