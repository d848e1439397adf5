// The screens of the program at both skin sizes: every button of the mixer's
// grid shows its picture, and on every screen no text is drawn over another
// or cut by the box it is drawn in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/text_boxes.h"

namespace {

struct Screen {
  const char* name;
  void (*enter)(QelAppTonmeshCoreScreens* c);
};

const Screen kScreens[] = {
    {"mixer", [](QelAppTonmeshCoreScreens*) {}},
    {"equaliser", [](QelAppTonmeshCoreScreens* c) { c->OpenEqualiser(); }},
    {"equaliser presets", [](QelAppTonmeshCoreScreens* c) { c->ShowEqPresetList(); }},
    {"help", [](QelAppTonmeshCoreScreens* c) { c->RequestHelp(0); }},
    {"mixes", [](QelAppTonmeshCoreScreens* c) { c->ShowMixList(); }},
    {"packs", [](QelAppTonmeshCoreScreens* c) { c->ShowPackList(); }},
    {"cell actions", [](QelAppTonmeshCoreScreens* c) { c->ShowCellActionList(); }},
    {"content", [](QelAppTonmeshCoreScreens* c) { c->ShowContentList(nullptr); }},
    {"record", [](QelAppTonmeshCoreScreens* c) { c->ShowRecordList(1); }},
    {"takes", [](QelAppTonmeshCoreScreens* c) { c->ShowTakeList(); }},
    {"share", [](QelAppTonmeshCoreScreens* c) { c->ShowShareList(); }},
    {"effects", [](QelAppTonmeshCoreScreens* c) { c->ShowFxList(nullptr); }},
};

const std::pair<int32_t, int32_t> kSizes[] = {{240, 268}, {480, 536}};

// Light or coloured pixels: a picture's ink over the dark slots (the focus
// frame's red left out).
int Ink(const TonmeshAppHarness& h, const TonmeshGridCell& c) {
  int n = 0;
  for (int32_t y = c.top; y <= c.bottom; ++y) {
    for (int32_t x = c.left; x <= c.right; ++x) {
      const uint32_t p = h.rig.Pixel(x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r > 200 && g < 90 && b < 90) continue;
      if (std::max({r, g, b}) > 140) ++n;
    }
  }
  return n;
}

TEST(Screens, EveryButtonOfTheGridShowsItsPicture) {
  REQUIRE_CONTENT();
  for (const auto& size : kSizes) {
    TonmeshAppHarness h(size.first, size.second);
    ASSERT_TRUE(h.Start());
    h.Key(' ');  // ends the splash
    const TonmeshGridLayout* l = h.Core()->Engine().GridLayout();
    for (const bool playing : {false, true}) {
      if (playing) h.Key(' ');
      h.Advance(100);
      h.Paint();
      int buttons = 0;
      for (int32_t r = 0; r < l->rows; ++r) {
        for (int32_t c = 0; c < l->columns; ++c) {
          const TonmeshGridCell* cell = h.Core()->Engine().GetCell(c, r);
          // Content, volume, state and track effect cells show what they
          // hold; an empty master chain shows its button.
          if (!cell || cell->kind == 0 || cell->kind == TONMESH_KIND_FILE ||
              cell->kind == TONMESH_KIND_VOLUME || cell->kind == TONMESH_KIND_TRACK_STATE ||
              cell->kind == TONMESH_KIND_TRACK_CHAIN)
            continue;
          SCOPED_TRACE(std::to_string(size.first) + (playing ? " playing" : " stopped") +
                       " kind " + std::to_string(cell->kind));
          ++buttons;
          EXPECT_GE(Ink(h, *cell), std::min(cell->width, cell->height));
        }
      }
      EXPECT_GE(buttons, 7);
    }
  }
}

TEST(Screens, TheEqualiserBandsShowTheirFrequencies) {
  REQUIRE_CONTENT();
  for (const auto& size : kSizes) {
    SCOPED_TRACE(size.first);
    TonmeshAppHarness h(size.first, size.second);
    ASSERT_TRUE(h.Start());
    h.Key(' ');
    h.Core()->OpenEqualiser();
    TextBoxRecorder texts;
    h.Paint();
    std::vector<std::string> shown;
    for (const ZvTextBox& b : texts.Boxes()) shown.push_back(b.text);
    for (const char* label : {"31", "125", "500", "2k", "8k"})
      EXPECT_NE(std::find(shown.begin(), shown.end(), label), shown.end()) << label;
  }
}

TEST(Screens, TheEffectsListIsTitledMarksTheChainAndTheCellNamesIt) {
  REQUIRE_CONTENT();
  for (const auto& size : kSizes) {
    SCOPED_TRACE(size.first);
    TonmeshAppHarness h(size.first, size.second);
    ASSERT_TRUE(h.Start());
    h.Key(' ');  // ends the splash
    QelAppTonmeshCoreScreens* core = h.Core();
    int32_t column = -1, row = -1;
    h.FirstTrackChainCell(&column, &row);
    ASSERT_GE(column, 0);
    const int32_t chain = core->ChainIndexOf(column, row);
    ASSERT_GT(chain, 0);
    const std::string track = core->Skin()->Tracks()[static_cast<size_t>(chain - 1)].label;
    core->selColumn_.store(column);
    core->selRow_.store(row);
    core->fxList_ = {};
    ASSERT_EQ(core->ShowFxList(nullptr), ZV_OK);
    ListList* list = core->ListOfScreen(TONMESH_SCREEN_FX_LIST);
    ASSERT_NE(list, nullptr);
    // The list is titled with the track's name.
    {
      TextBoxRecorder texts;
      h.Paint();
      std::vector<std::string> shown;
      for (const ZvTextBox& b : texts.Boxes()) shown.push_back(b.text);
      EXPECT_NE(std::find(shown.begin(), shown.end(), track), shown.end()) << track;
    }
    // Choosing a chain other than the first row: the cell reads its name,
    // and the list opens on it again.
    int32_t chosen = -1;
    for (int32_t r = 0; r < list->GetRowCount(); ++r)
      if (std::string(list->GetItemText(r)).find("level_trim.fxm") != std::string::npos) chosen = r;
    ASSERT_GT(chosen, static_cast<int32_t>(list->Headers().size()));
    list->SelectIndex(chosen, 0);
    core->OnFxListRow();
    EXPECT_EQ(core->Glue().chainName[static_cast<size_t>(chain)], "level_trim");
    EXPECT_EQ(core->ChainLabel(chain), "level_trim");
    core->SetScreen(TONMESH_SCREEN_MIXER);
    ASSERT_EQ(core->ShowFxList(nullptr), ZV_OK);
    EXPECT_EQ(list->GetSelectedIndex(), chosen);
    // Clearing the cell forgets the name.
    core->SetScreen(TONMESH_SCREEN_MIXER);
    core->ReloadCell(column, row, 0);
    EXPECT_EQ(core->Glue().chainName[static_cast<size_t>(chain)], "");
  }
}

TEST(Screens, NoTextOverAnotherOrCutOnAnyScreen) {
  REQUIRE_CONTENT();
  for (const auto& size : kSizes) {
    for (const Screen& s : kScreens) {
      SCOPED_TRACE(std::to_string(size.first) + " " + s.name);
      TonmeshAppHarness h(size.first, size.second);
      ASSERT_TRUE(h.Start());
      h.Key(' ');  // ends the splash
      h.Key(' ');  // plays
      h.Advance(500);
      s.enter(h.Core());
      h.Deliver();
      h.Advance(100);
      h.Paint();  // a help page opens at a paint
      h.Deliver();
      TextBoxRecorder texts;
      h.Paint();
      for (const std::string& p : texts.Problems()) ADD_FAILURE() << p;
      EXPECT_GE(texts.Boxes().size(), 3u);
    }
  }
}

}  // namespace
