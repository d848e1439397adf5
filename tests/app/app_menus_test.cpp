// List menus, option toggles, the output-format list, the checked formatter
// and the loaders the menus use.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_menus.h"
#include "app/pack_info_dialog.h"
#include "app/tonmesh_app.h"
#include "app/tonmesh_text_format.h"
#include "foundation/zv_file.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/tonmesh_options.h"
#include "sound/synth_engine.h"
#include "tests/app/app_menus_rig_helper.h"



TEST(TonmeshFormat, ConversionsMustMatchTheArguments) {
  // The format checker must either fill the whole text or hand it back untouched, because a
  // conversion without a fitting argument would read something that was not passed.
  struct Case {
    const char* format;
    std::string expected;
  };
  // Two numbers, then one text.
  EXPECT_EQ(TonmeshText_FormatChecked("%d:%02d %s", {3, 7, "x"}), "3:07 x");
  // The doubled percent sign takes no argument, so the single 5 belongs to %d.
  EXPECT_EQ(TonmeshText_FormatChecked("100%% %d", {5}), "100% 5");
  // Width, alignment and base are honoured: "ab" is padded on the right to four columns, 42 on the
  // left to five, and 255 becomes ff in hexadecimal.
  EXPECT_EQ(TonmeshText_FormatChecked("%-4s|%5d|%x", {"ab", 42, 255}), "ab  |   42|ff");
  // Mismatches in number or kind show the text as it stands.
  const Case shown[] = {{"%s %d", "%s %d"}, {"%d %d", "%d %d"}, {"%n", "%n"}, {"%*d", "%*d"},
                        {"%f", "%f"},       {"%", "%"},         {"%d%", "%d%"}};
  // One number, 7, is passed each time. "%d %d" therefore lacks an argument, "%s %d" also wants a
  // text first, and "%d%" is refused for its lone last percent sign although its first conversion
  // would fit.
  for (const Case& c : shown) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(TonmeshText_FormatChecked(c.format, {7}), c.expected);
  }
  EXPECT_EQ(TonmeshText_FormatChecked("%s", {7}), "%s");
  EXPECT_EQ(TonmeshText_FormatChecked("%d", {"seven"}), "%d");
  EXPECT_EQ(TonmeshText_FormatChecked("plain", {}), "plain");
  EXPECT_EQ(TonmeshText_FormatChecked(nullptr, {}), "");
  // The result must not be cut to a fixed buffer: 5000 characters go in and 5000 come out.
  EXPECT_EQ(TonmeshText_FormatChecked("%s", {std::string(5000, 'a')}).size(), 5000u);
}

