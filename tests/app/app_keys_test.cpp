// The key table, the direct cell entry, the selection's movement and the
// main menu's routes, on the whole application without a window.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/tonmesh_app.h"
#include "foundation/zv_clipboard.h"
#include "foundation/zv_file.h"
#include "gui/zv_host_surface.h"
#include "tests/app/app_menus_rig_helper.h"


namespace {

struct Recorded {
  std::string name;
  int32_t argument;
};

}  // namespace

TEST(TonmeshKeys, EveryRowOfTheKeyTableMakesItsCall) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  std::vector<Recorded> calls;
  core->keyActionSink = [&calls](const char* name, int32_t arg) { calls.push_back({name, arg}); };
  struct Case {
    int32_t screen;
    int32_t code;
    const char* name;  // nullptr: nothing is called
    int32_t argument;
  };
  const int32_t M = TONMESH_SCREEN_MIXER, L = TONMESH_SCREEN_MIXES, E = TONMESH_SCREEN_EQUALISER;
  const Case cases[] = {
      {M, '2', "MoveSelectionRow", -1},     {L, '2', "MoveListSelection", -1},
      {E, '2', "EqKeyDown", -1},            {M, ZV_KEY_UP, "MoveSelectionRow", -1},
      {L, ZV_KEY_UP, nullptr, 0},           {E, ZV_KEY_PAGE_UP, "EqKeyDown", -1},
      {M, '8', "MoveSelectionRow", 1},      {L, '8', "MoveListSelection", 1},
      {E, '8', "EqKeyDown", 1},             {M, ZV_KEY_DOWN, "MoveSelectionRow", 1},
      {L, ZV_KEY_PAGE_DOWN, nullptr, 0},    {E, ZV_KEY_DOWN, "EqKeyDown", 1},
      {M, '4', "MoveSelectionColumn", -1},  {L, ZV_KEY_LEFT, "RowOperation", -1},
      {E, '4', "EqKeyUp", -1},              {M, ZV_KEY_RIGHT, "MoveSelectionColumn", 1},
      {L, '6', "RowOperation", 1},          {E, ZV_KEY_RIGHT, "EqKeyUp", 1},
      {M, '5', "Activate", '5'},            {L, ZV_KEY_ACTION, "Activate", ZV_KEY_ACTION},
      {E, TONMESH_KEY_ACTIVATE, "Activate", TONMESH_KEY_ACTIVATE},
      {M, '1', "TogglePlayback", 0},        {M, ' ', "TogglePlayback", 0},
      {M, TONMESH_KEY_PLAY_STOP, "TogglePlayback", 0},
      {L, '1', nullptr, 0},                 {E, ' ', nullptr, 0},
      {M, '3', "TriggerCell", -1},          {M, TONMESH_KEY_TRIGGER, "TriggerCell", -1},
      {L, '3', "PageList", 12},             {E, '3', nullptr, 0},
      {M, '9', "CellActionButton", 0},      {L, '9', "PageList", -12},
      {M, '7', "DirectEntry", 0},           {M, '#', "DirectEntry", 0},
      {L, '7', nullptr, 0},                 {M, '0', "ReloadCell", -1},
      {L, '0', nullptr, 0},                 {M, '*', "RunMainMenu", 0},
      {M, TONMESH_KEY_STAR, "RunMainMenu", 0},
      {M, ZV_KEY_SOFT_APP2, "RunMainMenu", 0},
      {L, '*', "Back", 0},                  {E, ZV_KEY_SOFT_APP1, "Back", 0},
      {M, 't', "TriggerMode", 0},           {M, TONMESH_KEY_TRIGGER_MODE, "TriggerMode", 0},
      {L, 'T', nullptr, 0},                 {M, 'm', "MuteTrack", -1},
      {M, 'e', "OpenFxSlotEditor", -1},     {L, 'E', nullptr, 0},
      {M, 'c', nullptr, 0},                 {L, 'c', nullptr, 0},
      {M, 'l', "LaunchColumn", -1},         {M, 'L', "LaunchColumn", -1},
      {L, 'l', nullptr, 0},                 {E, 'l', nullptr, 0},
      {M, 'i', "ShowPackInfo", 0},          {L, 'i', nullptr, 0},
      {E, 'b', "ToggleEqBypass", 0},        {E, 'B', "ToggleEqBypass", 0},
      {M, 'b', nullptr, 0},                 {L, 'b', nullptr, 0},
      {M, 'h', "RunMainMenu", 0},           {L, TONMESH_KEY_HELP_MENU, "MenuThenBack", 0},
      {E, 'h', "Back", 0},                  {M, TONMESH_KEY_MENU, "RunMainMenu", 0},
      {M, ZV_KEY_ESCAPE, "RunMainMenu", 0}, {L, TONMESH_KEY_MENU, "Back", 0},
      {E, ZV_KEY_ESCAPE, "Back", 0},        {M, TONMESH_KEY_BROWSE, nullptr, 0},
      {L, TONMESH_KEY_BROWSE, nullptr, 0},  {M, TONMESH_KEY_CELL_MENU, "CellClipboard", 212},
      {L, TONMESH_KEY_CELL_MENU, nullptr, 0},
      {M, ZV_KEY_PASTE, "CellClipboard", 212}, {M, ZV_KEY_COPY, "CellClipboard", 206},
      {L, ZV_KEY_PASTE, nullptr, 0},
      {M, TONMESH_KEY_EXIT, "RequestExit", 0}, {L, TONMESH_KEY_EXIT, "RequestExit", 0},
      {E, TONMESH_KEY_EXIT, "RequestExit", 0}, {M, TONMESH_KEY_HELP, "RequestHelp", 2},
      {L, TONMESH_KEY_HELP2, "RequestHelp", 2}, {E, TONMESH_KEY_HELP, "RequestHelp", 2},
      {M, TONMESH_KEY_STOP, "StopPlayback", 1}, {L, TONMESH_KEY_STOP, "StopPlayback", 1},
      {E, TONMESH_KEY_STOP, "StopPlayback", 1}, {M, TONMESH_KEY_RECORD, nullptr, 0},
      {L, TONMESH_KEY_RECORD, nullptr, 0},  {M, TONMESH_KEY_TAKE, nullptr, 0},
      {L, TONMESH_KEY_TAKE, "UpdateTake", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen) + " key " + std::to_string(c.code));
    core->SetScreen(c.screen);
    calls.clear();
    s.h.Key(c.code);
    if (!c.name) {
      EXPECT_TRUE(calls.empty()) << (calls.empty() ? "" : calls[0].name);
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, c.name);
    EXPECT_EQ(calls[0].argument, c.argument);
  }
  // The screen-bound rows: 209 on the content list, 'C' on the takes, 'E' on
  // the effect list, 221 on the record and take screens, 'i' on the record
  // screen.
  const Case bound[] = {{TONMESH_SCREEN_CONTENT, TONMESH_KEY_BROWSE, "BrowseContentFile", 209},
                        {TONMESH_SCREEN_TAKES, 'C', "EditCaptureChain", 'C'},
                        {TONMESH_SCREEN_FX_LIST, 'e', "OpenFxSlotEditor", 'e'},
                        {TONMESH_SCREEN_TAKES, TONMESH_KEY_RECORD, "UpdateTake", 221},
                        {TONMESH_SCREEN_RECORD, 'i', "ShowRecordingInfo", 'i'}};
  for (const Case& c : bound) {
    SCOPED_TRACE(c.name);
    core->SetScreen(c.screen);
    calls.clear();
    s.h.Key(c.code);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, c.name);
    EXPECT_EQ(calls[0].argument, c.argument);
  }
  core->SetScreen(TONMESH_SCREEN_MIXER);
}

