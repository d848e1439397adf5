// The synth file screen against outside programs: python3-mido reads the
// base file the SP-MIDI rewrite reloads with the same notes; and the
// program itself under Xvfb (vrq_window_drive.sh): the mixer plays the
// shipped default piece in a cell, then its web text on the clipboard, F8
// and Import open the synth screen on it, Play sounds for the piece's
// length as loud as the mixer played it (sox), Save as "copy"
// writes copy.synvale beside it, which tonmesh-synvale lists with the same
// members, and F1 closes the screen.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/common/window_test_support.h"
#include "gui/zv_gadget_list.h"
#include "mixer/export_hub.h"
#include "synth_editor/monitor_dialog.h"
#include "synth_editor/synvale_document.h"
#include "synth_editor/vrq_dialog.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/synth_editor/vrq_rig.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Output(const std::string& command) {
  const std::string file = testing::TempDir() + "vrq_out_" + std::to_string(::getpid());
  RunShellCommand(command + " > '" + file + "' 2>&1");
  const std::string text = ReadAll(file);
  std::remove(file.c_str());
  return text;
}

// The notes of a MIDI file as python3-mido reads them: "channel,key,on" in
// time order, one a line (velocity 0 counts as off).
std::string MidoNotes(const std::string& path) {
  return Output("/usr/bin/python3 -c \"import mido,sys\n"
                "for m in mido.MidiFile(sys.argv[1]):\n"
                "  if m.type in ('note_on','note_off'):\n"
                "    print(m.channel, m.note, int(m.type=='note_on' and m.velocity>0))\" '" +
                path + "'");
}

}  // namespace

