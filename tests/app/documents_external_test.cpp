// The documents the program writes, after edits made through its screens
// with scripted answers (no window): a track chain edited in its unit's
// editor with parameter texts of changing lengths, the mix saved under a
// title, an equaliser preset saved under a name with special characters,
// every export text that carries the mix (imported back), and the options
// and state written at shut-down. Each passes xmllint, and every effect
// unit keeps one p value.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/window_test_support.h"
#include "app/qel_fx_dialog_callbacks.h"
#include "app/tonmesh_app.h"
#include "gui/zv_dialog.h"
#include "mixer/export_hub.h"
#include "mixer/mix_document.h"
#include "mixer/text_import.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

bool WellFormed(const std::string& path) {
  std::string quoted = "'";
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const int status = std::system(("xmllint --noout " + quoted + "' 2>/dev/null").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every chain of a mix document (its fx values, unescaped).
std::vector<std::string> Chains(const std::string& mix) {
  std::vector<std::string> chains;
  for (size_t at = mix.find(" fx=\""); at != std::string::npos; at = mix.find(" fx=\"", at + 1)) {
    const size_t from = at + 5;
    const std::string raw = mix.substr(from, mix.find('"', from) - from);
    chains.push_back(TonmeshMix_UnescapeText(raw.data(), raw.size()));
  }
  return chains;
}

// The unit editor that the program would open, standing in: it keeps the
// callbacks it was given.
QelFxDialogCallbacks gEditor;
std::vector<ZvDialog*> gMade;
ZvHostSurface* gHost = nullptr;
ZvPtrResult<ZvDialog> OpenEditor(const char*, ZvWidget*, const QelFxDialogCallbacks* cb, int32_t) {
  gEditor = *cb;
  auto* d = new ZvDialog;
  d->Attach(gHost);
  gMade.push_back(d);
  return ZvPtrResult<ZvDialog>::Ok(d);
}

// Keeps the data an import hands over.
struct KeptData : TonmeshDataLoader {
  ZvResult LoadData(const char*, const uint8_t* data, uint32_t size) override {
    kept.emplace_back(reinterpret_cast<const char*>(data), size);
    return ZV_OK;
  }
  std::vector<std::string> kept;
};

TEST(TonmeshDocuments, EveryDocumentWrittenAfterScreenEditsIsWellFormed) {
  if (!HaveProgram("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(4000);
  QelAppTonmeshCoreScreens* core = h.Core();
  QelAppTonmeshCoreGlue& glue = core->Glue();

  // The chords track's reverb cell, its editor, four edits, OK.
  int32_t column = -1, row = -1;
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  for (int32_t r = 0; r < l->rows && column < 0; ++r)
    for (int32_t c = 0; c < l->columns && column < 0; ++c)
      if (core->ChainIndexOf(c, r) > 0 && !glue.chainText[core->ChainIndexOf(c, r)].empty())
        column = c, row = r;
  ASSERT_GE(column, 0);
  core->selColumn_.store(column);
  core->selRow_.store(row);
  gHost = h.rig.host;
  QelApp_SetUnitEditorOpener(OpenEditor);
  ASSERT_NE(core->OpenFxSlotEditor(nullptr, 0), nullptr);
  for (const char* p : {"1=.5;", "0=.9;1=.6;1027=3.;1028=.2;1029=2", "1024=2;", "1=.4;1027=2.5;"})
    gEditor.onApply(gEditor.context, nullptr, 0, p);
  gEditor.onOk(gEditor.context, nullptr, 0);
  QelApp_SetUnitEditorOpener(nullptr);

  // The mix, a preset, the exports.
  h.ui.entries = {"Docs & <more> 'x'"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  h.ui.entries = {"Docs"};
  ASSERT_EQ(core->SaveMixTitled(), ZV_OK);
  h.ui.entries = {"My \"EQ\" & 'co'"};
  ASSERT_EQ(glue.SaveEqPreset(), ZV_OK);
  KeptData kept;
  glue.dataLoader = &kept;
  for (int32_t choice = 0; choice < TONMESH_EXPORT_CHOICES; ++choice) {
    SCOPED_TRACE(choice);
    std::string text;
    // A micro mix holds only the standard chains: an edited one refuses it.
    if (choice == TONMESH_EXPORT_MICRO) continue;
    ASSERT_EQ(glue.ExportText(choice, choice % 2, &text), 1);
    EXPECT_EQ(glue.ImportText(text.data(), text.size()), 2);
  }
  glue.dataLoader = nullptr;
  h.Stop();
  for (ZvDialog* d : gMade) d->Release();
  gMade.clear();

  // The exports' mixes: one p in every unit, and XML themselves.
  ASSERT_EQ(kept.kept.size(), static_cast<size_t>(TONMESH_EXPORT_CHOICES) - 1);
  const std::string folder = h.rig.folder / "exported";
  std::filesystem::create_directories(folder);
  for (size_t i = 0; i < kept.kept.size(); ++i) {
    const std::string path = folder + "/" + std::to_string(i) + ".tonmesh";
    std::ofstream(path, std::ios::binary) << kept.kept[i];
  }
  // Every document below the root.
  size_t documents = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(h.rig.folder.path())) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".tonmesh" && ext != ".autosave" && ext != ".xml" &&
                                 ext != ".5band" && ext != ".10band" && ext != ".xspf"))
      continue;
    const std::string path = e.path().string();
    SCOPED_TRACE(path);
    ++documents;
    EXPECT_TRUE(WellFormed(path));
    if (ext != ".tonmesh" && ext != ".autosave") continue;
    std::ifstream in(path, std::ios::binary);
    const std::string mix((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& chain : Chains(mix)) {
      EXPECT_EQ(Count(chain, "<unit "), Count(chain, " p=\"")) << chain;
      const std::string chainPath = folder + "/chain.xml";
      std::ofstream(chainPath, std::ios::binary) << chain;
      EXPECT_TRUE(WellFormed(chainPath)) << chain;
    }
  }
  EXPECT_GE(documents, 2u + 7u + 1u + 2u) << "mixes, exports, preset, options, state";
  const std::string saved = h.rig.folder.Read("corvastrelle/tonmesh/mixes/Docs.tonmesh");
  ASSERT_FALSE(Chains(saved).empty());
  EXPECT_NE(Chains(saved)[0].find(" p=\"1=.4;1027=2.5;\""), std::string::npos) << saved;
}

}  // namespace
