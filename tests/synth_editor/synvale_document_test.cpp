// The synth piece document: building and cutting it, the members a load
// names, saving (kept members, the drop flag, failures that keep the old
// file), writing members out, and the export texts.
#include "synth_editor/synvale_document.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/zv_text.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "sound/dls_custom.h"
#include "tests/common/linear_work.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/sound/player_rig.h"

namespace {

using playertest::Bytes;

// Copies the whole string by iterators, so a NUL inside the text stays a byte like the others and
// nothing is added at the end.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const uint8_t* p, uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Module sets and wavetables end in a line feed and the effect lines do not. The round trip
// further down depends on this, as it adds "\n" back to just those two sections. The path stays
// empty, and tests that save to a file set it.
QelSynvalePiece SamplePiece() {
  QelSynvalePiece piece;
  piece.effectLines = "<effects a=\"1\"></effects>";
  piece.moduleSets = "<fxms l=\"0\" p=\"2\"> <fxm><unit t=\"tg/osc\"/></fxm> </fxms>\n";
  piece.wavetables = "<dlswavetable file=\"bank.dls\"><loadall/></dlswavetable>\n";
  return piece;
}

// Counts files and folders directly inside the folder, without going deeper. The save tests use it
// to show that a failed save leaves no second file behind, and the export test to show that no
// subfolder was made.
int Entries(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++n;
  }
  return n;
}

// Members of a container, read back.
struct Read {
  // The bytes are copied into the struct before the parse and the parser reads that copy, so a
  // caller can pass a temporary. The copy is declared before the file object, so it is also
  // destroyed after it.
  explicit Read(const Bytes& b) : bytes(b) {
    ok = file.ParseContainer(bytes.data(), bytes.size(), 0, &message) == ZV_OK;
  }
  // The index must be below nodes.size(), since nothing here checks it. The length comes from
  // GetSize, not from a NUL in the data.
  std::string Member(size_t i) const {
    return S(file.nodes[i]->GetData(), file.nodes[i]->GetSize());
  }
  Bytes bytes;
  QelMomDlsCustomSampleFile file;
  ZvString message;
  bool ok = false;
};

}  // namespace

TEST(QelSynvaleDocument, BuildsTheDocument) {
  std::string doc;
  // A null base name leaves out the midi element. The line feed before the closing tag is there
  // even when the piece has no sections.
  ASSERT_EQ(QelSynvale_BuildDocument(QelSynvalePiece(), nullptr, 0, &doc), ZV_OK);
  EXPECT_EQ(doc, "<?xml version=\"1.0\"?>\n<syv>\n</syv>");
  const QelSynvalePiece piece = SamplePiece();
  ASSERT_EQ(QelSynvale_BuildDocument(piece, nullptr, 0, &doc), ZV_OK);
  // The sections come in a fixed order, effect lines, module sets, wavetables, each copied as it
  // stands with nothing put between them.
  EXPECT_EQ(doc, "<?xml version=\"1.0\"?>\n<syv>" + piece.effectLines + piece.moduleSets +
                     piece.wavetables + "\n</syv>");
  EXPECT_EQ(doc.find('\0'), std::string::npos);
  // The length bounds the name: 8 takes "song.mid" out of "song.midXX". With -1, as in the next
  // build, the name runs to its NUL.
  ASSERT_EQ(QelSynvale_BuildDocument(piece, "song.midXX", 8, &doc), ZV_OK);
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/><effects", 0), 0u);
  // A double quote in the name would end the file attribute early, so the build fails instead of
  // writing a broken element.
  EXPECT_EQ(QelSynvale_BuildDocument(piece, "a\"b.mid", -1, &doc), ZV_ERR_ARG);
}

