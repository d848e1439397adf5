// What lies in the editors' dialogs beyond their tables: live reset on real
// units, the oscillator's stacked envelope editor and its timer close, the
// drum synth's clipboard, the equaliser's band labels, the filter's sections
// and rate, the amplifier's x/y pad.
#include "synth_editor/unit_editors/unit_editors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zv_clipboard.h"
#include "fx/drum_synth.h"
#include "fx/fx_factory.h"
#include "fx/fx_units_a.h"
#include "fx/fx_units_b.h"
#include "fx/fx_units_tg.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_host_surface.h"
#include "platform/pf_clipboard.h"
#include "tests/synth_editor/unit_editor_rig.h"

namespace {

UnitEditor* Open(EditorRig& rig, Opener& op, const char* type, const char* params = nullptr) {
  return dynamic_cast<UnitEditor*>(op.Open(rig, GuiIdOf(type).c_str(), params));
}

// A slider moved as the pen moves it: the position, then the change.
void Slide(UnitEditor* e, int32_t id, int32_t position) {
  auto* s = dynamic_cast<ZvGadget_Slider_Base*>(e->GadgetOf(e->Model().IndexOf(id)));
  ASSERT_NE(s, nullptr);
  s->SetValue(s->GetMinimum() + position, 1);
}

std::string Text(ZvGadget* g) { return g && g->GetText() ? g->GetText() : "(none)"; }

void SoftKey(EditorRig& rig, int32_t code) {
  AveQelHostMenuClass::OnSoftKey(reinterpret_cast<intptr_t>(AveQelHostMenuClass_Of(&rig.qel)), code,
                                 "");
}

// Delivers until done(), or until a generous deadline (half a minute of
// looks) has passed.
template <typename F>
bool DeliverUntil(EditorRig& rig, F done) {
  for (int i = 0; i < 6000; ++i) {
    rig.Deliver();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct MemoryClipboard {
  MemoryClipboard() {
    PfClipboard_SetBackend(&kPfClipboardMemory);
    PfClipboardMemory_Clear();
  }
  ~MemoryClipboard() { PfClipboard_SetBackend(nullptr); }
};

}  // namespace

TEST(UnitEditorLive, ASliderMovedBackToItsDefaultReachesTheUnit) {
  QelFxRegisterEffectUnitsA();
  QelFxRegisterToneGenerators();
  EditorRig rig;

  // Delay: wet to 50 and back; the unit's wet is 1.0 again.
  ZvPtrResult<QelFxP> delay = QelFxP_CreateUnit("delay", nullptr);
  ASSERT_TRUE(delay);
  Opener op;
  UnitEditor* e = Open(rig, op, "delay");
  ASSERT_NE(e, nullptr);
  Slide(e, 1, 50);
  delay.ptr->SetParamsString(op.Last().c_str(), -1);
  EXPECT_EQ(delay.ptr->WetLevel(), UNIT_ONE / 2);
  Slide(e, 1, 100);
  const std::string back = op.Last();
  EXPECT_EQ(back.substr(back.size() - 4), "1=1.");
  delay.ptr->SetParamsString(back.c_str(), -1);
  EXPECT_EQ(delay.ptr->WetLevel(), UNIT_ONE);
  delay.ptr->Release();

  // Drum synth: the first oscillator's frequency to its top and back; the
  // unit plays 200 Hz again.
  ZvPtrResult<QelFxP> drum = QelFxP_CreateUnit("tg/dsynth", nullptr);
  ASSERT_TRUE(drum);
  auto* voice = static_cast<QelFxPTgDsynth*>(drum.ptr)->Voice();
  Opener dop;
  UnitEditor* d = Open(rig, dop, "tg/dsynth");
  ASSERT_NE(d, nullptr);
  Slide(d, 1296, 8699);
  EXPECT_EQ(dop.Last(), "1296=899900");
  drum.ptr->SetParamsString(dop.Last().c_str(), -1);
  EXPECT_FLOAT_EQ(voice->freq1, 899.9f);
  Slide(d, 1296, 1700);
  EXPECT_EQ(dop.Last(), "1296=200000");
  drum.ptr->SetParamsString(dop.Last().c_str(), -1);
  EXPECT_FLOAT_EQ(voice->freq1, 200.0f);
  // The editor's defaults are the unit's: an untouched editor's string
  // leaves the unit as a fresh one is, but for the frequency it names.
  ZvPtrResult<QelFxP> fresh = QelFxP_CreateUnit("tg/dsynth", nullptr);
  auto* f = static_cast<QelFxPTgDsynth*>(fresh.ptr)->Voice();
  EXPECT_EQ(voice->level1, f->level1);
  EXPECT_EQ(voice->level2, f->level2);
  EXPECT_EQ(voice->fAttack, f->fAttack);
  EXPECT_EQ(voice->decay1, f->decay1);
  fresh.ptr->Release();
  drum.ptr->Release();
}

TEST(UnitEditorLive, TheFastReverbKeepsItsTailWhileOtherSlidersMove) {
  QelFxRegisterEffectUnitsB();
  EditorRig rig;
  ZvPtrResult<QelFxP> reverb = QelFxP_CreateUnit("fastreverb", nullptr);
  ASSERT_TRUE(reverb);
  ZvAudioFormat f{24, 22050, 1, 256, 256, 1024};
  reverb.ptr->SetFormat(&f);
  std::vector<int32_t> block(256, 0);
  block[0] = UNIT_ONE / 2;
  reverb.ptr->Process(block.data(), nullptr);
  Opener op;
  UnitEditor* e = Open(rig, op, "fastreverb");
  ASSERT_NE(e, nullptr);
  // The time is written with every change: the same time keeps the line.
  int64_t energy = 0;
  for (int32_t wet : {90, 80, 100}) {
    Slide(e, 1, wet);
    ASSERT_NE(op.Last().find("1026=200;"), std::string::npos);
    reverb.ptr->SetParamsString(op.Last().c_str(), -1);
    for (int b = 0; b < 40; ++b) {
      std::fill(block.begin(), block.end(), 0);
      reverb.ptr->Process(block.data(), nullptr);
      for (int32_t s : block) energy += s < 0 ? -int64_t{s} : s;
    }
  }
  EXPECT_GT(energy, 0);
  reverb.ptr->Release();
}

TEST(UnitEditorOsc, TheStackedEnvelopeEditor) {
  EditorRig rig;
  Opener op;
  UnitEditor* osc = Open(rig, op, "tg/osc", "1056=70;1028=440000");
  ASSERT_NE(osc, nullptr);
  const std::string before = osc->Model().String();
  auto* button = dynamic_cast<ZvGadget_Button*>(osc->FindGadget("envelopebutton"));
  ASSERT_NE(button, nullptr);
  button->Fire();
  auto* env = dynamic_cast<QelFxDialog_Osc*>(osc)->GetEnvelopeEditor();
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(env->GetClassName(), "QelFxDialog_Envelope");
  EXPECT_EQ(rig.qel.GetTopDialog(), static_cast<ZvBase*>(env));
  // The envelope editor shows the oscillator's envelope.
  UnitEditor* ue = dynamic_cast<UnitEditor*>(env);
  EXPECT_EQ(ue->SavedParams(), "1040=0;1042=10;1044=10;1046=50;1048=0;1050=0;1052=400;1054=100;1056=70;1058=0;");
  // A move in it sends the whole oscillator string.
  ASSERT_EQ(ue->SetFocus(ue->GadgetOf(ue->Model().IndexOf(1056))), 0);
  rig.Key('1');
  std::string moved = before;
  moved.replace(moved.find("1056=70;"), 8, "1056=-100;");
  EXPECT_EQ(op.Last(), moved);
  // Cancel in the envelope editor: the oscillator string with the old
  // envelope, then the editor goes after its timer; the oscillator is on
  // top again and takes the soft keys.
  const int keysBefore = rig.softKeys.calls;
  SoftKey(rig, ZV_KEY_SOFT_CANCEL);
  rig.Deliver();
  EXPECT_EQ(op.Last(), before);
  EXPECT_EQ(op.closes, 0);
  ASSERT_TRUE(DeliverUntil(rig, [&] { return !rig.host->ContainsWidget(env); }));
  EXPECT_EQ(dynamic_cast<QelFxDialog_Osc*>(osc)->GetEnvelopeEditor(), nullptr);
  EXPECT_EQ(rig.qel.GetTopDialog(), static_cast<ZvBase*>(osc));
  EXPECT_GT(rig.softKeys.calls, keysBefore);
  EXPECT_EQ(rig.softKeys.left, "OK");
  SoftKey(rig, ZV_KEY_SOFT_CANCEL);
  rig.Deliver();
  EXPECT_EQ(op.Last(), "1056=70;1028=440000");
  EXPECT_EQ(op.closes, 1);
}

TEST(UnitEditorOsc, OpenAndCloseCyclesThroughTheTimer) {
  // Run under ThreadSanitizer as well: the timer thread only posts.
  EditorRig rig;
  Opener op;
  UnitEditor* osc = Open(rig, op, "tg/osc");
  ASSERT_NE(osc, nullptr);
  auto* self = dynamic_cast<QelFxDialog_Osc*>(osc);
  auto* button = dynamic_cast<ZvGadget_Button*>(osc->FindGadget("envelopebutton"));
  for (int cycle = 0; cycle < 40; ++cycle) {
    SCOPED_TRACE(cycle);
    button->Fire();
    QelFxDialog* env = self->GetEnvelopeEditor();
    ASSERT_NE(env, nullptr);
    if (cycle % 3 == 0) {
      // Opened again at once: the first one goes and a new one comes.
      button->Fire();
      rig.Deliver();
      EXPECT_FALSE(rig.host->ContainsWidget(env));
      env = self->GetEnvelopeEditor();
    }
    SoftKey(rig, cycle % 2 ? ZV_KEY_SOFT_OK : ZV_KEY_SOFT_CANCEL);
    ASSERT_TRUE(DeliverUntil(rig, [&] { return !rig.host->ContainsWidget(env); }));
  }
  // OK, then a new envelope editor before the close timer fires: the close
  // takes only the first.
  button->Fire();
  QelFxDialog* first = self->GetEnvelopeEditor();
  SoftKey(rig, ZV_KEY_SOFT_OK);
  rig.Deliver();
  button->Fire();
  QelFxDialog* second = self->GetEnvelopeEditor();
  ASSERT_NE(second, first);
  EXPECT_TRUE(DeliverUntil(rig, [&] { return !rig.host->ContainsWidget(first); }));
  EXPECT_TRUE(rig.host->ContainsWidget(second));
  EXPECT_EQ(self->GetEnvelopeEditor(), second);
  SoftKey(rig, ZV_KEY_SOFT_CANCEL);
  ASSERT_TRUE(DeliverUntil(rig, [&] { return !rig.host->ContainsWidget(second); }));
  // An oscillator editor closed with its envelope editor open, and with a
  // close pending.
  button->Fire();
  SoftKey(rig, ZV_KEY_SOFT_OK);
  rig.Deliver();
  osc->Cancel();
  rig.Deliver();
  EXPECT_FALSE(rig.host->ContainsWidget(osc));
  EXPECT_EQ(rig.qel.GetTopDialog(), nullptr);
  EXPECT_TRUE(DeliverUntil(rig, [&] { return rig.root->CopyChildren().empty(); }));
}

TEST(UnitEditorDsynth, ClipboardImportAndExport) {
  MemoryClipboard clip;
  EditorRig rig;
  Opener op;
  UnitEditor* d = Open(rig, op, "tg/dsynth", "1282=.1");
  ASSERT_NE(d, nullptr);
  // Import: the text describes the whole sound; the editor sends its own
  // string for it.
  ASSERT_EQ(ZvClipboard_SetText("1289=0;1286=440"), 1);
  dynamic_cast<ZvGadget_Button*>(d->FindGadget("importbutton"))->Fire();
  EXPECT_EQ(GadgetState(d->FindGadget("ftypelist")), 0);
  EXPECT_EQ(Text(d->FindGadget("ffreqlabel")), "440");
  EXPECT_EQ(GadgetState(d->FindGadget("ffreqslider")), 430);
  EXPECT_EQ(op.Last(), "1286=440;1289=0;1296=200000");
  // Export: the string on the clipboard and "Done!".
  Slide(d, 1282, 5);
  dynamic_cast<ZvGadget_Button*>(d->FindGadget("exportbutton"))->Fire();
  int32_t length = 0;
  std::unique_ptr<char[]> text(ZvClipboard_GetText(&length));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "1282=.005;1286=440;1289=0;1296=200000");
  EXPECT_EQ(rig.Dialogs()->messageBoxes, 1);
  EXPECT_EQ(rig.Dialogs()->lastCaption, "Done!");
  // An empty clipboard imports nothing.
  PfClipboardMemory_Clear();
  const size_t sent = op.applied.size();
  dynamic_cast<ZvGadget_Button*>(d->FindGadget("importbutton"))->Fire();
  EXPECT_EQ(op.applied.size(), sent);
}

TEST(UnitEditorEqualiser, BandLabelsFollowTheRateAndTheBandCount) {
  EditorRig rig;
  Opener op;
  UnitEditor* e = Open(rig, op, "equaliser");
  ASSERT_NE(e, nullptr);
  auto labels = [&] {
    std::string all;
    for (int n = 0; n < 10; ++n) {
      std::string t = Text(e->FindGadget(("band" + std::to_string(n) + "freq").c_str()));
      all += (n ? " " : "") + t.substr(t.find_first_not_of(' '));
    }
    return all;
  };
  EXPECT_EQ(labels(), "31 62 125 250 500 1K 2K 4K 8K ---");
  EXPECT_EQ(e->SetOption(1, 44100), 0);
  EXPECT_EQ(labels(), "31 62 125 250 500 1K 2K 4K 8K 16K");
  EXPECT_TRUE(op.applied.empty());
  // Five bands: the odd bands hide, and come back with frequencies from the
  // base.
  auto* five = dynamic_cast<ZvGadget_Checkbox*>(e->FindGadget("_5band_radiobutton"));
  ASSERT_NE(five, nullptr);
  ASSERT_EQ(e->SetFocus(five), 0);
  rig.Key(' ');
  EXPECT_EQ(op.Last().substr(0, 14), "1024=1;1028=2;");
  EXPECT_FALSE(e->FindGadget("band1slider")->IsVisible());
  EXPECT_FALSE(e->FindGadget("band1freq")->IsVisible());
  EXPECT_TRUE(e->FindGadget("band2slider")->IsVisible());
  EXPECT_EQ(GadgetState(e->FindGadget("_10band_radiobutton")), 0);
  Slide(e, -1, 45 + 100);  // the base to 56.25 Hz
  auto* ten = e->FindGadget("_10band_radiobutton");
  ASSERT_EQ(e->SetFocus(ten), 0);
  rig.Key(' ');
  EXPECT_TRUE(e->FindGadget("band1slider")->IsVisible());
  EXPECT_EQ(labels(), "56 112 225 450 900 1K 3K 7K 14K ---");
  EXPECT_EQ(Text(e->FindGadget("basefreqlabel")), "56.25");
  // Locked, the bands stop at +14 dB.
  Slide(e, 1053, 38);
  ASSERT_EQ(e->SetFocus(e->FindGadget("lockslidercheckbox")), 0);
  rig.Key(' ');
  Slide(e, 1050, 56);
  EXPECT_EQ(GadgetState(e->FindGadget("band3slider")), 56);
  EXPECT_EQ(Text(e->FindGadget("band3label")), "14.0");
  EXPECT_EQ(GadgetState(e->FindGadget("band9slider")), 56);
  // Reset.
  dynamic_cast<ZvGadget_Button*>(e->FindGadget("resetbutton"))->Fire();
  EXPECT_EQ(op.Last(), "1024=1;1028=1;1026=.03125;1027=0.;1050=0.;1051=0.;1052=0.;1053=0.;1054=0.;"
                       "1055=0.;1056=0.;1057=0.;1058=0.;1059=0.;");
  EXPECT_EQ(GadgetState(e->FindGadget("basefreqslider")), 45);
}

TEST(UnitEditorFilter, SectionsSnapAndTheRateCutsTheCutoffs) {
  EditorRig rig;
  Opener op;
  UnitEditor* f = Open(rig, op, "filter", "1025=5000;1027=6000");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(op.applied.size(), 1u);  // sent once when it opens
  ZvGadget* sections = f->FindGadget("filtersectionsslider");
  for (const auto& c : {std::make_pair(70, 100), std::make_pair(30, 0), std::make_pair(170, 200)}) {
    Slide(f, 1052, c.first);
    EXPECT_EQ(GadgetState(sections), c.second);
  }
  EXPECT_EQ(f->SetOption(1, 8000), 0);
  EXPECT_NE(op.Last().find("1025=4000;"), std::string::npos);
  EXPECT_NE(op.Last().find("1027=4000;"), std::string::npos);
  EXPECT_EQ(Text(f->FindGadget("filtercutofffixedlabel")), "4000 Hz");
  EXPECT_EQ(GadgetState(f->FindGadget("filtercutofffixedslider")), 100);
  auto* range = dynamic_cast<ZvGadget_Slider_Base*>(f->FindGadget("filtercutoffrangeslider"));
  EXPECT_EQ(range->GetRange(), 80);
  // The type list: a chosen row sends, a cursor move does not.
  auto* types = dynamic_cast<ZvGadget_List*>(f->FindGadget("filtertypelist"));
  ASSERT_NE(types, nullptr);
  const size_t sent = op.applied.size();
  ASSERT_EQ(f->SetFocus(types), 0);
  rig.Key(ZV_KEY_DOWN);
  rig.Deliver();
  EXPECT_EQ(op.applied.size(), sent);
  rig.Key(ZV_KEY_ACTION);
  rig.Deliver();
  EXPECT_EQ(op.Last().substr(0, 7), "1024=2;");
}

TEST(UnitEditorAmplifier, TheXyPadMovesPanAndScale) {
  EditorRig rig;
  Opener op;
  UnitEditor* a = Open(rig, op, "amplifier", "1024=2.;1027=.5");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(op.Last(), "1024=2.;1027=.5;1026=0;1029=0;2048=0");
  EXPECT_EQ(Text(a->FindGadget("scalelabel")), "2.00");
  Slide(a, 1027, 64);
  EXPECT_EQ(Text(a->FindGadget("panlabel")), "64 *");
  EXPECT_EQ(op.Last(), "1024=2.;1027=0.;1026=0;1029=0;2048=0");
  auto* xy = a->FindGadget("xycheckbox");
  ASSERT_EQ(a->SetFocus(xy), 0);
  rig.Key(' ');
  EXPECT_EQ(op.Last(), "1024=2.;1027=0.;1026=0;1029=0;2048=1");
  auto* pad = dynamic_cast<ZvGadget_Xy*>(a->FindGadget("xypanel"));
  ASSERT_NE(pad, nullptr);
  EXPECT_TRUE(pad->IsVisible());
  EXPECT_FALSE(a->FindGadget("scaleslider")->IsVisible());
  EXPECT_TRUE(a->FindGadget("okbutton")->IsVisible());
  EXPECT_EQ(rig.host->GetFocusWidget(), pad);
  EXPECT_TRUE(pad->IsKeyMode());
  EXPECT_EQ(pad->GetXValue(), 64);
  EXPECT_EQ(pad->GetYValue(), 120);  // y grows as the scale shrinks
  // A pad move sends one string; the y axis runs down the scale.
  const size_t sent = op.applied.size();
  rig.Key(ZV_KEY_RIGHT);
  EXPECT_EQ(op.applied.size(), sent + 1);
  EXPECT_EQ(op.Last(), "1024=2.;1027=.02;1026=0;1029=0;2048=1");
  EXPECT_EQ(rig.host->GetFocusWidget(), pad);
  rig.Key(ZV_KEY_DOWN);
  EXPECT_EQ(op.Last(), "1024=1.97;1027=.02;1026=0;1029=0;2048=1");
  // Leaving key mode hands the focus to OK; unticking brings the sliders back.
  rig.Key(ZV_KEY_ACTION);
  EXPECT_EQ(rig.host->GetFocusWidget(), a->FindGadget("okbutton"));
  ASSERT_EQ(a->SetFocus(xy), 0);
  rig.Key(' ');
  EXPECT_FALSE(pad->IsVisible());
  EXPECT_TRUE(a->FindGadget("scaleslider")->IsVisible());
  EXPECT_EQ(GadgetState(a->FindGadget("panslider")), 65);
}
