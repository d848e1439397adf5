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
#include "gui/zv_gadget.h"
#include "gui/zv_mru_list.h"
#include "gui/zv_text_entry.h"
#include "mixer/export_hub.h"
#include "platform/pf_audio.h"
#include "platform/pf_clipboard.h"
#include "synth_editor/synvale_document.h"
#include "synth_editor/synvale_editor_host.h"
#include "synth_editor/vrq_dialog.h"
#include "app/app_texts.h"
#include "mixer/qel_context.h"
#include "tests/app/app_menus_rig_helper.h"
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
  ASSERT_EQ(glue.editorHost->Open(QEL_VRQ_CLASS, path.c_str(), 1, glue.EditorPlayer(), &glue),
            ZV_OK);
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

namespace {

// The application over the Offline device with the editor registered, its
// menus and boxes scripted, past its splash.
struct EditorApp {
  OfflineAudio audio;
  StartedApp* s = nullptr;
  EditorApp() {
    ZvGui_RegisterStandardGadgets();
    QelSynvaleEditorHost::Register();
    s = new StartedApp;
  }
  ~EditorApp() { delete s; }
  QelAppTonmeshCoreScreens* Core() const { return s->h.Core(); }
  QelAppTonmeshCoreGlue& Glue() const { return Core()->Glue(); }
  QelAppSynvaleDialog_Vrq* Screen() const {
    auto* host = static_cast<QelSynvaleEditorHost*>(Glue().editorHost);
    return host && host->IsOpen() ? host->Screen() : nullptr;
  }
  // Whether the focus is in the editor.
  bool HasKeys() const {
    ZvWidget* focus = s->h.rig.host->GetFocusWidget();
    while (focus && focus != Screen()) focus = focus->GetParent();
    return focus && focus == Screen();
  }
  // The grid cell of a track's first cell.
  void TrackCell(int32_t track, int32_t* column, int32_t* row) const {
    const TonmeshGridLayout* l = Core()->Engine().GridLayout();
    *column = l->firstTrackCellX;
    *row = l->firstTrackCellY + track;
  }
  void Pump(int blocks) {
    auto* device = static_cast<ZvDeviceAudioWin32*>(s->h.rig.qel.GetAudioDevice());
    ASSERT_NE(device, nullptr);
    std::vector<int16_t> pcm(2 * 1024);
    for (int i = 0; i < blocks; ++i) device->PumpOutput(pcm.data(), 1024);
  }
};

constexpr const char* kMelody = "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/melody.mid";
constexpr const char* kBeat = "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/d_beat.wav";
constexpr const char* kOpening = "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/opening.tonmesh";

}  // namespace

TEST(QelSynvaleEditorHost, TheMenuOpensAPieceFromTheMixersRecentFiles) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  EditorApp a;
  StartedApp& s = *a.s;
  ASSERT_TRUE(s.ok);
  // The program's recent-file list, kept in its file.
  s.h.rig.qel.mruTonmesh.reset(new MruList(&s.h.rig.context, "corvastrelle/tonmesh/mru.xml"));
  // More, then "Open a synth piece...": the recent files over the packs,
  // for pieces; the shipped piece opens in the editor.
  s.ui.recentAnswer = QEL_VRQ_DEFAULT_PIECE;
  s.ui.menuResults = {TONMESH_MENU_MORE};
  s.ui.popupScript = {TONMESH_MENU_OPEN_CONTENT};
  s.h.Key('*');
  EXPECT_EQ(s.ui.recentRequests,
            (std::vector<std::string>{"*.synvale;*.genwold;*.mid|/corvastrelle/tonmesh/paks"}));
  ASSERT_NE(a.Screen(), nullptr);
  EXPECT_EQ(a.Screen()->Host().piece.path, QEL_VRQ_DEFAULT_PIECE);
  for (const std::string& b : s.ui.boxes) ADD_FAILURE() << b;
  EXPECT_NE(ReadText(s.h.rig.folder / "corvastrelle/tonmesh/mru.xml").find(QEL_VRQ_DEFAULT_PIECE),
            std::string::npos);
  a.Glue().CloseHostedEditor();
  s.h.Deliver();  // the closed screen goes

  // A mix chosen there opens on the mixer, not in the editor.
  a.Glue().mixPath.clear();
  s.ui.recentAnswer = kOpening;
  EXPECT_EQ(a.Glue().RunMenuCommand(TONMESH_MENU_OPEN_CONTENT), 2);
  EXPECT_EQ(a.Screen(), nullptr);
  EXPECT_EQ(a.Glue().mixPath, kOpening);
  EXPECT_EQ(a.Core()->screen_.load(), TONMESH_SCREEN_MIXER);
  // The mixer's recent files, newest first: the mix, then the piece.
  const std::string mru = ReadText(s.h.rig.folder / "corvastrelle/tonmesh/mru.xml");
  const size_t mix = mru.find(kOpening);
  ASSERT_NE(mix, std::string::npos) << mru;
  EXPECT_LT(mix, mru.find(QEL_VRQ_DEFAULT_PIECE)) << mru;

  // A piece gone since: 19 says so, 15 (quietly) does not; cancelled,
  // nothing happens.
  struct Case {
    int32_t command;
    const char* answer;
    size_t boxes;
  };
  const Case cases[] = {{TONMESH_MENU_OPEN_CONTENT, "corvastrelle/gone.synvale", 1},
                        {TONMESH_MENU_OPEN_CONTENT_QUIETLY, "corvastrelle/gone.synvale", 0},
                        {TONMESH_MENU_OPEN_CONTENT, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " " + c.answer);
    s.ui.boxes.clear();
    s.ui.recentAnswer = c.answer;
    EXPECT_EQ(a.Glue().RunMenuCommand(c.command), 2);
    EXPECT_EQ(s.ui.boxes.size(), c.boxes);
    EXPECT_EQ(a.Screen(), nullptr);
  }
  s.h.Stop();
}

