// Tunes and short texts checked by outside programs: python3-mido reads a
// decoded tune, xmllint a generative tune's document, and tonmesh-text,
// tonmesh-synvale, tonmesh-play and sox run as a person would run them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/zv_stream.h"
#include "generative/genwold_file.h"
#include "generative/genwold_tables.h"
#include "mixer/micro_mix.h"
#include "mixer/tonmesh_core_glue.h"
#include "platform/pf_file.h"
#include "tests/audio/command_helper.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/mixer/short_texts_helper.h"

namespace {

const std::string kBin = std::string(TONMESH_BINARY_DIR) + "/bin/";
const std::string kDemo =
    std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/paks/demo/demo.tonmesh";

// A hand-made tune: a chord section on channel 0, a note on channel 2, then
// channel 0 again, which ends it (the channel 5 section after it is never
// read).
std::vector<uint8_t> ChordTune() {
  ZvBitVector b;
  ZvBitVector_Construct(&b);
  auto put = [&b](int32_t n, uint32_t v) { ZvBitVector_AppendBits(&b, n, v); };
  auto control = [&put](uint32_t value) {  // duration 0, pitch 0, on, 6-bit value
    put(4, 0), put(7, 0), put(1, 1), put(1, 0), put(6, value);
  };
  auto note = [&put](uint32_t duration, uint32_t pitch) {  // sounding, full velocity
    put(4, duration), put(7, pitch), put(1, 1), put(1, 1);
  };
  put(1, 0), put(8, 120), put(1, 0);                        // MIDI tune at 120 bpm, no global chain
  put(4, 0), put(1, 0), put(1, 0);                          // channel 0, no chains
  put(7, 5), put(4, 15);                                    // program 5, pan 15 (x 16 = 240)
  put(8, 7);                                                // seven records:
  control(15);                                              //   chord row 9
  control(3);                                               //   spread 2, upward
  note(5, 60);                                              //   60 after 60 ticks: the chord
  note(5, 62);                                              //   62 after 60 ticks: the next chord
  put(4, 0), put(7, 1), put(1, 1), put(1, 1);               // volume at full velocity (254)
  control(6);                                               //   no chord
  put(4, 3), put(7, 70), put(1, 0);                         //   70 off after 30 ticks
  put(4, 2), put(1, 0), put(1, 0);                          // channel 2
  put(7, 40), put(4, 4), put(8, 4);                         // program 40, pan 64, four records:
  put(4, 5), put(7, 64), put(1, 1), put(1, 0), put(6, 30);  // 64 at velocity 60
  control(15);                                              //   chord row 9 (spread 0)
  note(2, 120);                                             //   120, 124, 127 and no 130
  put(4, 0), put(1, 0), put(1, 0), put(7, 0), put(4, 0), put(8, 0);  // channel 0 again
  put(4, 5), put(1, 0), put(1, 0), put(7, 9), put(4, 0), put(8, 0);  // never read
  std::vector<uint8_t> bytes;
  ZvBitVector_ToBytes(&b, &bytes);
  return bytes;
}

const char* kMidoScript = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print('file', f.type, f.ticks_per_beat, len(f.tracks))
for i, t in enumerate(f.tracks):
    for m in t:
        print(i, m.type, m.time, ' '.join('%02X' % x for x in m.bytes()))
)";

struct MidoMessage {
  int track;
  std::string type;
  int time;
  std::vector<int> bytes;
};

std::vector<MidoMessage> ReadWithMido(const ZvTempFolder& dir, const std::string& file,
                                      std::string* header) {
  dir.Write("read.py", kMidoScript);
  const CommandRun r = RunCommand("/usr/bin/python3 " + (dir / "read.py") + " " + file + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::vector<MidoMessage> messages;
  std::getline(in, *header);
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    MidoMessage m;
    l >> m.track >> m.type >> m.time;
    for (std::string hex; l >> hex;) m.bytes.push_back(std::stoi(hex, nullptr, 16));
    messages.push_back(m);
  }
  return messages;
}

