// The route into the synth editor through the application without a window:
// a piece's web text on the clipboard is imported, handed to the data
// loader, kept below the web folder and opened in the hosted editor; the
// state text names it and reopens it; the editor's close ends it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/zv_clipboard.h"
#include "audio/zv_device_audio.h"
#include "gui/msmobile/zv_host.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_text_entry.h"
#include "mixer/export_hub.h"
#include "platform/pf_audio.h"
#include "platform/pf_clipboard.h"
#include "synth_editor/synvale_document.h"
#include "synth_editor/synvale_editor_host.h"
#include "synth_editor/vrq_dialog.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/synth_editor/vrq_rig.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(QelSynvaleEditorHost, AWebTextOpensThePieceInTheEditorAndTheStateReopensIt) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  OfflineAudio audio;
  PfClipboard_SetBackend(&kPfClipboardMemory);
  PfClipboardMemory_Clear();
  // What the program registers at start: the standard gadgets (its host
  // factories) and the editor.
  ZvGui_RegisterStandardGadgets();
  QelSynvaleEditorHost::Register();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  QelAppTonmeshCoreGlue& glue = h.Core()->Glue();
  ASSERT_NE(glue.editorHost, nullptr);

  const VrqBytes piece =
      VrqContainer({{"piece.txt", VrqText("<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/>\n</syv>")},
                    {"song.mid", VrqSmf({{0, 60, 0, 500}})}});
  const std::string tpl = ReadText(std::string(TONMESH_SOURCE_DIR) + "/content/" +
                                   TONMESH_WEB_FULL_TEMPLATE);
  ASSERT_FALSE(tpl.empty());
  std::string web;
  QelSynvale_FillTemplate(tpl.data(), tpl.size(), 240, 268, "redshift_effects.synvale",
                          piece.data(), piece.size(), &web);
  ASSERT_EQ(ZvClipboard_SetText(web.c_str()), 1);
  EXPECT_EQ(glue.ImportFromClipboard(), 2);
  for (const std::string& b : h.ui.boxes) ADD_FAILURE() << b;

  const std::string path = "corvastrelle/media/web/redshift_effects.synvale";
  ASSERT_TRUE(glue.editorHost->IsOpen());
  auto* host = static_cast<QelSynvaleEditorHost*>(glue.editorHost);
  ASSERT_NE(host->Screen(), nullptr);
  EXPECT_EQ(host->Screen()->Host().piece.path, path);
  EXPECT_EQ(ReadText(h.rig.folder / path), std::string(piece.begin(), piece.end()));

  const std::string state = h.App()->GetStateText();
  EXPECT_NE(state.find("<qmstate mode=\"synvale\""), std::string::npos) << state;
  EXPECT_NE(state.find("<synvale svpath=\"" + path + "\" extmidi=\"0\"> </synvale>"),
            std::string::npos)
      << state;

  // The close soft key ends the editor; the state text opens it again.
  ZvKeyEvent close;
  close.keyCode = ZV_KEY_SOFT_CANCEL;
  host->Screen()->HandleEvent(&close);
  EXPECT_FALSE(glue.editorHost->IsOpen());
  h.Deliver();
  EXPECT_NE(h.App()->GetStateText().find("mode=\"mixer\""), std::string::npos);
  h.App()->SetStateText(state.data(), state.size());
  ASSERT_TRUE(glue.editorHost->IsOpen());
  EXPECT_EQ(host->Screen()->Host().piece.path, path);
  h.Stop();
  PfClipboard_SetBackend(nullptr);
}

TEST(QelSynvaleEditorHost, MinimisingTheWindowStopsThePlayingEditorAtTheStart) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  OfflineAudio audio;
  ZvGui_RegisterStandardGadgets();
  QelSynvaleEditorHost::Register();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  QelAppTonmeshCoreGlue& glue = h.Core()->Glue();
  ASSERT_NE(glue.editorHost, nullptr);
  ZvHostSurface* surface = h.rig.host;
  ZvWidget* root = surface->GetRootWidget();
  ASSERT_NE(root, nullptr);
  auto window = [&](int32_t code) {
    ASSERT_NE(surface->PostMessage(code, root, nullptr), nullptr);
    h.Deliver();
  };
  auto pump = [&](int blocks) {
    auto* device = static_cast<ZvDeviceAudioWin32*>(h.rig.qel.GetAudioDevice());
    ASSERT_NE(device, nullptr);
    std::vector<int16_t> pcm(2 * 1024);
    for (int i = 0; i < blocks; ++i) device->PumpOutput(pcm.data(), 1024);
  };

  // Without the editor the window's going leaves the mix alone.
  EXPECT_EQ(h.App()->OnWindowMinimised(true), 0);

  const std::string path = "pieces/song.mid";
  std::filesystem::create_directories(h.rig.folder / "pieces");
  const VrqBytes song = VrqSmf({{0, 60, 0, 3000}});
  std::ofstream(h.rig.folder / path, std::ios::binary)
      .write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
  ASSERT_EQ(glue.editorHost->Open(QEL_VRQ_CLASS, path.c_str(), 1, &glue), ZV_OK);
  QelAppSynvaleDialog_Vrq* s = static_cast<QelSynvaleEditorHost*>(glue.editorHost)->Screen();
  ASSERT_NE(s, nullptr);
  s->Play();
  pump(20);
  ASSERT_GT(s->Player()->GetPosition(), 0);

  window(ZV_MESSAGE_WINDOW_MINIMISED);
  EXPECT_EQ(s->Player()->GetPosition(), 0);
  EXPECT_EQ(s->TimeText().substr(0, 8), "0:00:00/");
  pump(5);
  EXPECT_EQ(s->Player()->GetPosition(), 0) << "stopped, not paused";

  // Coming back plays it again.
  window(ZV_MESSAGE_WINDOW_RESTORED);
  pump(20);
  EXPECT_GT(s->Player()->GetPosition(), 0);
  h.Stop();
}
