// The generative-mix packs the randomise fill draws from: every descriptor
// and piece is well-formed for xmllint, every piece is in its pack's key and
// tempo and plays on by itself, and 30 s of each, rendered by tonmesh-play
// and measured by sox, are loud enough, never clip and never fall silent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generative/genwold_file.h"
#include "mixer/mix_document.h"
#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// Both folders end in a slash, so a tool or pack name can be appended directly.
const std::string kBin = std::string(TONMESH_BINARY_DIR) + "/bin/";
const std::string kPaks = std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/paks/";

// Keeps the shell from splitting or expanding a path. Nothing is escaped, so the path must not
// hold an apostrophe itself.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An attribute of the pak element.
std::string Attribute(const std::string& xml, const std::string& name) {
  // The leading blank and the trailing equals sign keep a name from matching part of a longer one.
  // The first match in the whole text counts.
  const size_t at = xml.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  // The 3 skips the blank, the equals sign and the opening quote: for "tempo" found at 10 the
  // value starts at 18.
  const size_t from = at + name.size() + 3;
  return xml.substr(from, xml.find('"', from) - from);
}

// The sox "stat" figure of a label ("RMS     amplitude:").
double Stat(const std::string& stat, const char* label) {
  // The label must match sox's own spacing. A missing one gives -1, which Db turns into -999, so
  // an RMS check fails on it.
  const size_t at = stat.find(label);
  return at == std::string::npos ? -1.0 : std::atof(stat.c_str() + at + std::strlen(label));
}

// The first value text of a parameter of the document's first piece.
std::string PieceValue(genwold_File* file, int32_t id) {
  genwold_File_ObjectInstance* piece = file->FindObject(GENWOLD_TYPE_PIECE)->GetInstance(0);
  genwold_File_ParameterInstance* v = piece ? piece->FindParameterInstance(id) : nullptr;
  return v ? v->GetValueText() : "";
}

// Full scale (1.0) is 0 dB and 0.5 is about -6 dB. Zero and negative amplitudes give -999, so
// comparisons never meet an infinity or a NaN.
double Db(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude) : -999.0; }