TEST(TonmeshFormat, EveryShippedFormatTakesWhatItsCallersPass) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  struct Case {
    int32_t id;
    std::vector<TonmeshFormatArg> args;
  };
  // Each message id stands with arguments of the number and kind its callers pass. The check goes
  // by kind and count, so the values themselves are only samples.
  const Case cases[] = {
      {49, {1, 2, 3}},          {173, {"C#"}},        {174, {120, "4/4"}},
      {274, {"D", 120}},
      {419, {44100, "stereo"}}, {561, {10}},          {430, {8}},
      {431, {44100, 2}},        {432, {"WAV"}},       {445, {120, 4, 4}},
      {446, {"D", "Major"}},    {449, {100}},         {450, {"a", "b"}},
      {1350, {247}},            {452, {"a", "b"}},    {481, {"a", "b", "c"}},
      {423, {"a", "b", "c", "d", "e"}},
      {486, {"WAV"}},           {487, {44100, "2 channels"}}, {1143, {10, "ms"}},
      {1144, {2, "bars"}},      {1145, {1, "bars"}},      {1390, {"x.sf2"}},
      {1355, {"a.tonmesh", "is empty"}}, {1365, {"a.tonmesh", "is empty"}},
      {1422, {"mix2.wav", "recordings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const char* text = core->GetText(c.id);
    ASSERT_NE(std::string(text), "");
    // Each shipped format fills with exactly its callers' arguments.
    std::vector<TonmeshFormatArg> a = c.args;
    bool matches = false;
    // The arguments are written out as a braced list, whose length is fixed in the source, hence
    // one branch for each size. A case with a size that has no branch leaves matches at false and
    // fails below, so a new size needs a new branch.
    switch (a.size()) {
      case 1: matches = TonmeshText_FormatMatches(text, {a[0]}); break;
      case 2: matches = TonmeshText_FormatMatches(text, {a[0], a[1]}); break;
      case 3: matches = TonmeshText_FormatMatches(text, {a[0], a[1], a[2]}); break;
      case 5: matches = TonmeshText_FormatMatches(text, {a[0], a[1], a[2], a[3], a[4]}); break;
      default: break;
    }
    EXPECT_TRUE(matches) << text;
  }
  // A filled example on top of the matching: message 419 takes the rate and then a channel text,
  // which message 379 supplies.
  EXPECT_EQ(TonmeshText_FormatChecked(core->GetText(419), {22050, core->GetText(379)}),
            "22050 Hz mono");
  // Every text of the shipped catalogue that holds a conversion is above.
  std::ifstream in(std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/messages.asm");
  std::string line;
  int32_t formats = 0;
  while (std::getline(in, line)) {
    const size_t q = line.find('"');
    if (q == std::string::npos || line.find('%', q) == std::string::npos) continue;
    // The id begins right after the fixed prefix, and atoi stops at the first character that is no
    // digit. Only lines with a percent sign after their first quote get this far.
    const int32_t id = std::atoi(line.c_str() + std::strlen("CATALOG_STRING "));
    bool listed = false;
    for (const Case& c : cases) listed = listed || c.id == id;
    EXPECT_TRUE(listed) << line;
    ++formats;
  }
  // The loop proves that each format in the catalogue is in the table. The equal count catches the
  // other direction, such as a table row whose message no longer holds a conversion, or an id
  // listed twice.
  EXPECT_EQ(formats, static_cast<int32_t>(sizeof cases / sizeof cases[0]));
}

TEST(TonmeshMenus, ListDialogFillsItsTextsAndAnswersTheChosenCommand) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  // Two rows sit in the first list and one in sub-list 5. The row with command -5 opens that
  // sub-list, and the row with parent 5 belongs to it.
  std::vector<TonmeshListItem> items(3);
  items[0].command = 1;
  items[0].messageId = 263;
  items[1].command = -5;
  items[1].messageId = 1094;
  items[2].parent = 5;
  items[2].command = 7;
  items[2].text = "own text";
  // The first entry opens sub-list 5 and the second chooses command 7 inside it. In the other
  // order 7 would not be found in the first list and the menu would be cancelled.
  s.ui.popupScript = {-5, 7};
  std::string text;
  EXPECT_EQ(core->RunListDialog(&items, 56, 0, &text, 0, nullptr), 7);
  EXPECT_EQ(text, "own text");
  // The dialog writes the looked-up message into the caller's item, which had no text of its own.
  EXPECT_EQ(items[0].text, core->GetText(263));
  EXPECT_EQ(s.ui.popupTitles.back(), core->GetText(56));
  // Cancelled: -999.
  s.ui.popupScript = {MenuScriptUi::kCancel};
  EXPECT_EQ(core->RunListDialog(&items, 56, 0, &text, 0, nullptr), ZV_ERR_ARG);
  // While marking, command-1 rows are hidden.
  core->markingFlag_ = 1;
  core->MarkCommandOne(&items);
  // Row 0 has command 1 and gets the mark; row 2 has command 7 and must stay as it was.
  EXPECT_EQ(items[0].flags & TONMESH_ROW_MARKED, TONMESH_ROW_MARKED);
  EXPECT_EQ(items[2].flags & TONMESH_ROW_MARKED, 0);
  core->markingFlag_ = 0;
  // Row texts named by message ids are filled from the cache; a row
  // without one keeps its text.
  std::vector<TonmeshListItem> named(3);
  named[0].messageId = 152;
  named[1].messageId = 153;
  named[2].text = "x";
  core->FillItemTexts(&named);
  EXPECT_EQ(named[0].text, "Cancel");
  EXPECT_EQ(named[1].text, "Ok");
  EXPECT_EQ(named[2].text, "x");
  // The export/import menu: the sharing rows sit in their sub-list.
  s.ui.popupScript = {MenuScriptUi::kCancel};
  core->RunExportImportMenu();
  EXPECT_EQ(s.ui.popupRows.back(),
            (std::vector<std::string>{core->GetText(1343), core->GetText(1320), core->GetText(1322),
                                      core->GetText(1324)}));
}

TEST(TonmeshMenus, TogglesFlipRelabelAndSurviveARestart) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  struct Case {
    int32_t command, on, off;
  };
  // Command 27 gives no label while no capture is available, so the flag is set for the table to
  // cover it as well.
  core->captureAvailable_ = 1;
  // Each row holds a command, the message shown while its option is on and the one shown while it
  // is off.
  const Case cases[] = {{21, 373, 352}, {22, 371, 350}, {23, 370, 347}, {24, 372, 351},
                        {25, 374, 353}, {26, 381, 386}, {27, 376, 358}, {28, 375, 357}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TonmeshListItem item;
    item.command = c.command;
    // The starting state is read rather than assumed, so the checks hold whatever an option's
    // default is.
    const int32_t before = core->ToggleState(c.command);
    std::string label;
    ASSERT_EQ(core->GetToggleLabel(item, &label), ZV_OK);
    EXPECT_EQ(label, core->GetText(before ? c.on : c.off));
    // A label query changes nothing.
    EXPECT_EQ(core->OnOptionCommand(c.command, TONMESH_LIST_LABEL), ZV_ERR_UNKNOWN);
    EXPECT_EQ(core->ToggleState(c.command), before);
    // A chosen toggle answers 2, where the label query above answered with an error and left the
    // state alone.
    EXPECT_EQ(core->OnOptionCommand(c.command, TONMESH_LIST_CHOSEN), 2);
    EXPECT_EQ(core->ToggleState(c.command), before ^ 1);
    core->GetToggleLabel(item, &label);
    EXPECT_EQ(label, core->GetText(before ? c.off : c.on));
    // Read back from options.xml into fresh options.
    TonmeshOptions fresh;
    // Choosing the toggle must have written the options file by itself, as nothing here asks for a
    // write.
    const std::string text = s.h.rig.folder.Read(TONMESH_OPTIONS_PATH);
    ASSERT_FALSE(text.empty());
    // ReadOptions fills the live options, so these are set aside and defaults put in their place.
    // A flag that the file lacked would then show its default instead of the flipped state. The
    // live options come back afterwards, so that the next toggle starts from what the application
    // really holds.
    TonmeshOptions saved = core->Glue().options;
    core->Glue().options = fresh;
    ASSERT_EQ(core->Glue().ReadOptions(), ZV_OK);
    EXPECT_EQ(core->ToggleState(c.command), before ^ 1);
    core->Glue().options = saved;
  }
  // 25 on sets its two companions; off clears all three.
  core->SetToggle(25, 0);
  // The toggle was set to 0 just before, so this first choice turns it on whatever its default,
  // and the same command further down turns it off.
  core->OnOptionCommand(25, TONMESH_LIST_CHOSEN);
  EXPECT_EQ(core->Glue().options.ringtone.showOptions, 1);
  EXPECT_EQ(core->Glue().options.voice.showOptions, 1);
  EXPECT_EQ(core->Glue().options.ringtone.showAdv, 1);
  core->OnOptionCommand(25, TONMESH_LIST_CHOSEN);
  EXPECT_EQ(core->Glue().options.ringtone.showOptions, 0);
  EXPECT_EQ(core->Glue().options.voice.showOptions, 0);
  EXPECT_EQ(core->Glue().options.ringtone.showAdv, 0);
  // 27 is hidden without a capture; 29, 30 and others are no toggles.
  core->captureAvailable_ = 0;
  TonmeshListItem voice;
  voice.command = 27;
  std::string label;
  EXPECT_EQ(core->GetToggleLabel(voice, &label), ZV_ERR_ARG);
  // These commands must be refused even when sent as a choice, so that the caller can treat them
  // as something other than a toggle.
  for (int32_t c : {20, 29, 30, 32}) EXPECT_EQ(core->OnOptionCommand(c, TONMESH_LIST_CHOSEN), ZV_ERR_UNKNOWN);
  // The options list: toggles flip from the menu and it stays open.
  s.ui.popupScript = {-32, 24, MenuScriptUi::kCancel};
  // Entry -32 opens sub-list 32, where 24 is found. The menu stays open after the flip, so the
  // script still needs its cancel entry to end it.
  const int32_t names = core->ToggleState(24);
  core->OpenOptions(4);
  EXPECT_EQ(core->ToggleState(24), names ^ 1);
  // OK leaves the list: the selected row's own dialog does not open.
  s.ui.popupTitles.clear();
  // The cancel entry is a sentinel. OK has to close the list without using it; a dialog opened by
  // the selected row would take it and add a second title. One title and one entry left over prove
  // that nothing else ran.
  s.ui.popupScript = {MenuScriptUi::kOk, MenuScriptUi::kCancel};
  core->OpenOptions(4);
  EXPECT_EQ(s.ui.popupTitles.size(), 1u) << "OK opened " << s.ui.popupTitles.back();
  EXPECT_EQ(s.ui.popupScript.size(), 1u);
}

