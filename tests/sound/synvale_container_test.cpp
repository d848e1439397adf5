// Reading packed "SYV2"/"VRQ2" containers: byte layout, member kinds,
// members taken from the file system, and every failure message.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "sound/dls_custom.h"
#include "sound/synvale_container.h"
#include "tests/sound/dls_test_helper.h"

namespace {

// One directory entry and its bytes. The two lengths can be set to disagree with the real ones,
// which is how faulty containers are made. The unset mark of dataLength is INT32_MIN because small
// negative lengths, such as -4, are test input themselves.
struct Member {
  std::string name;
  std::vector<uint8_t> data;  // empty: not embedded
  int32_t fieldLength = -1;   // -1: the name's length with its NUL, rounded up to 4
  int32_t dataLength = INT32_MIN;  // INT32_MIN: the size of data
};

// Writes the low byte first on any host. The cast to unsigned makes the shift of a negative value
// well defined: -4 becomes FC FF FF FF.
void Put32(std::vector<uint8_t>* b, int32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

// Lays out a container as the writer does; omitPad leaves out the padding
// after the last member.
std::vector<uint8_t> Container(const std::vector<Member>& members, const char* magic = "SYV2",
                               bool omitPad = false, int32_t count = -1) {
  std::vector<uint8_t> b(magic, magic + 4);
  Put32(&b, count < 0 ? int32_t(members.size()) : count);
  for (const Member& m : members) {
    // "a.mid" has 5 characters: 5 + 1 + 3 = 9, which rounds down to a field of 8. An 8-character
    // name would get 12.
    int32_t L = m.fieldLength >= 0 ? m.fieldLength : int32_t((m.name.size() + 1 + 3) / 4 * 4);
    Put32(&b, L);
    std::vector<uint8_t> field(size_t(std::max(L, 0)), 0);
    std::memcpy(field.data(), m.name.data(), std::min(m.name.size(), field.size()));
    b.insert(b.end(), field.begin(), field.end());
    Put32(&b, m.dataLength != INT32_MIN ? m.dataLength : int32_t(m.data.size()));
  }
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (m.data.empty()) continue;
    b.insert(b.end(), m.data.begin(), m.data.end());
    if (omitPad && i + 1 == members.size()) break;
    // This adds one to four zeros and never none: data ending at offset 29 gets 3, and data ending
    // at the aligned offset 52 gets 4.
    b.insert(b.end(), 4 - b.size() % 4, 0);
  }
  return b;
}

TEST(SynvaleContainer, OneMidiMemberLayout) {
  auto bytes = Container({{"a.mid", {1, 2, 3, 4, 5}}});
  // 8 header bytes, then L (4), the name field (8), D (4); 5 data bytes and 3
  // zero bytes.
  ASSERT_EQ(bytes.size(), 8u + 4 + 8 + 4 + 5 + 3);
  const uint8_t expected[] = {'S', 'Y', 'V', '2', 1, 0, 0, 0, 8, 0, 0, 0, 'a', '.', 'm', 'i',
                              'd', 0,   0,   0,   5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
  ASSERT_EQ(std::memcmp(bytes.data(), expected, sizeof expected), 0);
  // Declared after the bytes because its nodes point into them, so the bytes must live at least as
  // long.
  QelMomDlsCustomSampleFile f;
  ZvString message("stale");
  ASSERT_EQ(f.ParseContainer(bytes.data(), bytes.size(), 0, &message), ZV_OK);
  EXPECT_STREQ(message.Data(), "");
  ASSERT_EQ(f.nodes.size(), 1u);
  const QelMomDlsSampleNode& n = *f.nodes[0];
  EXPECT_STREQ(n.GetName(), "a.mid");
  EXPECT_EQ(n.params[QELMOM_PARAM_KIND], QELMOM_MEMBER_PIECE);
  EXPECT_EQ(n.GetSize(), 5u);
  EXPECT_EQ(n.GetData(), bytes.data() + 24);  // borrowed, not copied
}

TEST(SynvaleContainer, AlignedMembersAreFollowedByFourZeroBytes) {
  std::vector<uint8_t> eight(8, 0xAB);
  auto bytes = Container({{"x.dls", eight}, {"piece.xml", {'<', 's', 'y', 'v'}}}, "VRQ2");
  QelMomDlsCustomSampleFile f;
  ZvString message;
  ASSERT_EQ(f.ParseContainer(bytes.data(), bytes.size(), 0, &message), ZV_OK) << message.Data();
  ASSERT_EQ(f.nodes.size(), 2u);
  // Directory: 8 + (4 + 8 + 4) + (4 + 12 + 4) = 44; data 44..52, 4 pad bytes.
  EXPECT_EQ(f.nodes[0]->GetData(), bytes.data() + 44);
  // The second member starts after the first one's padding, at 44 + 8 + 4 = 56. Its own 4 bytes
  // and 4 zeros bring the total to 64.
  EXPECT_EQ(f.nodes[1]->GetData(), bytes.data() + 56);
  EXPECT_EQ(f.nodes[0]->params[0], QELMOM_MEMBER_DLS);
  EXPECT_EQ(f.nodes[1]->params[0], QELMOM_MEMBER_TEXT);
  EXPECT_EQ(bytes.size(), 64u);
}

TEST(SynvaleContainer, MemberKindsByLastExtension) {
  struct Case {
    const char* name;
    int32_t kind;
  };
  // The text after the last dot decides, in either case of letters, so "a.dls.wav" is a wave and
  // not a bank. A dot in a folder name does not count, while a name that is nothing but an
  // extension does.
  const Case cases[] = {
      {"doc.xml", 1},   {"NOTES.TXT", 1},     {"song.Mid", 2}, {"piece.genwold", 2},
      {"bank.DLS", 3},  {"hit.wav", 0},       {"a.dls.wav", 0}, {"a.wav.dls", 3},
      {"folder.dls/x", 0}, {"noext", 0},      {".xml", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QelMomDlsMemberKind(c.name), c.kind);
  }
}

TEST(SynvaleContainer, FailureMessages) {
  std::vector<uint8_t> eight(8, 1);
  auto truncate = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  auto append = [](std::vector<uint8_t> b, size_t n) {
    b.insert(b.end(), n, 0);
    return b;
  };
  // Overwrites the count word, which follows the four magic bytes, and leaves the rest of the
  // container as it was.
  auto withCount = [](std::vector<uint8_t> b, int32_t count) {
    for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(uint32_t(count) >> (8 * i));
    return b;
  };
  const auto good = Container({{"a.mid", {1, 2, 3, 4, 5}}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Some sizes behind the directory cases: the good container is 32 bytes. In "directory ends
  // early" the first entry ends at 8 + 4 + 16 + 4 = 32, leaving 2 bytes where the second entry
  // needs a 4-byte length. Cutting the good container to 20 bytes stops it right after the name
  // field. A field of 6 ends the directory at 8 + 4 + 6 + 4 = 22, which is not a multiple of 4.
  const Case cases[] = {
      {"empty", {}, "File is too small to be a .synvale file\n"},
      {"seven bytes", truncate(good, 7), "File is too small to be a .synvale file\n"},
      {"magic SYV3", Container({{"a.mid", {1}}}, "SYV3"),
       "File header not recognised as .synvale file.\n"},
      {"count 0", withCount(good, 0), "File contains zero files!\n"},
      {"count -1", withCount(good, -1), "File contains zero files!\n"},
      {"count beyond the bytes", withCount(good, 3), "File header appears corrupt!\n"},
      {"count huge", withCount(good, 0x7FFFFFFF), "File header appears corrupt!\n"},
      {"directory ends early", withCount(append(Container({{"a.mid", {}, 16}}), 2), 2),
       "File header appears corrupt!\n"},
      {"name field of 2", Container({{"a.mid", {1, 2, 3, 4, 5}, 2}}), "File name seems too short\n"},
      {"name field past the end", truncate(Container({{"a.mid", {}, 4000}}), 28),
       "File seems to be truncated\n"},
      {"no data length word", truncate(good, 20), "File seems to be truncated\n"},
      {"directory not aligned", Container({{"a.mid", {1, 2, 3, 4, 5}, 6}}),
       "File alignment problem\n"},
      {"data length past the end", Container({{"a.mid", {1, 2, 3, 4, 5}, -1, 9}}),
       "File length appears to be corrupted\n"},
      {"negative data length", Container({{"a.mid", {1, 2, 3, 4, 5}, -1, -4}}),
       "File length appears to be corrupted\n"},
      {"padding left out", Container({{"a.mid", eight}}, "SYV2", true), "File seems to be truncated\n"},
      {"padding left out, more follows", append(Container({{"a.mid", eight}}, "SYV2", true), 6),
       "File longer than expected\n"},
      {"partial padding", truncate(good, good.size() - 1), "File seems to be truncated\n"},
      {"two data bytes", Container({{"a.mid", {1, 2}}}), "File data length smaller than expected\n"},
      {"no extension", Container({{"readme", {1, 2, 3, 4, 5}}}), "File node has no extension\n"},
      {"bytes after the last member", append(good, 4), "File longer than expected\n"},
  };
  // For the data cases, a length of 9 exceeds the 8 bytes that 5 data bytes and 3 zeros leave
  // after the directory. Eight data bytes without padding end the file too early; with 6 more
  // zeros, 4 serve as the padding and 2 are left over, so the message changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelMomDlsCustomSampleFile f;
    ZvString message;
    EXPECT_EQ(f.ParseContainer(c.bytes.data(), c.bytes.size(), 0, &message), ZV_ERR_ARG);
    EXPECT_STREQ(message.Data(), c.message);
  }
}

TEST(SynvaleContainer, NamesStayInsideTheirField) {
  // A name field with no NUL in it: the name is the whole field and no more.
  auto bytes = Container({{"abcd.mid", {1, 2, 3, 4}, 8}, {"b.txt", {5, 6, 7, 8}}});
  // The field is followed by the data length 4, stored as 04 00 00 00. A name read past its field
  // would pick up that 04 before it met a zero.
  QelMomDlsCustomSampleFile f;
  ZvString message;
  ASSERT_EQ(f.ParseContainer(bytes.data(), bytes.size(), 0, &message), ZV_OK) << message.Data();
  EXPECT_STREQ(f.nodes[0]->GetName(), "abcd.mid");
  EXPECT_EQ(f.nodes[0]->GetNameLength(), 8);
  EXPECT_STREQ(f.nodes[1]->GetName(), "b.txt");
}

TEST(SynvaleContainer, ANewReadReplacesTheNodes) {
  auto two = Container({{"a.mid", {1, 2, 3, 4}}, {"b.wav", {1, 2, 3, 4}}});
  auto bad = Container({{"a.mid", {1, 2, 3, 4}}, {"b", {1, 2, 3, 4}}});
  QelMomDlsCustomSampleFile f;
  ZvString message;
  ASSERT_EQ(f.ParseContainer(two.data(), two.size(), 0, &message), ZV_OK);
  EXPECT_EQ(f.nodes.size(), 2u);
  // The second name has no extension, so the read fails after the first node was completed.
  EXPECT_EQ(f.ParseContainer(bad.data(), bad.size(), 0, &message), ZV_ERR_ARG);
  // The nodes made before the fault stay until the next read.
  ASSERT_EQ(f.nodes.size(), 2u);
  EXPECT_EQ(f.nodes[0]->params[0], QELMOM_MEMBER_PIECE);
  EXPECT_STREQ(f.nodes[1]->GetName(), "b");
  // Even a read that fails at once drops the old nodes, and the message pointer may be null.
  EXPECT_EQ(f.ParseContainer(nullptr, 0, 0, nullptr), ZV_ERR_ARG);
  EXPECT_TRUE(f.nodes.empty());
}

class ContainerStorage : public testing::Test {
 protected:
  // Makes a storage root on disk and names it in the environment. This runs before the test body
  // creates its ZvContext, and TearDown removes the variable so that later tests do not see this
  // root.
  void SetUp() override {
    root_ = dlstest::TempPath("container_root");
    ASSERT_EQ(std::system(("mkdir -p '" + root_ + "/paks'").c_str()), 0);
    // The unnamed stream closes at the end of the statement, so the 12 bytes are in the file
    // before a test reads it.
    std::ofstream(root_ + "/paks/loop.wav", std::ios::binary) << "RIFF....WAVE";
    setenv("TONMESH_STORAGE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TONMESH_STORAGE_ROOT"); }
  std::string root_;
};

TEST_F(ContainerStorage, MembersThatAreNotEmbeddedComeFromTheFileSystem) {
  ZvContext context;
  auto found = Container({{"paks/loop.wav", {}}, {"a.mid", {1, 2, 3, 4}}});
  QelMomDlsCustomSampleFile f(&context);
  ZvString message;
  ASSERT_EQ(f.ParseContainer(found.data(), found.size(), 0, &message), ZV_OK) << message.Data();
  EXPECT_EQ(f.nodes[0]->GetSize(), 12u);
  EXPECT_EQ(std::memcmp(f.nodes[0]->GetData(), "RIFF....WAVE", 12), 0);
  EXPECT_EQ(f.nodes[0]->params[0], QELMOM_MEMBER_OTHER);

  // Missing members do not stop the read; it fails at the end with the list.
  auto missing = Container({{"paks/gone.wav", {}}, {"a.mid", {1, 2, 3, 4}}, {"../x.dls", {}}});
  // Both lost members are reported, in directory order, and a.mid between them is still read. The
  // kind comes from the name, so even a member without data has one.
  EXPECT_EQ(f.ParseContainer(missing.data(), missing.size(), 0, &message), ZV_ERR_ARG);
  EXPECT_STREQ(message.Data(), "Could not find file:paks/gone.wav\nCould not find file:../x.dls\n");
  ASSERT_EQ(f.nodes.size(), 3u);
  EXPECT_EQ(f.nodes[1]->GetSize(), 4u);
  EXPECT_EQ(f.nodes[2]->params[0], QELMOM_MEMBER_DLS);
}

}  // namespace