TEST(TonmeshKeys, DirectCellEntryOnTheShippedGrid) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  ASSERT_GE(l->rows, 13);
  struct Case {
    int32_t first, second;
    int32_t column, row;  // -1: the selection stays
  };
  const Case cases[] = {{'3', '5', 2, 5},          {'1', '0', 0, 11},
                        {'2', '*', 1, 10},         {'4', '#', 3, 12},
                        {'2', ZV_KEY_UP, 1, 0},    {'8', '1', 7 % l->columns, 1},
                        {'9', '5', -1, -1},        {'3', 'x', -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.second));
    core->SetSelection(0, 1);
    s.h.Key('7');
    EXPECT_EQ(core->directEntry_, 0);
    s.h.Key(c.first);
    if (c.first == '9') {
      // A first key outside 1-8 ends the entry; the next key is a key again.
      EXPECT_EQ(core->directEntry_, -1);
      EXPECT_EQ(core->selColumn_.load(), 0);
      EXPECT_EQ(core->selRow_.load(), 1);
      continue;
    }
    s.h.Key(c.second);
    EXPECT_EQ(core->directEntry_, -1);
    EXPECT_EQ(core->selColumn_.load(), c.column < 0 ? 0 : c.column);
    EXPECT_EQ(core->selRow_.load(), c.row < 0 ? 1 : c.row);
  }
  // Row 13 is the master volume's; a row past it leaves the selection.
  if (l->rows == 13) {
    core->SetSelection(2, 3);
    s.h.Key('7');
    s.h.Key('1');
    s.h.Key(ZV_KEY_DOWN);  // row 13
    EXPECT_EQ(core->selColumn_.load(), 0);
    EXPECT_EQ(core->selRow_.load(), 13);
    EXPECT_EQ(core->GetCell(-1, -1)->kind, TONMESH_KIND_SLIDER);
  }
}