// About the current pack: 'i' on the mixer and the settings menu's row
// show its picture and its text (name, key, tempo, licence); the shipped
// description draws the picture and the wrapped text, and OK closes it.
TEST(TonmeshMenus, TheAboutBoxOfThePackShowsItsPictureAndItsText) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  s.h.Key('i');
  ASSERT_EQ(s.ui.packInfos.size(), 1u);
  EXPECT_TRUE(s.ui.packPictures[0]) << "the default pack's splash picture";
  const std::string text = s.ui.packInfos[0];
  // A match at position 0, searched from position 0 backwards, means that the text starts with
  // these lines.
  EXPECT_EQ(text.rfind("Mesh in D\nKey D, 120 beats a minute\nMesh in D, the default", 0), 0u)
      << text;
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "an empty line would end the text area";
  // The same box reached through the settings menu must carry exactly the text the key showed.
  s.ui.popupScript = {TONMESH_MENU_PACK_INFO};
  core->RunSettingsMenu();
  ASSERT_EQ(s.ui.packInfos.size(), 2u);
  EXPECT_EQ(s.ui.packInfos[1], text);
  // Worked on small input: in the first argument the carriage return and the empty line go,
  // leaving "A\nB". In the second, "b  " and "b2" form one paragraph and are joined by one space,
  // while the run of empty lines before "c" shrinks to a single line break.
  EXPECT_EQ(TonmeshPackInfo_Text("A\r\n\nB", "b  \nb2\n\n\nc\n"), "A\nB\nb b2\nc");
  EXPECT_NE(text.find("the loops and the melody by tonmesh-loopgen, the pad by the generative"),
            std::string::npos)
      << "a paragraph is one line: " << text;

  // The shipped description, as the program shows it.
  ZvGuiAdaptor* adaptor = s.h.rig.host->GetGuiAdaptor();
  ZvImage* picture = adaptor->GetImage("corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/splash.png");
  ASSERT_NE(picture, nullptr);
  auto* d = new TonmeshPackInfoDialog;
  ASSERT_EQ(d->Build(s.h.App(), s.h.App(), picture, text), 1);
  // The test gives up its own reference here, yet the picture gadget is still expected to show the
  // image below.
  picture->Release();
  // The extra reference keeps the dialog alive for the IsDone check after the button has closed
  // it. It is paired with the Release at the end of the test.
  d->AddRef();
  s.h.rig.host->GetRootWidget()->AddChild(d, 0);
  auto* shown = dynamic_cast<ZvGadget_Picture*>(d->FindGadget("splashpicture"));
  auto* area = dynamic_cast<ZvGadget_TextArea*>(d->FindGadget("infotext"));
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(area, nullptr);
  EXPECT_NE(shown->GetImage(), nullptr);
  EXPECT_TRUE(shown->IsStretched());
  EXPECT_EQ(std::string(area->GetText()), text);
  s.h.Paint();
  // The picture's dark corner, and text drawn in the area (not one colour).
  const uint32_t corner = s.h.rig.Pixel(shown->GetAbsX() + 1, shown->GetAbsY() + 1);
  // Bits 16 to 23 of the pixel are compared, and a value under 0x40 counts as dark.
  EXPECT_LT((corner >> 16) & 0xFF, 0x40) << std::hex << corner;
  // A blank area would give one colour. Drawn text adds at least a second within the first 40
  // rows, which avoids depending on the exact shape of the letters.
  std::set<uint32_t> colours;
  for (int32_t y = area->GetAbsY(); y < area->GetAbsY() + 40; ++y)
    for (int32_t x = area->GetAbsX(); x < area->GetAbsX() + area->GetWidth(); ++x)
      colours.insert(s.h.rig.Pixel(x, y));
  EXPECT_GE(colours.size(), 2u) << "no text in the area";
  auto* ok = dynamic_cast<ZvGadget_Button*>(d->FindGadget("okbutton"));
  ASSERT_NE(ok, nullptr);
  ok->Fire();
  EXPECT_TRUE(d->IsDone());
  // Pending messages are delivered while the test still holds its reference, before the dialog is
  // released.
  s.h.Deliver();
  d->Release();
}

