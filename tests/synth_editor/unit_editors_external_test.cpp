// The unit editors' descriptions checked by xmllint (libxml2-utils): every
// editor's gui.xml is well-formed XML.
#include <gtest/gtest.h>

#include <string>

#include "synth_editor/unit_editors/unit_editor_kinds.h"
#include "tests/audio/command_helper.h"

TEST(UnitEditorDescriptions, EveryOnePassesXmllint) {
  int32_t count = 0;
  const UnitEditorKind* kinds = UnitEditor_Kinds(&count);
  ASSERT_EQ(count, 15);
  for (int32_t k = 0; k < count; ++k) {
    const std::string path =
        std::string(TONMESH_SOURCE_DIR) + "/content/" + kinds[k].spec().description;
    SCOPED_TRACE(path);
    const CommandRun r = RunCommand("/usr/bin/xmllint --noout '" + path + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
  }
}
