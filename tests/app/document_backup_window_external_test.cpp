// A mix opened over a saved one, as a person meets it in an X server
// (xvfb-run) on a fresh storage root: the mix "Old" is saved, a mix "New"
// naming a cell file that is not there is opened from the list, and its
// "Problem loading file" box is held well past the backup delay while the
// tick runs under it. Nothing of New is backed up under Old's name, the
// state names New.tonmesh once the open has ended, and the next start opens
// New: Old.tonmesh stays byte for byte, whether the program then ended by
// its Exit, a SIGKILL or (with the box still open) a SIGTERM. The steps are
// in document_backup_window_drive.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// What a file holds that only New has.
bool HoldsNew(const std::string& text) {
  return text.find("tempo=\"100\"") != std::string::npos ||
         text.find("d_fill_gone") != std::string::npos;
}

TEST(TonmeshDocumentBackupWindow, ABoxInsideAnOpenBacksNothingUpUnderTheOldMixsName) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  struct Case {
    const char* end;     // how the first run ends after the box
    bool stateAfterOk;   // the state was kept right after OK
  };
  for (const Case& c : {Case{"exit", true}, Case{"kill", true}, Case{"term", false}}) {
    SCOPED_TRACE(c.end);
    ZvTempFolder folder;
    const std::string out = folder.path();
    ASSERT_EQ(DriveProgram("tests/app/document_backup_window_drive.sh", out, c.end, 900), 0)
        << ReadWholeFile(out + "/xvfb.log");
    EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "")
        << "stderr: " << ReadWholeFile(out + "/stderr1");
    const std::string mixes = out + "/storage/corvastrelle/tonmesh/mixes";
    const std::string old = ReadWholeFile(out + "/old.tonmesh");
    ASSERT_NE(old, "");
    ASSERT_FALSE(HoldsNew(old));
    EXPECT_EQ(ReadWholeFile(mixes + "/Old.tonmesh"), old) << "Old.tonmesh is as it was saved";
    EXPECT_EQ(ReadWholeFile(mixes + "/New.tonmesh"), ReadWholeFile(out + "/new.tonmesh"));
    EXPECT_FALSE(std::filesystem::exists(out + "/asked")) << "the second Exit asked to save";
    // No backup of Old's name holds New, while the box was open, after OK,
    // or as the second run left them.
    for (const char* when : {"during", "after", "storage/corvastrelle/tonmesh/mixes"}) {
      SCOPED_TRACE(when);
      const std::string dir = out + "/" + when;
      if (!std::filesystem::exists(dir)) continue;
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("Old", 0) == 0) {
          EXPECT_FALSE(HoldsNew(ReadWholeFile(e.path().string()))) << name;
        }
      }
    }
    const std::string during = ReadWholeFile(out + "/during/state.xml");
    EXPECT_EQ(during.find("New"), std::string::npos) << during;
    EXPECT_EQ(during.find(".autosave"), std::string::npos) << during;
    if (c.stateAfterOk) {
      const std::string after = ReadWholeFile(out + "/after/state.xml");
      EXPECT_NE(after.find("mixes/New.tonmesh"), std::string::npos) << after;
    }
    const std::string state =
        ReadWholeFile(out + "/storage/corvastrelle/tonmesh/configuration/state.xml");
    EXPECT_NE(state.find("mixes/New.tonmesh"), std::string::npos) << state;
  }
}

}  // namespace