TEST(QelSynvaleEditorHost, ACellsOptionOpensItsFileByItsKind) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  EditorApp a;
  StartedApp& s = *a.s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = a.Core();
  int32_t mc, mr, bc, br;
  a.TrackCell(3, &mc, &mr);
  a.TrackCell(0, &bc, &br);
  ASSERT_EQ(core->Engine().GetCell(mc, mr)->content.text, kMelody);
  ASSERT_EQ(core->Engine().GetCell(bc, br)->content.text, kBeat);

  // The cell actions' "Run the cell's option", then a tap on the loop: an
  // audio file is refused with its message.
  auto armOption = [&] {
    core->SetSelection(mc, mr);
    s.h.Key('9');
    ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_CELL_ACTIONS);
    ListList* list = core->CurrentList();
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->FindRow(core->GetText(262), 0), 0);
    s.h.Key(ZV_KEY_ACTION);  // the list takes it and posts its choice
    s.h.Deliver();
    ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
  };
  armOption();
  int32_t x, y;
  s.h.CellCentre(bc, br, &x, &y);
  s.h.Tap(x, y);
  ASSERT_EQ(s.ui.boxes.size(), 1u);
  EXPECT_EQ(s.ui.boxes[0], std::string(core->GetText(524)) + "|" + core->GetText(525));
  EXPECT_EQ(a.Screen(), nullptr);
  // A MIDI file opens as a new piece after its notice.
  s.ui.boxes.clear();
  s.h.CellCentre(mc, mr, &x, &y);
  s.h.Tap(x, y);
  ASSERT_EQ(s.ui.boxes.size(), 1u);
  EXPECT_EQ(s.ui.boxes[0], std::string(core->GetText(526)) + "|" + core->GetText(527));
  ASSERT_NE(a.Screen(), nullptr);
  EXPECT_EQ(a.Screen()->Host().piece.path, kMelody);
  EXPECT_TRUE(a.HasKeys());
  a.Glue().CloseHostedEditor();
  s.h.Deliver();
  s.h.Key('9');  // the action ends
  EXPECT_EQ(core->operationMode_.load(), 0);

  // The content list of the melody's cell: its option row opens the piece
  // and the list goes back to the mixer; an empty cell has no such row.
  core->SetSelection(mc, mr);
  core->ShowContentList(nullptr);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  const int32_t row = list->FindRow(core->GetText(528), 0);
  ASSERT_GE(row, 0);
  s.ui.boxes.clear();
  s.h.Key(ZV_KEY_ACTION);
  s.h.Deliver();
  ASSERT_NE(a.Screen(), nullptr);
  EXPECT_EQ(a.Screen()->Host().piece.path, kMelody);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
  EXPECT_TRUE(a.HasKeys());
  EXPECT_EQ(s.ui.boxes.size(), 1u) << "its notice, once";
  const std::string state = s.h.App()->GetStateText();
  EXPECT_NE(state.find(std::string("<synvale svpath=\"") + kMelody), std::string::npos) << state;
  a.Glue().CloseHostedEditor();
  s.h.Deliver();  // the closed screen goes
  core->SetSelection(mc + 2, mr);
  core->ShowContentList(nullptr);
  EXPECT_LT(core->CurrentList()->FindRow(core->GetText(528), 0), 0);
  s.h.Stop();
}