TEST(TonmeshKeys, SelectionWrapsAndModeSixListsStopAtTheEnds) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  // Past the top: the master volume's row, then the last row of the grid.
  core->SetSelection(1, 0);
  s.h.Key('2');
  EXPECT_EQ(core->selRow_.load(), core->ReservedRow());
  s.h.Key('2');
  EXPECT_EQ(core->selRow_.load(), l->rows - 1);
  s.h.Key('8');
  s.h.Key('8');
  EXPECT_EQ(core->selRow_.load(), 0);
  core->SetSelection(0, 2);
  s.h.Key('4');
  EXPECT_EQ(core->selColumn_.load(), l->columns - 1);
  s.h.Key('6');
  EXPECT_EQ(core->selColumn_.load(), 0);
  struct Case {
    int32_t index, count, step, mode, expected;
  };
  const Case cases[] = {{4, 5, 1, 6, 4},  {0, 5, -1, 6, 0}, {4, 5, 1, 4, 0}, {0, 5, -1, 0, 4},
                        {2, 5, 12, 6, 4}, {2, 5, 1, 6, 3},  {0, 0, 1, 6, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(TonmeshList_StepIndex(c.index, c.count, c.step, c.mode), c.expected)
        << c.index << " " << c.step << " mode " << c.mode;
  }
  // On a list screen '8' wraps from the last row to the first.
  core->ShowCellActionList();
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  list->SelectIndex(list->GetRowCount() - 1, 0);
  s.h.Key('8');
  EXPECT_EQ(list->GetSelectedIndex(), 0);
}

