#include "mixer/export_hub.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/zv_clipboard.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_text.h"
#include "platform/pf_shell.h"
#include "tests/common/stand_in_programs.h"
#include "tests/mixer/short_texts_helper.h"

namespace {

// What each export says once its text is on the clipboard: what it is and
// where to paste it.
const char* const kMailDone =
    "Done!: The mix is on the clipboard as mail text: paste it into a mail.";
const char* const kForumDone =
    "Done!: The mix is on the clipboard as forum text: paste it into a post.";
const char* const kWebDone =
    "Done!: The mix is on the clipboard as a web page: paste it into a new .html file.";
const char* const kPieceDone =
    "Done!: The mix is on the clipboard as a piece of a web page: paste it into your page's "
    "HTML.";

std::string Fill(const std::string& templ, int32_t w, int32_t h, const std::string& title,
                 const std::string& data) {
  std::string out;
  TonmeshExport_FillTemplate(templ.data(), templ.size(), w, h, title,
                             reinterpret_cast<const uint8_t*>(data.data()), data.size(), &out);
  return out;
}

TEST(TonmeshExportTemplate, PlaceholdersAndWebSizes) {
  struct Size {
    const char* choice;
    bool ok;
    int32_t w, h;
  };
  const Size sizes[] = {{"Web: 176x180", true, 176, 180}, {"Web: 320x460", true, 320, 460},
                        {"Web: 640x832", true, 640, 832}, {"Web: 0x180", false, 0, 0},
                        {"Web: 176", false, 0, 0},        {"Export for Mail", false, 0, 0}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.choice);
    int32_t w = -1, h = -1;
    EXPECT_EQ(TonmeshExport_WebSize(s.choice, &w, &h), s.ok);
    if (s.ok) {
      EXPECT_EQ(w, s.w);
      EXPECT_EQ(h, s.h);
    }
  }
  EXPECT_EQ(Fill("w=SKIN_WIDTH h=SKIN_HEIGHT", 320, 460, "", ""), "w=320 h=460");
  EXPECT_EQ(Fill("w=SKIN_WIDTH h=SKIN_HEIGHT", 0, 0, "", ""), "w=0 h=0");
  EXPECT_EQ(Fill("no placeholders here\r\n", 1, 2, "t", "data"), "no placeholders here\r\n");
  EXPECT_EQ(Fill("<b>PIECE_TITLE</b>", 0, 0, "a&b<c>\"d'e\\.tonmesh", ""),
            "<b>a&#38;b&#60;c&#62;&#34;d&#39;e&#92;.tonmesh</b>");
  // A title holding a placeholder's name stays as it is.
  EXPECT_EQ(Fill("PIECE_TITLE|PIECE_DATA", 0, 0, "PIECE_DATA", "hi"), "PIECE_DATA|aGk=");
}

TEST(TonmeshExportTemplate, PieceDataBreaksEvery76Characters) {
  std::string doc(200, '\0');
  for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>(i * 7);
  const std::string out = Fill("[PIECE_DATA]", 0, 0, "", doc);
  const std::string data = out.substr(1, out.size() - 2);
  // 268 base64 characters: three lines of 76 and one of 40.
  std::vector<std::string> lines;
  for (size_t at = 0;;) {
    const size_t brk = data.find("\\\r\n", at);
    lines.push_back(data.substr(at, brk == std::string::npos ? std::string::npos : brk - at));
    if (brk == std::string::npos) break;
    at = brk + 3;
  }
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].size(), 76u);
  EXPECT_EQ(lines[3].size(), 40u);
  const std::vector<uint8_t> back = ZvBase64_Decode(data.data(), data.size());
  EXPECT_EQ(std::string(back.begin(), back.end()), doc);
}

