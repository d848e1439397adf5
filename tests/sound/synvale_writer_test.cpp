// Writing packed "SYV2" containers: the bytes, the content-pack rule, members
// the reader would refuse, short writes, save plans and manifests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "foundation/zv_stream.h"
#include "sound/dls_custom.h"
#include "sound/synvale_container.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Taking a std::string lets a caller pass zeros inside the text by giving its length, as in
// std::string("a.mid\0\0\0", 8). A bare literal would stop at its first NUL.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A stream that keeps what it is given, up to a limit of bytes.
class LimitedStream : public ZvStream {
 public:
  explicit LimitedStream(size_t limit = SIZE_MAX) : limit_(limit) { Init(); }
  // Reading and seeking fail, so a container has to be written from front to back, with no return
  // to fill in a length.
  int64_t Read(void*, size_t) override { return -1; }
  // At the limit this takes what fits and returns that smaller count instead of an error. With a
  // limit of 13 and 12 bytes held, a write of 8 stores 1 and returns 1.
  int64_t Write(const void* buffer, size_t n) override {
    const size_t room = limit_ - bytes.size();
    const size_t take = n < room ? n : room;
    const auto* p = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + take);
    return int64_t(take);
  }
  int64_t Tell() override { return int64_t(bytes.size()); }
  int Seek(int64_t, int) override { return -1; }
  int GetError() override { return 0; }
  int64_t GetLength() override { return int64_t(bytes.size()); }

  Bytes bytes;

 private:
  size_t limit_;
};

struct Member {
  std::string name;
  Bytes data;
};

ZvResult Write(const std::vector<Member>& members, LimitedStream* out, ZvString* error,
               SynvaleVrq* writer = nullptr) {
  std::vector<SynvaleVrqFile> files;
  // The loop variable must stay a reference: the file records keep bare pointers to the name and
  // data of the members, which have to stay valid until WriteFiles returns.
  for (const Member& m : members) {
    SynvaleVrqFile f;
    f.name = m.name.c_str();
    // Null data marks a member that is stored by name only, with a data length of 0.
    f.data = m.data.empty() ? nullptr : m.data.data();
    f.length = uint32_t(m.data.size());
    files.push_back(f);
  }
  SynvaleVrq local;
  return (writer ? writer : &local)->WriteFiles(out, files, error);
}

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(SynvaleVrq, ContainerBytes) {
  ZvTempFolder root(true);
  struct Case {
    const char* what;
    std::vector<Member> members;
    Bytes expected;
  };
  const Bytes five = {1, 2, 3, 4, 5};
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  // The long path has 36 characters, so with its NUL it needs 37 bytes and takes a field of 40. In
  // the two-member case the directory is 8 + 16 + 48 = 72 bytes; the 6 bytes of doc.xml end at 78
  // and take 2 zeros. The content-pack file adds no data or padding, although the caller passed
  // its bytes.
  const Case cases[] = {
      {"a.mid of 5 bytes",
       {{"a.mid", five}},
       Cat({B("SYV2"), Le32(1), Le32(8), B(std::string("a.mid\0\0\0", 8)), Le32(5), five,
            Bytes(3, 0)})},
      {"a name of 3 characters takes 4 bytes",
       {{"a.b", five}},
       Cat({B("SYV2"), Le32(1), Le32(4), B(std::string("a.b\0", 4)), Le32(5), five, Bytes(3, 0)})},
      {"a name of 4 characters takes 8",
       {{"ab.c", five}},
       Cat({B("SYV2"), Le32(1), Le32(8), B(std::string("ab.c\0\0\0\0", 8)), Le32(5), five,
            Bytes(3, 0)})},
      {"8 bytes at offset 24 take 4 zeros",
       {{"a.mid", eight}},
       Cat({B("SYV2"), Le32(1), Le32(8), B(std::string("a.mid\0\0\0", 8)), Le32(8), eight,
            Bytes(4, 0)})},
      {"a content-pack file is stored by name",
       {{"doc.xml", B("<syv/>")}, {"corvastrelle/tonmesh/paks/demo/x.wav", eight}},
       Cat({B("SYV2"), Le32(2), Le32(8), B(std::string("doc.xml\0", 8)), Le32(6), Le32(40),
            B(std::string("corvastrelle/tonmesh/paks/demo/x.wav\0\0\0\0", 40)), Le32(0),
            B("<syv/>"), Bytes(2, 0)})},
      {"below the storage root, relative to it",
       {{root.path() + "/corvastrelle/tonmesh/paks/demo/x.wav", eight}},
       Cat({B("SYV2"), Le32(1), Le32(40),
            B(std::string("corvastrelle/tonmesh/paks/demo/x.wav\0\0\0\0", 40)), Le32(0)})},
      {"no data: stored by name",
       {{"ref.wav", {}}},
       Cat({B("SYV2"), Le32(1), Le32(8), B(std::string("ref.wav\0", 8)), Le32(0)})},
  };
  // These files must exist for the read back below, which fetches members stored by name from the
  // root. The pack file gets the same eight bytes the caller passes, so the comparison holds for
  // it too.
  root.Write("corvastrelle/tonmesh/paks/demo/x.wav", std::string(eight.begin(), eight.end()));
  root.Write("ref.wav", "RIFFdata");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitedStream out;
    ZvString error("stale");
    ASSERT_EQ(Write(c.members, &out, &error), ZV_OK) << error.Data();
    EXPECT_STREQ(error.Data(), "");
    EXPECT_EQ(out.bytes, c.expected);
    // The reader takes every member back, those stored by name from the root.
    ZvContext context;
    QelMomDlsCustomSampleFile file(&context);
    ZvString message;
    ASSERT_EQ(file.ParseContainer(out.bytes.data(), out.bytes.size(), 0, &message), ZV_OK)
        << message.Data();
    ASSERT_EQ(file.nodes.size(), c.members.size());
    for (size_t i = 0; i < c.members.size(); ++i) {
      const QelMomDlsSampleNode& n = *file.nodes[i];
      const Bytes got(n.GetData(), n.GetData() + n.GetSize());
      // A member given without bytes has nothing to compare with; for it, the successful parse is
      // the check.
      if (!c.members[i].data.empty()) {
        EXPECT_EQ(got, c.members[i].data);
      }
    }
  }
}

