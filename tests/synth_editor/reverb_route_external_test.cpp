// A track's reverb through the application without a window, in the real
// reverb editor: the editor opens on the chain's own room, an Apply and OK
// keep every parameter in the chain, and the saved mix (xmllint) holds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "app/fx_slot_editor.h"
#include "fx/reverb.h"
#include "gui/zv_text_entry.h"
#include "mixer/mix_document.h"
#include "synth_editor/unit_editors/qel_fx_dialog.h"
#include "synth_editor/unit_editors/unit_editors.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

bool WellFormed(const std::string& path) {
  const int status = std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first chain of a mix document (its fx value, unescaped).
std::string FirstChain(const std::string& mix) {
  const size_t at = mix.find(" fx=\"");
  if (at == std::string::npos) return {};
  const std::string raw = mix.substr(at + 5, mix.find('"', at + 5) - at - 5);
  return TonmeshMix_UnescapeText(raw.data(), raw.size());
}

TEST(ReverbRoute, TheTracksReverbEditorKeepsTheChainsRoomIntoTheSavedMix) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  // What the program registers at start: the standard gadgets and the
  // unit editors.
  ZvGui_RegisterStandardGadgets();
  QelFxDialog_RegisterWithApp();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  QelAppTonmeshCoreScreens* core = h.Core();
  QelAppTonmeshCoreGlue& glue = core->Glue();
  // The track whose chain is a reverb with its own time and damping.
  int32_t column = -1, row = -1;
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  for (int32_t r = 0; r < l->rows && column < 0; ++r) {
    for (int32_t c = 0; c < l->columns && column < 0; ++c) {
      const int32_t chain = core->ChainIndexOf(c, r);
      if (chain > 0 && glue.chainText[chain].find("1027=1.5;1028=.5") != std::string::npos)
        column = c, row = r;
    }
  }
  ASSERT_GE(column, 0) << "no track with the reverb of its own room";
  core->selColumn_.store(column);
  core->selRow_.store(row);
  FxSlotEditor* slot = core->OpenFxSlotEditor(nullptr, 0);
  ASSERT_NE(slot, nullptr);
  auto* editor = dynamic_cast<UnitEditor*>(slot->UnitEditor());
  ASSERT_NE(editor, nullptr) << "the reverb's own editor";
  EXPECT_EQ(editor->Model().ValueOfId(QEL_FX_REVERB_TIME), 25165824);    // 1.5 s
  EXPECT_EQ(editor->Model().ValueOfId(QEL_FX_REVERB_DAMPING), 8388608);  // 0.5
  // The first Apply, then OK.
  editor->Send();
  const std::string applied = glue.chainText[core->ChainIndexOf(column, row)];
  EXPECT_NE(applied.find("1027=1.5"), std::string::npos) << applied;
  EXPECT_NE(applied.find("1028=.5"), std::string::npos) << applied;
  editor->Ok();
  h.ui.entries = {"Kept"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  h.Stop();
  const std::string path = "corvastrelle/tonmesh/mixes/Kept.tonmesh";
  EXPECT_TRUE(WellFormed(h.rig.folder / path));
  const std::string saved = h.rig.folder.Read(path);
  bool found = false;
  for (size_t at = 0; (at = saved.find(" fx=\"", at)) != std::string::npos; ++at) {
    const std::string chain = FirstChain(saved.substr(at));
    if (chain.find("t=\"reverb\"") == std::string::npos || chain.find("1027=") == std::string::npos)
      continue;
    found = chain.find("1027=1.5") != std::string::npos && chain.find("1028=.5") != std::string::npos;
    if (found) break;
  }
  EXPECT_TRUE(found) << saved;
}

}  // namespace