// The about box reads to its end in both skins: where its text is longer
// than its area (the small skin), the arrows and a drag of the pen show
// the rest; the action key still closes it.
TEST(TonmeshMenus, TheAboutBoxReadsToItsEndInBothSkins) {
  REQUIRE_CONTENT();
  // Each size gets a fresh application, so no scroll position, focus or recorded box carries over
  // from one skin to the other.
  for (const auto& size : {std::pair<int32_t, int32_t>{240, 268}, {480, 536}}) {
    SCOPED_TRACE(std::to_string(size.first));
    StartedApp s;
    ASSERT_TRUE(s.ok);
    s.h.rig.host->SetClientSize(size.first, size.second);
    s.h.App()->SetSize(size.first, size.second);
    s.h.Key('i');
    ASSERT_EQ(s.ui.packInfos.size(), 1u);
    auto* d = new TonmeshPackInfoDialog;
    // The dialog must also build without a picture; only the text area matters here.
    ASSERT_EQ(d->Build(s.h.App(), s.h.App(), nullptr, s.ui.packInfos[0]), 1);
    d->AddRef();
    s.h.rig.host->GetRootWidget()->AddChild(d, 0);
    // The keys below are dispatched to the host and not to the area itself, so a gadget has to
    // hold the focus first.
    d->FocusFirst();
    auto* area = dynamic_cast<ZvGadget_TextArea*>(d->FindGadget("infotext"));
    ASSERT_NE(area, nullptr);
    // The area's text as painted now: inside the outline the focus draws,
    // left of where a scroll bar would be.
    auto look = [&] {
      // Pixels show only what was last painted, so each look paints first. Call it after an event,
      // not before, to see what the event did.
      s.h.Paint();
      std::vector<uint32_t> pixels;
      for (int32_t y = area->GetAbsY() + 2; y < area->GetAbsY() + area->GetHeight() - 2; ++y)
        for (int32_t x = area->GetAbsX() + 2; x < area->GetAbsX() + area->GetWidth() - 12; ++x)
          pixels.push_back(s.h.rig.Pixel(x, y));
      return pixels;
    };
    auto key = [&](int32_t code) {
      auto* e = new ZvKeyEvent;
      e->keyCode = code;
      s.h.rig.host->DispatchEvent(e);
    };
    auto pen = [&](int32_t action, int32_t y) {
      auto* e = new ZvMouseEvent;
      e->action = action;
      e->x = area->GetAbsX() + area->GetWidth() / 2;
      e->y = y;
      // Only the moves report the pen as held, which makes the down, move and up events one drag.
      e->penHeld = action == ZV_POINTER_MOVE;
      s.h.rig.host->DispatchEvent(e);
    };
    const std::vector<uint32_t> top = look();
    // The same checks serve both skins: where the text is longer, each scroll must change the
    // pixels, and where it fits, the same keys must change nothing.
    const bool longer = area->MaxScroll() > 0;
    // The small skin has to overflow; otherwise the scrolling checks could pass without anything
    // having scrolled.
    if (size.first == 240) {
      EXPECT_TRUE(longer) << "the small skin's area holds all the text";
    }
    key(ZV_KEY_DOWN);
    EXPECT_EQ(look() != top, longer) << "Down showed nothing more";
    key(ZV_KEY_END);
    const std::vector<uint32_t> end = look();
    EXPECT_EQ(end != top, longer) << "End showed nothing more";
    // The pen drags it back to its top.
    pen(ZV_POINTER_DOWN, area->GetAbsY() + 2);
    // The pen travels eight area heights, far beyond the area, so the view has to stop at the top.
    // The comparison with the first look is exact.
    pen(ZV_POINTER_MOVE, area->GetAbsY() + area->GetHeight() * 8);
    pen(ZV_POINTER_UP, area->GetAbsY() + area->GetHeight() * 8);
    EXPECT_EQ(look(), top) << "the drag did not bring the top back";
    // The upward drag is tried only where there is something to scroll. It must stop at the very
    // view that the End key reached.
    if (longer) {
      pen(ZV_POINTER_DOWN, area->GetAbsY() + area->GetHeight() - 2);
      pen(ZV_POINTER_MOVE, area->GetAbsY() - area->GetHeight() * 8);
      pen(ZV_POINTER_UP, area->GetAbsY() - area->GetHeight() * 8);
      EXPECT_EQ(look(), end) << "a drag upwards did not show the end";
    }
    key(ZV_KEY_ACTION);
    EXPECT_TRUE(d->IsDone());
    s.h.Deliver();
    d->Release();
  }
}