TEST(TonmeshTuneExternal, MidoReadsTheDecodedTune) {
  ZvTempFolder dir;
  const std::vector<uint8_t> tune = ChordTune();
  ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  TonmeshTuneRefs refs;
  ASSERT_EQ(QelAppTonmeshCoreGlue::DecodeTune(tune.data(), tune.size(), out.get(), &refs), 1);
  std::string midi(static_cast<size_t>(out->GetLength()), '\0');
  out->Seek(0, 0);
  out->Read(midi.data(), midi.size());
  dir.Write("tune.mid", midi);
  EXPECT_NE(midi.find(std::string("\xFF\x51\x03\x07\xA1\x20", 6)), std::string::npos);

  std::string header;
  const std::vector<MidoMessage> m = ReadWithMido(dir, dir / "tune.mid", &header);
  EXPECT_EQ(header, "file 1 60 2");
  std::vector<std::string> seen;
  for (const MidoMessage& x : m) {
    std::string line = std::to_string(x.track) + " " + x.type + " " + std::to_string(x.time);
    if (x.type != "set_tempo" && x.type != "end_of_track") {
      for (size_t i = 1; i < x.bytes.size(); ++i) {
        EXPECT_LT(x.bytes[i], 0x80) << line;
        line += " " + std::to_string(x.bytes[i]);
      }
    }
    seen.push_back(line);
  }
  const std::vector<std::string> expected = {
      "0 set_tempo 0",
      "0 program_change 0 5",
      "0 control_change 0 10 127",  // pan 15 x 16 held at 127
      "0 note_on 0 60 127",         // the chord at once: no note sounded before
      "0 note_on 2 64 127",
      "0 note_on 2 67 127",
      "0 note_on 2 70 127",
      "0 note_off 54 60 0",  // the next note 6 ticks earlier: 60 - 6
      "0 note_off 0 64 0",
      "0 note_off 0 67 0",
      "0 note_off 0 70 0",
      "0 note_on 0 62 127",
      "0 note_on 2 66 127",
      "0 note_on 2 69 127",
      "0 note_on 2 72 127",
      "0 control_change 0 7 127",  // a full-velocity volume held at 127
      "0 note_off 30 70 0",
      "0 control_change 60 7 0",
      "0 end_of_track 0",
      "1 program_change 0 40",
      "1 control_change 0 10 64",
      "1 note_on 60 64 60",
      "1 note_off 20 64 0",
      "1 note_on 0 120 127",
      "1 note_on 0 124 127",
      "1 note_on 0 127 127",
      "1 control_change 60 7 0",
      "1 end_of_track 0",
  };
  // Channel 2 messages carry their channel in the status byte.
  EXPECT_EQ(seen, expected);
  for (const MidoMessage& x : m) {
    if (x.track == 1 && !x.bytes.empty() && x.bytes[0] < 0xF0) {
      EXPECT_EQ(x.bytes[0] & 15, 2);
    }
  }
}