// A mix of the demo pack kept in the mixes folder, with chains and levels.
void BuildDemoMix(ShortTextRig* g) {
  QelAppTonmeshCoreGlue& glue = g->glue;
  glue.packFolder = "demo";
  glue.mixPath = "corvastrelle/tonmesh/mixes/My Mix.tonmesh";
  glue.SplitMixPath();
  glue.rootKey = "A";
  const std::string pak = std::string(TONMESH_PAKS_FOLDER) + "/demo/";
  TonmeshMixCell cell;
  for (const auto& [track, c, file] : std::vector<std::tuple<int, int, const char*>>{
           {0, 0, "drums.wav"}, {0, 1, "fill.wav"}, {1, 0, "bass.wav"}, {2, 3, "chords.wav"}}) {
    cell.file = pak + file;
    EXPECT_EQ(glue.SetCell(track, c, cell), ZV_OK);
  }
  glue.SetTrackVolumeIndex(1, 100);
  g->core.trackPan[2] = 30;
  glue.chainText[3] = ShippedChains()[1];
  EXPECT_EQ(glue.ApplyFxCell(3), ZV_OK);
}

std::string MixBytes(QelAppTonmeshCoreGlue* glue) {
  ZvRef<ZvStream> out = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  EXPECT_EQ(glue->WriteMix(glue->mixPath.c_str(), out.get()), ZV_OK);
  std::string text(static_cast<size_t>(out->GetLength()), '\0');
  out->Seek(0, 0);
  out->Read(text.data(), text.size());
  return text;
}

TEST(TonmeshExportHub, EveryTemplateReopensTheExportedMix) {
  struct Case {
    int32_t choice;
    int32_t answer;  // the web format question: 1 full page, 0 fragment
    const char* message;
    const char* holds;
  };
  const Case cases[] = {
      {TONMESH_EXPORT_MAIL, 1, kMailDone, "[tonmesh]"},
      {TONMESH_EXPORT_FORUM, 1, kForumDone, "[/tonmesh]"},
      {3, 1, kWebDone, "width:176px;height:180px"},
      {4, 1, kWebDone, "width:240px;height:268px"},
      {5, 1, kWebDone, "width:320px;height:460px"},
      {6, 1, kWebDone, "<title>My Mix.tonmesh</title>"},
      {7, 1, kWebDone, "width:640px;height:832px"},
      {6, 0, kPieceDone, "<div class=\"tonmesh\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice * 10 + c.answer);
    ShortTextRig g;
    BuildDemoMix(&g);
    const std::string exported = MixBytes(&g.glue);
    EXPECT_NE(exported.find(" pak=\"demo\" "), std::string::npos);
    const bool web = c.choice >= TONMESH_EXPORT_WEB_FIRST;
    // The web format is a choice of its own: the first row a complete
    // page, the second a fragment.
    g.dialogs.picks = {c.choice};
    if (web) g.dialogs.picks.push_back(c.answer == 1 ? 0 : 1);
    ASSERT_EQ(g.glue.Export(), 1);
    const std::vector<std::string> messages = g.TakeMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.message);
    EXPECT_EQ(g.dialogs.titles.size(), web ? 2u : 1u);
    EXPECT_EQ(g.dialogs.shown.size(), web ? 2u : 8u);
    const std::string text = ShortTextRig::Clipboard();
    EXPECT_NE(text.find(c.holds), std::string::npos) << text.substr(0, 400);

    // Another mix is open when the text comes back.
    g.glue.NewMix();
    g.glue.packFolder.clear();
    ASSERT_EQ(g.glue.ImportFromClipboard(), 2) << (g.TakeMessages().empty() ? "" : "");
    EXPECT_EQ(g.glue.importedMix, std::string(TONMESH_PAKS_FOLDER) + "/demo/My Mix.tonmesh");
    EXPECT_EQ(g.packs.current, "demo");
    EXPECT_EQ(MixBytes(&g.glue), exported);
    EXPECT_TRUE(g.glue.importedFiles.empty());
  }
}

