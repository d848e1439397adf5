#pragma once
// What the window and tool tests share: a file's whole text, whether an
// outside program is installed, a shell command's exit status, the centre
// of a skin's cell bounds and of a gadget's element, the shipped skins'
// screens, and a walk of the program through a drive script.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// The whole file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HaveProgram(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's exit status; -1 when it did not exit by itself.
inline int RunShellCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The centre of the n-th "a,b" pair of key="a,b:c,d:..." in the text.
inline int BoundsCentre(const std::string& text, const std::string& key, int n) {
  size_t p = text.find(key + "=\"");
  if (p == std::string::npos) return 0;
  p += key.size() + 2;
  for (int i = 0; i < n; ++i) p = text.find(':', p) + 1;
  return (std::atoi(text.c_str() + p) + std::atoi(text.c_str() + text.find(',', p) + 1)) / 2;
}

// The number in attribute a ("x", "w"...) of the element named name in a
// gadget's description (its gui.xml text); a failure of the test, and 0,
// when there is no such element.
inline int GuiNumber(const std::string& gui, const std::string& name, const std::string& a) {
  const size_t item = gui.find("name=\"" + name + "\"");
  EXPECT_NE(item, std::string::npos) << name;
  if (item == std::string::npos) return 0;
  return std::atoi(gui.c_str() + gui.find(" " + a + "=\"", item) + a.size() + 3);
}

// Where a person taps the element named name of a gadget designed at half
// the host (the menu, the unit editors): its centre in the host's pixels,
// "x y"; "" (and a failure of the test) when there is no such element.
inline std::string HostCentre(const std::string& gui, const std::string& name) {
  const bool there = gui.find("name=\"" + name + "\"") != std::string::npos;
  EXPECT_TRUE(there) << name;
  if (!there) return "";
  return std::to_string(2 * GuiNumber(gui, name, "x") + GuiNumber(gui, name, "w")) + " " +
         std::to_string(2 * GuiNumber(gui, name, "y") + GuiNumber(gui, name, "h"));
}

// Where a person taps the record cell of the shipped skin (column 1 of row
// 0): its centre in the host's pixels, "x y".
inline std::string ShippedRecordCell() {
  const std::string skin =
      ReadWholeFile(TONMESH_SOURCE_DIR "/content/corvastrelle/tonmesh/skins/mesh480/skin.xml");
  return std::to_string(BoundsCentre(skin, "cellboundsx value", 1)) + " " +
         std::to_string(BoundsCentre(skin, "cellboundsy value", 0));
}

// Where a person taps the main menu's button named name (the menu is
// designed at half the host), as HostCentre tells it.
inline std::string MainMenuButton(const std::string& name) {
  return HostCentre(
      ReadWholeFile(TONMESH_SOURCE_DIR "/content/corvastrelle/gadgets/tonmesh_menu/gui.xml"), name);
}

// The shipped skins' screens (TONMESH_SCREEN), each with its scale k from
// the 240x268 design.
struct SkinScreen {
  const char* screen;
  int k;
};
inline constexpr SkinScreen kSkinScreens[] = {{"480x536", 2}, {"240x268", 1}};

// Walks the build's program through a drive script (its path below the
// source tree) in an X server of its own: bash SCRIPT OUT PROGRAM ARGS...,
// args being the rest of the script's command line. What the server and the
// script printed is kept in OUT/xvfb.log. The exit status; after `seconds`
// a walk that hangs is ended.
inline int DriveProgram(const std::string& script, const std::string& out,
                        const std::string& args, int seconds = 600) {
  return RunShellCommand("timeout " + std::to_string(seconds) + " bash '" TONMESH_SOURCE_DIR
                         "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" TONMESH_SOURCE_DIR
                         "/" + script + "' '" + out + "' '" TONMESH_BINARY_DIR "/bin/tonmesh' " + args +
                         " > '" + out + "/xvfb.log' 2>&1");
}