TEST(TonmeshTuneExternal, GenerativeTunePieceHoldsAWellFormedDocument) {
  ShortTextRig g;
  std::string tune;
  const std::string track =
      "Tonmesh Track\r\ngenwold=p,11=4;v0,48=9;v1\r\ntempo=96\r\nchannel=0 patch=12\r\n"
      "channel=1 patch=40\r\n";
  ASSERT_EQ(QelAppTonmeshCoreGlue::ConvertTrackText(track.data(), track.size(), &tune), 1);
  const std::string text = std::string(TONMESH_TUNE_PREFIX) + "\"Gen Tune\"" + tune.substr(16);
  ASSERT_EQ(g.glue.ImportText(text.data(), text.size()), 2);
  const std::string piece = g.root / "corvastrelle/media/web/Gen Tune.synvale";
  ZvTempFolder out;
  CommandRun r =
      RunCommand(kBin + "tonmesh-synvale extract '" + piece + "' " + out.path() + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunCommand("/usr/bin/xmllint --noout '" + (out / "Gen Tune.genwold") + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string manifest = out.Read("manifest.xml");
  EXPECT_NE(manifest.find("<midi file=\"Gen Tune.genwold\"/>"), std::string::npos) << manifest;
  const std::string doc = out.Read("Gen Tune.genwold");
  ZvRef<genwold_File> file =
      ZvRef<genwold_File>::Adopt(genwold_File::Create(doc.data(), doc.size()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetLoadResult(), 0);
  genwold_File_Object* piece0 = file->FindObject(GENWOLD_TYPE_PIECE);
  EXPECT_STREQ(piece0->GetInstance(0)->FindParameterInstance(10)->GetValueText(), "96");
  EXPECT_STREQ(piece0->GetInstance(0)->FindParameterInstance(11)->GetValueText(), "4");
  genwold_File_Object* voices = file->FindObject(GENWOLD_TYPE_VOICE);
  ASSERT_EQ(voices->GetInstanceCount(), 2);
  EXPECT_STREQ(voices->GetInstance(1)->FindParameterInstance(49)->GetValueText(), "2");
  EXPECT_STREQ(voices->GetInstance(1)->FindParameterInstance(48)->GetValueText(), "041-Violin");
}

// tonmesh-text with a fresh storage root; its standard output, and its
// standard error in *err.
CommandRun TextTool(const ZvTempFolder& root, const std::string& args, std::string* err) {
  const std::string errFile = root / "stderr.txt";
  CommandRun r = RunCommand("TONMESH_STORAGE_ROOT=" + root.path() + " " + kBin + "tonmesh-text " +
                            args + " 2>" + errFile);
  *err = root.Read("stderr.txt");
  std::remove(errFile.c_str());
  return r;
}

// The shipped demo mix as the import saves it under name.
std::string DemoSavedAs(const std::string& name) {
  std::ifstream in(kDemo);
  std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  const std::string shipped = "filename=\"demo.tonmesh\"";
  const size_t at = text.find(shipped);
  if (at != std::string::npos) text.replace(at, shipped.size(), "filename=\"" + name + ".tonmesh\"");
  return text;
}

TEST(TonmeshTextExternal, ImportedTunePlays) {
  ZvTempFolder root;
  std::string track = "Tonmesh Track\r\ntempo=120\r\nchannel=0 patch=0 pan=64\r\n";
  for (const char* n : {"C4", "E4", "G4", "C5", "G4", "E4"})
    track += std::string("event=0 pitch=") + n + "\r\nevent=60 type=0 pitch=" + n + "\r\n";
  root.Write("track.txt", track);
  std::string err;
  const CommandRun tune = TextTool(root, "import " + (root / "track.txt"), &err);
  ASSERT_EQ(tune.status, 0) << err;
  EXPECT_EQ(tune.out.substr(0, 16), TONMESH_TUNE_PREFIX);
  EXPECT_NE(err.find(" character message created!: Tonmesh Track text put in clipboard"),
            std::string::npos)
      << err;

  root.Write("tune.txt", tune.out.substr(0, 16) + "\"Arpeggio\"" + tune.out.substr(16));
  const CommandRun imported = TextTool(root, "import - < " + (root / "tune.txt"), &err);
  ASSERT_EQ(imported.status, 0) << err;
  const std::string piece = root / "corvastrelle/media/web/Arpeggio.synvale";
  EXPECT_EQ(imported.out, piece);

  const std::string wav = root / "out.wav";
  CommandRun r =
      RunCommand(kBin + "tonmesh-play --wav " + wav + " --seconds 3 '" + piece + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunCommand("/usr/bin/sox " + wav + " -n stat 2>&1 | grep 'RMS *amplitude'");
  ASSERT_EQ(r.status, 0) << r.out;
  const double rms = std::atof(r.out.c_str() + r.out.find(':') + 1);
  EXPECT_GT(rms, 0.01) << r.out;
}

TEST(TonmeshTextExternal, ExportedTextsImportAgain) {
  ZvTempFolder root;
  std::string err;
  const CommandRun micro = TextTool(root, "export micro " + kDemo, &err);
  ASSERT_EQ(micro.status, 0) << err;
  EXPECT_EQ(micro.out.substr(0, 16), TONMESH_MICROMIX_PREFIX);
  root.Write("micro.txt", micro.out);
  CommandRun r = TextTool(root, "import " + (root / "micro.txt"), &err);
  ASSERT_EQ(r.status, 0) << err;
  EXPECT_EQ(r.out, root / "corvastrelle/tonmesh/mixes/micromix.tonmesh");
  const std::string saved = root.Read("corvastrelle/tonmesh/mixes/micromix.tonmesh");
  EXPECT_NE(saved.find("file=\"corvastrelle/tonmesh/paks/demo/chords.wav\""), std::string::npos);
  EXPECT_NE(saved.find("&lt;unit t=&quot;reverb&quot;"), std::string::npos) << saved;
  if (HaveProgram("strace")) {
    // The micro mix imported again is kept beside the first, and written
    // into place once.
    const std::string trace = root / "trace.txt";
    // The leak checker cannot run under a tracer.
    r = RunCommand("ASAN_OPTIONS=detect_leaks=0 TONMESH_STORAGE_ROOT=" + root.path() +
                   " strace -f -qq -e trace=rename,renameat," +
                   "renameat2,link,linkat -o " + trace + " " + kBin + "tonmesh-text import " +
                   (root / "micro.txt") + " 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, root / "corvastrelle/tonmesh/mixes/micromix-2.tonmesh");
    EXPECT_EQ(root.Read("corvastrelle/tonmesh/mixes/micromix.tonmesh"), saved);
    const std::string calls = root.Read("trace.txt");
    auto count = [&calls](const std::string& name) {
      int32_t n = 0;
      for (size_t at = 0; (at = calls.find(name, at)) != std::string::npos; ++at) ++n;
      return n;
    };
    EXPECT_EQ(count("micromix-2.tonmesh\""), 1) << calls;
    EXPECT_EQ(count("micromix.tonmesh\""), 0) << calls;
    std::remove(trace.c_str());
    std::remove((root / "corvastrelle/tonmesh/mixes/micromix-2.tonmesh").c_str());
  }

  // Each import is kept: the first under the mix's name, the next ones
  // beside it, as the program names a second mix of one name.
  const struct {
    const char* kind;
    const char* saved;
  } kinds[] = {
      {"mail", "demo"}, {"forum", "demo-2"}, {"web", "demo-3"}, {"embed", "demo-4"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    const CommandRun text = TextTool(root, std::string("export ") + k.kind + " " + kDemo, &err);
    ASSERT_EQ(text.status, 0) << err;
    if (std::string(k.kind) == "web" || std::string(k.kind) == "embed") {
      EXPECT_NE(text.out.find("width:480px;height:536px"), std::string::npos);
    }
    root.Write("text.txt", text.out);
    r = TextTool(root, "import " + (root / "text.txt"), &err);
    ASSERT_EQ(r.status, 0) << err;
    const std::string saved = std::string("corvastrelle/tonmesh/mixes/") + k.saved + ".tonmesh";
    EXPECT_EQ(r.out, root / saved);
    EXPECT_EQ(root.Read(saved), DemoSavedAs(k.saved));
  }

  root.Write("junk.txt", "nothing of ours");
  r = TextTool(root, "import " + (root / "junk.txt"), &err);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(err, "Nothing to import: No Tonmesh data found to import\n");
  EXPECT_EQ(TextTool(root, "export tweet " + kDemo, &err).status, 2);
}

// A micro mix imported where the user saved a mix of their own as
// "micromix" leaves that mix as it was: the import is saved, printed and
// named as "micromix-2", with one line saying so.
TEST(TonmeshTextExternal, AMicroMixIsSavedBesideTheUsersMicromixNeverOverIt) {
  ZvTempFolder root;
  const std::string mixes = "corvastrelle/tonmesh/mixes/";
  std::ifstream demo(kDemo);
  std::string own(std::istreambuf_iterator<char>(demo), std::istreambuf_iterator<char>{});
  own.replace(own.find("tempo=\"100\""), 11, "tempo=\"77\"");
  root.Write(mixes + "micromix.tonmesh", own);
  std::string err;
  const CommandRun micro = TextTool(root, "export micro " + kDemo, &err);
  ASSERT_EQ(micro.status, 0) << err;
  root.Write("micro.txt", micro.out);
  const CommandRun r = TextTool(root, "import " + (root / "micro.txt"), &err);
  ASSERT_EQ(r.status, 0) << err;
  EXPECT_EQ(root.Read(mixes + "micromix.tonmesh"), own);
  EXPECT_EQ(r.out, root / (mixes + "micromix-2.tonmesh"));
  EXPECT_EQ(err,
            "tonmesh-text: a mix named micromix is saved there already; the import is kept "
            "beside it\n");
  // The saved import is well formed and names itself by its own name.
  const CommandRun named = RunCommand("xmllint --xpath 'string(//global/@filename)' " +
                                      (root / (mixes + "micromix-2.tonmesh")) + " 2>&1");
  ASSERT_EQ(named.status, 0) << named.out;
  EXPECT_EQ(named.out, "micromix-2.tonmesh");
  EXPECT_NE(root.Read(mixes + "micromix-2.tonmesh").find("tempo=\"100\""), std::string::npos);
}

// An imported mix never replaces a mix saved under its name: the user's own
// "demo" (tempo 77), a link of that name (even one that names nothing) or
// anything else there stays as it was, and the import is saved under the
// first free name of "demo", "demo-2" ... (the name its standard output
// gives), with one line saying so; every such name taken, nothing is
// written.
TEST(TonmeshTextExternal, AnImportIsSavedBesideAMixOfItsNameNeverOverIt) {
  std::ifstream demo(kDemo);
  std::string own(std::istreambuf_iterator<char>(demo), std::istreambuf_iterator<char>{});
  own.replace(own.find("tempo=\"100\""), 11, "tempo=\"77\"");
  const std::string mixes = "corvastrelle/tonmesh/mixes/";
  struct Case {
    const char* what;
    std::vector<std::string> there;  // mixes there before: "NAME" a file, "NAME>" a link
    const char* saved;               // null: nothing is saved
  };
  const Case cases[] = {
      {"nothing of that name", {}, "demo"},
      {"the user's demo", {"demo"}, "demo-2"},
      {"a link that names nothing", {"demo>"}, "demo-2"},
      {"demo and demo-2", {"demo", "demo-2"}, "demo-3"},
      {"every name up to demo-99", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder root;
    std::vector<std::string> there = c.there;
    if (!c.saved) {
      there = {"demo"};
      for (int n = 2; n <= 99; ++n) there.push_back("demo-" + std::to_string(n));
    }
    std::filesystem::create_directories(root / mixes);
    for (const std::string& name : there) {
      if (name.back() == '>') {
        ASSERT_EQ(::symlink("gone.tonmesh", (root / (mixes + name.substr(0, name.size() - 1) +
                                                     ".tonmesh")).c_str()),
                  0);
      } else {
        root.Write(mixes + name + ".tonmesh", own);
      }
    }
    std::string err;
    const CommandRun mail = TextTool(root, "export mail " + kDemo, &err);
    ASSERT_EQ(mail.status, 0) << err;
    root.Write("mail.txt", mail.out);
    const CommandRun r = TextTool(root, "import " + (root / "mail.txt"), &err);
    for (const std::string& name : there) {
      if (name.back() == '>') {
        EXPECT_TRUE(PfFile_IsLink((root / (mixes + "demo.tonmesh")).c_str()));
      } else {
        EXPECT_EQ(root.Read(mixes + name + ".tonmesh"), own) << name;
      }
    }
    EXPECT_FALSE(root.Exists(mixes + "gone.tonmesh"));
    if (!c.saved) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(err, "tonmesh-text: " + root / "corvastrelle/tonmesh/mixes" +
                         " holds mixes named demo up to demo-99; nothing is written\n");
      continue;
    }
    ASSERT_EQ(r.status, 0) << err;
    const std::string saved = mixes + c.saved + ".tonmesh";
    EXPECT_EQ(r.out, root / saved);
    EXPECT_EQ(root.Read(saved), DemoSavedAs(c.saved));
    EXPECT_EQ(err, there.empty() ? std::string()
                                 : "tonmesh-text: a mix named demo is saved there already; the "
                                   "import is kept beside it\n");
  }
}

}  // namespace