TEST(TonmeshMenus, OutputFormatRowsAndRateTexts) {
  // The row builder takes its text function as an argument, so the rows can be checked without an
  // application or its messages.
  auto text = [](int32_t rate, int32_t channels) {
    return std::to_string(rate) + (channels == 1 ? " mono" : " stereo");
  };
  // The first pair limits what is offered and the second is the format in use. A limit of 22050
  // mono leaves only the mono rows at 22050 and 16000, and the first is ticked because it is the
  // current format.
  const std::vector<TonmeshListItem> limited = TonmeshOutputFormat_Rows(22050, 1, 22050, 1, text);
  ASSERT_EQ(limited.size(), 2u);
  EXPECT_EQ(limited[0].text, "22050 mono");
  EXPECT_EQ(limited[0].flags, TONMESH_ROW_TICKED);
  EXPECT_EQ(limited[1].text, "16000 mono");
  // The numbers travel in the row itself, so the choice does not depend on the wording of the
  // label.
  EXPECT_EQ(limited[1].value1, 16000);
  EXPECT_EQ(limited[1].value2, 1);
  // With 0 and 0 as the current format the list is still complete: eight rows, as many as the next
  // test gets with a limit of 44100 stereo.
  EXPECT_EQ(TonmeshOutputFormat_Rows(48000, 2, 0, 0, text).size(), 8u);
}

