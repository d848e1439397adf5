// The documents the program writes, after edits made in its window under
// Xvfb: a track chain edited in the reverb's editor (sliders dragged, OK),
// the mix saved under a new title, a change left unsaved at SIGTERM, the
// next start reopening it from its backup, saved again and Exit. Every
// document passes xmllint, the edited unit keeps one p value, and the
// backup carries the unsaved change until the mix is saved. The steps are
// in documents_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/window_test_support.h"
#include "mixer/mix_document.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The start tag of the first "<track id="N"" element of a mix.
std::string TrackTag(const std::string& mix, int n) {
  const size_t at = mix.find("<track id=\"" + std::to_string(n) + "\"");
  return at == std::string::npos ? std::string() : mix.substr(at, mix.find('>', at) - at);
}

// The unescaped value of name="..." in a tag.
std::string Value(const std::string& tag, const std::string& name) {
  const size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return std::string();
  const size_t from = at + name.size() + 3;
  const std::string raw = tag.substr(from, tag.find('"', from) - from);
  return TonmeshMix_UnescapeText(raw.data(), raw.size());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TonmeshDocumentsWindow, EditedSavedAndUnsavedMixesAreWellFormedAndKept) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "xmllint"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  ASSERT_EQ(RunShellCommand("mkdir -p '" + out + "/storage'"), 0);
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script =
      std::string(TONMESH_SOURCE_DIR) + "/tests/app/documents_window_drive.sh";
  ASSERT_EQ(RunShellCommand("timeout 900 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                       "' '" + out + "' '" + program + "' > '" + out + "/xvfb.log' 2>&1"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "")
      << "stderr: " << ReadWholeFile(out + "/stderr1") << ReadWholeFile(out + "/stderr2");
  EXPECT_EQ(ReadWholeFile(out + "/status1"), "0\n")
      << "SIGTERM ends the program as Exit does; stderr: " << ReadWholeFile(out + "/stderr1");
  EXPECT_EQ(ReadWholeFile(out + "/status2"), "0\n");

  // Every document written passes xmllint: mixes, backups, options, state,
  // recent files.
  std::vector<std::string> documents = {out + "/backup1"};
  for (const auto& e : std::filesystem::recursive_directory_iterator(out + "/storage")) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".tonmesh" || ext == ".autosave" || ext == ".xml"))
      documents.push_back(e.path().string());
  }
  EXPECT_GE(documents.size(), 4u);
  for (const std::string& d : documents) {
    SCOPED_TRACE(d);
    EXPECT_EQ(RunShellCommand("xmllint --noout '" + d + "' 2>/dev/null"), 0) << ReadWholeFile(d);
  }

  // The edited chain: one p value, the dragged values in it, itself XML.
  const std::string mixes = out + "/storage/corvastrelle/tonmesh/mixes/";
  const std::string saved = ReadWholeFile(mixes + "Edited.tonmesh");
  const std::string chain = Value(TrackTag(saved, 2), "fx");
  ASSERT_NE(chain.find("<unit t=\"reverb\""), std::string::npos) << saved;
  EXPECT_EQ(Count(chain, " p=\""), 1u) << chain;
  EXPECT_EQ(chain.find("p=\"0=1.;1=.3;1027=1.5;1028=.5\""), std::string::npos)
      << "the sliders changed nothing: " << chain;
  std::ofstream(out + "/chain.xml") << chain;
  EXPECT_EQ(RunShellCommand("xmllint --noout '" + out + "/chain.xml' 2>/dev/null"), 0) << chain;

  // SIGTERM kept the unsaved mute in the backup, the next start reopened
  // it, and its save put it in the mix and removed the backup.
  const std::string backup = ReadWholeFile(out + "/backup1");
  EXPECT_EQ(Value(TrackTag(backup, 2), "mutesolo"), "2") << backup;
  EXPECT_EQ(Value(TrackTag(backup, 2), "fx"), chain);
  EXPECT_EQ(Value(TrackTag(saved, 2), "mutesolo"), "2") << saved;
  EXPECT_FALSE(std::filesystem::exists(mixes + "Edited.autosave"));
  const std::string state = ReadWholeFile(out + "/storage/corvastrelle/tonmesh/configuration/state.xml");
  EXPECT_NE(state.find("qmpath=\"corvastrelle/tonmesh/mixes/Edited.tonmesh\""), std::string::npos)
      << state;
}

}  // namespace