TEST(QelSynvaleEditorHost, TheEditorPlaysAtOnceWhileTheMixPlaysAndAsTheMixIsSetUp) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  EditorApp a;
  StartedApp& s = *a.s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = a.Core();
  int32_t mc, mr;
  a.TrackCell(3, &mc, &mr);
  const char* bank = "corvastrelle/tonmesh/data/zv_gm.dls";
  ASSERT_EQ(core->LoadDlsBank(bank, 1), ZV_OK);
  EXPECT_EQ(core->Engine().FillStreamSetup().dls, core->Engine().bank) << "the streams carry it";
  struct Case {
    bool playing;
    uint32_t flags;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 2}}) {
    SCOPED_TRACE(c.playing);
    if (c.playing) core->Resume();
    ASSERT_EQ(core->RunCellOption(mc, mr), ZV_OK);
    QelAppSynvaleDialog_Vrq* screen = a.Screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->Host().flags, c.flags);
    EXPECT_EQ(screen->Host().playerRate, core->Engine().mixRate);
    EXPECT_EQ(screen->Host().playerChannels, core->Engine().mixChannels);
    EXPECT_EQ(screen->Host().engineFormat.sampleRate, core->Engine().mixRate);
    EXPECT_EQ(screen->Host().soundSetPath, bank);
    a.Pump(20);
    ASSERT_NE(screen->Player(), nullptr);
    EXPECT_EQ(screen->Player()->GetPosition() > 0, c.playing);
    a.Glue().CloseHostedEditor();
    s.h.Deliver();  // the closed screen goes
  }
  s.h.Stop();
}

TEST(QelSynvaleEditorHost, TheExternalMidiWordLivesThroughTheStateText) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  EditorApp a;
  StartedApp& s = *a.s;
  ASSERT_TRUE(s.ok);
  for (const char* word : {"1", "0"}) {
    SCOPED_TRACE(word);
    s.h.rig.qel.externalMidi.store(0);
    const std::string state = std::string("<qmstate mode=\"synvale\" qmpath=\"\" qmpak=\"\">") +
                              "<synvale svpath=\"" + QEL_VRQ_DEFAULT_PIECE + "\" extmidi=\"" + word +
                              "\"> </synvale></qmstate>";
    s.h.App()->SetStateText(state.data(), state.size());
    ASSERT_NE(a.Screen(), nullptr);
    const std::string written = s.h.App()->GetStateText();
    EXPECT_NE(written.find(std::string("extmidi=\"") + word + "\""), std::string::npos) << written;
    // Coming on top, an editor that takes external MIDI says so to the
    // context.
    s.h.rig.qel.ActivateTopView(1, 0);
    EXPECT_EQ(s.h.rig.qel.externalMidi.load(), word[0] == '1' ? 1 : 0);
    a.Glue().CloseHostedEditor();
    s.h.Deliver();  // the closed screen goes
  }
  // Read as an integer: any value but zero is on.
  struct Case {
    const char* value;
    int32_t on;
  };
  for (const Case& c : {Case{"1", 1}, Case{"01", 1}, Case{"-1", 1}, Case{"0", 0}, Case{"00", 0},
                        Case{"", 0}, Case{"x", 0}}) {
    SCOPED_TRACE(c.value);
    const std::string text = std::string("<qmstate mode=\"synvale\"><synvale svpath=\"p\" extmidi=\"") +
                             c.value + "\"> </synvale></qmstate>";
    EXPECT_EQ(TonmeshState_Read(text.data(), text.size()).externalMidi, c.on);
  }
  s.h.Stop();
}