TEST(TonmeshMenus, TheChosenOutputFormatRowSetsItsOwnValues) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  // The limits are set by hand, so the list and the place of its fourth row do not depend on the
  // sound device of the machine.
  core->bestRate_ = 44100;
  core->bestChannels_ = 2;
  // The fourth row is 32000 Hz mono; its shown text is never parsed.
  s.ui.popupScript = {4};
  EXPECT_EQ(core->RunOutputFormatList(), ZV_OK);
  EXPECT_EQ(s.ui.popupRows.back().size(), 8u);
  // The chosen row must reach both the running engine and the options; setting only one would let
  // the two disagree.
  EXPECT_EQ(core->Engine().mixRate, 32000);
  EXPECT_EQ(core->Engine().mixChannels, 1);
  EXPECT_EQ(core->Glue().options.rate, 32000);
}

TEST(TonmeshMenus, TextResourcesAreBoundedAndBanksLoad) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  // Message 9 names "mix": the file "corvastrelle/tonmesh/mix".
  s.h.rig.folder.Write("corvastrelle/tonmesh/mix", std::string(5000, 'q'));
  // The old content makes it visible that the output is replaced, both after a load and after a
  // failure.
  std::string out = "old";
  EXPECT_EQ(core->LoadTextResource(&out, 8, 1), ZV_OK);
  // The 5000-byte file is cut to 1999 characters rather than refused, and the call still reports
  // success.
  EXPECT_EQ(out.size(), 1999u);
  // An empty or unknown message loads nothing and clears the text.
  out = "old";
  EXPECT_EQ(core->LoadTextResource(&out, 1162, 0), ZV_ERR_ARG);
  EXPECT_EQ(out, "");
  // The shipped bank: a test load, then the current bank.
  const char* bank = "corvastrelle/tonmesh/data/zv_gm.dls";
  EXPECT_EQ(core->LoadDlsBank(bank, 0), ZV_OK);
  // With 0 as the last argument the file is loaded as a trial and the engine keeps no bank; with 1
  // the bank becomes the current one.
  EXPECT_EQ(core->Engine().bank, nullptr);
  EXPECT_EQ(core->LoadDlsBank(bank, 1), ZV_OK);
  EXPECT_NE(core->Engine().bank, nullptr);
  TonmeshStreamSetup setup;
  core->FillStreamSetup(&setup);
  // The stream set-up takes its bank from the engine, so it can only be filled in after the load
  // that keeps one.
  EXPECT_EQ(setup.hasBank, 1);
  EXPECT_GT(setup.bankBytes, 0u);
  EXPECT_EQ(setup.stream.context, core->Context());
  EXPECT_EQ(core->LoadDlsBank("corvastrelle/tonmesh/nothing.dls", 1), ZV_ERR_ARG);
  // A failed load must leave the earlier bank in place, so a wrong file name does not silence what
  // is in use.
  EXPECT_NE(core->Engine().bank, nullptr);
  s.h.rig.folder.Write("corvastrelle/tonmesh/bad.dls", "RIFF....nonsense");
  EXPECT_EQ(core->LoadDlsBank("corvastrelle/tonmesh/bad.dls", 1), ZV_ERR_ARG);
}

