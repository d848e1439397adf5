// Option and preset documents checked by xmllint (libxml2-utils): the
// options file with every field set, the shipped fixed options and
// presets, and a preset saved with an awkward name are all well-formed XML.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mixer/tonmesh_core_glue.h"
#include "tests/audio/command_helper.h"
#include "tests/mixer/glue_rig_helper.h"
#include "tests/mixer/options_fixture_helper.h"

namespace {

// Single quotes make the shell take spaces, double quotes, ampersands and angle brackets
// literally, which the saved preset's name needs; the path itself must hold no apostrophe.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// With --noout a well-formed document prints nothing and gives status 0; parser messages are
// folded into the captured output, so a failed check can show them.
CommandRun Xmllint(const std::string& path) {
  return RunCommand("/usr/bin/xmllint --noout " + Quote(path) + " 2>&1");
}

const std::string kContent = std::string(TONMESH_SOURCE_DIR) + "/content/";

TEST(TonmeshOptionsExternal, WrittenOptionsAreWellFormed) {
  GlueRig g;
  SetEveryOptionsField(&g.glue);
  ASSERT_EQ(g.glue.WriteOptions(), ZV_OK);
  const CommandRun r = Xmllint(g.root / TONMESH_OPTIONS_PATH);
  EXPECT_EQ(r.status, 0) << r.out;
  // Stricter than the status: a mere warning fails here too.
  EXPECT_EQ(r.out, "");
}

TEST(TonmeshOptionsExternal, ShippedFixedOptionsAndPresetsAreWellFormed) {
  std::vector<std::string> files = {kContent + TONMESH_FIXED_OPTIONS_PATH};
  for (const auto& e : std::filesystem::directory_iterator(kContent + TONMESH_EQ_PRESETS_FOLDER))
    files.push_back(e.path().string());
  // The list starts with the fixed options file, so 7 means at least six presets.
  EXPECT_GE(files.size(), 7u) << "presets of both layouts are shipped";
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const CommandRun r = Xmllint(f);
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST(TonmeshOptionsExternal, SavedPresetsAreWellFormed) {
  GlueRig g;
  g.glue.eq.gains10[3] = -0x1234567;
  ASSERT_EQ(g.glue.SaveEqPresetAs("Mine \"&\" <best> \xe2\x99\xaa"), ZV_OK);
  // Saving puts "My " before the name and the band count after it, and keeps quotes, ampersand,
  // brackets and the UTF-8 note in the file name.
  const CommandRun r = Xmllint(g.root / (std::string(TONMESH_EQ_PRESETS_FOLDER) +
                                         "/My Mine \"&\" <best> \xe2\x99\xaa.10band"));
  EXPECT_EQ(r.status, 0) << r.out;
}

// The built content archive, mounted as the program mounts it, serves the
// fixed options and the presets.
TEST(TonmeshOptionsExternal, TheProgramsContentServesFixedOptionsAndPresets) {
  GlueRig g;
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  // Nothing is written below this rig's root, so the archive must be mounted before the reads that
  // follow.
  ASSERT_NE(g.rig.zv.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr) << zip;
  ASSERT_EQ(g.glue.ReadFixedOptions(), ZV_OK);
  // Runs after ReadFixedOptions, whose kept text supplies these settings and is freed afterwards.
  g.glue.ReadEqSettings();
  EXPECT_EQ(g.glue.eq.steps5[4], TonmeshEq_StepOfBoost(12));
  EXPECT_EQ(g.glue.options.fxeqShowAdv, 1);
  ASSERT_EQ(g.glue.CreateEqualiser(5), ZV_OK);
  const std::string folder = std::string(TONMESH_EQ_PRESETS_FOLDER) + "/";
  // Five bands were created, so just the .5band presets appear, sorted by name.
  EXPECT_EQ(g.glue.FillEqPresetList(),
            (std::vector<std::string>{"<Preset commands...", folder + "Bass Boost.5band",
                                      folder + "Bright.5band", folder + "Flat.5band",
                                      folder + "Voice.5band"}));
  // The prompt is entry 0, so index 1 is "Bass Boost".
  EXPECT_EQ(g.glue.LoadEqPreset(1), 2);
  EXPECT_EQ(g.glue.eq.name5, "Bass Boost");
  EXPECT_EQ(g.glue.eq.gains5[0], 6 * 0x1000000);
  EXPECT_EQ(g.core.masterEqInUse, 1);
}

}  // namespace
