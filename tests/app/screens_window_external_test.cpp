// Every screen of both skins, as a person meets them: the program started in
// an X server (xvfb-run) with an empty storage root at 480x536 and at
// 240x268, walked through its screens with xdotool (screens_window_drive.sh),
// a frame dump of each kept below the build folder (screens/<size>/) to be
// looked at. A normal start prints nothing, and Exit ends the program. On
// the way a track's effect passed by shows on its cell in each skin.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/window_test_support.h"
#include "foundation/zv_text.h"
#include "gui/msmobile/zv_png.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

void ReplaceAll(std::string* text, const std::string& what, const std::string& with) {
  for (size_t at = text->find(what); at != std::string::npos; at = text->find(what, at + with.size()))
    text->replace(at, what.size(), with);
}

// The web text of the shipped synth piece for a skin k times the design's
// size, for the clipboard, as OUT/web.html; the piece as OUT/piece.synvale.
bool WriteWebText(const std::string& out, int k) {
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  if (RunShellCommand("unzip -p '" + zip + "' corvastrelle/media/midi/redshift_effects.synvale > '" +
                 out + "/piece.synvale'") != 0 ||
      RunShellCommand("unzip -p '" + zip + "' corvastrelle/tonmesh/www_full_template.html > '" + out +
                 "/template.html'") != 0)
    return false;
  const std::string piece = ReadWholeFile(out + "/piece.synvale");
  std::string web = ReadWholeFile(out + "/template.html");
  if (piece.empty() || web.empty()) return false;
  const ZvString data =
      ZvBase64_Encode(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), 1, 1);
  ReplaceAll(&web, "SKIN_WIDTH", std::to_string(240 * k));
  ReplaceAll(&web, "SKIN_HEIGHT", std::to_string(268 * k));
  ReplaceAll(&web, "PIECE_TITLE", "redshift_effects.synvale");
  ReplaceAll(&web, "PIECE_DATA", data.c_str());
  std::ofstream(out + "/web.html", std::ios::binary) << web;
  return true;
}

const char* const kShots[] = {
    "01-mixer",        "02-playing",        "03-equaliser",    "04-equaliser-presets",
    "05-cell-actions", "06-pack-screen",    "07-record",       "08-content-list",
    "09-track-effect", "10-master-effects", "11-menu",         "12-mixes",
    "13-packs",        "14-help",           "15-share",        "16-settings",
    "17-synth",        "18-wavetables",     "19-wavetables-samples", "20-bypassed",
};

TEST(ScreensWindow, EveryScreenOfBothSkinsIsShownAndKept) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip", "convert", "unzip"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  for (const SkinScreen& c : kSkinScreens) {
    SCOPED_TRACE(c.screen);
    ZvTempFolder folder;
    const std::string out = folder.path();
    ASSERT_EQ(RunShellCommand("mkdir -p '" + out + "/storage'"), 0);
    ASSERT_TRUE(WriteWebText(out, c.k));

    const std::string shots = std::string(TONMESH_BINARY_DIR) + "/screens/" + c.screen;
    ASSERT_EQ(RunShellCommand("rm -rf '" + shots + "'"), 0);
    ASSERT_EQ(DriveProgram("tests/app/screens_window_drive.sh", out,
                           std::string(c.screen) + " " + std::to_string(c.k) + " '" + shots +
                               "' '" + out + "/web.html'",
                           900),
              0)
        << ReadWholeFile(out + "/xvfb.log");
    EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "");
    EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");
    // The chords' effect passed by shows on its cell, and a chain chosen
    // then fills it again.
    EXPECT_EQ(ReadWholeFile(out + "/bypass"), "filled\nbypassed\nfilled\n");
    // A normal start (sound to a file) prints nothing.
    EXPECT_EQ(ReadWholeFile(out + "/first.stdout"), "");
    EXPECT_EQ(ReadWholeFile(out + "/first.stderr"), "");
    for (const char* name : kShots) {
      const std::string bytes = ReadWholeFile(shots + "/" + name + ".png");
      ZvPngImage image;
      ASSERT_EQ(ZvPng_Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image),
                ZV_OK)
          << name;
      EXPECT_EQ(image.width, 240 * c.k) << name;
      EXPECT_EQ(image.height, 268 * c.k) << name;
    }
  }
}

// A start from a state left in the synth screen opens that piece there
// again, with its soft keys; it closes, a piece imported after it opens and
// closes, and Exit ends the program with nothing printed (under
// AddressSanitizer: no fault at the end either).
TEST(ScreensWindow, AStartLeftInTheSynthScreenOpensItAgainAndExitEndsCleanly) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip", "convert", "unzip"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string piece = "corvastrelle/media/web/redshift_effects.synvale";
  const std::string state = out + "/storage/corvastrelle/tonmesh/configuration";
  ASSERT_EQ(RunShellCommand("mkdir -p '" + state + "' '" + out + "/storage/corvastrelle/media/web'"), 0);
  ASSERT_TRUE(WriteWebText(out, 2));
  ASSERT_EQ(RunShellCommand("cp '" + out + "/piece.synvale' '" + out + "/storage/" + piece + "'"), 0);
  std::ofstream(state + "/state.xml")
      << "<qmstate mode=\"synvale\" qmpath=\"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/"
         "opening.tonmesh\" qmpak=\"ZV_GenMix1_DMaj\"><synvale svpath=\"" << piece
      << "\" extmidi=\"0\"> </synvale></qmstate>";
  ASSERT_EQ(DriveProgram("tests/app/synth_state_window_drive.sh", out, "'" + out + "/web.html'"), 0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");
  EXPECT_EQ(ReadWholeFile(out + "/stdout"), "");
  EXPECT_EQ(ReadWholeFile(out + "/stderr"), "");
}

// Without a sound device the program says so in one line, and nothing else
// (ALSA's own complaints are silenced).
TEST(ScreensWindow, AStartWithoutASoundDevicePrintsOneLine) {
  for (const char* tool : {"xvfb-run", "xdotool"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  // SDL's ALSA driver on a device that does not exist; the window is found,
  // the sound device is tried (after the window, so a loaded machine may
  // take a while), then the program is closed.
  const std::string run =
      "export TONMESH_STORAGE_ROOT='" + out + "/storage' TONMESH_AUDIO=sdl SDL_AUDIODRIVER=alsa "
      "AUDIODEV=tonmesh_no_such_device ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\"; "
      "mkdir -p \"$TONMESH_STORAGE_ROOT\"; '" + program + "' > '" + out + "/stdout' 2> '" + out +
      "/stderr' & pid=$!; timeout 60 xdotool search --sync --name '^Tonmesh$' >/dev/null; "
      "for i in $(seq 300); do grep -q 'no audio device' '" + out + "/stderr' && break; "
      "sleep 0.1; done; kill $pid; wait $pid; true";
  std::ofstream(out + "/run.sh") << run;
  ASSERT_EQ(RunShellCommand("timeout 120 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' bash '" + out + "/run.sh'"), 0);
  EXPECT_EQ(ReadWholeFile(out + "/stdout"), "");
  const std::string err = ReadWholeFile(out + "/stderr");
  EXPECT_EQ(err.rfind("tonmesh: no audio device (", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
