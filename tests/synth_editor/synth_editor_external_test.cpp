// The synth piece files checked by outside programs: xxd reads the container
// bytes, base64 decodes the web export, python3-mido reads an SP-MIDI
// rewrite, sox measures the default piece as tonmesh-play renders it, and
// tonmesh-synvale packs, lists and extracts as a person would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/zv_stream.h"
#include "sound/synvale_container.h"
#include "synth_editor/spmidi.h"
#include "synth_editor/synvale_document.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/sound/dls_test_helper.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lies in the build tree, so the content has to be built before the test that plays it.
const std::string kDefaultPiece =
    std::string(TONMESH_BINARY_DIR) + "/content/stage/corvastrelle/media/midi/redshift_effects.synvale";

// Binary mode keeps the bytes as they are. The stream is a temporary, closed at the end of the
// statement, so the file is complete before an outside program opens it.
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              std::streamsize(b.size()));
}

// Takes off only the end of the text, such as the newline that closes a program's output.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A number from sox's statistics.
double SoxStat(const std::string& file, const std::string& key) {
  // sox prints its statistics on the error stream, so this relies on RunProgram collecting that
  // stream too.
  std::string out;
  EXPECT_EQ(dlstest::RunProgram({"/usr/bin/sox", file, "-n", "stat"}, &out), 0) << out;
  const size_t at = out.find(key);
  // -1 for a missing key lies below any threshold, so a caller testing for more than a positive
  // number fails.
  if (at == std::string::npos) return -1;
  // Reads the number after the first colon behind the key; atof skips the blanks in between.
  return std::atof(out.c_str() + out.find(':', at) + 1);
}

// Returns the tool's exit status: the tests below expect 0 for success, 1 for bad input and 2 for
// an unknown command.
int Tool(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {dlstest::ToolPath("tonmesh-synvale")};
  argv.insert(argv.end(), args.begin(), args.end());
  return dlstest::RunProgram(argv, out);
}

}  // namespace

TEST(SynvaleExternal, XxdReadsTheContainerBytes) {
  ZvTempFolder dir;
  const Bytes data = {'M', 'T', 'h', 'd', 0};
  SynvaleVrqFile f;
  f.name = "a.mid";
  // The entry only points at the bytes, so data must outlive WriteFiles.
  f.data = data.data();
  f.length = 5;
  ZvStream_ReadWrite_Memory* s = ZvStream_ReadWrite_Memory::Create(0);
  SynvaleVrq writer;
  ASSERT_EQ(writer.WriteFiles(s, {f}), ZV_OK);
  // After writing, the position is the size, so it has to be taken before Seek goes back to the
  // start.
  Bytes bytes(size_t(s->Tell()));
  s->Seek(0, 0);
  s->Read(bytes.data(), bytes.size());
  s->Release();
  WriteFile(dir / "a.synvale", bytes);
  std::string hex;
  // Plain hex, 64 bytes a line: the 32 bytes of this file come out as one line that can be
  // compared whole.
  ASSERT_EQ(dlstest::RunProgram({"xxd", "-p", "-c", "64", dir / "a.synvale"}, &hex), 0) << hex;
  // Numbers are stored low byte first. The name's five letters are filled with zeros to eight, and
  // the 8 before them counts the filling. The data's length is the true 5, and three zero bytes
  // follow the data to reach eight.
  EXPECT_EQ(Trim(hex),
            "53595632"
            "01000000"
            "08000000"
            "612e6d6964000000"
            "05000000"
            "4d54686400"
            "000000");
}

