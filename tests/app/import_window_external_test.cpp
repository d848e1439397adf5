// An import over a mix that was never changed, as a person meets it in an X
// server (xvfb-run), in both skins: the default pack's mix ("Mesh in D") is
// exported for a forum post, New opens the "Demo" pack's mix, and the text
// is imported over it (import_window_drive.sh). The untouched mix leaves no
// backup; the one backup written holds exactly the imported mix, under its
// name. Every document written passes xmllint.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The cells of a mix document: every cell element's file, in order.
std::vector<std::string> CellFiles(const std::string& mix) {
  std::vector<std::string> files;
  const std::string open = "<cell id=\"";
  const std::string file = "file=\"";
  for (size_t at = mix.find(open); at != std::string::npos; at = mix.find(open, at + 1)) {
    const size_t end = mix.find('>', at);
    const size_t from = mix.find(file, at);
    if (end == std::string::npos || from == std::string::npos || from > end) continue;
    const size_t value = from + file.size();
    files.push_back(mix.substr(value, mix.find('"', value) - value));
  }
  return files;
}

TEST(ImportWindow, AnImportOverAnUntouchedMixBacksUpOnlyTheImportedMix) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "xclip", "xmllint"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string shipped = ReadWholeFile(
      std::string(TONMESH_SOURCE_DIR) +
      "/content/corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/opening.tonmesh");
  ASSERT_GT(CellFiles(shipped).size(), 3u);
  for (const SkinScreen& c : kSkinScreens) {
    SCOPED_TRACE(c.screen);
    ZvTempFolder folder;
    const std::string out = folder.path();
    ASSERT_EQ(DriveProgram("tests/app/import_window_drive.sh", out,
                           std::string(c.screen) + " " + std::to_string(c.k), 900),
              0)
        << ReadWholeFile(out + "/xvfb.log");
    const std::string said = ReadWholeFile(out + "/stderr");
    EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << said;
    EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n") << said;
    EXPECT_NE(ReadWholeFile(out + "/clip.txt").find("[tonmesh]"), std::string::npos);

    const std::string mixes = out + "/storage/corvastrelle/tonmesh/mixes";
    std::vector<std::string> backups;
    std::error_code none;
    for (const auto& e : std::filesystem::directory_iterator(mixes, none))
      backups.push_back(e.path().filename().string());
    EXPECT_EQ(backups, std::vector<std::string>{"opening.autosave"});
    const std::string backup = ReadWholeFile(mixes + "/opening.autosave");
    EXPECT_NE(backup.find("tempo=\"120\" root=\"D\""), std::string::npos) << backup.substr(0, 300);
    EXPECT_NE(backup.find("filename=\"opening.tonmesh\" pak=\"ZV_GenMix1_DMaj\""),
              std::string::npos)
        << backup.substr(0, 300);
    EXPECT_EQ(CellFiles(backup), CellFiles(shipped));

    for (const auto& e : std::filesystem::recursive_directory_iterator(out + "/storage", none)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".xml" && ext != ".tonmesh" && ext != ".autosave"))
        continue;
      SCOPED_TRACE(e.path().string());
      EXPECT_EQ(RunShellCommand("xmllint --noout '" + e.path().string() + "' 2>/dev/null"), 0);
    }
  }
}

}  // namespace