TEST(TonmeshExportHub, CancelledOrMissingTemplateExportsNothing) {
  ShortTextRig g;
  BuildDemoMix(&g);
  ZvClipboard_SetText("kept");
  g.dialogs.pick = -1;
  EXPECT_EQ(g.glue.Export(), 0);
  // Cancel on the web format's choice cancels too: no box is a format.
  g.dialogs.picks = {6};
  EXPECT_EQ(g.glue.Export(), 0);
  EXPECT_EQ(g.dialogs.titles.back(), "Choose your format!");
  EXPECT_EQ(g.dialogs.shown, (std::vector<std::string>{
                                 "A complete web page",
                                 "An HTML fragment for an existing web page"}));
  std::remove((g.root / TONMESH_FORUM_TEMPLATE).c_str());
  g.dialogs.pick = TONMESH_EXPORT_FORUM;
  EXPECT_EQ(g.glue.Export(), 0);
  EXPECT_EQ(g.TakeMessages(), std::vector<std::string>{});
  EXPECT_EQ(ShortTextRig::Clipboard(), "kept");
}

// With mail on and the desktop's mail program, the mail text goes to a new
// mail; without either, and for every other choice, to the clipboard.
TEST(TonmeshExportHub, TheMailTextGoesToTheDesktopsMailProgram) {
  struct Case {
    const char* name;
    int32_t choice;
    int32_t sendOn;
    int code;  // xdg-email's exit code; -1: no xdg-email
    std::vector<std::string> messages;
    bool mailed;
    bool onClipboard;
  } cases[] = {
      {"mailed", TONMESH_EXPORT_MAIL, 1, 0,
       {"Done!: The mix went to your mail program as a new mail."}, true, false},
      {"mail failed: clipboard", TONMESH_EXPORT_MAIL, 1, 3,
       {"Failed!: The mail program did not take the mail; the mix goes to the clipboard instead.",
        kMailDone}, true, true},
      {"no mail program", TONMESH_EXPORT_MAIL, 1, -1,
       {kMailDone}, false, true},
      {"mail off", TONMESH_EXPORT_MAIL, 0, 0, {kMailDone}, false,
       true},
      {"forum", TONMESH_EXPORT_FORUM, 1, 0, {kForumDone}, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPrograms tools;
    if (c.code >= 0) tools.Add("xdg-email", c.code);
    ShortTextRig g;
    BuildDemoMix(&g);
    ASSERT_EQ(g.glue.CreateHostinfo(), ZV_OK);
    g.glue.fixed.mailSendOn = c.sendOn;
    std::string text;
    ASSERT_EQ(g.glue.ExportText(c.choice, 0, &text), 1);
    ZvClipboard_SetText("kept");
    g.dialogs.pick = c.choice;
    ASSERT_EQ(g.glue.Export(), 1);
    EXPECT_EQ(g.TakeMessages(), c.messages);
    EXPECT_EQ(ShortTextRig::Clipboard(), c.onClipboard ? text : "kept");
    const auto calls = tools.Calls("xdg-email");
    if (!c.mailed) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // A subject that names the mix, and the plain text of the mail
    // template: no HTML goes into the mail.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"--subject", "Tonmesh mix: My Mix", "--body",
                                                  text}));
    EXPECT_NE(text.find("[tonmesh]"), std::string::npos);
    EXPECT_NE(text.find("Here is a mix made with Tonmesh: My Mix.tonmesh"), std::string::npos);
    EXPECT_EQ(text.find('<'), std::string::npos) << text.substr(0, 200);
  }
}

// With several mail programs on the desktop the user picks one; the mail
// is started in it on a mailto address holding the plain text.
TEST(TonmeshExportHub, TheMailExportGoesToTheChosenMailProgram) {
  StandInPrograms tools;
  tools.Add("inkpot");
  tools.Add("satchel");
  tools.AddMailProgram("inkpot.desktop", "Inkpot", "inkpot %u", true);
  tools.AddMailProgram("satchel.desktop", "Satchel", "satchel --mail %u");
  ShortTextRig g;
  BuildDemoMix(&g);
  ASSERT_EQ(g.glue.CreateHostinfo(), ZV_OK);
  g.glue.fixed.mailSendOn = 1;
  std::string text;
  ASSERT_EQ(g.glue.ExportText(TONMESH_EXPORT_MAIL, 0, &text), 1);
  ZvClipboard_SetText("kept");
  g.dialogs.picks = {TONMESH_EXPORT_MAIL, 1};  // Export for Mail, then the second program
  ASSERT_EQ(g.glue.Export(), 1);
  EXPECT_EQ(g.TakeMessages(),
            std::vector<std::string>{"Done!: The mix went to your mail program as a new mail."});
  EXPECT_EQ(ShortTextRig::Clipboard(), "kept");
  ASSERT_TRUE(tools.WaitForCalls("satchel", 1));
  EXPECT_TRUE(tools.Calls("inkpot").empty());
  const std::vector<std::string> call = tools.Calls("satchel").at(0);
  ASSERT_EQ(call.size(), 2u);
  EXPECT_EQ(call[0], "--mail");
  EXPECT_EQ(call[1].rfind("mailto:?subject=Tonmesh%20mix%3A%20My%20Mix&body=Here%20is", 0), 0u)
      << call[1].substr(0, 120);
  EXPECT_EQ(call[1].find("attach"), std::string::npos);
  EXPECT_EQ(g.glue.options.rtsendSelection, 1);
}