TEST(SynvaleExternal, ThePackingToolAsAPersonRunsIt) {
  ZvTempFolder dir;
  dir.Write("in/doc.xml", "<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/>"
                          "<rgn file=\"samples/tone.wav\"/>\n</syv>");
  dir.Write("in/song.mid", "MThd\0\0\0\6 fake song");
  dir.Write("in/samples/tone.wav", "RIFF tone bytes");
  std::string out;
  // Members under their file names, one renamed.
  ASSERT_EQ(Tool({"pack", dir / "piece.synvale", dir / "in/doc.xml", dir / "in/song.mid",
                  "samples/tone.wav=" + dir / "in/samples/tone.wav"},
                 &out),
            0)
      << out;
  ASSERT_EQ(Tool({"list", dir / "piece.synvale"}, &out), 0) << out;
  // Each line is name, kind and size. The kind is 1 for the document, 2 for the MIDI file and 0
  // for the sample, whose text is 15 bytes long.
  EXPECT_EQ(out, "doc.xml\t1\t" + std::to_string(dir.Read("in/doc.xml").size()) +
                     "\nsong.mid\t2\t" + std::to_string(dir.Read("in/song.mid").size()) +
                     "\nsamples/tone.wav\t0\t15\n");
  ASSERT_EQ(Tool({"extract", dir / "piece.synvale", dir / "out"}, &out), 0) << out;
  for (const char* f : {"doc.xml", "song.mid"})
    EXPECT_EQ(dlstest::RunProgram({"cmp", dir / (std::string("in/") + f), dir / (std::string("out/") + f)}), 0) << f;
  // The member is called samples/tone.wav, but extracting drops the folder and writes it straight
  // into out.
  EXPECT_EQ(dlstest::RunProgram({"cmp", dir / "in/samples/tone.wav", dir / "out/tone.wav"}), 0);

  // The document as a manifest packs the same piece.
  ASSERT_EQ(Tool({"pack", dir / "manifest.synvale", dir / "in/doc.xml"}, &out), 0) << out;
  // Given only the document, pack finds the members through its file attributes, next to the
  // document and in the order they stand there. That is the order of the first call, so the two
  // pieces are identical.
  EXPECT_EQ(dlstest::RunProgram({"cmp", dir / "piece.synvale", dir / "manifest.synvale"}), 0);

  // Bad input: one line and a non-zero exit, nothing written.
  dir.Write("bad/notapiece.synvale", "RIFF, not a piece");
  dir.Write("bad/empty.wav", "");
  dir.Write("bad/doc.xml", "<syv/>");
  // In turn: a missing piece, a file that is no piece (listed, then extracted), an empty member, a
  // quote in a member's name, a name without an extension, a first file that is no document, and a
  // missing document.
  const std::vector<std::vector<std::string>> bad = {
      {"list", dir / "missing.synvale"},
      {"list", dir / "bad/notapiece.synvale"},
      {"extract", dir / "bad/notapiece.synvale", dir / "bad/out"},
      {"pack", dir / "bad/x.synvale", dir / "bad/doc.xml", dir / "bad/empty.wav"},
      {"pack", dir / "bad/x.synvale", dir / "bad/doc.xml", "a\"b.wav=" + dir / "bad/doc.xml"},
      {"pack", dir / "bad/x.synvale", dir / "bad/doc.xml", "noextension=" + dir / "bad/doc.xml"},
      {"pack", dir / "bad/x.synvale", dir / "in/song.mid"},
      {"pack", dir / "bad/x.synvale", dir / "bad/missing.xml"},
  };
  for (const auto& args : bad) {
    // Every row needs at least a command and a path, since both are read here.
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_EQ(Tool(args, &out), 1);
    // The message begins with the program's name, and the single newline below means one line in
    // all.
    EXPECT_EQ(out.find("tonmesh-synvale: "), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  // Looked at once after the loop, because all the failing pack rows share one output and the
  // failing extract has its own folder.
  EXPECT_FALSE(dir.Exists("bad/x.synvale"));
  EXPECT_FALSE(dir.Exists("bad/out"));
  // An unknown command gets its own status, apart from the 1 for bad input.
  EXPECT_EQ(Tool({"unpack", "x"}, &out), 2);

  // Members with names that would leave the folder are not extracted.
  SynvaleVrqFile f;
  const Bytes data = {'R', 'I', 'F', 'F'};
  // Written through SynvaleVrq directly, so the name goes into the piece exactly as it stands
  // here.
  f.name = "../escape.wav";
  f.data = data.data();
  f.length = 4;
  ZvStream_ReadWrite_Memory* s = ZvStream_ReadWrite_Memory::Create(0);
  SynvaleVrq writer;
  ASSERT_EQ(writer.WriteFiles(s, {f}), ZV_OK);
  Bytes bytes(size_t(s->Tell()));
  s->Seek(0, 0);
  s->Read(bytes.data(), bytes.size());
  s->Release();
  WriteFile(dir / "escape.synvale", bytes);
  // The target is two folders deep, so following the name upwards would land in x, still inside
  // the temporary folder, where the last check looks. The extraction itself succeeds.
  ASSERT_EQ(Tool({"extract", dir / "escape.synvale", dir / "x/y"}, &out), 0) << out;
  EXPECT_TRUE(dir.Exists("x/y/escape.wav"));  // its file name only
  EXPECT_FALSE(dir.Exists("x/escape.wav"));
}

TEST(SynvaleExternal, TheWebExportDecodesToThePiece) {
  ZvTempFolder dir;
  std::string piece;
  // Gives zero bytes as well as bytes above 127 (i = 5 gives 155), which would show up any
  // handling of the piece as text. 3000 bytes divide by three, so they make 4000 base64 characters
  // without padding.
  for (int i = 0; i < 3000; ++i) piece += char(i * 31 + (i >> 5));
  dir.Write("piece.synvale", piece);
  const std::string tmpl = "<embed>PIECE_DATA</embed>";
  std::string out;
  QelSynvale_FillTemplate(tmpl.data(), tmpl.size(), 480, 536, "piece.synvale",
                          reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), &out);
  // Cuts off the 7 characters of <embed> in front and the 8 of </embed> behind, leaving what
  // replaced PIECE_DATA.
  std::string data = out.substr(7, out.size() - 7 - 8);
  std::string joined;
  // Backslashes and line ends are no base64 characters, so dropping them only joins lines that the
  // export has broken up.
  for (char c : data)
    if (c != '\\' && c != '\r' && c != '\n') joined += c;
  dir.Write("data.b64", joined);
  std::string log;
  ASSERT_EQ(dlstest::RunProgram({"/bin/sh", "-c",
                                 "base64 -d '" + dir / "data.b64" + "' > '" + dir / "decoded" + "'"},
                                &log),
            0)
      << log;
  EXPECT_EQ(dlstest::RunProgram({"cmp", dir / "piece.synvale", dir / "decoded"}), 0);
}

TEST(SynvaleExternal, MidoReadsAnSpMidiRewrite) {
  ZvTempFolder dir;
  // Format 1, running status throughout, two tracks, channels 0 and 9.
  Bytes fixed = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
  // The length goes into the lowest of its four bytes, so a track must stay under 256 bytes. The
  // events have to bring their own end of track.
  auto track = [&](const Bytes& events) {
    fixed.insert(fixed.end(), {'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(events.size())});
    fixed.insert(fixed.end(), events.begin(), events.end());
  };
  // Three notes from tick 0 to tick 96 (0x60), released by note-ons of velocity 0.
  track({0x00, 0x90, 60, 100, 0x00, 64, 100, 0x00, 67, 100, 0x60, 60, 0, 0x00, 64, 0, 0x00, 67, 0,
         0x00, 0xFF, 0x2F, 0x00});
  // Two notes from tick 48 to 96, while the other three still sound: peaks of 3 and 2 apart, 5
  // together.
  track({0x30, 0x99, 36, 90, 0x00, 42, 90, 0x30, 0x89, 36, 0, 0x00, 42, 0, 0x00, 0xFF, 0x2F, 0x00});
  QelSpMidiAnalysis a;
  ASSERT_EQ(a.Analyse(fixed.data(), fixed.size()), QEL_SPMIDI_USABLE);
  // The order decides the sums in the message: with channel 9 first it needs 2, and channel 0 then
  // makes 5.
  ASSERT_TRUE(a.MoveLine(0, 1));  // channel 9 first
  Bytes out;
  ASSERT_EQ(a.Rewrite(fixed.data(), fixed.size(), &out), ZV_OK);
  WriteFile(dir / "before.mid", fixed);
  WriteFile(dir / "after.mid", out);
  // Prints two lines for each file, first its track count and notes, then its system exclusives.
  // Times are summed into ticks from the track's start, so a message put in with a wrong delta
  // time would shift the notes and be seen.
  const char* script =
      "import sys, mido\n"
      "for path in sys.argv[1:]:\n"
      "    f = mido.MidiFile(path)\n"
      "    notes = []\n"
      "    sysex = []\n"
      "    for i, track in enumerate(f.tracks):\n"
      "        t = 0\n"
      "        for m in track:\n"
      "            t += m.time\n"
      "            if m.type in ('note_on', 'note_off'):\n"
      "                notes.append((i, t, m.type, m.channel, m.note, m.velocity))\n"
      "            if m.type == 'sysex':\n"
      "                sysex.append((i, t, bytes(m.data).hex()))\n"
      "    print(len(f.tracks), notes)\n"
      "    print(sysex)\n";
  std::string log;
  ASSERT_EQ(dlstest::RunProgram({"/usr/bin/python3", "-c", script, dir / "before.mid",
                                 dir / "after.mid"},
                                &log),
            0)
      << log;
  std::istringstream lines(log);
  std::string notesBefore, sysexBefore, notesAfter, sysexAfter;
  // Read in the order printed: both lines of before.mid, then both of after.mid.
  std::getline(lines, notesBefore);
  std::getline(lines, sysexBefore);
  std::getline(lines, notesAfter);
  std::getline(lines, sysexAfter);
  // Same tracks, ticks, channels, keys and velocities, so the rewrite has only added its message.
  EXPECT_EQ(notesAfter, notesBefore);
  EXPECT_EQ(sysexBefore, "[]");
  // 7F 7F 0B 01, channel 9 (2 notes), channel 0 (5 with it), F7 not in mido's data.
  EXPECT_EQ(sysexAfter, "[(0, 0, '7f7f0b0109020005')]");
}

TEST(SynvaleExternal, TonmeshPlayRendersTheDefaultPiece) {
  ZvTempFolder dir;
  std::string out;
  ASSERT_EQ(dlstest::RunProgram({dlstest::ToolPath("tonmesh-synvale"), "list", kDefaultPiece}, &out),
            0)
      << out;
  // Checks that the piece has its MIDI member first, so that a silent rendering is not mistaken
  // for a fault of the player.
  EXPECT_NE(out.find("redshift.mid\t2\t"), std::string::npos) << out;
  ASSERT_EQ(dlstest::RunProgram({dlstest::ToolPath("tonmesh-play"), "--wav", dir / "out.wav",
                                 "--seconds", "4", kDefaultPiece},
                                &out),
            0)
      << out;
  // The key must have the same blanks as sox's own output. An RMS above 0.01 of full scale means
  // something sounded, and a missing key gives -1 and fails too.
  EXPECT_GT(SoxStat(dir / "out.wav", "RMS     amplitude"), 0.01);
}

// An output the disk cannot take (a file size limit; a full disk where the
// machine gives a small file system of its own) is named with the system's
// reason, not the step of the writing that met it, and is not left.
TEST(SynvaleExternal, APackTheDiskCannotTakeIsNamedWithTheReason) {
  ZvTempFolder dir;
  dir.Write("in/doc.xml", "<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/></syv>");
  // 20004 bytes, more than either limit below lets through.
  dir.Write("in/song.mid", "MThd" + std::string(20000, 's'));
  const std::string pack = dlstest::ToolPath("tonmesh-synvale") + " pack ";
  const std::string members = " " + (dir / "in/doc.xml") + " " + (dir / "in/song.mid");
  std::string out;
  // Tries out whether this user may have a mount namespace of its own; the full disk case needs
  // one for its tmpfs.
  const bool ownFileSystem = dlstest::RunProgram({"unshare", "-m", "true"}, &out) == 0;
  struct Case {
    const char* name;
    std::string piece;
    std::string script;
    const char* reason;
  };
  // Ignoring XFSZ lets the write fail with an error instead of the signal ending the program, and
  // an ignored signal stays ignored across exec. In the second script dd writes 8 KB into a 4 KB
  // tmpfs; its own failure is expected and passed over, as it leaves the disk full. If the mount
  // fails, the script ends with 9, which cannot pass for the tool's 1.
  const Case cases[] = {
      {"a file size limit", dir / "p.synvale",
       "ulimit -f 16\ntrap '' XFSZ\nexec " + pack + (dir / "p.synvale") + members + "\n",
       "File too large"},
      {"a full disk", dir / "small/p.synvale",
       "mount -t tmpfs -o size=4k tmpfs " + (dir / "small") + " || exit 9\ndd if=/dev/zero of=" +
           (dir / "small/fill") + " bs=1k count=8 2>/dev/null\nexec " + pack +
           (dir / "small/p.synvale") + members + "\n",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves out this one case with a note; GTEST_SKIP would mark the whole test as skipped
    // although the other case ran.
    if (c.piece.find("small") != std::string::npos && !ownFileSystem) {
      std::printf("(%s: no file system of its own here)\n", c.name);
      continue;
    }
    dir.Write("run.sh", c.script);
    ::mkdir((dir / "small").c_str(), 0700);
    std::vector<std::string> run = {"sh", dir / "run.sh"};
    // The script then mounts in a namespace of its own, and the tmpfs goes away with it when the
    // run ends.
    if (c.piece.find("small") != std::string::npos) run.insert(run.begin(), {"unshare", "-m"});
    EXPECT_EQ(dlstest::RunProgram(run, &out), 1) << out;
    // The whole output is compared, so a second line or a mention of the writing step would fail.
    EXPECT_EQ(out, "tonmesh-synvale: " + c.piece + ": cannot be written (" + c.reason + ")\n");
    // The piece begun under the size limit must have been removed again.
    EXPECT_FALSE(dir.Exists("p.synvale"));
  }
}