TEST(QelSynvaleDocument, CutsALoadedDocumentIntoSections) {
  // After the text, the columns are what the cut must give, in the order module sets, effect
  // lines, wavetables, base name.
  struct Case {
    const char* what;
    std::string text;
    std::string moduleSets, effectLines, wavetables, base;
  };
  // The second set is in capitals to show that element names match in any case, and that the cut
  // keeps the section's own spelling.
  const std::string fx1 = "<fxms l=\"1\" p=\"2\"><fxm></fxm></fxms>";
  const std::string fx2 = "<FXMS l=\"2\" p=\"1\"><fxm></fxm></FXMS>";
  const std::string e1 = "<effects a=\"1\"><fxm>1</fxm></effects>";
  const std::string e2 = "<effects><fxm>2</fxm></effects>";
  const std::string sw = "<samplewavetable>\n<inst patch=\"0\"/></samplewavetable>";
  const std::string dw = "<dlswavetable file=\"x.dls\"><loadall/></dlswavetable>";
  // Module sets, and both kinds of wavetable, are joined in document order: fx1 + fx2 and sw + dw.
  // Effect lines are not joined, and the last complete section wins.
  const Case cases[] = {
      {"every kind", "<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/>" + e1 + fx1 + sw +
                         dw + fx2 + "\n</syv>",
       fx1 + fx2, e1, sw + dw, "song.mid"},
      {"a later effects section replaces", e1 + e2, "", e2, "", ""},
      {"comments and instructions hide sections",
       "<!-- " + e1 + " --><?pi " + fx1 + " ?>" + fx2, fx2, "", "", ""},
      {"a section without its end tag is left out", e1 + "<fxms l=\"1\"><fxm>", "", e1, "", ""},
      {"midi closed by its end tag", "<midi file=\"a.mid\"></midi>" + e2, "", e2, "", "a.mid"},
      {"names followed by other letters are other elements",
       "<effectsx></effects><fxmsy></fxms>", "", "", "", ""},
      {"nothing after a NUL", e1 + std::string(1, '\0') + e2, "", e1, "", ""},
      {"an open comment ends the scan", fx1 + "<!-- " + fx2, fx1, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The piece and the base name start with stale text, so a row that expects an empty string
    // fails if the cut only writes what it finds. The path is not part of the document and must
    // come through unchanged.
    QelSynvalePiece piece;
    piece.path = "/kept";
    piece.effectLines = "stale";
    std::string base = "stale";
    // The length is passed explicitly because one row holds a NUL in the middle. A C string would
    // end there by itself and the row would show nothing about the scan.
    QelSynvale_CutSections(c.text.data(), c.text.size(), &piece, &base);
    EXPECT_EQ(piece.moduleSets, c.moduleSets);
    EXPECT_EQ(piece.effectLines, c.effectLines);
    EXPECT_EQ(piece.wavetables, c.wavetables);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(piece.path, "/kept");
  }
  // A built document cuts back into its sections (without the line feeds
  // between them), and from then on stays as it is.
  const QelSynvalePiece piece = SamplePiece();
  std::string doc;
  ASSERT_EQ(QelSynvale_BuildDocument(piece, "s.mid", -1, &doc), ZV_OK);
  QelSynvalePiece again;
  std::string base;
  QelSynvale_CutSections(doc.data(), doc.size(), &again, &base);
  EXPECT_EQ(again.effectLines, piece.effectLines);
  // The cut ends at the closing tag, so the line feed after it is lost and is added back for the
  // comparison.
  EXPECT_EQ(again.moduleSets + "\n", piece.moduleSets);
  EXPECT_EQ(again.wavetables + "\n", piece.wavetables);
  EXPECT_EQ(base, "s.mid");
  // The first document still has the line feeds between sections, so the stable pair to compare is
  // the second and third. The second cut reuses the same piece: if it added to the old module sets
  // instead of replacing them, the third document would hold them twice.
  std::string second, third;
  ASSERT_EQ(QelSynvale_BuildDocument(again, base.c_str(), -1, &second), ZV_OK);
  QelSynvale_CutSections(second.data(), second.size(), &again, &base);
  ASSERT_EQ(QelSynvale_BuildDocument(again, base.c_str(), -1, &third), ZV_OK);
  EXPECT_EQ(second, third);
}

TEST(QelSynvaleDocument, SavingReplacesOnlyTheLoadedDocumentAndBase) {
  ZvTempFolder dir;
  // The player reads the last text member as the document and plays the
  // first MIDI member; the other text and MIDI members are the piece's own.
  const Bytes original = playertest::Container({{"notes.txt", B("my notes")},
                                                {"doc.xml", B("<syv>old</syv>")},
                                                {"a.mid", B("MThd-a")},
                                                {"b.mid", B("MThd-b")},
                                                {"loose.dls", B("DLS-unused")}});
  Read loaded(original);
  ASSERT_TRUE(loaded.ok);
  std::string documentName, baseName;
  // Of the two text members the later one, doc.xml, is found, and of the two MIDI members the
  // earlier one, a.mid. The save below is told these names so that it replaces those two members
  // and no others.
  QelSynvale_FindLoadedMembers(loaded.file, &documentName, &baseName);
  EXPECT_EQ(documentName, "doc.xml");
  EXPECT_EQ(baseName, "a.mid");

  QelSynvalePiece piece = SamplePiece();
  piece.path = dir / "piece.xml";
  const Bytes newBase = B("MThd-new");
  // The save is filled with pointers into documentName, baseName and newBase, all of which live
  // until the end of the test.
  QelSynvaleSave save;
  save.documentName = documentName.c_str();
  save.baseName = baseName.c_str();
  save.newBase = newBase.data();
  save.newBaseLength = uint32_t(newBase.size());
  save.openFile = TonmeshAtomicStream_OpenFile;
  SynvaleVrq writer;
  ZvString error;
  ASSERT_EQ(QelSynvale_SavePiece(&writer, piece, loaded.file, save, &error), ZV_OK)
      << error.Data();
  // The path was given as piece.xml, yet the result is read from piece.synvale: the save puts its
  // own extension in place of the one in the path.
  const std::string saved = dir.Read("piece.synvale");
  Read back(Bytes(saved.begin(), saved.end()));
  ASSERT_TRUE(back.ok) << back.message.Data();
  // Five members go in and five come out in the same order. The document and the base are replaced
  // at their old places, 1 and 2, not moved to the end.
  ASSERT_EQ(back.file.nodes.size(), 5u);
  EXPECT_EQ(back.Member(0), "my notes");
  std::string doc;
  // The expected document names the base "a.mid": the new MIDI data is stored under the name the
  // loaded base had.
  QelSynvale_BuildDocument(piece, "a.mid", -1, &doc);
  EXPECT_EQ(back.Member(1), doc);
  EXPECT_EQ(back.Member(2), "MThd-new");
  EXPECT_EQ(back.Member(3), "MThd-b");
  EXPECT_EQ(back.Member(4), "DLS-unused");

  // With the drop flag every other member no file="..." names goes (here
  // all three), and the count in the header shrinks with them.
  writer.dropUnreferenced = 1;
  std::vector<uint8_t> memory;
  ASSERT_EQ(QelSynvale_SavePieceToMemory(&writer, piece, loaded.file, save, &memory, &error),
            ZV_OK);
  // Byte 4 of the container holds the member count. The piece's wavetables name bank.dls, which is
  // no member here, so that name keeps nothing and does not make the save fail.
  EXPECT_EQ(memory[4], 2);
  Read dropped(memory);
  ASSERT_TRUE(dropped.ok);
  ASSERT_EQ(dropped.file.nodes.size(), 2u);
  EXPECT_STREQ(dropped.file.nodes[0]->GetName(), "doc.xml");
  EXPECT_STREQ(dropped.file.nodes[1]->GetName(), "a.mid");
  // The name is in capitals while the member is loose.dls, so references are matched without
  // regard to case. The member is kept and the count goes from 2 to 3.
  piece.wavetables = "<dlswavetable file=\"LOOSE.DLS\"><loadall/></dlswavetable>";
  ASSERT_EQ(QelSynvale_SavePieceToMemory(&writer, piece, loaded.file, save, &memory, &error),
            ZV_OK);
  EXPECT_EQ(memory[4], 3);
  Read named(memory);
  ASSERT_TRUE(named.ok);
  EXPECT_EQ(named.Member(2), "DLS-unused");
}

TEST(QelSynvaleDocument, AFailedSaveKeepsTheOldFile) {
  ZvTempFolder dir;
  dir.Write("ro/piece.synvale", "old bytes");
  dir.Write("rw/piece.synvale", "old bytes");
  QelMomDlsCustomSampleFile members;
  ASSERT_EQ(members.Allocate(2), ZV_OK);
  // 256 KiB is four times the 64 KiB file size limit set below, so the write is sure to break off
  // inside this member.
  const Bytes big(256 * 1024, 0x5A);
  members.nodes[0]->SetName("doc.xml");
  members.nodes[1]->SetName("big.wav");
  members.nodes[1]->SetData(big.data(), uint32_t(big.size()), 0);
  QelSynvaleSave save;
  save.documentName = "doc.xml";
  save.openFile = TonmeshAtomicStream_OpenFile;
  SynvaleVrq writer;
  QelSynvalePiece piece;
  ZvString error;

  // A folder that takes no new file. The superuser writes anywhere: the
  // save runs as nobody.
  piece.path = dir / "ro/piece.xml";
  // The outer folder must be open to other users, or the save run under another user id would fail
  // on the way to "ro" and not at the folder under test.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    // Only the effective user id changes. The process can therefore take user id 0 back after the
    // save.
    ASSERT_EQ(::seteuid(65534), 0);
  }
  // The result is kept and checked only after the user id and the folder's mode are restored, so
  // the checks and the removal of the folder run with the usual rights.
  const ZvResult readOnly = QelSynvale_SavePiece(&writer, piece, members, save, &error);
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(readOnly, ZV_ERR_ARG);
  EXPECT_STREQ(error.Data(), "Unable to save file.");
  EXPECT_EQ(dir.Read("ro/piece.synvale"), "old bytes");
  // One entry means the old file alone, with no partly written file next to it.
  EXPECT_EQ(Entries(dir / "ro"), 1);

  // A disk that fills half-way through the piece.
  piece.path = dir / "rw/piece.synvale";
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // The copy keeps the hard limit and lowers only the soft one, which an ordinary process can
  // raise again afterwards.
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. It has to be
  // ignored before the limit is set, so that the write fails with an error the save can report.
  void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, so it is lifted before the checks, whose own output may
  // go to a file.
  const ZvResult r = QelSynvale_SavePiece(&writer, piece, members, save, &error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(r, ZV_ERR_ARG);
  EXPECT_STREQ(error.Data(), kSynvaleVrqMsgBody);
  EXPECT_EQ(dir.Read("rw/piece.synvale"), "old bytes");
  EXPECT_EQ(Entries(dir / "rw"), 1);
}

TEST(QelSynvaleDocument, ExportsEveryMemberUnderItsFileName) {
  ZvTempFolder dir;
  // The case's description is also the name of the folder it exports to, so each case has a folder
  // of its own.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> members;
    const char* error;  // null: written
  };
  // Only the last part of a member's name is used: "samples/a.wav" is written as a.wav. That is
  // why "a/s.wav" and "b/s.wav" collide although their full names differ. A last part that is
  // empty or "..", or a name starting with "/", is refused.
  const Case cases[] = {
      {"written", {{"doc.xml", B("<syv/>")}, {"samples/a.wav", B("RIFF-a")}, {"b.mid", B("MThd")}},
       nullptr},
      {"climbing", {{"doc.xml", B("<syv/>")}, {"x/..", B("RIFF")}}, "Invalid file name: x/.."},
      {"absolute", {{"/etc/x.wav", B("RIFF")}}, "Invalid file name: /etc/x.wav"},
      {"a folder", {{"x/", B("RIFF")}}, "Invalid file name: x/"},
      {"one file name twice", {{"a/s.wav", B("RIFF")}, {"b/s.wav", B("RIFX")}},
       "Two members have the file name s.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelMomDlsCustomSampleFile members;
    ASSERT_EQ(members.Allocate(int32_t(c.members.size())), ZV_OK);
    for (size_t i = 0; i < c.members.size(); ++i) {
      members.nodes[i]->SetName(c.members[i].first.c_str());
      members.nodes[i]->SetData(c.members[i].second.data(), uint32_t(c.members[i].second.size()),
                                0);
    }
    const std::string out = dir / c.what;
    ZvString error;
    const ZvResult r = QelSynvale_ExportAllFiles(members, out, {}, nullptr, &error);
    if (!c.error) {
      ASSERT_EQ(r, ZV_OK) << error.Data();
      EXPECT_EQ(dir.Read(std::string(c.what) + "/doc.xml"), "<syv/>");
      EXPECT_EQ(dir.Read(std::string(c.what) + "/a.wav"), "RIFF-a");
      EXPECT_EQ(dir.Read(std::string(c.what) + "/b.mid"), "MThd");
      // Folders count as entries too, so 3 also shows that no "samples" folder was made.
      EXPECT_EQ(Entries(out), 3);
    } else {
      EXPECT_EQ(r, ZV_ERR_ARG);
      EXPECT_STREQ(error.Data(), c.error);
      // The output folder must not even exist after a refusal. In the "climbing" case the first
      // member is valid, so the names have to be checked before anything is written.
      EXPECT_FALSE(dir.Exists(c.what));
    }
  }
}

TEST(QelSynvaleExport, WebEntries) {
  struct Case {
    const char* entry;
    ZvResult result;
    int32_t width, height;
  };
  // An entry needs both numbers, and both must be above zero. The zeros in the refused rows are
  // fillers and are not compared.
  const Case cases[] = {
      {"Web: 320x460", ZV_OK, 320, 460}, {"Web: 176x180", ZV_OK, 176, 180},
      {"Web: 320", ZV_ERR_ARG, 0, 0},    {"Web: 0x460", ZV_ERR_ARG, 0, 0},
      {"Web: 320x-1", ZV_ERR_ARG, 0, 0}, {"Export for Mail", ZV_ERR_ARG, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    int32_t w = 0, h = 0;
    EXPECT_EQ(QelSynvale_ParseWebEntry(c.entry, &w, &h), c.result);
    if (c.result == ZV_OK) {
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(h, c.height);
    }
  }
  // Entries 0 and 1 are left out. Every later one in the table must parse, so a new entry placed
  // there needs the "Web: WxH" form.
  for (int i = 2; i < QEL_SYNVALE_EXPORT_ENTRIES; ++i) {
    int32_t w = 0, h = 0;
    EXPECT_EQ(QelSynvale_ParseWebEntry(kQelSynvaleExportEntries[i], &w, &h), ZV_OK);
  }
}

TEST(QelSynvaleExport, TemplatesCarryThePieceWhole) {
  Bytes piece(5000);
  // Adding i >> 8 shifts the pattern in each block of 256 bytes: byte 0 is 0, and byte 256 is 1792
  // + 1, which is 1 in eight bits. A block that is lost, doubled or swapped therefore shows in the
  // comparison.
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t(i * 7 + (i >> 8));
  const std::string tmpl =
      "<div style=\"width:SKIN_WIDTHpx;height:SKIN_HEIGHTpx\">"
      "TonmeshPlugin.loadFile(\"PIECE_TITLE\", \"PIECE_DATA\")</div>";
  int32_t w = 0, h = 0;
  ASSERT_EQ(QelSynvale_ParseWebEntry("Web: 320x460", &w, &h), ZV_OK);
  std::string out;
  // The title holds all five characters that have a meaning in markup or end a quoted string. Each
  // must come out as a numeric reference.
  QelSynvale_FillTemplate(tmpl.data(), tmpl.size(), w, h, "Tom's <best> & \"last\".synvale",
                          piece.data(), piece.size(), &out);
  EXPECT_EQ(out.find("style=\"width:320px;height:460px\""), 5u);
  EXPECT_NE(out.find("loadFile(\"Tom&#39;s &#60;best&#62; &#38; &#34;last&#34;.synvale\""),
            std::string::npos);
  // The quotes in the title have become references, so the first comma, space and quote in the
  // text is the one before the data. The data ends at the last quote followed by a bracket.
  const size_t from = out.find(", \"") + 3;
  const std::string data = out.substr(from, out.rfind("\")") - from);
  // Broken every 76 characters by a backslash, CR and LF.
  EXPECT_EQ(data.substr(76, 3), "\\\r\n");
  // The breaks are taken out before decoding. In a script string, a backslash before a line end
  // continues the string and adds nothing to it.
  std::string joined;
  for (char c : data)
    if (c != '\\' && c != '\r' && c != '\n') joined += c;
  // Base64 makes four characters of every three bytes or part of three: 5000 bytes give 1667
  // groups, 6668 characters. The last group holds only two bytes, so padding is covered too.
  EXPECT_EQ(joined.size(), (piece.size() + 2) / 3 * 4);
  EXPECT_EQ(ZvBase64_Decode(joined.c_str()), piece);

  // Mail and forum: no sizes; a piece without a name is "Untitled.synvale".
  QelSynvale_FillTemplate(tmpl.data(), tmpl.size(), 0, 0, "", piece.data(), 3, &out);
  // Sizes of 0 leave the placeholders empty, which gives "width:px" and not "width:0px". Three
  // bytes make four characters, too few for a line break.
  EXPECT_EQ(out, "<div style=\"width:px;height:px\">TonmeshPlugin.loadFile(\"Untitled.synvale\", \"" +
                     std::string(ZvBase64_Encode(piece.data(), 3, 1, 1).Data()) + "\")</div>");
}

TEST(QelSynvaleDocument, HostileTextsAreReadInOnePass) {
  // A megabyte of sections that never close, or of elements that end late:
  // every reader gets through it without searching the rest again and again.
  auto repeat = [](const std::string& unit) {
    // Adds whole units until the text reaches 1 MiB. With "<fxms " that is 174763 openings, so a
    // search of the rest from each of them would be very slow.
    std::string s;
    while (s.size() < (1u << 20)) s += unit;
    return s;
  };
  const std::string texts[] = {repeat("<fxms "), repeat("<effects "), repeat("<samplewavetable "),
                               repeat("<midi file=\"a\"/>"), repeat("<")};
  for (const std::string& t : texts) {
    QelSynvalePiece piece;
    std::string base;
    QelSynvale_CutSections(t.data(), t.size(), &piece, &base);
    // Only the result is checked here, and repeated searching would show just as a long run. The
    // next test measures the work itself.
    EXPECT_TRUE(piece.moduleSets.empty() && piece.effectLines.empty());
  }
}

// A document is cut into its sections in work linear in its length,
// whatever it holds: the end of a midi element, like a section's closing
// tag, is searched for once however many elements lack it. The work is the
// pages of the text, and of every copy made, that the cutting visits.
TEST(QelSynvaleDocument, SectionsAreCutInWorkLinearInTheirLength) {
  // piece again and again, to at least n bytes.
  auto fill = [](const std::string& piece, int32_t n) {
    // The text can pass n by less than one piece, because only whole pieces are added.
    std::string out;
    while (out.size() < size_t(n)) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::function<std::string(int32_t)> text;  // of about n bytes
    size_t effects;                              // bytes of the effect lines cut
  };
  const std::string effects = "<effects><fxline line=\"0\"></fxline></effects>";
  // Where the filler is never closed, the effects section stands in front of it. In the rows with
  // closed midi elements and stray "<" it stands last, so it is found only if the cut gets through
  // all of the filler.
  const Case cases[] = {
      {"midi elements without their end",
       [&](int32_t n) { return effects + fill("<midi file=\"a\" ", n); }, effects.size()},
      {"midi elements ended by '/>' alone",
       [&](int32_t n) { return fill("<midi file=\"a\"/>", n) + effects; }, effects.size()},
      {"sections without their end", [&](int32_t n) { return effects + fill("<fxms <midi ", n); },
       effects.size()},
      {"comments without their end", [&](int32_t n) { return effects + fill("<!-- <?", n); },
       effects.size()},
      {"stray '<'", [&](int32_t n) { return fill("<", n) + effects; }, effects.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects the size of the effect lines from each call. The two expected entries show that the
    // cut ran exactly twice and found the section both times, so work saved by stopping early
    // would not pass as linear.
    std::vector<size_t> cut;
    const LinearWork w = LinearWork_Measure(
        c.text, 160 << 10,
        [&](const char* text, size_t length) {
          QelSynvalePiece piece;
          std::string base;
          QelSynvale_CutSections(text, length, &piece, &base);
          cut.push_back(piece.effectLines.size());
        },
        true);
    EXPECT_EQ(cut, (std::vector<size_t>{c.effects, c.effects}));
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}