// A text carries the names of the cells' files only: before it goes out,
// Export names the cells whose files lie outside the packs (the user's own
// loops, pieces and recordings), which come back empty where it is imported.
TEST(TonmeshExportHub, ExportNamesTheCellsThatDoNotTravel) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> own;  // track, file below the root
    std::vector<std::string> told;                 // the box's lines after its text
  };
  const Case cases[] = {
      {"pack content only", {}, {}},
      {"a loop of the storage", {{1, "corvastrelle/my loops/beat.wav"}}, {"Track 2, cell 3: beat.wav"}},
      {"a loop and a recording",
       {{0, "corvastrelle/my loops/Tune.wav"}, {4, "corvastrelle/tonmesh/recordings/mix1.wav"}},
       {"Track 1, cell 3: Tune.wav", "Track 5, cell 3: mix1.wav"}},
  };
  const std::string title = "Some cells will not travel: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t choice : {TONMESH_EXPORT_MAIL, TONMESH_EXPORT_MICRO}) {
      SCOPED_TRACE(choice);
      ShortTextRig g;
      BuildDemoMix(&g);
      TonmeshMixCell cell;
      for (const auto& [track, file] : c.own) {
        g.rig.AddFile(file, ShortWav(300));
        cell.file = file;
        EXPECT_EQ(g.glue.SetCell(track, 2, cell), ZV_OK);
      }
      g.TakeMessages();
      g.dialogs.pick = choice;
      ASSERT_EQ(g.glue.Export(), 1);
      const std::vector<std::string> messages = g.TakeMessages();
      ASSERT_FALSE(messages.empty());
      std::vector<std::string> told;
      for (const std::string& m : messages) {
        if (m.compare(0, title.size(), title) != 0) continue;
        for (size_t at = m.find('\n'); at != std::string::npos; at = m.find('\n', at + 1))
          told.push_back(m.substr(at + 1, m.find('\n', at + 1) - at - 1));
        // Said before the text is out: the done box comes after it.
        EXPECT_EQ(m, messages.front());
      }
      EXPECT_EQ(told, c.told);
      EXPECT_FALSE(ShortTextRig::Clipboard().empty());
    }
  }
}

TEST(TonmeshExportHub, UnnamedMixExportsAsUntitled) {
  ShortTextRig g;
  BuildDemoMix(&g);
  g.glue.mixName.clear();
  std::string text;
  ASSERT_EQ(g.glue.ExportText(TONMESH_EXPORT_WEB_FIRST, 0, &text), 1);
  EXPECT_NE(text.find("TonmeshPlugin.loadFile(\"Untitled.tonmesh\", \""), std::string::npos);
}

// Notes every command the menus hand to the screens.
struct MenuScreen : TonmeshMenuScreen {
  int32_t RunScreenCommand(int32_t command) override {
    run.push_back(command);
    return command == 4 || command == 61 ? 2 : ZV_ERR_UNKNOWN;
  }
  int32_t OnOptionCommand(int32_t command, int32_t) override {
    return command >= 21 && command <= 28 ? 2 : ZV_ERR_UNKNOWN;
  }
  std::vector<int32_t> run;
};