std::vector<int16_t> Mono(const ZvTempFolder& dir, const std::string& wav) {
  const std::string raw = dir / (wav + ".raw");
  // Raw output has no header, so the file's bytes are the samples themselves; remix 1,2 mixes left
  // and right into the one channel.
  CommandRun r = RunCommand("/usr/bin/sox " + Quote(dir / wav) + " -t raw -e signed -b 16 -c 1 " +
                            Quote(raw) + " remix 1,2 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string bytes = ReadFile(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The quietest RMS (dBFS) over windows of 3 s, half a second apart.
double QuietestThreeSeconds(const std::vector<int16_t>& s) {
  const size_t w = 3 * 44100;
  std::vector<double> energy(s.size() + 1, 0.0);  // running sums of squares
  // energy[k] is the sum of the squares before sample k, so one subtraction gives the sum of a
  // window. For 30 s the total stays below 2^53, where doubles still hold whole numbers exactly.
  for (size_t k = 0; k < s.size(); ++k) energy[k + 1] = energy[k] + double(s[k]) * s[k];
  double quietest = 1e9;
  // 30 s at 44100 Hz give 55 windows, starting at 0 to 27 s. Input shorter than one window leaves
  // the result at 1e9, so the length needs a check of its own.
  for (size_t i = 0; i + w <= s.size(); i += 22050)
    quietest = std::min(quietest, Db(std::sqrt((energy[i + w] - energy[i]) / w) / 32768.0));
  return quietest;
}

}  // namespace

// Works in two passes: the first checks the descriptors and gathers one render command per piece,
// the second checks each piece and its WAV against the tempo and root kept from its descriptor.
TEST(GenwoldPacksExternal, EveryGenerativeMixPackIsInOneKeyAndPlaysWell) {
  ZvTempFolder dir;
  // Every piece of every pack, and 30 s of each as the program plays it,
  // rendered side by side.
  struct Piece {
    std::string pack, path, wav, tempo, root;
  };
  std::vector<Piece> pieces;
  std::set<std::string> roots;
  std::string renders;
  for (int32_t n = 1; n <= 5; ++n) {
    const std::string pack = TonmeshMix_GenerativePack(n);
    SCOPED_TRACE(pack);
    const std::string folder = kPaks + pack + "/";
    const std::string pak = ReadFile(folder + "pak.xml");
    const CommandRun lint =
        RunCommand("/usr/bin/xmllint --noout " + Quote(folder + "pak.xml") + " 2>&1");
    EXPECT_EQ(lint.status, 0) << lint.out;
    EXPECT_FALSE(Attribute(pak, "displayname").empty());
    EXPECT_EQ(Attribute(pak, "tstop"), "4");
    EXPECT_EQ(Attribute(pak, "tsbottom"), "4");
    const std::string tempo = Attribute(pak, "tempo"), root = Attribute(pak, "root");
    EXPECT_GT(std::atoi(tempo.c_str()), 10);
    roots.insert(root);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".genwold") continue;
      ++count;
      // The pack's name goes into the WAV's name, since pieces of different packs may share a file
      // name and all are rendered into one folder.
      Piece p{pack, entry.path().string(),
              pack + "-" + entry.path().stem().string() + ".wav", tempo, root};
      // The closing ampersand puts each render in the background, so that they run at the same
      // time.
      renders += Quote(kBin + "tonmesh-play") + " --seed 1 --wav " + Quote(dir / p.wav) +
                 " --seconds 30 " + Quote(p.path) + " & ";
      pieces.push_back(p);
    }
    EXPECT_GE(count, 2);
    EXPECT_LE(count, 3);
  }
  EXPECT_EQ(roots.size(), 1u) << "the packs share one key";
  // A plain wait returns 0 whatever the jobs returned, so the status says nothing about a failed
  // render; the output must be empty instead. The parentheses let one redirection cover all jobs.
  const CommandRun rendered = RunCommand("(" + renders + "wait) 2>&1");
  EXPECT_EQ(rendered.out, "");

  int panned = 0;
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.path);
    CommandRun r = RunCommand("/usr/bin/xmllint --noout " + Quote(p.path) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string text = ReadFile(p.path);
    ZvRef<genwold_File> file =
        ZvRef<genwold_File>::Adopt(genwold_File::Create(text.data(), text.size()));
    // Ends the test here, as the checks below use the file.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetLoadResult(), 0);
    // Texts are compared, not numbers: a tempo of "90" in the descriptor does not match "90.0" in
    // the piece.
    EXPECT_EQ(PieceValue(file.get(), GENWOLD_PARAM_TEMPO), p.tempo);
    EXPECT_EQ(PieceValue(file.get(), GENWOLD_PARAM_TEMPO_RANGE), "0");
    EXPECT_EQ(PieceValue(file.get(), GENWOLD_PARAM_PIECE_ROOTS), p.root);
    EXPECT_EQ(PieceValue(file.get(), GENWOLD_PARAM_AUTO_RESTART), "Yes");
    EXPECT_EQ(PieceValue(file.get(), GENWOLD_PARAM_PIECE_GAP), "0");

    // sox writes the stat figures to standard error, hence the redirection.
    r = RunCommand("/usr/bin/sox " + Quote(dir / p.wav) + " -n stat 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(Stat(r.out, "Length (seconds):"), 30.0, 0.01);
    EXPECT_GT(Db(Stat(r.out, "RMS     amplitude:")), -30.0);
    // -1 dB is an amplitude of about 0.89. The minimum is negative, so its sign is turned before
    // Db: -0.5 counts as 0.5.
    EXPECT_LT(Db(Stat(r.out, "Maximum amplitude:")), -1.0);
    EXPECT_LT(Db(-Stat(r.out, "Minimum amplitude:")), -1.0);
    EXPECT_GT(QuietestThreeSeconds(Mono(dir, p.wav)), -60.0) << "no 3 s of silence";

    // A piece that pans from its bar script moves its pan every bar.
    if (text.find("kq_trigger_bar") == std::string::npos ||
        text.find("EmitMidiCC") == std::string::npos)
      continue;
    r = RunCommand(Quote(kBin + "tonmesh-compose") + " --seed 1 --seconds 12 " + Quote(p.path) +
                   " " + Quote(dir / "piece.mid") + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    r = RunCommand("/usr/bin/midicsv " + Quote(dir / "piece.mid") + " 2>&1");
    std::set<std::string> pans;
    std::istringstream lines(r.out);
    // Controller 10 is pan in MIDI, and the value is the last field of a midicsv line: "2, 960,
    // Control_c, 0, 10, 64" adds "64".
    for (std::string line; std::getline(lines, line);)
      if (line.find("Control_c") != std::string::npos && line.find(", 10, ") != std::string::npos)
        pans.insert(line.substr(line.rfind(", ") + 2));
    EXPECT_GE(pans.size(), 3u) << r.out.substr(0, 400);
    ++panned;
  }
  // Without this the pan check could be skipped for every piece unnoticed.
  EXPECT_GE(panned, 1);
}

// A saved mix whose tracks hold one pack's pieces plays them from the
// program's content.
TEST(GenwoldPacksExternal, AMixOfGenerativeCellsPlays) {
  ZvTempFolder dir;
  std::string mix =
      "<?xml version=\"1.0\"?>\n<tonmesh>\n  <version value=\"2\"> </version>\n"
      "<global type=\"0\" tempo=\"100\" root=\"C\" msmt=\"3\" msss=\"0\" >\n</global>\n";
  const char* pieces[] = {"pad", "melody", "drums"};
  for (int t = 0; t < 3; ++t)
    mix += "  <track id=\"" + std::to_string(t) + "\">\n    <cell id=\"0\" file=\"corvastrelle/"
           "tonmesh/paks/genmix4/" + pieces[t] + ".genwold\"> </cell>\n  </track>\n";
  mix += "</tonmesh>\n";
  dir.Write("gen.tonmesh", mix);
  // The storage root is the temporary folder, which holds nothing but the mix, so the cells' files
  // cannot come from there.
  CommandRun r = RunCommand("TONMESH_STORAGE_ROOT=" + Quote(dir.path()) + " " +
                            Quote(kBin + "tonmesh-play") + " --seed 2 --wav " +
                            Quote(dir / "mix.wav") + " --seconds 12 " + Quote(dir / "gen.tonmesh") +
                            " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // trim takes a start and a length, so the 12 s are measured as 0-4, 4-8 and 8-12 s; a mix that
  // stops after its start fails in a later part.
  for (int second : {0, 4, 8}) {
    r = RunCommand("/usr/bin/sox " + Quote(dir / "mix.wav") + " -n trim " +
                   std::to_string(second) + " 4 stat 2>&1");
    EXPECT_GT(Db(Stat(r.out, "RMS     amplitude:")), -30.0) << second;
  }
}