TEST(TonmeshKeys, MainMenuRoutes) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  // Cancel does nothing.
  s.ui.menuResults = {-1};
  s.h.Key('*');
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
  EXPECT_TRUE(s.ui.boxes.empty());
  // 2: the mix list, its "New" row first.
  s.ui.menuResults = {TONMESH_MENU_OPEN};
  s.h.Key('*');
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXES);
  ASSERT_NE(core->CurrentList(), nullptr);
  EXPECT_STREQ(core->CurrentList()->GetItemText(0), core->GetText(33));
  s.h.Key(ZV_KEY_ESCAPE);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
  // 3: the title names the saved mix.
  s.ui.menuResults = {TONMESH_MENU_SAVE};
  s.ui.entries = {"Keys Mix"};
  s.h.Key('*');
  const std::string saved = core->Glue().MakeDataPath("corvastrelle/tonmesh/mixes/Keys Mix.tonmesh");
  ZvStat st;
  EXPECT_EQ(ZvFile_Stat(saved.c_str(), &st), 0);
  EXPECT_EQ(core->Glue().mixName, "Keys Mix");
  // A title that cannot name a file saves nothing and says so.
  s.ui.menuResults = {TONMESH_MENU_SAVE};
  s.ui.entries = {"../up"};
  const size_t boxes = s.ui.boxes.size();
  s.h.Key('*');
  EXPECT_EQ(s.ui.boxes.size(), boxes + 1);
  EXPECT_NE(ZvFile_Stat(core->Glue().MakeDataPath("corvastrelle/tonmesh/up.tonmesh").c_str(), &st), 0);
  // 4: the clipboard is read (an empty one is reported).
  ZvClipboard_SetText("");
  s.ui.menuResults = {TONMESH_MENU_IMPORT_ITEM};
  const size_t before = s.ui.boxes.size();
  s.h.Key('*');
  EXPECT_GT(s.ui.boxes.size(), before);
  // 5: the export asks which text to make.
  s.ui.menuResults = {TONMESH_MENU_EXPORT_ITEM};
  s.h.Key('*');
  ASSERT_EQ(s.ui.itemTitles.size(), 1u);
  EXPECT_EQ(s.ui.itemTitles[0], "Export");
  // 6: the settings menu with import, export, the options, a piece to
  // open in the synth editor and the current pack's about box.
  s.ui.menuResults = {TONMESH_MENU_MORE};
  s.h.Key('*');
  ASSERT_EQ(s.ui.popupRows.size(), 1u);
  EXPECT_EQ(s.ui.popupTitles[0], core->GetText(625));
  EXPECT_EQ(s.ui.popupRows[0],
            (std::vector<std::string>{core->GetText(1317), core->GetText(298), core->GetText(56),
                                      core->GetText(551), core->GetText(273)}));
  // Any other result opens the options.
  s.ui.menuResults = {TONMESH_MENU_SETTINGS};
  s.h.Key('*');
  ASSERT_EQ(s.ui.popupRows.size(), 2u);
  EXPECT_EQ(s.ui.popupTitles[1], core->GetText(56));
  EXPECT_EQ(core->optionsPage_, 4);
  // 10: the links and sharing menu; 11: the help page at the next paint.
  s.ui.menuResults = {TONMESH_MENU_APPS};
  s.h.Key('*');
  ASSERT_EQ(s.ui.popupRows.size(), 3u);
  EXPECT_EQ(s.ui.popupRows[2].front(), core->GetText(1343));
  core->helpRequested_ = 0;
  s.ui.menuResults = {TONMESH_MENU_HELP};
  s.h.Key('*');
  EXPECT_EQ(core->helpRequested_, 1);
  // 1: the pack list, the current pack's row selected.
  s.ui.menuResults = {TONMESH_MENU_NEW};
  s.h.Key('*');
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_PACKS);
  ASSERT_NE(core->CurrentList(), nullptr);
  EXPECT_STREQ(core->CurrentList()->GetSelectedText(), "Mesh in D");
}

TEST(TonmeshKeys, EqualiserPanelKeysAndPaint) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshSkinFxEq& fx = core->Skin()->FxEq();
  const TonmeshEqPanel panel = TonmeshEq_PanelOfSkin(fx);
  ASSERT_EQ(static_cast<int32_t>(panel.areas.size()), fx.mapCount);
  ASSERT_GE(panel.areas.size(), 2u);
  EXPECT_EQ(panel.areas[0].left, fx.map[0][1]);
  EXPECT_EQ(panel.areas[0].bottom, fx.map[0][2] + fx.map[0][4]);
  core->OpenEqualiser();
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_EQUALISER);
  TonmeshEqState& eq = core->Glue().eq;
  const int32_t focus = eq.focus;
  const int32_t band = panel.areas[static_cast<size_t>(focus)].action;
  ASSERT_GE(band, 0);
  const int32_t before = eq.Gains()[band];
  s.h.Key('2');
  s.h.Key('2');
  EXPECT_EQ(eq.Gains()[band], before + 2 * eq.Steps()[band]);
  s.h.Key('6');
  EXPECT_EQ(eq.focus, focus + 1);
  s.h.Key('4');
  EXPECT_EQ(eq.focus, focus);
  // The raised band's bar is filled above the middle in the bar colour.
  s.h.Paint();
  const TonmeshEqArea& a = panel.areas[static_cast<size_t>(focus)];
  const int32_t mid = panel.sliderTop + panel.sliderHeight / 2;
  const int32_t y = mid - panel.sliderHeight / 56;  // half a step above the middle
  EXPECT_EQ(s.h.rig.Pixel((a.left + a.right) / 2, y),
            AppRig::As565(static_cast<uint32_t>(core->Skin()->Colours().fxbarfillc)));
  // Back closes the panel.
  s.h.Key('*');
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
}