TEST(SynvaleVrq, MembersTheReaderWouldRefuseAreNotWritten) {
  struct Case {
    const char* what;
    Member member;
    const char* message;
  };
  const Case cases[] = {
      {"a double quote", {"a\"b.wav", {1, 2, 3, 4}}, "Invalid file name: a\"b.wav\n"},
      {"no extension", {"noext", {1, 2, 3, 4}}, "Invalid file name: noext\n"},
      {"an empty name", {"", {1, 2, 3, 4}}, "Invalid file name: \n"},
      {"two bytes", {"a.wav", {1, 2}}, "File data length smaller than expected: a.wav\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitedStream out;
    ZvString error;
    // The refused member comes second, after a good one. The empty output therefore shows that the
    // members are checked before the first byte is written.
    EXPECT_EQ(Write({{"doc.xml", B("<syv/>")}, c.member}, &out, &error), ZV_ERR_ARG);
    EXPECT_STREQ(error.Data(), c.message);
    EXPECT_TRUE(out.bytes.empty());
  }
  LimitedStream out;
  // An empty member list is refused as well, and the error pointer may be null.
  EXPECT_EQ(Write({}, &out, nullptr), ZV_ERR_ARG);
}

TEST(SynvaleVrq, MemberListsAndContainersWriteTheSameBytes) {
  // The list form (names cut by their lengths, members without bytes stored
  // by name) and the container it stands for give one file.
  const uint8_t doc[] = {'<', 's', 'y', 'v', '/', '>'};
  const uint8_t wave[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The first name has extra text behind it, as if cut from a longer string. Its length of 7 ends
  // it at "doc.xml"; a length of -1 takes the name up to its NUL.
  const char* const names[] = {"doc.xmlTAIL", "a.wav", "gone.dls"};
  const int32_t nameLengths[] = {7, -1, -1};
  const uint8_t* const data[] = {doc, wave, nullptr};
  // The 40 belongs to a member whose data is null, so it adds no bytes to the file.
  const uint32_t lengths[] = {sizeof doc, sizeof wave, 40};
  SynvaleVrq writer;
  LimitedStream fromList;
  ASSERT_EQ(writer.WriteFiles(&fromList, 3, names, nameLengths, data, lengths), ZV_OK);

  QelMomDlsCustomSampleFile container;
  ASSERT_EQ(container.Allocate(3), ZV_OK);
  container.nodes[0]->SetName("doc.xml");
  container.nodes[0]->SetData(doc, sizeof doc, 0);
  container.nodes[1]->SetName("a.wav");
  container.nodes[1]->SetData(wave, sizeof wave, 0);
  // The third node gets a name but no data, which matches the null pointer in the list form.
  container.nodes[2]->SetName("gone.dls");
  LimitedStream fromContainer;
  ZvString error;
  ASSERT_EQ(writer.WriteContainer(&fromContainer, container, &error), ZV_OK);
  EXPECT_EQ(fromList.bytes, fromContainer.bytes);
  // Header 8, entries 16 + 16 + 20, then doc.xml's 6 bytes and 2 of
  // padding, a.wav's 8 and 4; gone.dls is stored by name.
  EXPECT_EQ(fromList.bytes.size(), 80u);
  // The first name field starts after the 8 header bytes and the 4-byte field length. It holds the
  // cut name and one NUL, with nothing of the extra text.
  EXPECT_EQ(Bytes(fromList.bytes.begin() + 12, fromList.bytes.begin() + 20),
            Cat({B("doc.xml"), Bytes{0}}));
}

TEST(SynvaleVrq, ShortWritesNameTheirPart) {
  // doc.x (8-byte name field) of 5 bytes: header 8, entry 16, data 5, pad 3.
  struct Case {
    size_t limit;
    const char* message;
  };
  // The parts begin at offsets 0 (magic), 4 (count), 8 (name length), 12 (name), 20 (data length),
  // 24 (body) and 29 (padding). The limit is the number of bytes accepted, so 8 lets the header
  // through and stops at the name length, while 5, 13 and 26 stop partway through a part.
  const Case cases[] = {
      {0, kSynvaleVrqMsgHeader},      {5, kSynvaleVrqMsgCount},
      {8, kSynvaleVrqMsgNameLength},  {13, kSynvaleVrqMsgName},
      {20, kSynvaleVrqMsgDataLength}, {26, kSynvaleVrqMsgBody},
      {29, kSynvaleVrqMsgBodyAlignment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    LimitedStream out(c.limit);
    ZvString error;
    EXPECT_EQ(Write({{"doc.x", {1, 2, 3, 4, 5}}}, &out, &error), ZV_ERR_ARG);
    EXPECT_STREQ(error.Data(), c.message);
  }
  // Here 8 + 16 + 5 + 3 = 32 bytes fit exactly, so the limit itself is not taken for a short
  // write.
  LimitedStream whole(32);
  EXPECT_EQ(Write({{"doc.x", {1, 2, 3, 4, 5}}}, &whole, nullptr), ZV_OK);
}

TEST(SynvaleVrq, SavePlansReplaceByNameAndDropUnreferenced) {
  QelMomDlsCustomSampleFile members;
  ASSERT_EQ(members.Allocate(5), ZV_OK);
  const char* names[] = {"notes.txt", "doc.xml", "a.mid", "b.mid", "bank.dls"};
  const Bytes bytes[] = {B("notes"), B("<syv>old</syv>"), B("MThd-a"), B("MThd-b"), B("DLS!")};
  for (int i = 0; i < 5; ++i) {
    members.nodes[size_t(i)]->SetName(names[i]);
    members.nodes[size_t(i)]->SetData(bytes[i].data(), uint32_t(bytes[i].size()), 0);
  }
  // The document names a.mid and, in capitals, bank.dls. It does not name notes.txt or b.mid,
  // which decides what the drop flag removes below.
  const std::string doc = "<syv><midi file=\"a.mid\"/><dlswavetable FILE=\"BANK.DLS\"></syv>";
  const Bytes base = B("MThd-new");
  auto plan = [&](uint8_t drop, const char* docName, const Bytes* newBase) {
    // The writer is gone when the plan is returned, so the checks below also rely on a plan
    // staying usable without it. The members, the document and the new base all outlive the plan.
    SynvaleVrq writer;
    writer.dropUnreferenced = drop;
    SynvaleVrqPlan p;
    EXPECT_EQ(writer.PlanSave(members, docName, reinterpret_cast<const uint8_t*>(doc.data()),
                              uint32_t(doc.size()), "a.mid", newBase ? newBase->data() : nullptr,
                              newBase ? uint32_t(newBase->size()) : 0, &p),
              ZV_OK);
    return p;
  };
  auto text = [](const SynvaleVrqFile& f) {
    return std::string(reinterpret_cast<const char*>(f.data), f.length);
  };

  SynvaleVrqPlan keep = plan(0, "doc.xml", &base);
  // Replacing keeps the member order: doc.xml takes the new document at index 1 and a.mid the new
  // base at index 2, while the others pass through.
  ASSERT_EQ(keep.files.size(), 5u);
  EXPECT_EQ(text(keep.files[0]), "notes");
  EXPECT_EQ(text(keep.files[1]), doc);
  EXPECT_EQ(text(keep.files[2]), "MThd-new");
  EXPECT_EQ(text(keep.files[3]), "MThd-b");
  EXPECT_EQ(keep.files[3].data, members.nodes[3]->GetData());  // untouched bytes
  EXPECT_EQ(text(keep.files[4]), "DLS!");

  // The drop flag leaves out what the document does not name (ignoring case);
  // the document and the base always stay.
  SynvaleVrqPlan dropped = plan(1, "doc.xml", nullptr);
  // Five members less notes.txt and b.mid leave three. Without a new base, a.mid keeps the bytes
  // it had, and bank.dls keeps its own spelling rather than the document's.
  ASSERT_EQ(dropped.files.size(), 3u);
  EXPECT_EQ(dropped.dropped, 2);
  EXPECT_STREQ(dropped.files[0].name, "doc.xml");
  EXPECT_EQ(text(dropped.files[1]), "MThd-a");
  EXPECT_STREQ(dropped.files[2].name, "bank.dls");

  // A document member the piece does not have yet goes first.
  SynvaleVrqPlan fresh = plan(0, "new.txt", nullptr);
  // The new document shifts the five members up by one, so the former doc.xml is at index 2. It
  // keeps its old text because it is now an ordinary member.
  ASSERT_EQ(fresh.files.size(), 6u);
  EXPECT_STREQ(fresh.files[0].name, "new.txt");
  EXPECT_EQ(text(fresh.files[2]), "<syv>old</syv>");

  SynvaleVrq writer;
  SynvaleVrqPlan p;
  // A save without a document name is refused.
  EXPECT_EQ(writer.PlanSave(members, "", nullptr, 0, nullptr, nullptr, 0, &p), ZV_ERR_ARG);
}

TEST(SynvaleVrq, TargetNames) {
  struct Case {
    const char* path;
    const char* target;
  };
  // Just the last extension is replaced, so "x.y.mid" keeps its "x.y". The dot in "/a.b/piece"
  // belongs to a folder, and a name without an extension comes back unchanged.
  const Case cases[] = {
      {"/a/piece.xml", "/a/piece.synvale"},
      {"/a/piece.synvale", "/a/piece.synvale"},
      {"/a.b/piece", "/a.b/piece"},
      {"piece", "piece"},
      {"x.y.mid", "x.y.synvale"},
  };
  for (const Case& c : cases) EXPECT_EQ(SynvaleVrq_TargetName(c.path), c.target) << c.path;
}

TEST(SynvaleVrq, ManifestEmbedsEachNameOnce) {
  ZvTempFolder root(true);
  root.Write("pieces/song.xml",
             "<syv><midi file=\"song.mid\"/><rgn file=\"a.wav\"/><rgn file=\"A.WAV\"/>"
             "<rgn file=\"sub/b.wav\"/></syv>");
  // The names in the manifest are relative to its own folder, so sub/b.wav is read from
  // pieces/sub. There is no A.WAV on disk: it has to be recognised as a repeat of a.wav, ignoring
  // case.
  root.Write("pieces/song.mid", "MThd-song");
  root.Write("pieces/a.wav", "RIFF-a");
  root.Write("pieces/sub/b.wav", "RIFF-b");
  ZvContext context;
  SynvaleVrq writer(&context);
  LimitedStream out;
  ZvString error;
  // BuildFromManifest returns 0 for success and 1 for failure, and not a ZvResult.
  ASSERT_EQ(writer.BuildFromManifest((root.path() + "/pieces/song.xml").c_str(), &error, nullptr,
                                     0, &out),
            0)
      << error.Data();
  // No context is needed here, since all four members are embedded.
  QelMomDlsCustomSampleFile file;
  ZvString message;
  ASSERT_EQ(file.ParseContainer(out.bytes.data(), out.bytes.size(), 0, &message), ZV_OK);
  // The manifest itself comes first, then its references in the order in which they appear, under
  // the names the manifest gives them.
  ASSERT_EQ(file.nodes.size(), 4u);
  EXPECT_STREQ(file.nodes[0]->GetName(), "song.xml");
  EXPECT_STREQ(file.nodes[1]->GetName(), "song.mid");
  EXPECT_STREQ(file.nodes[2]->GetName(), "a.wav");
  EXPECT_STREQ(file.nodes[3]->GetName(), "sub/b.wav");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.nodes[3]->GetData()),
                        file.nodes[3]->GetSize()),
            "RIFF-b");

  // Without a stream the container goes beside the manifest, through the
  // open-file callback.
  struct Opener {
    // A plain callback has no object of its own, so it gets the Opener back through the context
    // pointer and records what it was asked to open.
    static ZvStream* Open(void* context, const char* path, const char* mode) {
      auto* self = static_cast<Opener*>(context);
      self->path = path;
      self->mode = mode;
      return ZvStream_ReadWrite_Memory::Create(0);
    }
    std::string path, mode;
  } opener;
  writer.openFile = Opener::Open;
  // The writer keeps this bare pointer, so opener has to exist for as long as the writer may open
  // files.
  writer.openContext = &opener;
  ASSERT_EQ(writer.BuildFromManifest((root.path() + "/pieces/song.xml").c_str(), &error, nullptr,
                                     0, nullptr),
            0);
  // The target is the manifest's path with its extension replaced, by the same rule as in the
  // TargetNames test.
  EXPECT_EQ(opener.path, root.path() + "/pieces/song.synvale");
  EXPECT_EQ(opener.mode, "wb");
}

