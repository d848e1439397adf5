// How the application's lists show their rows: the content list as pieces
// (ordered by kind, coloured by kind, titles unless whole file names are
// asked for), the effects list as the cells' chains (names with a type
// prefix first, shown without prefix and extension), and the content
// list's preview of the packs inside the content archive.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>
#include <string>

#include "app/tonmesh_app.h"
#include "audio/zv_device_audio.h"
#include "mixer/cell_streams.h"
#include "mixer/content_kinds.h"
#include "mixer/file_player.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

// The row of the list whose item text ends with name, or -1.
int32_t RowEndingWith(ListList* list, const std::string& name) {
  for (int32_t i = 0; i < list->GetRowCount(); ++i) {
    const std::string text = list->GetItemText(i) ? list->GetItemText(i) : "";
    if (text.size() >= name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0)
      return i;
  }
  return -1;
}

// A sum over the list's area of the back buffer.
uint64_t ListPixels(TonmeshAppHarness& h, const ListList* list) {
  const ZvWidget* g = list->Gadget();
  uint64_t sum = 0;
  for (int32_t y = g->GetY(); y < g->GetY() + g->GetHeight(); ++y)
    for (int32_t x = g->GetX(); x < g->GetX() + g->GetWidth(); ++x)
      sum = sum * 31 + h.rig.Pixel(x, y);
  return sum;
}

TEST(TonmeshListDisplay, TheContentListShowsPiecesByKindAndTitle) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  QelAppTonmeshCoreScreens* core = h.Core();
  core->SetSelection(1, 1);
  core->ShowContentList(nullptr);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  // The drums ("d_" content) come before the plain files.
  const int32_t beat = RowEndingWith(list, "/d_beat.wav");
  const int32_t bass = RowEndingWith(list, "/bass.wav");
  ASSERT_GE(beat, 0);
  ASSERT_GE(bass, 0);
  EXPECT_LT(beat, bass);
  // Rows take the colour of their content's kind.
  struct Case {
    const char* name;
  };
  for (const Case& c : {Case{"bass.wav"}, Case{"melody.mid"}, Case{"pad.genwold"}}) {
    SCOPED_TRACE(c.name);
    ZvColour text = 0, back = 0;
    bool bold = false;
    core->Draw()->RowColours(list->Gadget(), c.name, false, &text, &back, &bold);
    EXPECT_EQ(text, TonmeshContent_KindColour(core->Draw()->ClassifyName(c.name)));
  }
  // Whole file names (toggle 24) change what the rows show, and back.
  list->SelectIndex(0, 0);
  h.Paint();
  const uint64_t titles = ListPixels(h, list);
  EXPECT_EQ(core->OnOptionCommand(TONMESH_OPT_FULL_NAMES, TONMESH_LIST_CHOSEN), 2);
  EXPECT_EQ(core->Glue().options.sampleFullName, 1);
  h.Paint();
  EXPECT_NE(ListPixels(h, list), titles);
  core->OnOptionCommand(TONMESH_OPT_FULL_NAMES, TONMESH_LIST_CHOSEN);
  h.Paint();
  EXPECT_EQ(ListPixels(h, list), titles);
}

TEST(TonmeshListDisplay, TheEffectsListShowsChainsWithoutPrefixAndExtension) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  // A chain file of the user's with a type prefix.
  h.rig.folder.Write("corvastrelle/tonmesh/fx/z_wide.fxm", "<fxm t=\"Wide\"></fxm>");
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  QelAppTonmeshCoreScreens* core = h.Core();
  core->SetSelection(5, 1);
  ASSERT_EQ(core->ShowFxList(nullptr), ZV_OK);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  const int32_t prefixed = RowEndingWith(list, "/z_wide.fxm");
  const int32_t echo = RowEndingWith(list, "/echo.fxm");
  ASSERT_GE(prefixed, 0);
  ASSERT_GE(echo, 0);
  EXPECT_LT(prefixed, echo) << "names with a type prefix come first";
  ZvColour text = 0, back = 0;
  bool bold = false;
  core->Draw()->RowColours(list->Gadget(), "z_wide.fxm", false, &text, &back, &bold);
  EXPECT_EQ(text, static_cast<ZvColour>(core->Skin()->Colours().cfxtextc));
}

TEST(TonmeshListDisplay, ARestedRowOfAShippedPackPlaysItsPreview) {
  REQUIRE_CONTENT();
  TonmeshAppHarness h;
  ASSERT_TRUE(h.Start());
  h.Advance(3100);
  QelAppTonmeshCoreScreens* core = h.Core();
  core->Glue().options.autoPreview = 1;
  core->SetSelection(1, 1);
  core->ShowContentList(nullptr);
  ListList* list = core->CurrentList();
  ASSERT_NE(list, nullptr);
  // The default pack lives in the content archive, not on the disk.
  for (const char* name : {"/bass.wav", "/melody.mid", "/pad.genwold"}) {
    SCOPED_TRACE(name);
    const int32_t row = RowEndingWith(list, name);
    ASSERT_GE(row, 0);
    list->SelectIndex(row, 0);
    core->OnListMessage(ZV_KEY_LIST_MOVED);
    EXPECT_EQ(core->Preview(), nullptr) << "moving stops the last preview";
    h.Advance(2100);
    ASSERT_NE(core->Preview(), nullptr);
    EXPECT_EQ(core->Preview()->Status(), 0);
    ASSERT_NE(core->Preview()->Wrapper(), nullptr);
    // Two seconds of the output hold the preview all through.
    auto* device = static_cast<ZvDeviceAudioWin32*>(core->Context()->GetAudioDevice());
    ASSERT_NE(device, nullptr);
    std::vector<int16_t> pcm(2 * 1024);
    int32_t loudBlocks = 0;
    // The ticks go on meanwhile: the resting row's preview plays on.
    for (int32_t block = 0; block < 86; ++block) {
      ASSERT_EQ(device->PumpOutput(pcm.data(), 1024), 1024);
      h.Advance(23);
      double sum = 0;
      for (int16_t v : pcm) sum += static_cast<double>(v) * v;
      if (std::sqrt(sum / static_cast<double>(pcm.size())) > 100) ++loudBlocks;
    }
    EXPECT_GT(loudBlocks, 60) << "of 86 blocks";
    ASSERT_NE(core->Preview(), nullptr);
    EXPECT_GT(core->Preview()->Wrapper()->GetPosition(), 1500) << "not started again";
  }
  // Back on the mixer the preview ends.
  h.Key(ZV_KEY_ESCAPE);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_MIXER);
  EXPECT_EQ(core->Preview(), nullptr);
}

}  // namespace
