// The mixer screen on the whole application without a window: the master
// volume reached by the keys and by the pen (its slider pop-up, its knob),
// the track volume cells in mono and stereo, the volume column's names and
// levels, the record-mode image, the effect slot's marker and frame, the
// scope of a randomise operation and the list button.

#include <gtest/gtest.h>

#include <string>

#include "app/tonmesh_app.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_host_surface.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

class MixerScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built";
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    h.RecordCommands();
    core = h.Core();
  }
  int32_t Volume() const { return core->Glue().options.volume; }
  int32_t TrackVolume(int32_t t) const {
    return core->Glue().volumeIndex[static_cast<size_t>(t)];
  }
  // The band of the master volume's pop-up, or null.
  MySliderUnderlay* Band() const {
    MySliderUnderlay* band = nullptr;
    // The copy holds a reference on each child.
    for (ZvWidget* w : h.App()->CopyChildren()) {
      if (auto* b = dynamic_cast<MySliderUnderlay*>(w)) band = b;
      w->Release();
    }
    return band;
  }
  TonmeshAppHarness h;
  QelAppTonmeshCoreScreens* core = nullptr;
};

TEST_F(MixerScreenTest, TheKeysReachTheMasterVolumeAndStepIt) {
  const int32_t rows = core->Engine().GridLayout()->rows;
  ASSERT_EQ(core->ReservedRow(), 13);
  // Row moves: the master volume's row follows the last row both ways.
  core->SetSelection(2, rows - 1);
  h.Key('8');
  EXPECT_EQ(core->selRow_.load(), 13);
  h.Key(ZV_KEY_DOWN);
  EXPECT_EQ(core->selRow_.load(), 0);
  h.Key('2');
  EXPECT_EQ(core->selRow_.load(), 13);
  h.Key(ZV_KEY_UP);
  EXPECT_EQ(core->selRow_.load(), rows - 1);
  // Direct entry: the down key is the master volume's row.
  h.Key('7');
  h.Key('3');
  h.Key(ZV_KEY_DOWN);
  EXPECT_EQ(core->selRow_.load(), 13);
  ASSERT_EQ(core->GetCell(-1, -1)->kind, TONMESH_KIND_SLIDER);
  // Column moves step the volume by the skin's increment, within 0-127.
  struct Case {
    int32_t start, key, expected;
  };
  const Case cases[] = {{100, '6', 108}, {100, ZV_KEY_LEFT, 92}, {124, ZV_KEY_RIGHT, 127},
                        {3, '4', 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    core->SetVolumeIndex(c.start);
    h.Key(c.key);
    EXPECT_EQ(Volume(), c.expected);
    EXPECT_EQ(core->selRow_.load(), 13) << "the selection stays on the volume";
  }
}

TEST_F(MixerScreenTest, TheVolumeCellStepsItsTrackInDragMode) {
  // Track 0's volume cell is column 6 of row 1.
  core->SetSelection(6, 1);
  h.Key('5');  // drag mode on
  ASSERT_EQ(core->dragMode_.load(), 1);
  const int32_t before = TrackVolume(0);
  h.Key('4');
  EXPECT_EQ(TrackVolume(0), before - core->Skin()->VolCell().increment);
  h.Key('6');
  h.Key('6');
  EXPECT_EQ(TrackVolume(0), std::min(before + core->Skin()->VolCell().increment, 127));
}

TEST_F(MixerScreenTest, APenOnTheMasterVolumeOpensItsSliderPopUp) {
  const TonmeshGridCell& box = core->Skin()->GlobalVolume();
  const TonmeshSkinVolCell& v = core->Skin()->VolCell();
  struct Case {
    const char* where;
    int32_t x, y;
  };
  const Case cases[] = {{"slider box", (box.left + box.right) / 2, (box.top + box.bottom) / 2},
                        {"volume cell box", v.x + v.w / 2, v.y + v.volpixheight / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    core->SetVolumeIndex(100);
    h.Tap(c.x, c.y);
    EXPECT_EQ(Volume(), 100) << "a tap alone sets nothing";
    MySliderUnderlay* band = Band();
    ASSERT_NE(band, nullptr);
    ASSERT_NE(core->MasterSlider(), nullptr);
    EXPECT_FALSE(core->MasterSlider()->IsVisible());
    // The enlarged copy follows the pen: near its right end, near its left.
    const int32_t y = band->GetBandY() + band->GetBandHeight() / 2;
    h.Tap(band->GetIndent() + band->GetBandWidth() - 4, y);
    EXPECT_GE(Volume(), 120);
    h.Tap(band->GetIndent() + 2, y);
    EXPECT_LE(Volume(), 5);
    // A tap beside the band closes it; the stand-in slider stays hidden.
    h.Tap(10, band->GetBandY() > 100 ? 60 : 300);
    EXPECT_EQ(Band(), nullptr);
    EXPECT_FALSE(core->MasterSlider()->IsVisible());
  }
  EXPECT_TRUE(h.commands.empty());
}

// The master volume's pop-up has the keys: the arrows step it at once (no
// key to capture them first), and its slider's ends are 0 and 127.
TEST_F(MixerScreenTest, TheMasterVolumesPopUpTakesTheArrowsAndReachesBothEnds) {
  const TonmeshGridCell& box = core->Skin()->GlobalVolume();
  core->SetVolumeIndex(100);
  h.Tap((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  MySliderUnderlay* band = Band();
  ASSERT_NE(band, nullptr);
  h.Key(ZV_KEY_RIGHT);
  EXPECT_EQ(Volume(), 101);
  h.Key(ZV_KEY_LEFT);
  h.Key(ZV_KEY_LEFT);
  EXPECT_EQ(Volume(), 99);
  h.Key(ZV_KEY_UP);
  EXPECT_EQ(Volume(), 100);
  const int32_t y = band->GetBandY() + band->GetBandHeight() / 2;
  h.Tap(band->GetIndent(), y);
  EXPECT_EQ(Volume(), 0);
  h.Tap(band->GetIndent() + band->GetBandWidth() - 1, y);
  EXPECT_EQ(Volume(), 127);
  // A press on the knob and a lift without movement change nothing.
  h.Tap(band->GetIndent() + band->GetBandWidth() - 7, y);
  EXPECT_EQ(Volume(), 127);
  EXPECT_TRUE(h.commands.empty());
}

TEST_F(MixerScreenTest, AVolumeCellTakesThePenOnLiftInStereoAndAtOnceInMono) {
  int32_t x, y;
  h.CellCentre(6, 2, &x, &y);  // track 1
  const TonmeshGridCell* cell = core->Engine().GetCell(6, 2);
  const int32_t left = cell->left + 1;
  const int32_t expected = (left - cell->left) * 127 / (cell->right - cell->left);
  struct Case {
    int32_t channels;
    bool atOnce;
  };
  for (const Case& c : {Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(c.channels);
    core->Engine().mixChannels = c.channels;
    core->SetTrackVolume(1, 100);
    h.Down(left, y);
    EXPECT_EQ(TrackVolume(1), c.atOnce ? expected : 100);
    h.Up();
    EXPECT_EQ(TrackVolume(1), expected);
  }
}

TEST_F(MixerScreenTest, TheKnobStandsWhereTheVolumeSays) {
  TonmeshGridCell box;
  box.left = 10;
  box.right = 109;
  struct Case {
    int32_t knob, index, x;
  };
  const Case cases[] = {{10, 0, 10}, {10, 127, 99}, {10, 64, 10 + 89 * 64 / 127},
                        {10, 500, 99}, {150, 127, 10}};
  for (const Case& c : cases)
    EXPECT_EQ(QelAppTonmeshCoreScreens::MasterKnobX(box, c.knob, c.index), c.x)
        << c.knob << " " << c.index;
  // On the screen: the knob's middle lies at its place, the groove beyond
  // it shows no knob.
  const TonmeshGridCell& slider = core->Skin()->GlobalVolume();
  int32_t kw = 0, kh = 0;
  ASSERT_NE(core->Draw()->EnsureSkinImage(4, &kw, &kh), nullptr);
  ASSERT_LT(kw, slider.width / 4);
  auto knobMiddle = [&](int32_t index) {
    const int32_t x = QelAppTonmeshCoreScreens::MasterKnobX(slider, kw, index) + kw / 2;
    return h.rig.Pixel(x, slider.top + (slider.height - kh) / 2 + kh / 2);
  };
  core->SetVolumeIndex(127);
  h.Paint();
  const uint32_t knobAtTop = knobMiddle(127);
  const uint32_t grooveAtBottom = knobMiddle(0);
  core->SetVolumeIndex(0);
  h.Paint();
  EXPECT_EQ(knobMiddle(0), knobAtTop) << "the knob moved to the left end";
  EXPECT_EQ(knobMiddle(127), grooveAtBottom) << "the right end shows the groove";
  EXPECT_NE(knobAtTop, grooveAtBottom);
}

TEST_F(MixerScreenTest, TheVolumeColumnShowsNamesAndLevelsOrBars) {
  const TonmeshSkin* skin = core->Skin();
  ASSERT_EQ(skin->Tracks().size(), 12u);
  EXPECT_EQ(skin->Tracks()[0].label, "Drums");
  EXPECT_EQ(skin->Tracks()[11].label, "Extra");
  const TonmeshGridCell* cell = core->Engine().GetCell(skin->VolCell().cellind, 1);
  ASSERT_NE(cell, nullptr);
  const uint32_t bar = AppRig::As565(static_cast<uint32_t>(skin->Colours().volbarfillc));
  const uint32_t name = AppRig::As565(static_cast<uint32_t>(skin->Colours().titletextc));
  auto count = [&](uint32_t colour, int32_t top, int32_t bottom) {
    int32_t n = 0;
    for (int32_t y = top; y <= bottom; ++y)
      for (int32_t x = cell->left; x <= cell->right; ++x) n += h.rig.Pixel(x, y) == colour;
    return n;
  };
  // Away from the volume cells: the name, and a level line along the
  // bottom as long as the level.
  core->SetSelection(1, 1);
  core->SetTrackVolume(0, 127);
  h.Paint();
  EXPECT_GT(count(name, cell->top, cell->bottom - 2), 10) << "the track's name";
  const int32_t full = count(bar, cell->bottom - 1, cell->bottom);
  EXPECT_GT(full, cell->width);
  core->SetTrackVolume(0, 32);
  h.Paint();
  EXPECT_LT(count(bar, cell->bottom - 1, cell->bottom), full / 2);
  // On a volume cell: bars instead of names.
  core->SetSelection(6, 2);
  h.Paint();
  EXPECT_EQ(count(name, cell->top, cell->bottom - 2), 0);
  EXPECT_GT(count(bar, cell->top + 2, cell->bottom - 2), cell->height);
}

TEST_F(MixerScreenTest, RecordModeImageEffectSlotAndOperationScopeAreDrawn) {
  const TonmeshSkin* skin = core->Skin();
  const TonmeshSkinDraw& d = skin->Draw();
  int32_t mw = 0, mh = 0;
  ASSERT_NE(core->Draw()->EnsureSkinImage(7, &mw, &mh), nullptr);
  // The record mode's mote: one dot in mode 0, none in mode 3.
  auto moteDiffers = [&](int32_t mode) {
    core->Glue().rec.listMode = 3;
    h.Paint();
    const uint32_t without = h.rig.Pixel(d.motex + mw / 4, d.motey + mh / 4);
    core->Glue().rec.listMode = mode;
    h.Paint();
    return h.rig.Pixel(d.motex + mw / 4, d.motey + mh / 4) != without;
  };
  EXPECT_TRUE(moteDiffers(0));
  EXPECT_FALSE(moteDiffers(3));
  core->Glue().rec.listMode = 0;

  // An effect slot button (none in the shipped skins: made here) gets its
  // frame when it is the chosen slot.
  TonmeshGridCell* button = core->Engine().GetCell(3, 0);
  ASSERT_NE(button, nullptr);
  const int32_t kind = button->kind;
  button->kind = TONMESH_KIND_FX_SLOT;
  core->SetSelection(1, 5);
  const uint32_t special = AppRig::As565(static_cast<uint32_t>(skin->Ui().specialcol));
  const int32_t fw = skin->Ui().focuswidth;
  h.Paint();
  EXPECT_NE(h.rig.Pixel(button->left - fw, button->top + 4), special);
  core->SetSelection(3, 0);
  h.Key('5');
  EXPECT_EQ(core->effectSlot_.load(), 3);
  core->SetSelection(1, 5);
  h.Paint();
  EXPECT_EQ(h.rig.Pixel(button->left - fw, button->top + 4), special);
  button->kind = kind;
  core->effectSlot_.store(-1);

  // Randomising a column: the frame runs round the column's track cells.
  const uint32_t target = AppRig::As565(static_cast<uint32_t>(skin->Ui().macrotargcol));
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  const TonmeshGridCell* top = core->Engine().GetCell(2, l->firstTrackCellY);
  const TonmeshGridCell* bottom = core->Engine().GetCell(2, l->firstTrackCellY + l->trackCount - 1);
  const int32_t gap = skin->Ui().boxborderwidth;
  core->operationMode_.store(3);
  core->SetSelection(2, 4);
  h.Paint();
  EXPECT_EQ(h.rig.Pixel(top->left + 3, top->top - gap - 1), target);
  EXPECT_EQ(h.rig.Pixel(bottom->left + 3, bottom->bottom + gap + 1), target);
  core->operationMode_.store(0);
  h.Paint();
  EXPECT_NE(h.rig.Pixel(top->left + 3, top->top - gap - 1), target);
}

TEST_F(MixerScreenTest, TheHelpLineNamesTheCellThenTheStatusLineTakesOver) {
  // A cell of the opening mix whose file has a type prefix.
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  int32_t column = -1, row = -1;
  for (int32_t r = 0; r < l->rows && column < 0; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* cell = core->Engine().GetCell(c, r);
      if (cell && cell->kind == TONMESH_KIND_FILE &&
          cell->content.text.find("/d_beat.wav") != std::string::npos) {
        column = c;
        row = r;
        break;
      }
    }
  }
  ASSERT_GE(column, 0) << "the opening mix plays d_beat.wav";
  core->SetSelection(column, row);
  h.Paint();
  EXPECT_EQ(core->GetHelpLineText(), "beat.wav");
  // Once the selection has rested the status line shows the mix's title.
  h.Advance(3100);
  h.Paint();
  EXPECT_EQ(core->Draw()->StatusText(), core->mixTitle_);
  EXPECT_FALSE(core->mixTitle_.empty());
}

TEST_F(MixerScreenTest, TheListButtonOpensTheShareScreen) {
  TonmeshGridCell* button = core->Engine().GetCell(3, 0);
  ASSERT_NE(button, nullptr);
  const int32_t kind = button->kind;
  button->kind = TONMESH_KIND_LIST;
  core->SetSelection(3, 0);
  h.Key('5');
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_SHARE);
  ASSERT_NE(core->CurrentList(), nullptr);
  EXPECT_GT(core->CurrentList()->GetRowCount(), 0);
  button->kind = kind;
}

}  // namespace