TEST(TonmeshMenus, DispatchTable) {
  ShortTextRig g;
  PfShell_SetBackend(&kPfShellRecording);
  struct Case {
    int32_t command;
    int32_t result;
    const char* page;  // the shipped help page shown, or null
    int32_t toScreen;  // 1 when the screens were asked
  };
  // Every link of the menus leads to a page the program ships: nothing is
  // handed to the desktop's opener.
  const Case cases[] = {
      {54, 0, "help", 0},          {55, 0, "lzvblorpak", 0},    {56, 0, "ltonmesh", 0},
      {57, 0, "help#sharing", 0},  {58, 0, "help", 0},          {59, 0, "ltonmesh", 0},
      {60, 0, "ltonmesh", 0},      {62, 0, "help#sharing", 0},  {63, 0, "help#sharing", 0},
      {64, 0, "help#sharing", 0},  {65, 0, "help#sharing", 0},  {66, 0, "help#sharing", 0},
      {61, 2, nullptr, 1},         {4, 2, nullptr, 1},          {99, ZV_ERR_UNKNOWN, nullptr, 1},
  };
  MenuScreen screen;
  g.glue.menuScreen = &screen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    PfShellRecording_Clear();
    screen.run.clear();
    g.rig.screen.helpPages.clear();
    EXPECT_EQ(g.glue.RunMenuCommand(c.command), c.result);
    EXPECT_TRUE(PfShellRecording_Targets().empty());
    EXPECT_EQ(screen.run.size(), static_cast<size_t>(c.toScreen));
    EXPECT_EQ(g.rig.screen.helpPages,
              c.page ? std::vector<std::string>{c.page} : std::vector<std::string>{});
    EXPECT_TRUE(g.TakeMessages().empty());
  }
  screen.run.clear();
  // Export and import run here; without screens other commands are unknown.
  g.dialogs.pick = -1;
  EXPECT_EQ(g.glue.RunMenuCommand(TONMESH_MENU_EXPORT), 2);
  EXPECT_EQ(g.dialogs.shown.size(), 8u);
  g.TakeMessages();
  EXPECT_EQ(g.glue.RunMenuCommand(TONMESH_MENU_IMPORT), 2);
  EXPECT_EQ(g.TakeMessages(),
            std::vector<std::string>{"Nothing to import: No Tonmesh data found to import"});
  EXPECT_TRUE(screen.run.empty());
  g.glue.menuScreen = nullptr;
  EXPECT_EQ(g.glue.RunMenuCommand(4), ZV_ERR_UNKNOWN);

  // Rows: option toggles first, then chosen rows as commands.
  g.glue.menuScreen = &screen;
  EXPECT_EQ(g.glue.OnMenuItem(21, 2), 2);
  EXPECT_EQ(g.glue.OnMenuItem(4, 2), ZV_ERR_UNKNOWN);
  EXPECT_EQ(g.glue.OnMenuItem(4, TONMESH_MENU_CHOSEN), 2);
  EXPECT_EQ(screen.run, std::vector<int32_t>{4});
  PfShell_SetBackend(nullptr);
}

TEST(TonmeshMenus, MixMenuIsBuiltOnceFromItsLabels) {
  ShortTextRig g;
  MenuScreen screen;
  g.glue.menuScreen = &screen;
  const std::vector<TonmeshMenuEntry>& menu = g.glue.BuildMixMenu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].command, 4);
  EXPECT_EQ(menu[0].label, "Clear the file cells");
  EXPECT_EQ(menu[1].command, 50);
  EXPECT_EQ(menu[1].label, "Reset the mix settings");
  EXPECT_EQ(menu[2].command, 67);
  EXPECT_EQ(menu[2].label, "Clear the mix");
  EXPECT_EQ(&g.glue.BuildMixMenu(), &menu);
  EXPECT_EQ(g.glue.RunMixMenu(0), 2);
  g.glue.RunMixMenu(2);
  EXPECT_EQ(screen.run, (std::vector<int32_t>{4, 67}));
  EXPECT_EQ(g.glue.RunMixMenu(3), ZV_ERR_UNKNOWN);
}

}  // namespace