TEST(TonmeshKeys, ClosingTheEqualiserPanelOpensItsPresetList) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  QelAppTonmeshCoreGlue& glue = core->Glue();
  core->OpenEqualiser();
  TonmeshEqState& eq = glue.eq;
  // A preset of the panel's layout in the presets folder.
  std::vector<int32_t> gains(static_cast<size_t>(eq.bandCount), 0);
  gains[0] = 3 * eq.Steps()[0];
  std::string text;
  TonmeshEq_WritePresetFile(eq.bandCount, "Warm", gains.data(), &text);
  const std::string ext = eq.bandCount == 5 ? ".5band" : ".10band";
  s.h.rig.folder.Write(std::string(TONMESH_EQ_PRESETS_FOLDER) + "/Warm" + ext, text);
  // The shipped skin's last area closes the panel towards the presets:
  // right past the bands, then the activate key.
  const TonmeshEqArea close = eq.panel.areas.back();
  ASSERT_EQ(close.action, TONMESH_EQ_ACTION_CLOSE);
  for (size_t i = 0; i < eq.panel.areas.size(); ++i) s.h.Key('6');
  EXPECT_EQ(eq.focus, static_cast<int32_t>(eq.panel.areas.size()) - 1);
  s.h.Key('5');
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_EQ_PRESETS);
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_EQ_PRESETS);
  ASSERT_NE(list, nullptr);
  int32_t row = -1;
  for (size_t i = 0; i < eq.rows.size(); ++i)
    if (eq.rows[i].find("Warm") != std::string::npos) row = static_cast<int32_t>(i);
  ASSERT_GE(row, eq.commandRows);
  EXPECT_EQ(list->GetRowCount(), static_cast<int32_t>(eq.rows.size()));
  // Choosing it loads its gains and goes back to the mixer.
  list->SelectIndex(row, 0);
  ASSERT_EQ(list->GetSelectedIndex(), row);
  s.h.Key('5');
  s.h.Deliver();
  // The file keeps four decimals of the gain.
  EXPECT_NEAR(eq.Gains()[0], 3 * eq.Steps()[0], 16777216 / 10000);
  EXPECT_EQ(eq.Name(), "Warm");
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
  // The pen on the area goes the same way.
  core->OpenEqualiser();
  s.h.Tap((close.left + close.right) / 2, (close.top + close.bottom) / 2);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_EQ_PRESETS);
}