TEST(TonmeshMenus, ABankThatIsNoDlsBankIsRefusedAndTheBuiltInBankIsOffered) {
  REQUIRE_CONTENT();
  const char* bank = "corvastrelle/tonmesh/data/zv_gm.dls";
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  // A bank has to be in use first, or there would be nothing to show that a refused file leaves it
  // alone.
  ASSERT_EQ(core->LoadDlsBank(bank, 1), ZV_OK);
  s.h.Core()->Glue().options.dls.file = bank;
  ASSERT_EQ(s.h.Core()->Glue().WriteOptions(), ZV_OK);  // as a choice in the list keeps it
  ASSERT_NE(s.h.rig.folder.Read(TONMESH_OPTIONS_PATH).find(bank), std::string::npos);
  // The pointer is kept for comparison only: an equal pointer later shows that the bank was not
  // replaced.
  QelMomDls* inUse = core->Engine().bank;
  ASSERT_NE(inUse, nullptr);
  // Whole RIFF files of other forms, and a DLS bank without instruments.
  const std::string wave = std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24) +
                           std::string("\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0", 20);
  // The length is given because the bytes contain zeros, at which a plain C string would end. The
  // size field counts what follows the first eight bytes: here 20 - 8 = 12, which is 0x0C, and 12
  // - 8 = 4 for the empty bank.
  const std::string sf2("RIFF\x0C\0\0\0sfbkLIST\0\0\0\0", 20);
  const std::string empty("RIFF\x04\0\0\0DLS ", 12);
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
  };
  const Case cases[] = {
      {"a wave file", "corvastrelle/song.wav", wave},
      {"a SoundFont", "corvastrelle/font.sf2", sf2},
      {"a bank without instruments", "corvastrelle/empty.dls", empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.h.rig.folder.Write(c.file, c.bytes);
    s.ui.fileAnswer = c.file;
    // With a bank in use the row first asks which bank to take; index 1 leads on to the file
    // dialog, which fileAnswer then answers.
    s.ui.itemScript = {1};  // another bank file
    s.ui.popupScript = {TONMESH_OPT_SOUND_BANK, MenuScriptUi::kCancel};
    // The boxes are counted before each file, so that exactly one message per refused file is
    // accepted.
    const size_t boxes = s.ui.boxes.size();
    core->OpenOptions(4);
    ASSERT_EQ(s.ui.boxes.size(), boxes + 1);
    // The message is expected to hold the bare file name, hence the part after the last slash.
    const char* name = std::strrchr(c.file, '/') + 1;
    EXPECT_NE(s.ui.boxes.back().find(name), std::string::npos) << s.ui.boxes.back();
    // The bank in use stays.
    EXPECT_EQ(core->Engine().bank, inUse);
    EXPECT_EQ(core->Glue().options.dls.file, bank);
  }
  // The first row goes back to the built-in bank, kept in the options.
  s.ui.itemTitles.clear();
  s.ui.itemScript = {0};
  s.ui.popupScript = {TONMESH_OPT_SOUND_BANK, MenuScriptUi::kCancel};
  core->OpenOptions(4);
  ASSERT_EQ(s.ui.itemTitles.size(), 1u);
  EXPECT_EQ(s.ui.itemTitles[0], core->GetText(553));
  // No bank object in the engine stands for the built-in bank, and the path in the options is
  // emptied to match, so a later start does not bring the old file back.
  EXPECT_EQ(core->Engine().bank, nullptr);
  EXPECT_EQ(core->Glue().options.dls.file, "");
  const std::string options = s.h.rig.folder.Read(TONMESH_OPTIONS_PATH);
  EXPECT_NE(options.find("file=\"\""), std::string::npos) << options;
}