// A screen opened with its external-MIDI option on takes live MIDI at once
// (the context's word, and with it the collection of live events), with no
// further activation; its "External MIDI" check box, tapped, switches the
// option and the word, and the state text says it; closed, the screen gives
// the word up and the application keeps the option for the next piece.
TEST(QelSynvaleEditorHost, TheExternalMidiCheckBoxSwitchesLiveMidiAndTheApplicationKeepsIt) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  EditorApp a;
  StartedApp& s = *a.s;
  ASSERT_TRUE(s.ok);
  ZvContext* zv = s.h.rig.qel.zvContext;
  ASSERT_NE(zv, nullptr);
  auto box = [&] {
    return dynamic_cast<ZvGadget_Checkbox*>(a.Screen()->FindGadget("extmidicheckbox"));
  };
  auto expectOption = [&](int32_t on, int32_t word) {
    EXPECT_EQ(box()->GetChecked(), on);
    EXPECT_EQ(a.Screen()->Host().externalMidi, on);
    EXPECT_EQ(s.h.rig.qel.externalMidi.load(), word);
    EXPECT_EQ(zv->collectDueEvents.load(), word);
    const std::string written = s.h.App()->GetStateText();
    EXPECT_NE(written.find("extmidi=\"" + std::to_string(on) + "\""), std::string::npos)
        << written;
  };
  const std::string state = std::string("<qmstate mode=\"synvale\" qmpath=\"\" qmpak=\"\">") +
                            "<synvale svpath=\"" + QEL_VRQ_DEFAULT_PIECE +
                            "\" extmidi=\"1\"> </synvale></qmstate>";
  s.h.App()->SetStateText(state.data(), state.size());
  ASSERT_NE(a.Screen(), nullptr);
  ASSERT_NE(box(), nullptr);
  {
    SCOPED_TRACE("opened with the option on");
    expectOption(1, 1);
  }
  for (int32_t on : {0, 1, 0, 1}) {
    SCOPED_TRACE("tapped to " + std::to_string(on));
    ZvGadget* g = box();
    s.h.Tap(g->GetAbsX() + g->GetWidth() / 2, g->GetAbsY() + g->GetHeight() / 2);
    s.h.Deliver();
    expectOption(on, on);
  }
  // Closed with the option on: the word goes, the option stays.
  a.Glue().CloseHostedEditor();
  s.h.Deliver();
  EXPECT_EQ(s.h.rig.qel.externalMidi.load(), 0);
  EXPECT_EQ(zv->collectDueEvents.load(), 0);
  EXPECT_EQ(a.Glue().externalMidi, 1);
  ASSERT_EQ(a.Glue().ChooseAndOpenContentFile(QEL_VRQ_DEFAULT_PIECE, 1), ZV_OK);
  ASSERT_NE(a.Screen(), nullptr);
  {
    SCOPED_TRACE("the next piece");
    expectOption(1, 1);
  }
  a.Glue().CloseHostedEditor();
  s.h.Deliver();
  s.h.Stop();
}

TEST(QelSynvaleEditorHost, ScreensOpenedAndClosedTwiceGoBeforeTheApplication) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  OfflineAudio audio;
  PfClipboard_SetBackend(&kPfClipboardMemory);
  PfClipboardMemory_Clear();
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
  std::string web;
  QelSynvale_FillTemplate(tpl.data(), tpl.size(), 240, 268, "redshift_effects.synvale",
                          piece.data(), piece.size(), &web);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ZvClipboard_SetText(web.c_str()), 1);
    EXPECT_EQ(glue.ImportFromClipboard(), 2);
    auto* host = static_cast<QelSynvaleEditorHost*>(glue.editorHost);
    ASSERT_NE(host->Screen(), nullptr);
    ZvKeyEvent close;
    close.keyCode = ZV_KEY_SOFT_CANCEL;
    host->Screen()->HandleEvent(&close);
    EXPECT_FALSE(glue.editorHost->IsOpen());
    h.Deliver();
  }
  h.Stop();
  PfClipboard_SetBackend(nullptr);
}

TEST(QelSynvaleEditorHost, AStartFromAStateLeftInTheEditorOpensItsPieceThere) {
  if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "the program's content is not built";
  OfflineAudio audio;
  ZvGui_RegisterStandardGadgets();
  QelSynvaleEditorHost::Register();
  TonmeshAppHarness h;
  const std::string path = "corvastrelle/media/web/redshift_effects.synvale";
  const VrqBytes piece =
      VrqContainer({{"piece.txt", VrqText("<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/>\n</syv>")},
                    {"song.mid", VrqSmf({{0, 60, 0, 500}})}});
  std::filesystem::create_directories(std::filesystem::path(h.rig.folder / path).parent_path());
  std::ofstream(h.rig.folder / path, std::ios::binary)
      .write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
  std::filesystem::create_directories(
      std::filesystem::path(h.rig.folder / TONMESH_STATE_PATH).parent_path());
  std::ofstream(h.rig.folder / TONMESH_STATE_PATH)
      << "<qmstate mode=\"synvale\" qmpath=\"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/opening.tonmesh\""
         " qmpak=\"ZV_GenMix1_DMaj\"><synvale svpath=\"" << path << "\" extmidi=\"0\"> </synvale></qmstate>";
  ASSERT_TRUE(h.Start());
  h.Deliver();
  h.Advance(5000);
  h.Deliver();
  QelAppTonmeshCoreGlue& glue = h.Core()->Glue();
  ASSERT_NE(glue.editorHost, nullptr);
  ASSERT_TRUE(glue.editorHost->IsOpen());
  EXPECT_TRUE(glue.editorHost->IsTopView());
  auto* host = static_cast<QelSynvaleEditorHost*>(glue.editorHost);
  EXPECT_EQ(host->Screen()->Host().piece.path, path);
  EXPECT_TRUE(host->Screen()->IsVisible());
  h.Stop();
}