TEST(SynvaleVrq, ManifestFailures) {
  ZvTempFolder root(true);
  root.Write("m/empty.wav", "");
  root.Write("m/ok.wav", "RIFF");
  // This file exists, one level above the manifest's folder. The "climbing out" case therefore
  // fails because of its path and not because the file is missing.
  root.Write("secret.wav", "RIFF");
  root.Write("m/zero.xml", "");
  struct Case {
    const char* what;
    const char* path;        // below the root
    const char* manifest;    // written at path when not null
    const char* message;
  };
  // The extension check respects case, so ".XML" is refused. Faults in members are collected
  // instead of ending the search: in "two faults" ok.wav adds nothing, and x.wav and y.wav each
  // add their own two lines.
  const Case cases[] = {
      {"extension", "m/list.doc", "x", "Invalid file extension!"},
      {"extension case", "m/list.XML", "x", "Invalid file extension!"},
      {"no manifest", "m/none.xml", nullptr, "Could not open manifest file!"},
      {"empty manifest", "m/zero.xml", nullptr, "Manifest file size of 0!"},
      {"missing", "m/a.xml", "<rgn file=\"gone.wav\"/>", "Could not open\ngone.wav\n"},
      {"empty member", "m/b.xml", "<rgn file=\"empty.wav\"/>", "File is empty\nempty.wav\n"},
      {"climbing out", "m/c.xml", "<rgn file=\"../secret.wav\"/>",
       "Could not open\n../secret.wav\n"},
      {"absolute", "m/d.xml", "<rgn file=\"/etc/hostname\"/>", "Could not open\n/etc/hostname\n"},
      {"two faults", "m/e.xml", "<rgn file=\"ok.wav\"/><rgn file=\"x.wav\"/><rgn file=\"y.wav\"/>",
       "Could not open\nx.wav\nCould not open\ny.wav\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null manifest leaves the disk alone, which keeps zero.xml empty and none.xml absent.
    if (c.manifest) root.Write(c.path, c.manifest);
    ZvContext context;
    SynvaleVrq writer(&context);
    LimitedStream out;
    ZvString error;
    EXPECT_EQ(writer.BuildFromManifest((root.path() + "/" + c.path).c_str(), &error, nullptr, 0,
                                       &out),
              1);
    EXPECT_STREQ(error.Data(), c.message);
    // A fault in any member leaves the stream untouched, so no partial container is left behind.
    EXPECT_TRUE(out.bytes.empty());
  }
  // No stream and no way to open the target.
  root.Write("m/f.xml", "<rgn file=\"ok.wav\"/>");
  // This writer has no open-file callback, and the call below passes no stream. The members
  // resolve, but the target cannot be created, and the message gives its full path.
  SynvaleVrq writer;
  ZvString error;
  EXPECT_EQ(writer.BuildFromManifest((root.path() + "/m/f.xml").c_str(), &error, nullptr, 0,
                                     nullptr),
            1);
  EXPECT_EQ(std::string(error.Data()), "Could not create file\n" + root.path() + "/m/f.synvale\n");
}

TEST(SynvaleVrq, ManifestCapAndCallerFiles) {
  // Caller files: the manifest first, then one buffer per name in order.
  auto manifestOf = [](int names) {
    std::string m = "<syv>";
    for (int i = 0; i < names; ++i) m += "<rgn file=\"s" + std::to_string(i) + ".wav\"/>";
    return m + "</syv>";
  };
  const Bytes sample = B("RIFF");
  // The manifest counts as a member too: 999 names make 1000 members, the most that is accepted,
  // and 1000 names would make 1001.
  for (int names : {999, 1000}) {
    SCOPED_TRACE(names);
    const std::string m = manifestOf(names);
    // The names in these records stay unset, because they come from the manifest. Buffers are
    // matched by position, so files[1] belongs to s0.wav and files[999] to s998.wav.
    std::vector<SynvaleVrqFile> files(size_t(names) + 1);
    files[0].data = reinterpret_cast<const uint8_t*>(m.data());
    files[0].length = uint32_t(m.size());
    for (int i = 1; i <= names; ++i) {
      files[size_t(i)].data = sample.data();
      files[size_t(i)].length = 4;
    }
    SynvaleVrq writer;
    LimitedStream out;
    ZvString error;
    const int32_t r =
        writer.BuildFromManifest("manifest.xml", &error, files.data(), int32_t(files.size()), &out);
    if (names == 999) {
      EXPECT_EQ(r, 0) << error.Data();
      QelMomDlsCustomSampleFile file;
      ZvString message;
      ASSERT_EQ(file.ParseContainer(out.bytes.data(), out.bytes.size(), 0, &message), ZV_OK);
      EXPECT_EQ(file.nodes.size(), 1000u);
      EXPECT_STREQ(file.nodes[0]->GetName(), "manifest.xml");
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_STREQ(error.Data(), "Too many files listed in manifest!");
      // Too long a list is refused before the first byte is written.
      EXPECT_TRUE(out.bytes.empty());
    }
  }
  // Fewer buffers than names, and a manifest named without a text extension.
  const std::string m = "<x file=\"a.wav\"/><x file=\"b.wav\"/>";
  // Two buffers cover the manifest and a.wav, which leaves nothing for b.wav.
  SynvaleVrqFile two[2];
  two[0].data = reinterpret_cast<const uint8_t*>(m.data());
  two[0].length = uint32_t(m.size());
  two[1].data = sample.data();
  two[1].length = 4;
  SynvaleVrq writer;
  LimitedStream out;
  ZvString error;
  // The refused manifest name does not end the work: its references are still gone through, so the
  // message lists both faults in order.
  EXPECT_EQ(writer.BuildFromManifest("tune.mid", &error, two, 2, &out), 1);
  EXPECT_STREQ(error.Data(), "Could not resolve manifest\ntune.mid\nCould not open\nb.wav\n");
}