TEST(TonmeshMenus, TheOptionsListSwitchesTheSynthesisersReverbChorusAndFilter) {
  REQUIRE_CONTENT();
  StartedApp s;
  ASSERT_TRUE(s.ok);
  QelAppTonmeshCoreScreens* core = s.h.Core();
  struct Case {
    int32_t command;
    int32_t flag;
    const char* attribute;
  };
  const Case cases[] = {
      {TONMESH_OPT_SYNTH_REVERB, KSYNTH_OPTION_REVERB, "reverb"},
      {TONMESH_OPT_SYNTH_CHORUS, KSYNTH_OPTION_CHORUS, "chorus"},
      {TONMESH_OPT_SYNTH_FILTER, KSYNTH_OPTION_ARTICULATION_FILTER, "filter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // Each option starts off here, so the first choice turns it on and the second turns it off
    // again.
    for (int32_t on : {1, 0}) {
      const int32_t before = core->Context()->synthFlags;
      s.ui.popupScript = {c.command, MenuScriptUi::kCancel};
      core->OpenOptions(4);
      // The row is listed with its state, and the choice flips it.
      const std::vector<std::string>& rows = s.ui.popupRows.back();
      // The rows were recorded when the list opened, before the choice, so the label is that of
      // the opposite state. For command 35 the expected message is 1396 when it is about to be
      // turned on and 1395 when it is about to be turned off. The commands must stay consecutive
      // from 34 for this sum to hold.
      const std::string label = core->GetText(on ? 1394 + 2 * (c.command - 34)
                                                 : 1393 + 2 * (c.command - 34));
      EXPECT_NE(std::find(rows.begin(), rows.end(), label), rows.end()) << label;
      // Only the option's own bit may change; the others must be as they were before the menu.
      EXPECT_EQ(core->Context()->synthFlags, on ? (before | c.flag) : (before & ~c.flag));
      const std::string options = s.h.rig.folder.Read(TONMESH_OPTIONS_PATH);
      EXPECT_NE(options.find(std::string(c.attribute) + "=\"" + (on ? "1" : "0") + "\""),
                std::string::npos)
          << options;
    }
  }
}

TEST(TonmeshMenus, TheSoundBankRowChoosesTheBankAndTheNextStartPlaysIt) {
  REQUIRE_CONTENT();
  const char* bank = "corvastrelle/tonmesh/data/zv_gm.dls";
  // The text of the options file outlives the first application, because the second one is started
  // from it.
  std::string options;
  {
    StartedApp s;
    ASSERT_TRUE(s.ok);
    QelAppTonmeshCoreScreens* core = s.h.Core();
    ASSERT_EQ(core->Engine().bank, nullptr);
    // A file that is no bank is refused after its test load.
    s.h.rig.folder.Write("corvastrelle/notabank.dls", "RIFF....nonsense");
    // No item answer is queued: with no bank in use the row goes straight to the file dialog. A
    // chooser would find its script empty and cancel.
    s.ui.fileAnswer = "corvastrelle/notabank.dls";
    s.ui.popupScript = {TONMESH_OPT_SOUND_BANK, MenuScriptUi::kCancel};
    core->OpenOptions(4);
    // The box text joins title and message with a bar. Message 1390 begins with %s, so the
    // expected text drops those two characters and puts the file name in their place.
    ASSERT_FALSE(s.ui.boxes.empty());
    // The box names the file.
    EXPECT_EQ(s.ui.boxes.back(),
              std::string(core->GetText(553)) + "|notabank.dls" +
                  std::string(core->GetText(1390)).substr(2));
    EXPECT_EQ(core->Engine().bank, nullptr);
    // The shipped bank becomes the mix's, in the streams' set-up and in the
    // options.
    s.ui.fileAnswer = bank;
    s.ui.popupScript = {TONMESH_OPT_SOUND_BANK, MenuScriptUi::kCancel};
    core->OpenOptions(4);
    ASSERT_NE(core->Engine().bank, nullptr);
    // Streams must receive the very bank the engine holds, not a second load of it.
    EXPECT_EQ(core->Engine().FillStreamSetup().dls, core->Engine().bank);
    EXPECT_EQ(core->Glue().bankPath, bank);
    options = s.h.rig.folder.Read(TONMESH_OPTIONS_PATH);
    EXPECT_NE(options.find(std::string("file=\"") + bank + "\""), std::string::npos) << options;
  }
  // The plain harness is used because StartedApp starts in its constructor, while the options have
  // to be in the folder before Start reads them. No menu is run in this second start; the bank
  // must come from the stored path alone.
  TonmeshAppHarness h;
  h.rig.folder.Write(TONMESH_OPTIONS_PATH, options);
  ASSERT_TRUE(h.Start());
  EXPECT_NE(h.Core()->Engine().bank, nullptr);
  EXPECT_EQ(h.Core()->Glue().bankPath, bank);
  h.Stop();
}