TEST(QelAppSynvaleDialog_Spmidi, TheRewrittenBaseFileReadsWithTheSameNotes) {
  if (RunShellCommand("/usr/bin/python3 -c 'import mido' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-mido is not installed";
  VrqRig rig;
  const VrqBytes song =
      VrqSmf({{0, 60, 0, 400}, {0, 64, 500, 400}, {9, 36, 0, 100}, {9, 38, 500, 100}});
  rig.Write("pieces/song.mid", song);
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/song.mid");
  ASSERT_NE(s, nullptr);
  auto* d = dynamic_cast<QelAppSynvaleDialog_Spmidi*>(s->OpenSub(QEL_VRQ_SUB_SPMIDI));
  ASSERT_NE(d, nullptr);
  d->LineList()->Select(1);
  d->MoveLine(-1);
  std::string base;
  for (const auto& n : s->Members()->nodes)
    if (s->BaseName() == n->GetName())
      base.assign(reinterpret_cast<const char*>(n->GetData()), n->GetSize());
  ASSERT_NE(base, std::string(song.begin(), song.end())) << "the MIP went in";
  rig.Write("pieces/rewritten.mid", VrqText(base));
  const std::string before = MidoNotes(rig.Full("pieces/song.mid"));
  const std::string after = MidoNotes(rig.Full("pieces/rewritten.mid"));
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  // mido sees the MIP as a system-exclusive message at the track's start.
  const std::string sysex = Output(
      "/usr/bin/python3 -c \"import mido,sys\nprint([m.data for m in mido.MidiFile(sys.argv[1]).tracks[0] if m.type=='sysex'])\" '" +
      rig.Full("pieces/rewritten.mid") + "'");
  EXPECT_EQ(sysex, "[(127, 127, 11, 1, 9, 1, 0, 2)]\n");
}

TEST(QelAppSynvaleDialog_Vrq, TheWindowImportsPlaysSavesAndClosesThePiece) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip", "import", "convert", "sox", "unzip"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  if (RunShellCommand("/usr/bin/python3 -c 'import mido' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-mido is not installed";
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string tool = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-synvale";
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  if (RunShellCommand("test -x '" + program + "' && test -s '" + zip + "'") != 0)
    GTEST_SKIP() << "the program is not built";
  ZvTempFolder folder;
  const std::string out = folder.path();

  // The shipped default piece, its web text and its length (mido).
  ASSERT_EQ(RunShellCommand("unzip -p '" + zip + "' corvastrelle/media/midi/redshift_effects.synvale > '" +
                       out + "/piece.synvale'"),
            0);
  const std::string piece = ReadAll(out + "/piece.synvale");
  ASSERT_EQ(piece.compare(0, 4, "SYV2"), 0);
  ASSERT_EQ(RunShellCommand("mkdir -p '" + out + "/parts' && '" + tool + "' extract '" + out +
                       "/piece.synvale' '" + out + "/parts'"),
            0);
  const double seconds = std::atof(
      Output("/usr/bin/python3 -c \"import mido,sys; print(mido.MidiFile(sys.argv[1]).length)\" '" +
             out + "/parts/redshift.mid'")
          .c_str());
  ASSERT_GT(seconds, 1.0);
  const std::string tpl =
      ReadAll(std::string(TONMESH_SOURCE_DIR) + "/content/" + TONMESH_WEB_FULL_TEMPLATE);
  std::string web;
  QelSynvale_FillTemplate(tpl.data(), tpl.size(), 480, 536, "redshift_effects.synvale",
                          reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), &web);
  std::ofstream(out + "/web.html", std::ios::binary) << web;

  // The storage root opens on a mix with the shipped piece in a cell.
  folder.Write("storage/corvastrelle/tonmesh/mixes/piece.tonmesh",
               "<?xml version=\"1.0\"?>\n<tonmesh>\n<version value=\"2\"></version>\n"
               "<global type=\"0\" tempo=\"120\" filename=\"piece.tonmesh\"></global>\n"
               "<track id=\"0\"><cell id=\"0\" "
               "file=\"corvastrelle/media/midi/redshift_effects.synvale\"></cell></track>\n"
               "</tonmesh>\n");
  folder.Write("storage/corvastrelle/tonmesh/configuration/state.xml",
               "<qmstate mode=\"mixer\" qmpath=\"corvastrelle/tonmesh/mixes/piece.tonmesh\" "
               "qmpak=\"ZV_GenMix1_DMaj\"> </qmstate>");

  // Where to click: the menu's Import and Exit, the screen's Play and Save
  // as (descriptions designed at half the host).
  auto centre = [](const std::string& xml, const char* name) {
    const size_t at = xml.find(std::string("name=\"") + name + "\"");
    auto attr = [&](const char* a) {
      return std::atoi(xml.c_str() + xml.find(std::string(" ") + a + "=\"", at) +
                       std::strlen(a) + 3);
    };
    return std::make_pair(2 * attr("x") + attr("w"), 2 * attr("y") + attr("h"));
  };
  const std::string menu = ReadAll(std::string(TONMESH_SOURCE_DIR) +
                                   "/content/corvastrelle/gadgets/tonmesh_menu/gui.xml");
  const std::string screen = ReadAll(std::string(TONMESH_SOURCE_DIR) + "/content/" +
                                     QEL_VRQ_DIALOG_XML);
  const auto import = centre(menu, "importbutton");
  const auto exit = centre(menu, "exitbutton");
  const auto play = centre(screen, "playbutton");
  const auto saveAs = centre(screen, "filesaveasbutton");
  const std::string script =
      std::string(TONMESH_SOURCE_DIR) + "/tests/synth_editor/vrq_window_drive.sh";
  const int ms = static_cast<int>(seconds * 1000);
  auto n = [](int v) { return std::to_string(v) + " "; };
  ASSERT_EQ(RunShellCommand("timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                       "' '" + out + "' '" + program + "' '" + out + "/web.html' " + n(ms) +
                       n(import.first) + n(import.second) + n(play.first) + n(play.second) +
                       n(saveAs.first) + n(saveAs.second) + n(exit.first) + n(exit.second) +
                       "> '" + out + "/xvfb.log' 2>&1"),
            0)
      << ReadAll(out + "/xvfb.log");
  EXPECT_EQ(ReadAll(out + "/log.txt"), "")
      << "stderr: " << ReadAll(out + "/first.stderr") << " played from "
      << ReadAll(out + "/play_start") << " of " << ReadAll(out + "/out.wav").size()
      << " bytes, the piece " << ms << " ms";

  // The imported piece, byte for byte, below the web folder.
  const std::string web_folder = out + "/storage/corvastrelle/media/web/";
  EXPECT_EQ(ReadAll(web_folder + "redshift_effects.synvale"), piece);

  // Play sounded over the piece's length: the output after the click is
  // not silent in its first and its second half; and over the whole length
  // as loud as the mixer played the same piece in a cell (RMS within 3 dB).
  auto stat = [&](const char* startFile, double offset, double length, const char* what) {
    const double from = std::atol(ReadAll(out + startFile).c_str()) / 176400.0 + offset;
    const std::string text = Output("sox '" + out + "/out.wav' -n trim " +
                                    std::to_string(from) + " " + std::to_string(length) +
                                    " stat");
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + 18);
  };
  for (int half = 0; half < 2; ++half) {
    SCOPED_TRACE(half);
    EXPECT_GT(stat("/play_start", half * seconds / 2, seconds / 2, "Maximum amplitude:"), 0.01);
  }
  const double onScreen = stat("/play_start", 0, seconds, "RMS     amplitude:");
  const double mixer = stat("/mix_start", 0, seconds, "RMS     amplitude:");
  ASSERT_GT(onScreen, 0.0);
  ASSERT_GT(mixer, 0.0);
  EXPECT_NEAR(20.0 * std::log10(onScreen / mixer), 0.0, 3.0)
      << "the screen at RMS " << onScreen << ", the mixer at " << mixer;

  // Save as "copy": beside the piece, with the same members.
  ASSERT_FALSE(ReadAll(web_folder + "copy.synvale").empty());
  const std::string listed = Output("'" + tool + "' list '" + web_folder + "copy.synvale'");
  const std::string original = Output("'" + tool + "' list '" + out + "/piece.synvale'");
  // Same names and kinds; every member but the rewritten document keeps
  // its size.
  auto rows = [](const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string row = text.substr(start, end - start);
      const size_t tab = row.find('\t');
      if (tab != std::string::npos && row.compare(tab + 1, 2, "1\t") == 0)
        row = row.substr(0, tab + 2);
      out.push_back(row);
    }
    return out;
  };
  EXPECT_EQ(rows(listed), rows(original)) << listed << original;
  EXPECT_FALSE(rows(original).empty());

  // F1 closed the screen: the second F1 opened the mixer's menu, whose
  // Exit ended the program.
  EXPECT_EQ(ReadAll(out + "/status"), "0\n");
}