TEST(TonmeshKeys, ListHelpLinesAndTheDeferredPreview) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  struct Case {
    int32_t screen;
    int32_t id;
  };
  const Case cases[] = {{TONMESH_SCREEN_FX_LIST, 61},     {TONMESH_SCREEN_EQUALISER, 78},
                        {TONMESH_SCREEN_HELP, 90},        {TONMESH_SCREEN_PACKS, 145},
                        {TONMESH_SCREEN_CELL_ACTIONS, 79}, {TONMESH_SCREEN_RECORD_INFO, 60},
                        {TONMESH_SCREEN_SHARE, 59},       {TONMESH_SCREEN_FOLDERS, 62},
                        {TONMESH_SCREEN_MIXES, 71},       {TONMESH_SCREEN_RECORD, 85},
                        {TONMESH_SCREEN_TAKES, 89}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    core->SetScreen(c.screen);
    EXPECT_EQ(core->GetHelpLineText(), core->GetText(c.id));
  }
  core->SetScreen(TONMESH_SCREEN_PACK);
  EXPECT_EQ(core->GetHelpLineText(), "Mesh in D");
  core->Glue().listMode = 2;
  core->SetScreen(TONMESH_SCREEN_MIXES);
  EXPECT_EQ(core->GetHelpLineText(), core->GetText(70));
  core->Glue().listMode = 0;
  // The content list names its folder's last part; a rested selection
  // previews the file 2000 ms later, not before.
  const std::string wav = TestWav(44100);
  s.h.rig.folder.Write("pv/a.wav", wav);
  s.h.rig.folder.Write("pv/b.wav", wav);
  core->ShowContentList((s.h.rig.folder / "pv").c_str());
  EXPECT_EQ(core->GetHelpLineText(), "pv");
  core->Glue().options.autoPreview = 1;
  ASSERT_EQ(core->OnListMessage(ZV_KEY_LIST_MOVED), 0);
  EXPECT_EQ(core->deferred_.armed, 1);
  EXPECT_EQ(core->deferred_.target, TONMESH_SCREEN_CONTENT);
  s.h.Advance(1900);
  EXPECT_EQ(core->Preview(), nullptr) << "no preview before 2000 ms";
  s.h.Advance(200);
  EXPECT_NE(core->Preview(), nullptr) << "the preview plays";
  core->StopPreview();
  // Without the preview option nothing is armed; a header row never is.
  core->deferred_.armed = 0;
  core->Glue().options.autoPreview = 0;
  core->OnListMessage(ZV_KEY_LIST_MOVED);
  EXPECT_EQ(core->deferred_.armed, 0);
  core->Glue().options.autoPreview = 1;
  core->CurrentList()->SelectIndex(1, 0);
  core->OnListMessage(ZV_KEY_LIST_MOVED);
  EXPECT_EQ(core->deferred_.armed, 0);
}

TEST(TonmeshKeys, AnotherScreenSizeWithTheSameGridChangesTheSkin) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  ASSERT_EQ(core->Skin()->GetWidth(), 480);
  const TonmeshGridLayout before = core->Skin()->Layout();
  // The same size again changes nothing.
  TonmeshSkin* skin = core->Skin();
  s.h.App()->SetSize(480, 536);
  EXPECT_EQ(core->Skin(), skin);
  s.h.rig.host->SetClientSize(240, 268);
  s.h.App()->SetSize(240, 268);
  ASSERT_EQ(core->Skin()->GetWidth(), 240);
  EXPECT_EQ(core->Skin()->Layout().columns, before.columns);
  EXPECT_EQ(core->Skin()->Layout().rows, before.rows);
  // The lists were made again for the new skin; keys still reach them.
  core->ShowCellActionList();
  ASSERT_NE(core->CurrentList(), nullptr);
  s.h.Key('8');
  EXPECT_EQ(core->CurrentList()->GetSelectedIndex(), 1);
}

TEST(TonmeshKeys, CtrlCAndCtrlVCopyAndPasteACellAndAnEndedCopyActionForgetsIt) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  const int32_t c = l->firstTrackCellX, r = l->firstTrackCellY;
  const std::string beat = core->Engine().GetCell(c, r)->content.text;
  ASSERT_FALSE(beat.empty());
  auto text = [&](int32_t column) { return core->Engine().GetCell(column, r)->content.text; };
  ASSERT_EQ(text(c + 2), "");
  core->SetSelection(c, r);
  s.h.Key(ZV_KEY_COPY);
  core->SetSelection(c + 2, r);
  s.h.Key(ZV_KEY_PASTE);
  EXPECT_EQ(text(c + 2), beat);
  EXPECT_NE(core->Engine().GetCell(c + 2, r)->content.cacheEntry, nullptr) << "loaded";
  // The copy action copies the first cell tapped; ended with '9', its copy
  // is gone and a paste changes nothing.
  core->SetSelection(c, r);
  s.h.Key('9');
  ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_CELL_ACTIONS);
  core->CurrentList()->SelectIndex(0, 0);  // "Copy a cell"
  s.h.Key(ZV_KEY_ACTION);
  s.h.Deliver();
  ASSERT_EQ(core->operationMode_.load(), 1);
  int32_t x, y;
  s.h.CellCentre(c + 1, r, &x, &y);
  s.h.Tap(x, y);
  s.h.Key('9');
  ASSERT_EQ(core->operationMode_.load(), 0);
  core->SetSelection(c + 3, r);
  s.h.Key(ZV_KEY_PASTE);
  EXPECT_EQ(text(c + 3), "");
}
